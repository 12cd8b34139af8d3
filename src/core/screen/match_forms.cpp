#include "core/screen/match_forms.hpp"

#include <algorithm>

#include <opencv2/core.hpp>

#include "core/screen/gaussian_blur.hpp"
#include "core/screen/template_prep.hpp"

namespace kvaro::matching {

namespace {

// Only what changes within a few pixels (the strokes of the digits) is kept; a smooth
// gradient or the slow blobs of the table video behind the number go.
cv::Mat less_its_blur(const cv::Mat& img, double sigma) {
  cv::Mat low, out;
  gaussian_blur(img, low, cv::Size(0, 0), sigma);
  cv::addWeighted(img, 1.0, low, -1.0, 128.0, out);
  return out;
}

}  // namespace

cv::Mat flattened_clahe(cv::Mat eq, const MatcherOptions& options) {
  if (options.flatten_sigma <= 0.0) return eq;
  return less_its_blur(eq, options.flatten_sigma);
}

cv::Mat clahe_form(const cv::Mat& grey, const MatcherOptions& options) {
  return flattened_clahe(preprocess_cv2(grey), options);
}

cv::Mat binary_form(const cv::Mat& grey, const MatcherOptions& options) {
  if (options.flatten_sigma <= 0.0 || !options.flatten_binary) return binarize_cv2(grey);
  return binarize_cv2(less_its_blur(grey, options.flatten_sigma));
}

cv::Mat grey_form(const cv::Mat& grey, const MatcherOptions& options) {
  if (options.flatten_sigma <= 0.0 || !options.flatten_grey) return grey;
  return less_its_blur(grey, options.flatten_sigma);
}

cv::Mat template_core(const cv::Mat& prepared, double margin) {
  if (margin <= 0.0) return prepared;
  const int mx = static_cast<int>(prepared.cols * margin), my = static_cast<int>(prepared.rows * margin);
  if (prepared.cols - 2 * mx < 5 || prepared.rows - 2 * my < 5) return prepared;
  return prepared(cv::Rect(mx, my, prepared.cols - 2 * mx, prepared.rows - 2 * my)).clone();
}

double place_reach(const MatcherOptions& options, cv::Size original) {
  if (options.max_offset <= 0.0) return 0.0;
  const int side = std::min(original.width, original.height);
  if (side <= 0) return options.max_offset;
  return std::max(options.max_offset, options.min_reach_px / side);
}

}  // namespace kvaro::matching
