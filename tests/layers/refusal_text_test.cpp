// A refusal is a RefusalCode outside its vocabulary: no file outside
// src/util/refusal_code.cpp spells a refusal code as a string literal, and the
// vocabulary's text readers (refusal_code_from_text, bet_refusal_of) are called
// only where a code arrives as text (a file, a page, a command's text, a log).
// Words that another vocabulary shares with a code, the text doors and the uses
// still being turned into values are listed, with the reason, in
// tests/layers/refusal_text_allowed.txt. "ok" is not searched: it is also the
// success key of every JSON answer the program reads and writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_text.hpp"

namespace kvaro::refusal_text {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "refusal_text_allowed.txt";
const fs::path kVocabulary = kSourceRoot / "src" / "util" / "refusal_code.cpp";
const std::string kVocabularyFile = "util/refusal_code.cpp";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The written texts of the codes, read from the vocabulary's own table.
std::set<std::string> code_texts() {
  const std::string text = read(kVocabulary);
  const std::size_t table = text.find("kRefusalTexts = {");
  if (table == std::string::npos) return {};
  const std::string body = text.substr(table, text.find("}};", table) - table);
  std::set<std::string> out;
  static const std::regex word("\"(\\w+)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), word), end; it != end; ++it) out.insert((*it)[1].str());
  out.erase("ok");
  return out;
}

struct Use {
  std::string file;  // relative to src/
  int line = 0;
  std::string what;  // "\"code\"" for a literal, the reader's name for a call

  bool operator==(const Use&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Use& u) {
  return out << "src/" << u.file << ":" << u.line << " " << u.what;
}

int line_of(const std::string& text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Every code literal and every call of a text reader in the .cpp/.hpp files
// below `src`, outside the vocabulary's own file, in file and line order.
std::vector<Use> find_uses(const fs::path& src, const std::set<std::string>& codes) {
  static const std::regex door(R"(\b(refusal_code_from_text|bet_refusal_of)\s*\()");
  std::map<std::string, std::vector<Use>> by_file;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    if (file == kVocabularyFile || file == "util/refusal_code.hpp") continue;
    const std::string text = read(entry.path());
    std::vector<Use>& uses = by_file[file];
    const std::string code = source_text::code_only(text, [&](std::size_t at, std::string_view literal) {
      if (codes.contains(std::string(literal)))
        uses.push_back({file, line_of(text, at), "\"" + std::string(literal) + "\""});
    });
    for (std::sregex_iterator it(code.begin(), code.end(), door), end; it != end; ++it) {
      // A definition of a reader (screen_frame.cpp's bet_refusal_of) is no call.
      const std::size_t at = static_cast<std::size_t>(it->position(0));
      const std::size_t line_start = code.rfind('\n', at) + 1;
      const std::string before = code.substr(line_start, at - line_start);
      if (before.find("std::optional<RefusalCode> ") != std::string::npos) continue;
      uses.push_back({file, line_of(code, at), (*it)[1].str()});
    }
  }
  std::vector<Use> out;
  for (auto& [file, uses] : by_file) {
    std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.line < b.line; });
    out.insert(out.end(), uses.begin(), uses.end());
  }
  return out;
}

struct AllowList {
  std::set<std::pair<std::string, std::string>> entries;  // (file, "\"code\"" or reader)
  std::vector<std::string> errors;
};

// Lines "<file under src/> <"code" or reader> -- <why>"; "#" starts a comment.
AllowList read_allow_list(const fs::path& path) {
  AllowList list;
  source_text::read_list_file(path, list.errors, [&](std::istringstream& words, int number) {
    std::string file, what, dashes, why;
    words >> file >> what >> dashes;
    std::getline(words, why);
    if (file.empty() || what.empty() || dashes != "--" || why.find_first_not_of(" \t") == std::string::npos) {
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": not '<file> <use> -- <why>'");
      return;
    }
    if (!list.entries.insert({file, what}).second)
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": listed twice");
  });
  return list;
}

TEST(RefusalText, NoRefusalCodeIsSpelledAsTextOutsideItsVocabulary) {
  const std::set<std::string> codes = code_texts();
  ASSERT_GT(codes.size(), 60u) << "the vocabulary's table of code texts was not found";
  const AllowList list = read_allow_list(kAllowList);
  for (const auto& e : list.errors) ADD_FAILURE() << e;
  const std::vector<Use> uses = find_uses(kSourceRoot / "src", codes);
  for (const auto& u : uses)
    if (!list.entries.count({u.file, u.what}))
      ADD_FAILURE() << u << ": compare RefusalCode values (util/refusal_code.hpp), or list the use with its reason "
                    << "in tests/layers/refusal_text_allowed.txt when it is another vocabulary or a text door";
  for (const auto& [file, what] : list.entries) {
    const bool used = std::any_of(uses.begin(), uses.end(), [&file = file, &what = what](const Use& u) {
      return u.file == file && u.what == what;
    });
    EXPECT_TRUE(used) << "refusal_text_allowed.txt lists " << file << " " << what << ", which no longer has it";
  }
}

TEST(RefusalText, APlantedCodeInAScratchTreeIsFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-refusal-text-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "src" / "mission");
  fs::create_directories(scratch / "src" / "util");
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"  if (reason == \"journal_unavailable\") return;", "\"journal_unavailable\""},
      {"  throw SessionError(\"session_changed\");", "\"session_changed\""},
      {"  const auto c = refusal_code_from_text(x);", "refusal_code_from_text"},
      {"  if (bet_refusal_of(x)) return;", "bet_refusal_of"},
      {"  // \"journal_unavailable\" in a comment", ""},
      {"  const char* w = \"journal_unavailable_now\";", ""},
      {"  const char* k = \"ok\";", ""},
      {"  if (code == RefusalCode::journal_unavailable) return;", ""},
  };
  std::string body = "void planted() {\n";
  for (const auto& [code, unused] : planted) body += code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "mission" / "planted.cpp") << body;
  // Inside the vocabulary's own file the texts are the vocabulary itself.
  std::ofstream(scratch / "src" / "util" / "refusal_code.cpp") << body;

  std::vector<Use> expected;
  for (std::size_t k = 0; k < planted.size(); ++k)
    if (!planted[k].second.empty())
      expected.push_back({"mission/planted.cpp", static_cast<int>(k) + 2, planted[k].second});
  EXPECT_EQ(find_uses(scratch / "src", code_texts()), expected);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::refusal_text
