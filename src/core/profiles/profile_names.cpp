#include "core/profiles/profile_names.hpp"

#include "util/utf8.hpp"

namespace kvaro {
namespace {

// Python's str.strip() white space: what isspace() accepts.
bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_acceptable_profile_name(std::string_view name) {
  if (name.size() > kMaxProfileNameBytes) return false;
  bool any_visible = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = utf8::decode(name, pos);
    if (c == utf8::kInvalid || is_control(c) || c == U'/' || c == U'\\') return false;
    if (!is_py_space(c)) any_visible = true;
  }
  return any_visible && name.find("..") == std::string_view::npos;
}

std::string profile_file_stem(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      out += c;
  }
  return out.empty() ? "default" : out;
}

}  // namespace kvaro
