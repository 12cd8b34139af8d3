// A refusal is a RefusalCode outside its vocabulary: no file outside
// src/util/refusal_code.cpp spells a refusal code as a string literal, and the
// vocabulary's text readers (refusal_code_from_text, bet_refusal_of) are called
// only where a code arrives as text (a file, a page, a command's text, a log).
// Words that another vocabulary shares with a code and the text doors are
// listed, with the reason, in tests/layers/refusal_text_allowed.txt. "ok" is not searched: it is also the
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
#include "use_list.hpp"

namespace kvaro::refusal_text {
namespace {

namespace fs = std::filesystem;
using use_list::AllowList;
using use_list::line_of;
using use_list::read;
using use_list::Use;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "refusal_text_allowed.txt";
const fs::path kVocabulary = kSourceRoot / "src" / "util" / "refusal_code.cpp";
const std::string kVocabularyFile = "util/refusal_code.cpp";

// The written texts of the codes, read from the vocabulary's own table.
std::set<std::string> code_texts() {
  std::set<std::string> out = use_list::words_of_table(kVocabulary, "kRefusalTexts = {");
  out.erase("ok");
  return out;
}

// Every code literal and every call of a text reader in the .cpp/.hpp files
// below `src`, outside the vocabulary's own file, in file and line order.
std::vector<Use> find_uses(const fs::path& src, const std::set<std::string>& codes) {
  static const std::regex door(R"(\b(refusal_code_from_text|bet_refusal_of)\s*\()");
  static const std::regex declared_here(R"(^\s*std::optional<RefusalCode>\s+$)");
  std::map<std::string, std::vector<Use>> by_file;
  for (const auto& [file, path] : use_list::sources_below(src)) {
    if (file == kVocabularyFile || file == "util/refusal_code.hpp") continue;
    std::vector<Use>& uses = by_file[file];
    const std::string code = use_list::code_noting_words(file, read(path), codes, uses);
    for (std::sregex_iterator it(code.begin(), code.end(), door), end; it != end; ++it) {
      // A reader's own declaration (screen_frame's bet_refusal_of) is no call: its
      // name follows its return type directly. A call whose answer is declared on
      // the same line (`const std::optional<RefusalCode> c = reader(x)`) is a call.
      const std::size_t at = static_cast<std::size_t>(it->position(0));
      const std::size_t line_start = code.rfind('\n', at) + 1;
      const std::string before = code.substr(line_start, at - line_start);
      if (std::regex_search(before, declared_here)) continue;
      uses.push_back({file, line_of(code, at), (*it)[1].str()});
    }
  }
  return use_list::in_line_order(std::move(by_file));
}

TEST(RefusalText, NoRefusalCodeIsSpelledAsTextOutsideItsVocabulary) {
  const std::set<std::string> codes = code_texts();
  ASSERT_GT(codes.size(), 60u) << "the vocabulary's table of code texts was not found";
  const AllowList list = use_list::read_allow_list(kAllowList);
  const std::vector<Use> uses = find_uses(kSourceRoot / "src", codes);
  use_list::expect_uses_excused(
      uses, list, "refusal_text_allowed.txt",
      "compare RefusalCode values (util/refusal_code.hpp), or list the use with its reason "
      "in tests/layers/refusal_text_allowed.txt when it is another vocabulary or a text door");
}

// The functions of one code alone that answer yes or no (`bool f(RefusalCode c)`)
// in a file's code: what a code belongs to is read from its row (in_set), never
// decided by a switch of its own whose default silently answers no.
std::vector<std::string> classifiers_in(const std::string& code) {
  static const std::regex classifier(R"(\bbool\s+(\w+)\s*\(\s*(?:const\s+)?RefusalCode\s*&?\s*\w*\s*\))");
  std::vector<std::string> out;
  for (std::sregex_iterator it(code.begin(), code.end(), classifier), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

TEST(RefusalText, NoFunctionOutsideTheVocabularyClassifiesACode) {
  for (const auto& [file, path] : use_list::sources_below(kSourceRoot / "src")) {
    if (file == kVocabularyFile || file == "util/refusal_code.hpp") continue;
    std::vector<Use> unused;
    const std::string code = use_list::code_noting_words(file, read(path), {}, unused);
    for (const std::string& name : classifiers_in(code))
      ADD_FAILURE() << "src/" << file << ": " << name
                    << " classifies a RefusalCode; give the set a RefusalSet flag in the codes' rows instead";
  }
  EXPECT_EQ(classifiers_in("constexpr bool is_off(RefusalCode code) noexcept {\n"
                           "inline bool ends(const RefusalCode& c);\n"
                           "bool in_set(RefusalCode code, RefusalSet set);\n"
                           "bool handle(const SessionPtr& s, RefusalCode reason, int level);\n"),
            (std::vector<std::string>{"is_off", "ends"}));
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
      {"  const std::optional<RefusalCode> c = refusal_code_from_text(x);", "refusal_code_from_text"},
      {"  if (const std::optional<RefusalCode> c = bet_refusal_of(x)) return;", "bet_refusal_of"},
      {"std::optional<RefusalCode> bet_refusal_of(std::string_view text);", ""},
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
