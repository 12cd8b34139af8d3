#pragma once
// The change thumbnail of a region image: resized to 16 x 16 (bicubic, antialiased),
// then grey; and its fingerprint, the lower-case hexadecimal MD5 of those 256 bytes.
// Every baseline of the change tests is made by this one procedure.
#include <string>

#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr int kThumbnailSide = 16;

// 16 x 16 CV_8UC1. Throws std::invalid_argument for an empty image.
cv::Mat region_thumbnail(const cv::Mat& image);

// The same as 32-bit reals (0..255), the form the change tests keep.
cv::Mat region_thumbnail_f32(const cv::Mat& image);

// Mean absolute difference of two float thumbnails divided by 255 (0..1).
double thumbnail_difference(const cv::Mat& a, const cv::Mat& b);

// The fingerprint, or "" on any failure.
std::string region_fingerprint(const cv::Mat& image);

}  // namespace kvaro
