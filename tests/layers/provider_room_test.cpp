// Provider knowledge lives in its room: no file outside
// src/reduvuze_ved/providers compares a provider's name ("playtech",
// "evolution", ...) with == or != (it asks providers/provider_kind.hpp), and no
// header outside providers/ and table/ names a provider's own record (a type
// declared in a header of those two folders whose name begins with a
// provider's name, such as the Playtech footer reading): what crosses the bet
// path is the neutral table::FooterProof. The uses that remain, each with its
// reason, are listed in tests/layers/provider_name_allowed.txt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_text.hpp"
#include "use_list.hpp"

namespace kvaro::provider_room {
namespace {

namespace fs = std::filesystem;
using use_list::AllowList;
using use_list::line_of;
using use_list::read;
using use_list::Use;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "provider_name_allowed.txt";
const fs::path kNames = kSourceRoot / "src" / "reduvuze_ved" / "providers" / "provider_kind.cpp";

// The providers' names, read from the providers' own table of them.
std::set<std::string> provider_names() { return use_list::words_of_table(kNames, "kProviderTexts = {"); }

bool in_room(const std::string& file) { return file.starts_with("reduvuze_ved/providers/"); }
bool in_record_rooms(const std::string& file) { return in_room(file) || file.starts_with("reduvuze_ved/table/"); }

// Whether the code before `from` ends, white space aside, with == or !=; or
// the code from `to` on begins with one.
bool compared(const std::string& code, std::size_t from, std::size_t to) {
  std::size_t before = from;
  while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
  if (before >= 2 && (code.compare(before - 2, 2, "==") == 0 || code.compare(before - 2, 2, "!=") == 0)) return true;
  std::size_t after = to;
  while (after < code.size() && std::isspace(static_cast<unsigned char>(code[after]))) ++after;
  return after + 2 <= code.size() && (code.compare(after, 2, "==") == 0 || code.compare(after, 2, "!=") == 0);
}

struct Tree {
  std::map<std::string, std::string> text;  // path relative to src/ -> file text
};

Tree read_tree(const fs::path& src) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    tree.text[fs::relative(entry.path(), src).generic_string()] = read(entry.path());
  }
  return tree;
}

// The names of the providers' own records: the types declared in a header of
// providers/ or table/ whose name begins with a provider's name ("Playtech...").
std::set<std::string> provider_records(const Tree& tree, const std::set<std::string>& names) {
  std::set<std::string> out;
  static const std::regex declared(R"(\b(?:struct|class)\s+([A-Z]\w*))");
  for (const auto& [file, text] : tree.text) {
    if (!in_record_rooms(file) || !file.ends_with(".hpp")) continue;
    const std::string code = source_text::code_only(text);
    for (std::sregex_iterator it(code.begin(), code.end(), declared), end; it != end; ++it) {
      const std::string type = (*it)[1].str();
      for (const auto& name : names) {
        std::string title = name;
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        if (type.starts_with(title)) out.insert(type);
      }
    }
  }
  return out;
}

// Every compared provider name outside providers/ and every provider record a
// header outside providers/ and table/ names, in file and line order.
std::vector<Use> find_uses(const Tree& tree, const std::set<std::string>& names, const std::set<std::string>& records) {
  std::vector<Use> out;
  for (const auto& [file, text] : tree.text) {
    if (in_room(file)) continue;
    std::vector<Use> uses;
    std::vector<std::pair<std::size_t, std::string>> literals;
    const std::string code = source_text::code_only(text, [&](std::size_t at, std::string_view literal) {
      if (names.contains(std::string(literal))) literals.emplace_back(at, std::string(literal));
    });
    for (const auto& [at, name] : literals)
      if (compared(code, at, at + name.size() + 2)) uses.push_back({file, line_of(text, at), "\"" + name + "\""});
    if (file.ends_with(".hpp") && !in_record_rooms(file)) {
      for (const auto& record : records) {
        const std::regex word("\\b" + record + "\\b");
        for (std::sregex_iterator it(code.begin(), code.end(), word), end; it != end; ++it)
          uses.push_back({file, line_of(code, static_cast<std::size_t>(it->position(0))), record});
      }
    }
    std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.line < b.line; });
    out.insert(out.end(), uses.begin(), uses.end());
  }
  return out;
}

TEST(ProviderRoom, NoProviderNameIsComparedAndNoRecordCrossesOutsideItsRoom) {
  const std::set<std::string> names = provider_names();
  ASSERT_EQ(names.size(), 5u) << "the providers' table of names was not found";
  const Tree tree = read_tree(kSourceRoot / "src");
  const std::set<std::string> records = provider_records(tree, names);
  EXPECT_TRUE(records.contains("PlaytechFinancialSnapshot")) << "the Playtech footer reading was not found";
  const AllowList list = use_list::read_allow_list(kAllowList);
  const std::vector<Use> uses = find_uses(tree, names, records);
  use_list::expect_uses_excused(
      uses, list, "provider_name_allowed.txt",
      "ask providers/provider_kind.hpp (footer_family, has_footer_reader, ...) or a footer "
      "format (table/footer_format.hpp) and hand table::FooterProof on, or list the use with its "
      "reason in tests/layers/provider_name_allowed.txt");
}

TEST(ProviderRoom, PlantedUsesInAScratchTreeAreFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-provider-room-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  for (const char* dir : {"mission", "reduvuze_ved/providers", "reduvuze_ved/table", "reduvuze_ved/session"})
    fs::create_directories(scratch / "src" / dir);
  // A provider's record, declared in its room.
  std::ofstream(scratch / "src" / "reduvuze_ved" / "providers" / "records.hpp")
      << "struct PlaytechFinancialSnapshot {};\nstruct FooterProof {};\n"
      << "bool is_playtech(const std::string& p) { return p == \"playtech\"; }\n";
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"  if (provider == \"playtech\") return;", "\"playtech\""},
      {"  if (\"ezugi\" != map.provider()) return;", "\"ezugi\""},
      {"  const bool s = key ==\n      \"skywind\";", ""},
      {"  const char* name = \"evolution\";", ""},
      {"  // provider == \"pragmatic\" in a comment", ""},
      {"  if (provider == \"playtechone\") return;", ""},
      {"  if (provider == kvaro::providers::Provider::playtech) return;", ""},
  };
  std::string body = "void planted() {\n";
  for (const auto& [code, unused] : planted) body += code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "mission" / "planted.cpp") << body;
  // A header of the session that names the record, and one of the table that may.
  const std::string header = "struct Kept {\n  FooterProof proof;\n  PlaytechFinancialSnapshot financial;\n};\n";
  std::ofstream(scratch / "src" / "reduvuze_ved" / "session" / "planted.hpp") << header;
  std::ofstream(scratch / "src" / "reduvuze_ved" / "table" / "planted.hpp") << header;

  const Tree tree = read_tree(scratch / "src");
  const std::set<std::string> records = provider_records(tree, provider_names());
  EXPECT_EQ(records, std::set<std::string>{"PlaytechFinancialSnapshot"});
  const std::vector<Use> expected = {
      {"mission/planted.cpp", 2, "\"playtech\""},
      {"mission/planted.cpp", 3, "\"ezugi\""},
      {"mission/planted.cpp", 5, "\"skywind\""},
      {"reduvuze_ved/session/planted.hpp", 3, "PlaytechFinancialSnapshot"},
  };
  EXPECT_EQ(find_uses(tree, provider_names(), records), expected);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::provider_room
