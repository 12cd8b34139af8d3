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

namespace kvaro::attempt_state_text {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "attempt_state_text_allowed.txt";
const fs::path kVocabulary = kSourceRoot / "src" / "reduvuze_ved" / "journal" / "journal_vocabulary.cpp";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stored texts of the states, read from the journal's own table.
std::set<std::string> state_texts() {
  const std::string text = read(kVocabulary);
  const std::size_t table = text.find("kAttemptStateTexts = {");
  if (table == std::string::npos) return {};
  const std::string body = text.substr(table, text.find("};", table) - table);
  std::set<std::string> out;
  static const std::regex word("\"(\\w+)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), word), end; it != end; ++it) out.insert((*it)[1].str());
  return out;
}

struct Use {
  std::string file;  // relative to src/
  int line = 0;
  std::string what;  // "\"word\"" for a literal, the door's name for a call

  bool operator==(const Use&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Use& u) {
  return out << "src/" << u.file << ":" << u.line << " " << u.what;
}

int line_of(const std::string& text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Every state literal and every call of a text door in the .cpp/.hpp files
// below `src`, outside the journal's folder, in file and line order.
std::vector<Use> find_uses(const fs::path& src, const std::set<std::string>& states) {
  static const std::regex door(R"(\b(attempt_state_from_text|state_text|stored_text|from_text)\s*\()");
  std::map<std::string, std::vector<Use>> by_file;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string file = fs::relative(entry.path(), src).generic_string();
    if (file.starts_with("reduvuze_ved/journal/")) continue;
    const std::string text = read(entry.path());
    std::vector<Use>& uses = by_file[file];
    const std::string code = source_text::code_only(text, [&](std::size_t at, std::string_view literal) {
      if (states.contains(std::string(literal)))
        uses.push_back({file, line_of(text, at), "\"" + std::string(literal) + "\""});
    });
    if (code.find("_text") == std::string::npos) continue;
    for (std::sregex_iterator it(code.begin(), code.end(), door), end; it != end; ++it) {
      const std::string name = (*it)[1].str();
      // Only the journal's own from_text (AnswerState::from_text) is a door.
      if (name == "from_text" && !code.substr(0, static_cast<std::size_t>(it->position(0))).ends_with("AnswerState::"))
        continue;
      uses.push_back({file, line_of(code, static_cast<std::size_t>(it->position(0))), name});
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
  std::set<std::pair<std::string, std::string>> entries;  // (file, "\"word\"" or door)
  std::vector<std::string> errors;
};

// Lines "<file under src/> <"word" or door> -- <why>"; "#" starts a comment.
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
    list.entries.insert({file, what});
  });
  return list;
}

std::vector<Use> unexcused(const std::vector<Use>& uses, const AllowList& list) {
  std::vector<Use> out;
  for (const auto& u : uses)
    if (!list.entries.count({u.file, u.what})) out.push_back(u);
  return out;
}

TEST(AttemptStateText, NoStateIsSpelledAsTextOutsideTheJournal) {
  const std::set<std::string> states = state_texts();
  ASSERT_EQ(states.size(), 10u) << "the journal's table of state texts was not found";
  const AllowList list = read_allow_list(kAllowList);
  for (const auto& e : list.errors) ADD_FAILURE() << e;
  const std::vector<Use> uses = find_uses(kSourceRoot / "src", states);
  for (const auto& u : unexcused(uses, list))
    ADD_FAILURE() << u << ": compare journal::AttemptState values (journal_vocabulary.hpp: is_pending, "
                  << "is_terminal, is_reconciled), or list the use with its reason in "
                  << "tests/layers/attempt_state_text_allowed.txt when it is another vocabulary or a text door";
  for (const auto& [file, what] : list.entries) {
    const bool used = std::any_of(uses.begin(), uses.end(), [&file = file, &what = what](const Use& u) {
      return u.file == file && u.what == what;
    });
    EXPECT_TRUE(used) << "attempt_state_text_allowed.txt lists " << file << " " << what << ", which no longer has it";
  }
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
