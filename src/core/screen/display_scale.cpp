#include "core/screen/display_scale.hpp"

#include "core/runtime/logging.hpp"
#include "core/screen/pil_image.hpp"

namespace kvaro {

cv::Mat normalize_capture(const cv::Mat& img, int target_w, int target_h, bool enabled, double threshold) {
  if (!enabled || img.empty() || target_w <= 0 || target_h <= 0) return img;
  const int w = img.cols, h = img.rows;
  if (!(w >= target_w * threshold || h >= target_h * threshold)) return img;
  static Logger* log = get_logger("core.display_scale");
  try {
    cv::Mat out = pil_resize(img, target_w, target_h, Resample::Lanczos);
    log->debug("normalize_capture: {}x{} -> {}x{} (Retina)", w, h, target_w, target_h);
    return out;
  } catch (const std::exception& e) {
    log->debug("normalize_capture falhou ({}); usando imagem original", e.what());
    return img;
  }
}

}  // namespace kvaro
