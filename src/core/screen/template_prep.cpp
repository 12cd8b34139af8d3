#include "core/screen/template_prep.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/screen/enhancement.hpp"
#include "core/screen/gaussian_blur.hpp"
#include "core/screen/pil_image.hpp"

namespace kvaro {

cv::Mat preprocess_pil(const cv::Mat& image) { return pil_gaussian_blur(pil_autocontrast(pil_grey(image), 5), 0.5f); }

cv::Mat pil_to_cv2_gray(const cv::Mat& grey) {
  if (grey.channels() != 1) return pil_grey(grey);
  return grey.clone();
}

namespace {
cv::Mat cv_grey(const cv::Mat& arr) {
  if (arr.channels() == 3) {
    cv::Mat g;
    cv::cvtColor(arr, g, cv::COLOR_BGR2GRAY);
    return g;
  }
  return arr;
}
}  // namespace

cv::Mat preprocess_cv2(const cv::Mat& arr) {
  cv::Mat b, eq, b2, out;
  gaussian_blur(cv_grey(arr), b, cv::Size(3, 3), 0);
  cv::createCLAHE(2.0, cv::Size(4, 4))->apply(b, eq);
  gaussian_blur(eq, b2, cv::Size(0, 0), 2.0);
  cv::addWeighted(eq, 1.3, b2, -0.3, 0, out);
  return out;
}

cv::Mat binarize_cv2(const cv::Mat& arr) {
  cv::Mat b, out;
  gaussian_blur(cv_grey(arr), b, cv::Size(3, 3), 0);
  cv::threshold(b, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  return out;
}

std::pair<cv::Mat, double> smart_upscale(const cv::Mat& image) {
  const int w = image.cols, h = image.rows;
  const int m = std::min(w, h);
  if (m >= kMinMatchSize) return {image, 1.0};
  double f = static_cast<double>(kMinMatchSize) / m;
  f = std::clamp(f, 2.0, 5.0);
  try {
    return {enhanced_upscale(image, kMinMatchSize), f};
  } catch (...) {
    return {pil_resize(image, static_cast<int>(w * f), static_cast<int>(h * f), Resample::Lanczos), f};
  }
}

double normalized_cross_correlation(const cv::Mat& a, const cv::Mat& b) {
  try {
    const size_t n = a.total() * a.channels();
    if (n == 0 || n != b.total() * b.channels()) return 0.0;
    cv::Mat fa, fb;
    a.reshape(1, 1).convertTo(fa, CV_64F);
    b.reshape(1, 1).convertTo(fb, CV_64F);
    const double ma = cv::mean(fa)[0], mb = cv::mean(fb)[0];
    fa -= ma;
    fb -= mb;
    const double dn = static_cast<double>(n);
    const double sa = std::sqrt(fa.dot(fa) / dn), sb = std::sqrt(fb.dot(fb) / dn);
    if (sa < 1e-10 || sb < 1e-10) return 0.0;
    const double c = fa.dot(fb) / (dn * sa * sb);
    if (!(c > 0.0)) return 0.0;
    return c > 1.0 ? 1.0 : c;
  } catch (...) {
    return 0.0;
  }
}

}  // namespace kvaro
