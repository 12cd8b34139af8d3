#include "core/screen/region_thumbnail.hpp"

#include <cmath>
#include <stdexcept>

#include "core/screen/pil_image.hpp"
#include "util/digest.hpp"

namespace kvaro {

cv::Mat region_thumbnail(const cv::Mat& image) {
  return pil_grey(pil_resize(image, kThumbnailSide, kThumbnailSide, Resample::Bicubic));
}

cv::Mat region_thumbnail_f32(const cv::Mat& image) {
  cv::Mat f;
  region_thumbnail(image).convertTo(f, CV_32F);
  return f;
}

double thumbnail_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != CV_32F || b.type() != CV_32F)
    throw std::invalid_argument("miniaturas incompatíveis");
  double sum = 0;
  for (int y = 0; y < a.rows; ++y) {
    const float* pa = a.ptr<float>(y);
    const float* pb = b.ptr<float>(y);
    for (int x = 0; x < a.cols; ++x) sum += std::fabs(static_cast<double>(pa[x]) - pb[x]);
  }
  return sum / (a.rows * a.cols) / 255.0;
}

std::string region_fingerprint(const cv::Mat& image) {
  try {
    const cv::Mat t = region_thumbnail(image);
    return md5_hex(std::string_view(reinterpret_cast<const char*>(t.data), t.total())).value_or(std::string());
  } catch (...) {
    return {};
  }
}

}  // namespace kvaro
