// A stop reason and a receipt's outcome are values outside their vocabulary
// files: no other file under src/ spells the engine's text of a stop reason
// ("STOP_LOSS"), its stop code ("stop_loss") or a receipt's outcome
// ("confirmed") as a string literal. The texts are read from the vocabularies'
// own tables, so a reason or outcome added there is checked at once. Words the
// vocabularies share with others (a settings key "daily_loss_cap", a refusal
// code "insufficient_balance", the journal's answer "pending") are listed, with
// the reason, in tests/layers/vocabulary_text_allowed.txt.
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

namespace kvaro::vocabulary_text {
namespace {

namespace fs = std::filesystem;
using use_list::AllowList;
using use_list::line_of;
using use_list::read;
using use_list::Use;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "vocabulary_text_allowed.txt";

// One vocabulary: its file under src/ and where its table of texts starts.
struct Vocabulary {
  std::string name;
  std::string file;
  std::string table;
};

const std::vector<Vocabulary>& vocabularies() {
  static const std::vector<Vocabulary> v = {
      {"stop reason", "core/runtime/stop_reason.hpp", "TABLE = {{"},
      {"receipt outcome", "reduvuze_ved/session/receipt_outcome.cpp", "kReceiptOutcomeTexts = {"},
  };
  return v;
}

// The texts of a vocabulary, read from its own table; empty when the table is
// not found.
std::set<std::string> texts_of(const fs::path& src, const Vocabulary& v) {
  return use_list::words_of_table(src / v.file, v.table);
}

// Every literal of a vocabulary's text in the .cpp/.hpp files below `src`,
// outside the vocabulary files, in file and line order.
std::vector<Use> find_uses(const fs::path& src) {
  std::set<std::string> words;
  std::set<std::string> homes;
  for (const Vocabulary& v : vocabularies()) {
    const std::set<std::string> t = texts_of(src, v);
    words.insert(t.begin(), t.end());
    homes.insert(v.file);
  }
  std::vector<Use> out;
  for (const auto& [file, path] : use_list::sources_below(src))
    if (!homes.contains(file)) (void)use_list::code_noting_words(file, read(path), words, out);
  return out;
}

TEST(VocabularyText, EachVocabularyTableIsFound) {
  const fs::path src = kSourceRoot / "src";
  EXPECT_EQ(texts_of(src, vocabularies()[0]).size(), 16u) << "the stop reasons' table of texts was not found";
  EXPECT_EQ(texts_of(src, vocabularies()[1]),
            (std::set<std::string>{"dry_run", "confirmed", "pending", "blocked", "uncertain"}))
      << "the receipt outcomes' table of texts was not found";
}

TEST(VocabularyText, NoStopReasonOrOutcomeIsSpelledOutsideItsVocabulary) {
  const AllowList list = use_list::read_allow_list(kAllowList, true);
  const std::vector<Use> uses = find_uses(kSourceRoot / "src");
  use_list::expect_uses_excused(
      uses, list, "vocabulary_text_allowed.txt",
      "use the value (StopReason in core/runtime/stop_reason.hpp, "
      "session::ReceiptOutcome in reduvuze_ved/session/receipt_outcome.hpp) and its text door "
      "(to_text, to_upper_text) where a file, a log line, the page or the window needs the text, "
      "or list the use with its reason in tests/layers/vocabulary_text_allowed.txt when the word "
      "belongs to another vocabulary");
}

TEST(VocabularyText, APlantedLiteralInAScratchTreeIsFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-vocabulary-text-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  for (const Vocabulary& v : vocabularies()) {
    fs::create_directories((scratch / "src" / v.file).parent_path());
    fs::copy_file(kSourceRoot / "src" / v.file, scratch / "src" / v.file);
  }
  fs::create_directories(scratch / "src" / "mission");
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"  if (reason == \"STOP_WIN\") return;", "\"STOP_WIN\""},
      {"  if (code == \"bankroll_limit\") return;", "\"bankroll_limit\""},
      {"  if (receipt.outcome == \"dry_run\") return;", "\"dry_run\""},
      {"  const char* o = \"uncertain\";", "\"uncertain\""},
      {"  // \"STOP_LOSS\" in a comment", ""},
      {"  const char* w = \"STOP_LOSSES\";", ""},
      {"  const char* r = R\"(pending)\";", ""},
      {"  if (stop == StopReason::stop_win) return;", ""},
      {"  if (receipt.outcome == session::ReceiptOutcome::blocked) return;", ""},
  };
  std::string body = "void planted() {\n";
  for (const auto& [code, unused] : planted) body += code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "mission" / "planted.cpp") << body;

  std::vector<Use> expected;
  for (std::size_t k = 0; k < planted.size(); ++k)
    if (!planted[k].second.empty())
      expected.push_back({"mission/planted.cpp", static_cast<int>(k) + 2, planted[k].second});
  // The vocabulary files themselves, copied in, are the texts' one home.
  EXPECT_EQ(find_uses(scratch / "src"), expected);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::vocabulary_text
