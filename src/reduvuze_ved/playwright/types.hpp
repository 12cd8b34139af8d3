#pragma once
// Plain values the driver client passes to and reads from the driver: sizes,
// points and boxes in page CSS pixels, load states and the options of a click
// and of a screenshot.
#include <optional>

namespace kvaro::pw {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  double x = 0;
  double y = 0;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class LoadState { commit, domcontentloaded, load, networkidle };

struct ClickOptions {
  bool force = false;             // skip the actionability checks
  std::optional<Point> position;  // relative to the element's top-left corner
};

struct ScreenshotOptions {
  enum class Format { png, jpeg };
  Format format = Format::png;
  std::optional<int> quality;  // JPEG only, 0..100
  std::optional<Rect> clip;    // page CSS pixels
  bool full_page = false;
};

}  // namespace kvaro::pw
