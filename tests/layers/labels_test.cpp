// The README's list of test labels is the suite's: a label it names that no test
// carries makes `./test.sh -L <label>` fail, and a label it leaves out is one nobody
// knows to run. Both lists are read from the sources, so neither can drift.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kvaro::labels {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The labels a CMake file gives its tests: `LABEL x` of kvaro_test and `LABELS x` of
// set_tests_properties, a quoted value being a ";" list. Variables (${...}) are the
// function's own plumbing, not labels.
std::set<std::string> cmake_labels(const std::string& text) {
  static const std::regex label(R"re(\bLABELS?\s+(?:"([^"]*)"|([A-Za-z][A-Za-z0-9_]*)))re");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), label); it != std::sregex_iterator(); ++it) {
    const std::string value = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    std::stringstream parts(value);
    for (std::string part; std::getline(parts, part, ';');)
      if (!part.empty() && part.find("${") == std::string::npos) out.insert(part);
  }
  return out;
}

// The back-quoted names of the README's sentence "The labels: `a`, `b`, ... ."
std::set<std::string> readme_labels(const std::string& text) {
  std::set<std::string> out;
  const auto start = text.find("The labels: ");
  if (start == std::string::npos) return out;
  // The sentence ends at the first full stop followed by white space.
  std::size_t end = start;
  while ((end = text.find('.', end + 1)) != std::string::npos && end + 1 < text.size() &&
         !std::isspace(static_cast<unsigned char>(text[end + 1]))) {
  }
  const std::string sentence = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex name("`([^`]+)`");
  for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), name); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

TEST(Labels, BothReadersTakeEveryFormTheSourcesUse) {
  EXPECT_EQ(cmake_labels("kvaro_test(a LABEL util TIMEOUT 1)\n"
                         "kvaro_test(b LABEL \"screen;recognition\" SOURCES x.cpp)\n"
                         "set_tests_properties(c PROPERTIES LABELS layers TIMEOUT 120)\n"
                         "gtest_discover_tests(${name} PROPERTIES LABELS \"${T_LABEL}\")\n"),
            (std::set<std::string>{"layers", "recognition", "screen", "util"}));
  EXPECT_EQ(readme_labels("x `not` y. The labels: `admission`, `browser`,\n  `window`. Then `other.txt`."),
            (std::set<std::string>{"admission", "browser", "window"}));
}

TEST(Labels, TheReadmeListsExactlyTheSuitesLabels) {
  std::set<std::string> suite;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / "tests"))
    if (entry.path().filename() == "CMakeLists.txt") suite.merge(cmake_labels(read_text(entry.path())));
  ASSERT_FALSE(suite.empty());
  const std::set<std::string> readme = readme_labels(read_text(kSourceRoot / "README.md"));
  ASSERT_FALSE(readme.empty()) << "README.md has no sentence \"The labels: ...\"";
  for (const std::string& name : readme)
    EXPECT_TRUE(suite.contains(name)) << "README.md lists the label `" << name << "` that no test carries";
  for (const std::string& name : suite)
    EXPECT_TRUE(readme.contains(name)) << "the label `" << name << "` is missing from README.md's list";
}

}  // namespace
}  // namespace kvaro::labels
