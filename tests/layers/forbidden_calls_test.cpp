// One home per building block: random bytes, renames, syncs, file locks,
// message digests, the steady clock and the wall clock are called only inside
// src/util, so that the file helpers' fault seam reaches every write-then-rename
// and every clock reader is one the tests can find. The few calls that stay elsewhere are
// listed, each with its reason, in tests/layers/forbidden_calls_allowed.txt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "source_text.hpp"

namespace kvaro::forbidden_calls {
namespace {

namespace fs = std::filesystem;
using source_text::is_word;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kAllowList = kSourceRoot / "tests" / "layers" / "forbidden_calls_allowed.txt";

struct Call {
  std::string file;  // relative to src/
  int line = 0;
  std::string name;  // the family: RAND_bytes, rename, fsync, flock, EVP_Digest, steady_clock::now, system_clock::now

  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "src/" << c.file << ":" << c.line << " calls " << c.name;
}

// Names that stand for one of std::chrono's clocks anywhere in the tree
// ("using MonoClock = std::chrono::steady_clock;"), so that X::now() is caught
// whatever the alias is called. `clock` is the standard name, `util_alias` util's own.
std::set<std::string> clock_aliases(const std::map<std::string, std::string>& code, const std::string& clock,
                                    const std::string& util_alias) {
  const std::regex alias(R"(using\s+(\w+)\s*=\s*(?:::)?(?:std::)?(?:chrono::)?(?:)" + clock + "|" + util_alias +
                         R"()\s*;)");
  std::set<std::string> out = {clock};
  for (const auto& [file, text] : code) {
    if (text.find(clock) == std::string::npos && text.find(util_alias) == std::string::npos) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) out.insert((*it)[1].str());
  }
  return out;
}

std::string any_of_words(const std::set<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

// A word every line with one of the calls contains.
constexpr std::array<std::string_view, 7> kHints = {"RAND_", "rename", "sync", "flock", "EVP_Digest", "now", "time"};

// Every call of the building blocks' system functions in the .cpp/.hpp files
// below `src`, outside src/util, in file and line order.
std::vector<Call> find_calls(const fs::path& src) {
  const std::map<std::string, std::string> code = source_text::read_code_tree(src);  // relative path -> code only
  const std::string clocks = any_of_words(clock_aliases(code, "steady_clock", "SteadyClock"));
  const std::string wall_clocks = any_of_words(clock_aliases(code, "system_clock", "WallClock"));
  const std::vector<std::pair<std::string, std::regex>> families = {
      {"RAND_bytes", std::regex(R"(\bRAND_(priv_)?bytes\s*\()")},
      {"rename", std::regex(R"(\brename(at2?)?\s*\()")},
      {"fsync", std::regex(R"(\bf(data)?sync\s*\()")},
      {"flock", std::regex(R"(\bflock\s*\()")},
      {"EVP_Digest", std::regex(R"(\bEVP_Digest\w*\s*\()")},
      {"steady_clock::now", std::regex(R"(\b()" + clocks + R"()\s*::\s*now\s*\()")},
      {"system_clock::now", std::regex(R"(\b()" + wall_clocks + R"()\s*::\s*now\s*\()")},
      // C's calendar clock reads the same wall clock: std::time(...), ::time(nullptr), time(NULL).
      {"system_clock::now", std::regex(R"((\bstd\s*::\s*|::\s*|\b)time\s*\(\s*(nullptr|NULL|0|&\w+)\s*\))")},
  };
  std::vector<Call> out;
  for (const auto& [file, text] : code) {
    if (file.starts_with("util/")) continue;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      // Most lines name none of the calls: a plain search spares them the regular expressions.
      if (line.find('(') == std::string::npos || std::none_of(kHints.begin(), kHints.end(), [&](std::string_view hint) {
            return line.find(hint) != std::string::npos;
          }))
        continue;
      for (const auto& [name, re] : families) {
        for (std::sregex_iterator it(line.begin(), line.end(), re), end; it != end; ++it) {
          // A member function of that name (x.rename(...)) is not the system call.
          const auto at = static_cast<std::size_t>(it->position(0));
          const std::string before = line.substr(0, at);
          if (before.ends_with(".") || before.ends_with("->")) continue;
          out.push_back({file, number, name});
        }
      }
    }
  }
  return out;
}

struct AllowList {
  std::set<std::pair<std::string, std::string>> entries;  // (file, family)
  std::vector<std::string> errors;
};

// Lines "<file under src/> <family> -- <why>"; "#" starts a comment.
AllowList read_allow_list(const fs::path& path) {
  AllowList list;
  source_text::read_list_file(path, list.errors, [&](std::istringstream& words, int number) {
    std::string file, family, dashes, why;
    words >> file >> family >> dashes;
    std::getline(words, why);
    if (file.empty() || family.empty() || dashes != "--" || why.find_first_not_of(" \t") == std::string::npos) {
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": not '<file> <call> -- <why>'");
      return;
    }
    list.entries.insert({file, family});
  });
  return list;
}

// The calls that the allow-list does not excuse.
std::vector<Call> unexcused(const std::vector<Call>& calls, const AllowList& list) {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (!list.entries.count({c.file, c.name})) out.push_back(c);
  return out;
}

TEST(ForbiddenCalls, OnlyUtilCallsTheBuildingBlocks) {
  const AllowList list = read_allow_list(kAllowList);
  for (const auto& e : list.errors) ADD_FAILURE() << e;
  const std::vector<Call> calls = find_calls(kSourceRoot / "src");
  for (const auto& c : unexcused(calls, list))
    ADD_FAILURE() << c << ": go through src/util (random_hex, files, digest, steady_clock), or list the file with "
                  << "its reason in tests/layers/forbidden_calls_allowed.txt";
  // An entry whose call has gone is removed, so the list stays short and true.
  for (const auto& [file, family] : list.entries) {
    const bool used = std::any_of(calls.begin(), calls.end(), [&, &file = file, &family = family](const Call& c) {
      return c.file == file && c.name == family;
    });
    EXPECT_TRUE(used) << "forbidden_calls_allowed.txt lists " << file << " " << family << ", which no longer calls it";
  }
}

TEST(ForbiddenCalls, APlantedCallInAScratchCopyOfTheTreeIsFound) {
  const fs::path scratch = fs::temp_directory_path() / ("kvaro-forbidden-calls-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(kSourceRoot / "src", scratch / "src", fs::copy_options::recursive);
  const AllowList list = read_allow_list(kAllowList);
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  ASSERT_TRUE(unexcused(find_calls(scratch / "src"), list).empty()) << "the copy starts clean";

  // Each line of the planted file: a call the check must find, or code it must leave alone.
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"  RAND_bytes(buf, 16);", "RAND_bytes"},
      {"  ::rename(a, b);", "rename"},
      {"  std::filesystem::rename(a, b);", "rename"},
      {"  renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);", "rename"},
      {"  if (::fsync(fd) != 0) return;", "fsync"},
      {"  fdatasync(fd);", "fsync"},
      {"  flock(fd, LOCK_EX);", "flock"},
      {"  EVP_DigestUpdate(ctx, data, n);", "EVP_Digest"},
      {"  const auto t = std::chrono::steady_clock::now();", "steady_clock::now"},
      {"  const auto u = PlantedClock::now();", "steady_clock::now"},  // through an alias
      {"  // ::fsync(fd) in a comment", ""},
      {"  const char* text = \"rename(a, b) fsync(fd)\";", ""},
      {"  const char* js = R\"js(flock(fd); RAND_bytes(b, 1);)js\";", ""},
      {"  /* EVP_Digest(a, b) */ int n = 1'000;", ""},
      {"  store.rename(a, b);", ""},
      {"  rename_no_replace(a, b);", ""},
      {"  struct flock lock {};", ""},
      {"  const auto w = std::chrono::system_clock::now();", "system_clock::now"},
      {"  const auto v = system_clock::now() - start;", "system_clock::now"},
      {"  const auto x = PlantedWallClock::now();", "system_clock::now"},  // through an alias
      {"  const auto y = std::chrono::system_clock::to_time_t(t);", ""},
      {"  const std::time_t z = std::time(nullptr);", "system_clock::now"},
      {"  const auto s = time(NULL);", "system_clock::now"},
      {"  const auto r = round.time(0);", ""},
      {"  const double elapsed = spin_time(start);", ""},
  };
  std::string body =
      "using PlantedClock = std::chrono::steady_clock;\nusing PlantedWallClock = std::chrono::system_clock;\n"
      "void planted() {\n";
  for (const auto& [code, unused] : planted) body += code + "\n";
  body += "}\n";
  std::ofstream(scratch / "src" / "core" / "planted.cpp") << body;
  // In src/util the same calls are the building blocks themselves.
  std::ofstream(scratch / "src" / "util" / "planted.cpp") << body;

  std::vector<Call> expected;
  for (std::size_t k = 0; k < planted.size(); ++k)
    if (!planted[k].second.empty())
      expected.push_back({"core/planted.cpp", static_cast<int>(k) + 4, planted[k].second});
  EXPECT_EQ(unexcused(find_calls(scratch / "src"), list), expected);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace kvaro::forbidden_calls
