#include "gui/app/widget_sync.hpp"

#include <algorithm>
#include <cctype>

namespace kvaro::gui {
namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

bool same_option_value(const tk::Value& current, const tk::Value& wanted) {
  if (current.is_text() && wanted.is_text()) {
    const std::string& a = current.text();
    const std::string& b = wanted.text();
    if (!a.empty() && a[0] == '#') return lower(a) == lower(b);
    return a == b;
  }
  return current == wanted;
}

}  // namespace kvaro::gui
