#pragma once
// Small-region enhancement: result regions are 23 to 50 pixels on a side, so they are
// enlarged in two stages with a sharpening pass between, contrast-stretched, denoised
// and sharpened before they are matched or read. OpenCV is always linked here, so the
// OpenCV form of each step is the one built.
//
// Stateless; any thread. No operation changes its input; an operation with nothing to
// do returns a copy of it. Errors (an image with a side of 0) are thrown.
#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr int kEnhanceTargetSize = 128;

cv::Mat enhanced_upscale(const cv::Mat& image, int target_size = kEnhanceTargetSize);
cv::Mat adaptive_binarize(const cv::Mat& image);
cv::Mat denoise_image(const cv::Mat& image);
cv::Mat morphological_cleanup(const cv::Mat& image, int kernel_size = 2);
cv::Mat enhanced_preprocess_for_ocr(const cv::Mat& image, int target_size = kEnhanceTargetSize);
cv::Mat enhanced_preprocess_for_template(const cv::Mat& image, int target_size = 80);
// Every variant side by side, for tuning (no caller in the program).
std::vector<std::pair<std::string, cv::Mat>> preprocess_comparison(const cv::Mat& image);

}  // namespace kvaro
