// An attempt's state is journal::AttemptState outside the journal: no file
// outside src/reduvuze_ved/journal spells a state as a string literal, and the
// journal's text doors for a state (attempt_state_from_text, state_text,
// AnswerState::from_text and stored_text) are called only where a file, a log
// line, a page or the session's text commands need the text. Words that other
// vocabularies share with the states (a receipt's outcome "confirmed", the
// ledger's "settled" key) and each text door are listed, with the reason, in
// tests/layers/attempt_state_text_allowed.txt.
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

namespace kvaro::attempt_state_text {
namespace {

namespace fs = std::filesystem;
using use_list::AllowList;
using use_list::line_of;
using use_list::read;
using use_list::Use;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "attempt_state_text_allowed.txt";
const fs::path kVocabulary = kSourceRoot / "src" / "reduvuze_ved" / "journal" / "journal_vocabulary.cpp";

// The stored texts of the states, read from the journal's own table.
std::set<std::string> state_texts() { return use_list::words_of_table(kVocabulary, "kAttemptStateTexts = {"); }

// Every state literal and every call of a text door in the .cpp/.hpp files
// below `src`, outside the journal's folder, in file and line order.
std::vector<Use> find_uses(const fs::path& src, const std::set<std::string>& states) {
  static const std::regex door(R"(\b(attempt_state_from_text|state_text|stored_text|from_text)\s*\()");
  std::map<std::string, std::vector<Use>> by_file;
  for (const auto& [file, path] : use_list::sources_below(src)) {
    if (file.starts_with("reduvuze_ved/journal/")) continue;
    std::vector<Use>& uses = by_file[file];
    const std::string code = use_list::code_noting_words(file, read(path), states, uses);
    if (code.find("_text") == std::string::npos) continue;
    for (std::sregex_iterator it(code.begin(), code.end(), door), end; it != end; ++it) {
      const std::string name = (*it)[1].str();
      // Only the journal's own from_text (AnswerState::from_text) is a door.
      if (name == "from_text" && !code.substr(0, static_cast<std::size_t>(it->position(0))).ends_with("AnswerState::"))
        continue;
      uses.push_back({file, line_of(code, static_cast<std::size_t>(it->position(0))), name});
    }
  }
  return use_list::in_line_order(std::move(by_file));
}

TEST(AttemptStateText, NoStateIsSpelledAsTextOutsideTheJournal) {
  const std::set<std::string> states = state_texts();
  ASSERT_EQ(states.size(), 10u) << "the journal's table of state texts was not found";
  const AllowList list = use_list::read_allow_list(kAllowList);
  const std::vector<Use> uses = find_uses(kSourceRoot / "src", states);
  use_list::expect_uses_excused(
      uses, list, "attempt_state_text_allowed.txt",
      "compare journal::AttemptState values (journal_vocabulary.hpp: is_pending, "
      "is_terminal, is_reconciled), or list the use with its reason in "
      "tests/layers/attempt_state_text_allowed.txt when it is another vocabulary or a text door");
}

TEST(AttemptStateText, APlantedStateInAScratchTreeIsFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-state-text-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "src" / "mission");
  fs::create_directories(scratch / "src" / "reduvuze_ved" / "journal");
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"  if (state == \"uncertain\") return;", "\"uncertain\""},
      {"  const char* s = \"clicks_completed\";", "\"clicks_completed\""},
      {"  auto t = journal::attempt_state_from_text(x);", "attempt_state_from_text"},
      {"  log(journal::state_text(s.attempt_state));", "state_text"},
      {"  auto a = journal::AnswerState::from_text(x);", "from_text"},
      {"  out << r.state.stored_text();", "stored_text"},
      {"  // \"uncertain\" in a comment", ""},
      {"  const char* w = \"uncertainty\";", ""},
      {"  auto d = Decimal::from_text(x);", ""},
      {"  if (kind == journal::AttemptState::uncertain) return;", ""},
  };
  std::string body = "void planted() {\n";
  for (const auto& [code, unused] : planted) body += code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "mission" / "planted.cpp") << body;
  // Inside the journal the texts are the vocabulary itself.
  std::ofstream(scratch / "src" / "reduvuze_ved" / "journal" / "planted.cpp") << body;

  std::vector<Use> expected;
  for (std::size_t k = 0; k < planted.size(); ++k)
    if (!planted[k].second.empty())
      expected.push_back({"mission/planted.cpp", static_cast<int>(k) + 2, planted[k].second});
  EXPECT_EQ(find_uses(scratch / "src", state_texts()), expected);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::attempt_state_text
