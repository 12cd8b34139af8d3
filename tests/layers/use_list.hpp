#pragma once
// What the text gates share: a use they find in the tree (a word spelled as a
// literal, a call of a text door, a record named where it should not be), the
// allow list that excuses a use with its reason, and the check that every use
// is excused and every excuse still stands for a use.
//
// An allow list holds lines "<file under src/> <use> -- <why>"; "#" starts a
// comment. A line without a reason, or listed twice, is an error of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source_text.hpp"

namespace kvaro::use_list {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 1-based line of `offset` in `text`.
inline int line_of(const std::string& text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The quoted words of the table that starts at `opening` in `path`, up to the
// table's end ("};"): a vocabulary's texts, read from its own table. Empty
// when the table is not found.
inline std::set<std::string> words_of_table(const std::filesystem::path& path, std::string_view opening) {
  const std::string text = read(path);
  const std::size_t table = text.find(opening);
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
  std::string what;  // "\"word\"" for a literal, else the door's or the record's name

  bool operator==(const Use&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Use& u) {
  return out << "src/" << u.file << ":" << u.line << " " << u.what;
}

// Each .cpp and .hpp file below `src`: its path relative to `src` (with "/")
// and its full path, in the order of the relative paths.
inline std::vector<std::pair<std::string, std::filesystem::path>> sources_below(const std::filesystem::path& src) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))
      out.emplace_back(std::filesystem::relative(entry.path(), src).generic_string(), entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// `text` (of `file`) with its comments and literals blanked out; each string
// literal that is one of `words` is added to `uses` as "\"word\"".
inline std::string code_noting_words(const std::string& file, const std::string& text,
                                     const std::set<std::string>& words, std::vector<Use>& uses) {
  return source_text::code_only(text, [&](std::size_t at, std::string_view literal) {
    if (words.contains(std::string(literal)))
      uses.push_back({file, line_of(text, at), "\"" + std::string(literal) + "\""});
  });
}

// The uses of every file, file by file and each file's in line order.
inline std::vector<Use> in_line_order(std::map<std::string, std::vector<Use>> by_file) {
  std::vector<Use> out;
  for (auto& [file, uses] : by_file) {
    std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.line < b.line; });
    out.insert(out.end(), uses.begin(), uses.end());
  }
  return out;
}

struct AllowList {
  std::set<std::pair<std::string, std::string>> entries;  // (file, what)
  std::vector<std::string> errors;
};

// `literal_only`: every listed use must be a quoted word.
inline AllowList read_allow_list(const std::filesystem::path& path, bool literal_only = false) {
  AllowList list;
  source_text::read_list_file(path, list.errors, [&](std::istringstream& words, int number) {
    std::string file, what, dashes, why;
    words >> file >> what >> dashes;
    std::getline(words, why);
    const bool quoted = what.size() >= 3 && what.front() == '"' && what.back() == '"';
    if (file.empty() || what.empty() || (literal_only && !quoted) || dashes != "--" ||
        why.find_first_not_of(" \t") == std::string::npos) {
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": not '<file> " +
                            (literal_only ? "<\"word\">" : "<use>") + " -- <why>'");
      return;
    }
    if (!list.entries.insert({file, what}).second)
      list.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": listed twice");
  });
  return list;
}

// Fails on each error of the list, on each use the list does not excuse (with
// `advice`: what to do instead) and on each excuse no use needs any more.
inline void expect_uses_excused(const std::vector<Use>& uses, const AllowList& list, const std::string& list_name,
                                const std::string& advice) {
  for (const auto& e : list.errors) ADD_FAILURE() << e;
  for (const auto& u : uses)
    if (!list.entries.contains({u.file, u.what})) ADD_FAILURE() << u << ": " << advice;
  for (const auto& [file, what] : list.entries) {
    const bool used = std::any_of(uses.begin(), uses.end(), [&file = file, &what = what](const Use& u) {
      return u.file == file && u.what == what;
    });
    EXPECT_TRUE(used) << list_name << " lists " << file << " " << what << ", which no longer has it";
  }
}

}  // namespace kvaro::use_list
