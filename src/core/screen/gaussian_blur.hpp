#pragma once
// OpenCV's Gaussian blur of an 8-bit image, bit for bit, in a fraction of its time.
//
// For 8-bit images cv::GaussianBlur computes in fixed point: a kernel of integer weights
// that sum to 256, a row pass whose sums are exact, a column pass over those sums, and
// one rounding (half up) of the last sum by 16 bits. On the small images a read blurs
// (a 60 x 60 region, a 40 x 40 template) its general loop takes 40-75 us at a sigma of 2;
// the same integer sums in whole-row loops the compiler vectorises take 12-15 us. The
// weights are OpenCV's own: blurring a one-row image that holds a single 255 gives each
// weight as it stands (the centre one, where it exceeds 128, one less: it is set from
// the sum), learnt once per size and sigma on each thread.
//
// gaussian_blur takes cv::GaussianBlur's arguments and gives its result. An image that
// is not 8-bit, a view into a larger image (OpenCV reads its border from the pixels
// around it), a border other than the reflecting and replicating ones, a kernel of over
// kMaxKernel weights or of an even size, or a blur in place (dst sharing src's pixels)
// goes to cv::GaussianBlur itself. Any thread.
#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr int kMaxKernel = 127;

void gaussian_blur(const cv::Mat& src, cv::Mat& dst, cv::Size ksize, double sigma_x, double sigma_y = 0.0,
                   int border = cv::BORDER_DEFAULT);

}  // namespace kvaro
