#include "core/screen/enhancement.hpp"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/screen/denoise.hpp"
#include "core/screen/pil_image.hpp"

namespace kvaro {

namespace {

cv::Mat grey_of(const cv::Mat& image) { return image.channels() == 1 ? image.clone() : pil_grey(image); }

}  // namespace

cv::Mat enhanced_upscale(const cv::Mat& image, int target_size) {
  if (image.empty() || image.cols <= 0 || image.rows <= 0) throw std::invalid_argument("imagem sem tamanho");
  const int w = image.cols, h = image.rows;
  const int min_dim = std::min(w, h);
  if (min_dim >= target_size) return image.clone();
  const double total = static_cast<double>(target_size) / min_dim;
  const int fw = static_cast<int>(w * total), fh = static_cast<int>(h * total);
  if (total <= 3.0) return pil_resize(image, fw, fh, Resample::Lanczos);
  const double mid = std::pow(total, 0.5);
  cv::Mat m = pil_resize(image, static_cast<int>(w * mid), static_cast<int>(h * mid), Resample::Lanczos);
  m = pil_sharpen(m);
  return pil_resize(m, fw, fh, Resample::Lanczos);
}

cv::Mat adaptive_binarize(const cv::Mat& image) {
  const cv::Mat grey = grey_of(image);
  cv::Mat blurred, otsu, adaptive;
  cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 0);
  cv::threshold(blurred, otsu, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  cv::adaptiveThreshold(blurred, adaptive, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 11, 2);
  const double white = static_cast<double>(cv::countNonZero(otsu > 127)) / static_cast<double>(grey.total());
  return (white > 0.15 && white < 0.85) ? otsu : adaptive;
}

cv::Mat denoise_image(const cv::Mat& image) {
  const cv::Mat grey = grey_of(image);
  // OpenCV's non-local means (h 10, 7 x 7 template, 21 x 21 search), computed by our
  // own vectorised loop: the same bytes in about a quarter of the time.
  return fast_nl_means_grey(grey, 10.0f, 7, 21);
}

cv::Mat morphological_cleanup(const cv::Mat& image, int kernel_size) {
  const cv::Mat grey = grey_of(image);
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kernel_size, kernel_size));
  cv::Mat closed, opened;
  cv::morphologyEx(grey, closed, cv::MORPH_CLOSE, k);
  cv::morphologyEx(closed, opened, cv::MORPH_OPEN, k);
  return opened;
}

cv::Mat enhanced_preprocess_for_ocr(const cv::Mat& image, int target_size) {
  cv::Mat img = pil_autocontrast(grey_of(enhanced_upscale(image, target_size)), 3);
  img = denoise_image(img);
  cv::Mat blurred, out;
  cv::GaussianBlur(img, blurred, cv::Size(0, 0), 1.5);
  cv::addWeighted(img, 1.5, blurred, -0.5, 0, out);
  return out;
}

cv::Mat enhanced_preprocess_for_template(const cv::Mat& image, int target_size) {
  cv::Mat img = pil_autocontrast(grey_of(enhanced_upscale(image, target_size)), 5);
  cv::Mat b1, eq, b2, out;
  cv::GaussianBlur(img, b1, cv::Size(3, 3), 0);
  cv::createCLAHE(2.0, cv::Size(4, 4))->apply(b1, eq);
  cv::GaussianBlur(eq, b2, cv::Size(0, 0), 1.5);
  cv::addWeighted(eq, 1.3, b2, -0.3, 0, out);
  return out;
}

std::vector<std::pair<std::string, cv::Mat>> preprocess_comparison(const cv::Mat& image) {
  std::vector<std::pair<std::string, cv::Mat>> out;
  out.emplace_back("original", image);
  if (std::min(image.cols, image.rows) < kEnhanceTargetSize)
    out.emplace_back("upscaled_lanczos", pil_resize(image, kEnhanceTargetSize, kEnhanceTargetSize, Resample::Lanczos));
  else
    out.emplace_back("upscaled_lanczos", image);
  out.emplace_back("upscaled_2stage", enhanced_upscale(image));
  out.emplace_back("denoised", denoise_image(grey_of(enhanced_upscale(image))));
  out.emplace_back("binarized_adaptive", adaptive_binarize(enhanced_upscale(image)));
  out.emplace_back("morphological", morphological_cleanup(adaptive_binarize(enhanced_upscale(image)), 2));
  out.emplace_back("full_pipeline_ocr", enhanced_preprocess_for_ocr(image));
  out.emplace_back("full_pipeline_template", enhanced_preprocess_for_template(image));
  return out;
}

}  // namespace kvaro
