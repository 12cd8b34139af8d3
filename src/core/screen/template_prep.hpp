#pragma once
// How every template and every region image is prepared for matching, so that both
// sides of a comparison pass through the same steps: enlargement of small images,
// grey + auto-contrast + light blur, OpenCV's contrast chain, Otsu binarisation, and
// the correlation score of two images. Stateless; any thread.
#include <utility>

#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr int kMinMatchSize = 60;

// Grey, auto-contrast with a 5 % cut-off, Gaussian blur of 0.5.
cv::Mat preprocess_pil(const cv::Mat& image);
// The grey image as an 8-bit single-channel matrix (a copy).
cv::Mat pil_to_cv2_gray(const cv::Mat& grey);
// 3 x 3 blur, CLAHE (2.0, 4 x 4), then 1.3 x itself - 0.3 x its blur of sigma 2.
// A three-channel matrix is taken as BGR and turned grey first.
cv::Mat preprocess_cv2(const cv::Mat& arr);
// 3 x 3 blur, then Otsu: 0 or 255.
cv::Mat binarize_cv2(const cv::Mat& arr);
// (image, factor): an image whose smaller side is under 60 is enlarged (factor 60/m
// clamped to 2..5; the enhanced upscale brings the smaller side to 60, the fallback
// Lanczos resize applies the factor). Larger images come back as they are, factor 1.
std::pair<cv::Mat, double> smart_upscale(const cv::Mat& image);
// Pearson correlation of the two pixel sequences, clipped to 0..1; 0 for different
// pixel counts, a flat image or any error.
double normalized_cross_correlation(const cv::Mat& a, const cv::Mat& b);

}  // namespace kvaro
