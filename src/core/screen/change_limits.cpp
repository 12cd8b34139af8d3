#include "core/screen/change_limits.hpp"

#include <utility>
#include <vector>

#include "core/screen/region_thumbnail.hpp"

namespace kvaro {

ChangeLimits change_limits_of(const TemplateLibrary& library) {
  std::vector<std::pair<int, cv::Mat>> thumbs;
  for (int n = 0; n < kNumbers; ++n) {
    for (const cv::Mat& raw : library.raw[static_cast<std::size_t>(n)]) {
      try {
        thumbs.emplace_back(n, region_thumbnail_f32(raw));
      } catch (const std::exception&) {
        // A template no thumbnail can be made of measures nothing.
      }
    }
  }
  ChangeLimits out;
  out.templates = static_cast<int>(thumbs.size());
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    for (std::size_t j = i + 1; j < thumbs.size(); ++j) {
      const double d = thumbnail_difference(thumbs[i].second, thumbs[j].second);
      const int a = thumbs[i].first, b = thumbs[j].first;
      if (a != b) {
        if (!(d >= out.between_numbers)) {
          out.between_numbers = d;
          out.closest_a = a;
          out.closest_b = b;
        }
      } else if (!(d <= out.within_number)) {
        out.within_number = d;
        out.widest = a;
      }
    }
  }
  if (std::isfinite(out.between_numbers)) out.gate = kChangeGateShare * out.between_numbers;
  return out;
}

}  // namespace kvaro
