// Shared templates published while a match runs, under ThreadSanitizer: the matcher's
// sources are compiled instrumented into this test, and every snapshot a reader takes
// holds each template whole (all its prepared forms) or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <opencv2/core.hpp>

#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

// Two reports that are not about the snapshots: libstdc++ 12's atomic<shared_ptr>
// releases its internal spin bit with a relaxed store after a load, which the
// sanitizer cannot order with the next store (the pointer swap itself is under that
// bit); and TBB's own bookkeeping: inside the uninstrumented library's task arena,
// and in its task and partitioner templates that OpenCV's parallel backend compiles
// into the matcher's sources, whose steals the sanitizer cannot see ordered.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::_Sp_atomic\ncalled_from_lib:libtbb.so\nrace:tbb::detail::\n";
}

namespace kvaro {
namespace {

cv::Mat noise(unsigned seed) {
  cv::Mat m(40, 40, CV_8UC3);
  std::mt19937 rng(seed);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) m.at<cv::Vec3b>(y, x)[c] = static_cast<unsigned char>(rng() & 0xFF);
  return m;
}

// Whether every template of `lib` has all its forms.
bool whole(const TemplateLibrary& lib, bool cv2) {
  for (int n = 0; n < kNumbers; ++n) {
    const std::size_t k = lib.raw[n].size();
    if (lib.pil[n].size() != k) return false;
    if (cv2 && (lib.cv2[n].size() != k || lib.cv2_binary[n].size() != k || lib.cv2_scaled[n].size() != k ||
                lib.binary_scaled[n].size() != k || lib.ink[n].size() != k || lib.ink_mask[n].size() != k))
      return false;
  }
  return true;
}

TEST(SharedTemplatesTsan, AMatchMeanwhileSeesOnlyWholeSnapshots) {
  const auto dir = std::filesystem::temp_directory_path() / ("kvaro_tsan_templates_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "log");
  const bool cv2 = load_screen_frame(dir / "log").CV2_OK;
  MatcherOptions options;
  options.threads = 1;
  MultiScaleTemplateMatcher matcher(dir / "templates", options);
  matcher.publish_template(3, noise(1));
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0}, matches{0};
  std::thread reader([&] {
    const cv::Mat region = noise(99);
    while (writing.load()) {
      (void)matcher.match(region);
      if (!whole(*matcher.library(), cv2)) ++torn;
      ++matches;
    }
  });
  for (unsigned i = 0; i < 24; ++i) matcher.publish_template(static_cast<int>(i % 5), noise(100 + i));
  writing.store(false);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(matches.load(), 0);
  EXPECT_EQ(matcher.get_total_templates(), 25);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvaro
