// Habits the tree keeps, read from the code (comments and literals left out):
// a lock is one of util's annotated mutex types, so that clang's thread-safety
// analysis sees every one of them (plain std::mutex and std::shared_mutex stay
// inside src/util, which wraps them); and no name the tree writes is one the
// language reserves for the implementation (a leading underscore and a capital
// letter, or a double underscore anywhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "source_text.hpp"

namespace kvaro::habits {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);

struct Finding {
  std::string file;  // relative to src/
  int line = 0;
  std::string word;

  bool operator==(const Finding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Finding& f) {
  return out << "src/" << f.file << ":" << f.line << ": " << f.word;
}

// The standard library's lock types, which the analysis cannot follow.
const std::regex kPlainMutex(R"(\bstd\s*::\s*((?:recursive_|shared_)?(?:timed_)?mutex)\b)");

// Identifiers of the reserved forms.
const std::regex kReserved(R"(\b(_[A-Z]\w*|[A-Za-z_]\w*__\w*|__\w*)\b)");

// Reserved names that belong to the compiler, the C and C++ libraries, X11 or
// OpenCV and that the tree only uses: feature tests, attributes, builtins, the
// C++ ABI's hooks, the libraries' own types and macros.
bool is_implementation_name(const std::string& word) {
  static const std::set<std::string> names = {
      "__attribute__",
      "__clang__",
      "__clang_version__",
      "__GNUC__",
      "__VERSION__",
      "__has_include",
      "__has_feature",
      "__VA_ARGS__",
      "__FILE__",
      "__LINE__",
      "__func__",
      "__int128",
      "__cplusplus",
      "__linux__",
      "__x86_64__",
      "_WIN32",
      "_GNU_SOURCE",
      "_Pragma",
      "__restrict",
      "__restrict__",
      "__PRETTY_FUNCTION__",
      "__forced_unwind",
      "_XEvent",
      "_InputArray",
      "CV__DNN_INLINE_NS_BEGIN",
      "CV__DNN_INLINE_NS_END",
  };
  static const std::vector<std::string> prefixes = {"__builtin_",   "__SANITIZE_",  "__asan_",  "__lsan_",
                                                    "__sanitizer_", "__BYTE_ORDER", "__ORDER_", "__cxa_"};
  return names.count(word) ||
         std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return word.starts_with(p); });
}

// Each match of `re` in the lines of `code` that contain `hint`, as `word` names
// it; a match that `word` answers "" for is left out.
template <class Word>
std::vector<Finding> matches_in(const std::string& file, const std::string& code, const std::regex& re,
                                const std::string& hint, Word word) {
  std::vector<Finding> out;
  std::istringstream lines(code);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.find(hint) == std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), re), end; it != end; ++it) {
      std::string w = word(line, *it);
      if (!w.empty()) out.push_back({file, number, std::move(w)});
    }
  }
  return out;
}

std::vector<Finding> plain_mutexes_in(const std::string& file, const std::string& code) {
  return matches_in(file, code, kPlainMutex, "mutex",
                    [](const std::string&, const std::smatch& m) { return "std::" + m[1].str(); });
}

std::vector<Finding> reserved_names_in(const std::string& file, const std::string& code) {
  return matches_in(file, code, kReserved, "_", [](const std::string& line, const std::smatch& m) {
    // A digit separator or a suffix glued to a number is not a name.
    const auto at = static_cast<std::size_t>(m.position(1));
    if (at > 0 && std::isdigit(static_cast<unsigned char>(line[at - 1]))) return std::string();
    return is_implementation_name(m[1].str()) ? std::string() : m[1].str();
  });
}

TEST(Habits, PlainMutexCheckFindsTheStandardLockTypes) {
  // Each case: a line of code and the lock type the check must report in it ("" for none).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"std::mutex m;", "std::mutex"},
      {"static std::shared_mutex table_lock;", "std::shared_mutex"},
      {"std::lock_guard<std::recursive_mutex> lock(m);", "std::recursive_mutex"},
      {"std :: timed_mutex t;", "std::timed_mutex"},
      {"std::unique_lock<std::mutex> held;", "std::mutex"},
      {"AnnotatedMutex mutex_;", ""},
      {"mutable AnnotatedSharedMutex mutex_;", ""},
      {"std::mutex_guard_like x;", ""},
      {"kvaro::std_mutex y;", ""},
  };
  for (const auto& [line, word] : cases) {
    const auto found = plain_mutexes_in("core/planted.cpp", source_text::code_only(line));
    if (word.empty()) {
      EXPECT_TRUE(found.empty()) << line;
    } else {
      EXPECT_EQ(found, std::vector<Finding>({{"core/planted.cpp", 1, word}})) << line;
    }
  }
  // In comments and texts the words are no code.
  EXPECT_TRUE(plain_mutexes_in("x", source_text::code_only("// std::mutex m;\nauto s = \"std::mutex\";\n")).empty());
}

TEST(Habits, LocksOutsideUtilAreAnnotated) {
  for (const auto& [file, code] : source_text::read_code_tree(kSourceRoot / "src")) {
    if (file.starts_with("util/")) continue;
    for (const auto& f : plain_mutexes_in(file, code))
      ADD_FAILURE() << f << ": use util's AnnotatedMutex / AnnotatedSharedMutex (util/annotated_mutex.hpp), so the "
                    << "thread-safety analysis follows the lock";
  }
}

TEST(Habits, ReservedNameCheckFindsBothForms) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"class _AsyncWindow {};", {"_AsyncWindow"}},
      {"constexpr int _PENDING = 1;", {"_PENDING"}},
      {"int run__twice();", {"run__twice"}},
      {"void __helper();", {"__helper"}},
      {"#define KVARO__INTERNAL 1", {"KVARO__INTERNAL"}},
      {"int a = _B + c__d;", {"_B", "c__d"}},
      {"void _flow_failed();", {}},  // a leading underscore and a small letter, at class scope
      {"int trailing_ = 1'000'000;", {}},
      {"int x_y_z = 0;", {}},
      {"#if defined(__clang__) && __has_include(<x>)", {}},
      {"long long n = __builtin_popcountll(v);", {}},
      {"union _XEvent;", {}},
      {"auto js = \"window.__kvaro_source_id\";", {}},
      {"// __neg__ in a comment", {}},
  };
  for (const auto& [line, words] : cases) {
    std::vector<Finding> expected;
    for (const auto& w : words) expected.push_back({"gui/planted.cpp", 1, w});
    EXPECT_EQ(reserved_names_in("gui/planted.cpp", source_text::code_only(line)), expected) << line;
  }
}

TEST(Habits, NoReservedNames) {
  for (const auto& [file, code] : source_text::read_code_tree(kSourceRoot / "src"))
    for (const auto& f : reserved_names_in(file, code))
      ADD_FAILURE() << f << ": a reserved identifier (leading underscore and capital, or a double underscore); "
                    << "rename it";
}

}  // namespace
}  // namespace kvaro::habits
