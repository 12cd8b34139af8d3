#pragma once
// The image operations screen reading was tuned on, with the semantics of the classic
// Python image library: separable resampling that widens its kernel when shrinking
// (antialiasing), bicubic a = -0.5, Lanczos a = 3; grey as (299 R + 587 G + 114 B) / 1000
// rounded; auto-contrast with a histogram cut-off; the extended-box Gaussian blur; the
// 3 x 3 sharpen filter. Every recognition step uses these, never OpenCV's own resize,
// so that templates, thumbnails and region images are prepared alike.
//
// Images are cv::Mat of 8-bit pixels: CV_8UC3 in RGB order or CV_8UC1 grey. No
// operation changes its input. Pure functions, safe on any thread.
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace kvaro {

enum class Resample { Bilinear, Bicubic, Lanczos };

// Resizes to width x height. Throws std::invalid_argument for an empty image or a
// target side below 1.
cv::Mat pil_resize(const cv::Mat& src, int width, int height, Resample filter);

// 8-bit grey; a grey image is returned as a copy.
cv::Mat pil_grey(const cv::Mat& src);

// Auto-contrast of a grey image: cut `cutoff_percent` of the pixels off each end of the
// histogram and stretch the rest to 0..255 (identity when nothing is left to stretch).
cv::Mat pil_autocontrast(const cv::Mat& grey, int cutoff_percent);

// Gaussian blur of the given radius (standard deviation), three box passes per axis.
cv::Mat pil_gaussian_blur(const cv::Mat& src, float radius);

// The 3 x 3 sharpen filter (centre 32, neighbours -2, divided by 16); border pixels
// keep their values.
cv::Mat pil_sharpen(const cv::Mat& src);

// Reads a picture file (any format OpenCV decodes) as RGB or grey; writes one as PNG.
// Throw std::runtime_error on failure.
cv::Mat read_image_file(const std::string& path);
// The same for a picture held in memory (its format taken from the content).
cv::Mat decode_image(std::string_view bytes);
void write_png_file(const std::string& path, const cv::Mat& image);
std::vector<unsigned char> encode_png(const cv::Mat& image);

}  // namespace kvaro
