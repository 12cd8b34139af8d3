// A failure swallowed without a word is a failure nobody hears of: every catch
// block under src/ either does something (logs, recovers) or carries a comment
// saying why ignoring the failure is safe. Folders whose catch blocks are still
// being worked through are listed in tests/layers/empty_catch_pending.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "source_text.hpp"

namespace kvaro::empty_catch {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(KVARO_SOURCE_DIR);
const fs::path kPendingList = kSourceRoot / "tests" / "layers" / "empty_catch_pending.txt";

struct EmptyCatch {
  std::string file;  // relative to src/
  int line = 0;

  bool operator==(const EmptyCatch&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EmptyCatch& c) { return out << "src/" << c.file << ":" << c.line; }

// The index just past the bracket that closes the one at `open`, counted in
// code-only text; npos when it never closes.
std::size_t past_closing(const std::string& code, std::size_t open, char opening, char closing) {
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == opening) ++depth;
    if (code[i] == closing && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// The lines of the catch blocks in `text` whose body holds nothing, not even a
// comment.
std::vector<int> empty_catch_lines(const std::string& text) {
  const std::string code = source_text::code_only(text);
  static const std::regex keyword(R"(\bcatch\s*\()");
  std::vector<int> out;
  for (std::sregex_iterator it(code.begin(), code.end(), keyword), end; it != end; ++it) {
    const auto at = static_cast<std::size_t>(it->position(0));
    const std::size_t after_params = past_closing(code, at + it->length(0) - 1, '(', ')');
    if (after_params == std::string::npos) continue;
    const std::size_t open = code.find_first_not_of(" \t\r\n", after_params);
    if (open == std::string::npos || code[open] != '{') continue;
    const std::size_t after_body = past_closing(code, open, '{', '}');
    if (after_body == std::string::npos) continue;
    // The original text between the braces: a comment there is an answer.
    const std::string body = text.substr(open + 1, after_body - open - 2);
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
      out.push_back(static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1);
  }
  return out;
}

// Every empty catch block in the C++ files below `src`, in file and line order.
std::vector<EmptyCatch> find_empty_catches(const fs::path& src) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".cc"))
      files.emplace_back(fs::relative(entry.path(), src).generic_string(), entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<EmptyCatch> out;
  for (const auto& [name, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (text.find("catch") == std::string::npos) continue;
    for (const int line : empty_catch_lines(text)) out.push_back({name, line});
  }
  return out;
}

struct PendingList {
  std::vector<std::string> entries;  // a folder under src/ ending in "/", or a file
  std::vector<std::string> errors;
};

// One folder ("gui/compact/") or file ("gui/motion.cpp") under src/ per line;
// "#" starts a comment.
PendingList read_pending(const fs::path& path) {
  PendingList list;
  source_text::read_list_file(path, list.errors, [&](std::istringstream& words, int number) {
    std::string entry, extra;
    words >> entry >> extra;
    if (entry.empty() || !extra.empty() || entry.starts_with("/") || entry.find("..") != std::string::npos) {
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": not one path under src/");
      return;
    }
    list.entries.push_back(entry);
  });
  return list;
}

bool covers(const std::string& entry, const std::string& file) {
  return entry.ends_with("/") ? file.starts_with(entry) : file == entry;
}

TEST(EmptyCatch, FindsOnlyBodiesWithNeitherCodeNorComment) {
  // Each case: a piece of source and the lines of its empty catch blocks.
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"try { f(); } catch (...) {}\n", {1}},
      {"try {\n  f();\n} catch (const std::exception& e) {\n}\n", {3}},
      {"try { f(); } catch (const Error&) {\n  \t\n}\n", {1}},
      {"try {\n} catch (const A&) {\n} catch (const B&) {  // as above\n} catch (...) {\n}\n", {2, 4}},
      {"void g() try { f(); } catch (...) {\n}\n", {1}},  // a function-try-block
      {"try { f(); } catch (...) {\n  // why it is safe\n}\n", {}},
      {"try { f(); } catch (...) { /* } */ }\n", {}},
      {"try { f(); } catch (...) { log(\"}\"); }\n", {}},
      {"try { f(); } catch (const std::pair<int, int>&) { throw; }\n", {}},
      {"try { f(); } catch (...) { if (x) { g(); } }\n", {}},
      {"// } catch (...) {}\nconst char* s = \"catch (...) {}\";\n", {}},
      {"auto js = R\"js(try { f() } catch (e) {})js\";\n", {}},
      {"int catcher(int) { return 0; }\nint n = catcher (1);\n", {}},
  };
  for (const auto& [source, lines] : cases) EXPECT_EQ(empty_catch_lines(source), lines) << source;
}

TEST(EmptyCatch, EveryCatchBlockInSrcLogsOrSaysWhy) {
  const PendingList pending = read_pending(kPendingList);
  for (const auto& e : pending.errors) ADD_FAILURE() << e;
  const std::vector<EmptyCatch> found = find_empty_catches(kSourceRoot / "src");
  for (const auto& c : found) {
    if (std::none_of(pending.entries.begin(), pending.entries.end(),
                     [&](const std::string& entry) { return covers(entry, c.file); }))
      ADD_FAILURE() << c << ": an empty catch block; log the failure, or say in a comment why ignoring it is safe";
  }
  // A folder that has been worked through leaves the list, so the list only shrinks.
  for (const auto& entry : pending.entries) {
    const bool still_pending =
        std::any_of(found.begin(), found.end(), [&](const EmptyCatch& c) { return covers(entry, c.file); });
    EXPECT_TRUE(still_pending) << "empty_catch_pending.txt lists " << entry
                               << ", which has no empty catch block left: remove the line";
  }
}

}  // namespace
}  // namespace kvaro::empty_catch
