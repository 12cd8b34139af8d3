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
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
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
};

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
  const Found found = find_uses(scratch / "src", key_texts(scratch / "src"));
  EXPECT_EQ(found.literals, expected.literals);
  EXPECT_EQ(found.comparisons, expected.comparisons);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::strategy_text
