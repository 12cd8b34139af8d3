#pragma once
// Source text as the layer checks read it: code with its comments and literals
// blanked out, so that a word in a comment or a string is never taken for code.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro::source_text {

inline bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with comments and string and character literals (raw strings too)
// blanked out, line breaks kept, so that only code is searched. `on_literal`,
// when given, is told the offset and the text between the quotes of each
// ordinary string literal (escapes left as written).
inline std::string code_only(const std::string& text,
                             const std::function<void(std::size_t, std::string_view)>& on_literal = {}) {
  std::string out = text;
  const std::size_t n = text.size();
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? n : end);
      i = end == std::string::npos ? n : end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (c == '"' && i > 0 && text[i - 1] == 'R' && (i < 2 || !is_word(text[i - 2]) || text[i - 2] == '8')) {
      const std::size_t open = text.find('(', i);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      const std::size_t end = text.find(close, open);
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      std::size_t k = i + 1;
      while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      if (c == '"' && on_literal) on_literal(i, std::string_view(text).substr(i + 1, std::min(k, n) - i - 1));
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The code-only text of every C++ file below `src`, by path relative to it
// ("core/engine/x.cpp"), in path order.
inline std::map<std::string, std::string> read_code_tree(const std::filesystem::path& src) {
  std::map<std::string, std::string> code;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    code[std::filesystem::relative(entry.path(), src).generic_string()] = code_only(ss.str());
  }
  return code;
}

// Calls fn(words, number) for each line of a list file that is neither empty nor a
// "#" comment; a file that cannot be read is one of `errors`.
template <class Fn>
void read_list_file(const std::filesystem::path& path, std::vector<std::string>& errors, Fn fn) {
  std::ifstream in(path);
  if (!in) errors.push_back("cannot read " + path.string());
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    fn(words, number);
  }
}

}  // namespace kvaro::source_text
