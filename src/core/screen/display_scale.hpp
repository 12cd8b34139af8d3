#pragma once
// Brings a capture that came back in physical pixels (a high-density display) down to
// its region's logical size. X11 grabs at scale 1, so on this system the default leaves
// every capture untouched; the rule is kept for displays that do scale.
#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr bool kDisplayScaleEnabledByDefault = false;  // macOS only
inline constexpr double kRetinaThreshold = 1.25;

// Returns `img` itself (same buffer) or a new target_w x target_h image (Lanczos). A
// dimension at or above target * threshold counts as oversized; it never enlarges.
cv::Mat normalize_capture(const cv::Mat& img, int target_w, int target_h, bool enabled = kDisplayScaleEnabledByDefault,
                          double threshold = kRetinaThreshold);

}  // namespace kvaro
