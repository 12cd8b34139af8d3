#include "core/profiles/profile_names.hpp"

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_acceptable_profile_name(std::string_view name) {
  if (name.size() > kMaxProfileNameBytes) return false;
  bool any_visible = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = utf8::decode(name, pos);
    if (c == utf8::kInvalid || is_control(c) || c == U'/' || c == U'\\') return false;
    if (!py_isspace(c)) any_visible = true;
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
