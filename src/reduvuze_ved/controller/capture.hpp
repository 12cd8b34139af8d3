#pragma once
// The small image toolbox of the page controller's screenshot capture: the
// region of interest in screenshot pixels, the decoding of a screenshot into an
// RGB frame, and the crop of the region out of a frame.
//
// A frame is a cv::Mat of type CV_8UC3 in red, green, blue order (row 0 at the
// top); a crop is a window on the frame that shares its pixels. Pure functions;
// ROIBox is an immutable value, safe to read from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

namespace kvaro {

struct ROIBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool is_valid() const { return x >= 0 && y >= 0 && width > 0 && height > 0; }
  std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> as_tuple() const { return {x, y, width, height}; }
  bool operator==(const ROIBox&) const = default;

  // One element of a region as the configuration or a caller may give it: an
  // integer, a real (truncated toward zero), a text holding a decimal integer,
  // or a boolean (1 or 0).
  using Element = std::variant<std::int64_t, double, std::string, bool>;
  // The box of the first four elements when all four convert and the box is
  // valid; none for an empty or short sequence, an element that does not
  // convert, or an invalid box. Elements after the fourth are ignored.
  static std::optional<ROIBox> from_tuple(const std::optional<std::vector<Element>>& roi);
  static std::optional<ROIBox> from_tuple(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
};

// Decodes PNG or JPEG bytes (recognised by content) into a new RGB frame; grey,
// palette and alpha images are converted, alpha is dropped. Throws
// std::runtime_error for bytes that are not a decodable image.
cv::Mat decode_png_bytes(std::span<const std::uint8_t> data);

// The frame itself when `roi` is none; otherwise the window of rows
// [y1, y2) and columns [x1, x2) clamped to the frame (possibly empty), sharing
// the frame's pixels (a window without rows or columns is an empty matrix).
// Never fails.
cv::Mat crop_frame(const cv::Mat& frame, const std::optional<ROIBox>& roi);

}  // namespace kvaro
