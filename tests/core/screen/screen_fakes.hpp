#pragma once
// Fakes of the screen reader's surroundings: a platform whose front window is set by
// the test, a clock that only moves when told (or when the code sleeps), and frames of
// a result region drawn with OpenCV.
#include <map>
#include <random>

#include <opencv2/imgproc.hpp>

#include "core/platform/platform.hpp"
#include "core/screen/screen_capture.hpp"

namespace kvaro::screentest {

class FakePlatform : public Platform {
 public:
  std::optional<ScreenSize> screen_size() override { return ScreenSize{1920, 1080}; }
  std::string foreground_window_title() override { return window.title; }
  ForegroundWindow foreground_window() override {
    ++queries;
    return window;
  }
  void open_path(const std::filesystem::path&) override {}
  ForegroundWindow window{.readable = true, .title = "", .reason = ""};
  int queries = 0;
};

class FakeClock : public ScreenClock {
 public:
  double wall() override { return wall_; }
  double monotonic() override { return mono_; }
  bool sleep(double s, std::stop_token stop) override {
    advance(s);
    return !stop.stop_requested();
  }
  void advance(double s) {
    wall_ += s;
    mono_ += s;
  }
  void step_wall(double s) { wall_ += s; }
  double wall_ = 1.7e9;
  double mono_ = 1000.0;
};

// A 48 x 48 result region showing `number` on its pocket colour, with video noise of
// +-noise levels.
inline cv::Mat pocket_frame(int number, int noise = 0, unsigned seed = 1, int size = 48) {
  static const std::set<int> red{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
  const cv::Scalar bg = number == 0         ? cv::Scalar(20, 140, 40)
                        : red.count(number) ? cv::Scalar(190, 20, 30)
                                            : cv::Scalar(25, 25, 25);
  cv::Mat m(size, size, CV_8UC3, bg);
  const std::string t = std::to_string(number);
  int base = 0;
  const auto sz = cv::getTextSize(t, cv::FONT_HERSHEY_SIMPLEX, 0.9, 2, &base);
  cv::putText(m, t, cv::Point((size - sz.width) / 2, (size + sz.height) / 2), cv::FONT_HERSHEY_SIMPLEX, 0.9,
              cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  if (noise > 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-noise, noise);
    for (auto it = m.begin<cv::Vec3b>(); it != m.end<cv::Vec3b>(); ++it)
      for (int c = 0; c < 3; ++c) (*it)[c] = cv::saturate_cast<uchar>((*it)[c] + d(rng));
  }
  return m;
}

}  // namespace kvaro::screentest
