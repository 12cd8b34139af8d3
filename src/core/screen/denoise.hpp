#pragma once
// Non-local means denoising of an 8-bit grey image.
//
// The result is byte for byte that of cv::fastNlMeansDenoising(src, dst, h,
// template_window, search_window) (L2 distance, OpenCV's weight table, mirrored
// border, fixed-point sums), computed offset by offset over the whole image instead of
// pixel by pixel: every distance is a whole number and every sum an integer sum, so
// the order of the work changes nothing, and this order lets the compiler use vector
// instructions. Text recognition prepares every region image through it.
//
// Stateless; any thread; runs on the calling thread alone.
#include <opencv2/core.hpp>

namespace kvaro {

// `grey` is CV_8UC1 and not empty; the windows are odd sizes as OpenCV takes them
// (an even size is made odd the same way: size / 2 * 2 + 1).
cv::Mat fast_nl_means_grey(const cv::Mat& grey, float h, int template_window, int search_window);

}  // namespace kvaro
