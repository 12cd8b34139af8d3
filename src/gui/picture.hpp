#pragma once
// RGBA raster operations for the drawn brand pieces and the widget images.
// A Picture is a cv::Mat of type CV_8UC4 holding red, green, blue, alpha in that order,
// with straight (not premultiplied) alpha; a mask is a CV_8UC1 Mat.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace kvaro::gui {

using Picture = cv::Mat;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// "#rrggbb" (or "#rgb") to a colour; throws std::invalid_argument otherwise.
Rgba parse_hex_color(const std::string& text, std::uint8_t alpha = 255);

// A new picture of the size, every pixel the colour (default fully transparent).
Picture new_picture(int width, int height, Rgba fill = Rgba{0, 0, 0, 0});

// Fills the ellipse inscribed in the box whose corners (x0, y0) and (x1, y1) are pixel
// positions, both inclusive; covered pixels are replaced (no blending, no smoothing).
// Real coordinates are allowed, also outside the picture.
void fill_ellipse(Picture& pic, double x0, double y0, double x1, double y1, Rgba color);

// Resized copy, with colour weighted by alpha so the transparent surround does not
// darken edges (reductions average, enlargements use Lanczos).
Picture resize_rgba(const Picture& src, int width, int height);

// Gaussian blur of every channel alike by the standard deviation in pixels; outside the
// picture counts as zero.
Picture gaussian_blur(const Picture& src, double sigma);

// Porter-Duff source-over of src onto dst at (x, y), in place.
void composite_over(Picture& dst, const Picture& src, int x, int y);

// first * (1 - t) + second * t on all four channels (same sizes).
Picture blend(const Picture& first, const Picture& second, double t);

// The alpha channel as a mask, and the picture with its alpha replaced.
cv::Mat alpha_of(const Picture& pic);
void set_alpha(Picture& pic, const cv::Mat& mask);

// Every value of a one-channel picture mapped through a 256-entry table.
cv::Mat map_values(const cv::Mat& mask, const std::function<std::uint8_t(int)>& fn);

// Grey with alpha by the ITU-R BT.601 weights, back as RGBA.
Picture to_grey(const Picture& pic);
// Colour channels multiplied by factor (towards black), alpha kept.
Picture brightness(const Picture& pic, double factor);

// Reads a PNG or JPEG file as RGBA; an empty Mat when it cannot be read.
Picture load_picture(const std::string& path);
// Writes a PNG; false on failure.
bool save_png(const Picture& pic, const std::string& path);

}  // namespace kvaro::gui
