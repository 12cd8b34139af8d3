// A strategy is a StrategyKey outside its table: no file under src/ other than
// core/strategies/strategy_keys.hpp spells a strategy's key ("divu") as a string
// literal, except the uses listed with their reason in
// tests/layers/strategy_text_allowed.txt (a colour of the theme's table, a word
// of another vocabulary that happens to be the same). No key literal is ever
// compared with == or !=, listed or not. The keys are read from the table
// itself, so a strategy added there is checked at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "source_text.hpp"
#include "use_list.hpp"

namespace kvaro::strategy_text {
namespace {

namespace fs = std::filesystem;
using use_list::AllowList;
using use_list::line_of;
using use_list::read;
using use_list::Use;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "strategy_text_allowed.txt";
const std::string kTableFile = "core/strategies/strategy_keys.hpp";

// The literals the gate lets stand: every listed use, and no more. Lower it
// when a use goes; a new use is a StrategyKey, not a text.
constexpr std::size_t kMaxLiterals = 27;

// The calls that read a key text as a strategy, outside the table: one at each
// place where a key arrives as text (a file, a journal row, a page, a peer's
// map, a setting's key, the engine's own keyed tables). A record that carries
// the strategy holds its StrategyKey and is never read again. Lower it when a
// door goes.
constexpr std::size_t kMaxTextReads = 53;
constexpr std::array<std::string_view, 3> kTextReaders = {"strategy_key_from_text", "names_strategy",
                                                          "is_strategy_key"};

// The key texts, read from the table's rows (the lower-case words; the
// capitalised ones are the display names).
std::set<std::string> key_texts(const fs::path& src) {
  std::set<std::string> out;
  for (const std::string& w : use_list::words_of_table(src / kTableFile, "STRATEGY_TABLE{{"))
    if (std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::islower(c) != 0; })) out.insert(w);
  return out;
}

struct Found {
  std::vector<Use> literals;     // every key literal, outside the table
  std::vector<Use> comparisons;  // the literals next to == or !=
  std::vector<Use> text_reads;   // every call of a key text reader, outside the table
};

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The calls of kTextReaders in `code` (comments and literals already blanked).
void add_text_reads(const std::string& file, const std::string& code, std::vector<Use>& out) {
  std::vector<std::pair<std::size_t, std::string_view>> at;
  for (std::string_view reader : kTextReaders)
    for (std::size_t i = code.find(reader); i != std::string::npos; i = code.find(reader, i + 1)) {
      std::size_t after = i + reader.size();
      while (after < code.size() && std::isspace(static_cast<unsigned char>(code[after]))) ++after;
      if ((i > 0 && is_identifier_char(code[i - 1])) || after >= code.size() || code[after] != '(') continue;
      at.emplace_back(i, reader);
    }
  std::sort(at.begin(), at.end());
  for (const auto& [i, reader] : at) out.push_back({file, line_of(code, i), std::string(reader) + "("});
}

bool is_comparison(const std::string& code, std::size_t from, std::size_t to) {
  std::size_t b = from;
  while (b > 0 && std::isspace(static_cast<unsigned char>(code[b - 1]))) --b;
  std::size_t a = to;
  while (a < code.size() && std::isspace(static_cast<unsigned char>(code[a]))) ++a;
  const auto op_at = [&](std::size_t at) {
    return at + 1 < code.size() && (code[at] == '=' || code[at] == '!') && code[at + 1] == '=';
  };
  return (b >= 2 && op_at(b - 2)) || op_at(a);
}

Found find_uses(const fs::path& src, const std::set<std::string>& keys) {
  Found found;
  for (const auto& [name, path] : use_list::sources_below(src)) {
    if (name == kTableFile) continue;
    const std::string file = name;
    const std::string text = read(path);
    std::vector<Use> uses;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const std::string code = source_text::code_only(text, [&](std::size_t at, std::string_view literal) {
      if (!keys.contains(std::string(literal))) return;
      uses.push_back({file, line_of(text, at), "\"" + std::string(literal) + "\""});
      spans.emplace_back(at, at + literal.size() + 2);
    });
    for (std::size_t k = 0; k < uses.size(); ++k) {
      found.literals.push_back(uses[k]);
      if (is_comparison(code, spans[k].first, spans[k].second)) found.comparisons.push_back(uses[k]);
    }
    add_text_reads(file, code, found.text_reads);
  }
  return found;
}

TEST(StrategyText, TheTableIsFound) {
  EXPECT_EQ(key_texts(kSourceRoot / "src"),
            (std::set<std::string>{"divu", "rirudi", "reraza", "ardelo", "rerive", "original"}));
}

TEST(StrategyText, NoStrategyKeyIsSpelledOutsideItsTable) {
  const AllowList list = use_list::read_allow_list(kAllowList, true);
  const Found found = find_uses(kSourceRoot / "src", key_texts(kSourceRoot / "src"));
  use_list::expect_uses_excused(
      found.literals, list, "strategy_text_allowed.txt",
      "use the StrategyKey (core/strategies/strategy_keys.hpp) and to_text where a file, a journal row, "
      "a page, a log line or a label needs the key, or list the use with its reason in "
      "tests/layers/strategy_text_allowed.txt when the word belongs to another vocabulary");
  EXPECT_LE(found.literals.size(), kMaxLiterals) << "a strategy key spelled once more as text";
  for (const Use& u : found.comparisons)
    ADD_FAILURE() << u << ": compared as text; compare StrategyKey values (strategy_key_from_text at the door)";
}

TEST(StrategyText, AKeyTextIsReadOnlyWhereItArrives) {
  const Found found = find_uses(kSourceRoot / "src", key_texts(kSourceRoot / "src"));
  std::ostringstream listed;
  for (const Use& u : found.text_reads) listed << "\n  " << u;
  EXPECT_LE(found.text_reads.size(), kMaxTextReads)
      << "a record carries the strategy as text again; hold its StrategyKey and read the text only where it "
         "arrives. The reads:"
      << listed.str();
}

TEST(StrategyText, APlantedLiteralInAScratchTreeIsFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-strategy-text-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories((scratch / "src" / kTableFile).parent_path());
  fs::copy_file(kSourceRoot / "src" / kTableFile, scratch / "src" / kTableFile);
  fs::create_directories(scratch / "src" / "mission");
  struct Planted {
    std::string code;
    std::string literal;  // empty: nothing to find
    bool comparison;
  };
  const std::vector<Planted> planted = {
      {"  if (strategy == \"divu\") return;", "\"divu\"", true},
      {"  if (\"original\" != plan.strategy) return;", "\"original\"", true},
      {"  const char* k = \"rerive\";", "\"rerive\"", false},
      {"  f({\"ardelo\", 2});", "\"ardelo\"", false},
      {"  // \"reraza\" in a comment", "", false},
      {"  const char* w = \"divu_signal\";", "", false},
      {"  const char* d = \"Divu\";", "", false},
      {"  if (key == StrategyKey::divu) return;", "", false},
      {"  const auto k = strategy_key_from_text(row.text(key));", "", false},
      {"  if (names_strategy (t, StrategyKey::original)) return;", "", false},
      {"  // is_strategy_key(t) in a comment", "", false},
      {"  const auto f = &my_strategy_key_from_text;", "", false},
  };
  std::string body = "void planted() {\n";
  for (const Planted& p : planted) body += p.code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "mission" / "planted.cpp") << body;

  Found expected;
  for (std::size_t k = 0; k < planted.size(); ++k) {
    if (planted[k].literal.empty()) continue;
    const Use use{"mission/planted.cpp", static_cast<int>(k) + 2, planted[k].literal};
    expected.literals.push_back(use);
    if (planted[k].comparison) expected.comparisons.push_back(use);
  }
  // The table file, copied in, is the keys' one home.
  expected.text_reads = {{"mission/planted.cpp", 10, "strategy_key_from_text("},
                         {"mission/planted.cpp", 11, "names_strategy("}};
  const Found found = find_uses(scratch / "src", key_texts(scratch / "src"));
  EXPECT_EQ(found.literals, expected.literals);
  EXPECT_EQ(found.comparisons, expected.comparisons);
  EXPECT_EQ(found.text_reads, expected.text_reads);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::strategy_text
