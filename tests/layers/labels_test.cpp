// The README's list of test labels is the suite's: a label it names that no test
// carries makes `./test.sh -L <label>` fail, and a label it leaves out is one nobody
// knows to run. The suite's list is the one ctest prints for this build tree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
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

// The labels ctest gives the built suite, from `ctest --print-labels`: the
// indented lines after "All Labels:".
std::set<std::string> printed_labels(const std::string& text) {
  std::set<std::string> out;
  const auto start = text.find("All Labels:");
  if (start == std::string::npos) return out;
  std::stringstream lines(text.substr(start));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == 0 || first == std::string::npos) break;
    out.insert(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return out;
}

std::string run_and_read(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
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

TEST(Labels, BothReadersTakeEveryFormTheirSourcesUse) {
  EXPECT_EQ(printed_labels("Test project /b\nAll Labels:\n  layers\n  recognition\n  screen\n"),
            (std::set<std::string>{"layers", "recognition", "screen"}));
  EXPECT_EQ(printed_labels("Test project /b\nNo Labels Exist\n"), std::set<std::string>{});
  EXPECT_EQ(readme_labels("x `not` y. The labels: `admission`, `browser`,\n  `window`. Then `other.txt`."),
            (std::set<std::string>{"admission", "browser", "window"}));
}

// What ctest itself selects, so a label written in a CMakeLists.txt that never
// reaches a test (the second of a test's labels, say) counts as missing.
TEST(Labels, TheReadmeListsExactlyTheSuitesLabels) {
  const std::set<std::string> suite =
      printed_labels(run_and_read("'" KVARO_CTEST_COMMAND "' --test-dir '" KVARO_BINARY_DIR "' --print-labels 2>&1"));
  ASSERT_FALSE(suite.empty()) << "ctest printed no labels for " KVARO_BINARY_DIR;
  const std::set<std::string> readme = readme_labels(read_text(kSourceRoot / "README.md"));
  ASSERT_FALSE(readme.empty()) << "README.md has no sentence \"The labels: ...\"";
  for (const std::string& name : suite)
    EXPECT_TRUE(readme.contains(name)) << "the label `" << name << "` is missing from README.md's list";
#ifndef KVARO_SANITIZED_BUILD
  // The sanitizer build leaves the Release-only labels out; the Release build has them all.
  for (const std::string& name : readme)
    EXPECT_TRUE(suite.contains(name)) << "README.md lists the label `" << name
                                      << "` that no test carries (or its tests are not built)";
#endif
}

}  // namespace
}  // namespace kvaro::labels
