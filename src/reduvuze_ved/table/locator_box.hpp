#pragma once
// LocatorBox: the box of one page element that a locator key names, in CSS
// pixels relative to the top-left corner of the top-level page's viewport
// (frame offsets included), the system the platform's mouse takes its points
// in. x and y may be negative (scrolled away); the numbers are not rounded.
#include <string>

namespace kvaro::table {

struct LocatorBox {
  std::string locator;  // the key exactly as the caller gave it
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const LocatorBox&) const = default;
};

}  // namespace kvaro::table
