// A new number whose pocket has the colour of the one before it, on the fixture table
// at the result-region sizes the calibration offers and at the table's own 48 px: the
// thumbnail of such a change stays under the region's threshold, so the change test
// must look at the digits. Every number of the run is detected once, in order, and a
// pocket that stays as it is is never taken for a new one. The previous-result strip
// is read the same way: a number that repeats after one of its colour leaves the
// pocket as it was, and only the strip's digits show the new spin.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../support/fixture_screen_setup.hpp"
#include "../../support/private_display.hpp"
#include "core/screen/region_thumbnail.hpp"
#include "screen_fakes.hpp"

namespace kvaro::testing {
namespace {

// Each number follows one of the same colour (the zero aside): the run the table showed
// when a change of colour alone was seen (26 4 6 1 3 0 15), the changes missed before it
// (20 2, 3 1, 8 2, 3 9), and every other number next to a look-alike of its colour.
const std::vector<int> kRun{26, 4, 6, 1, 3, 0, 15, 20, 2,  8,  2,  33, 35, 17, 26, 29, 28, 31, 13, 11, 10, 22,
                            24, 9, 3, 1, 3, 9, 7,  5,  12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 36, 32, 34};

// A program folder of its own (`what` names the test) with the fixture table's screen
// prepared in it at the table's `size`, and no profile.
std::filesystem::path prepared_folder(FixtureTable& table, const std::string& what, int size) {
  const auto app_dir = std::filesystem::temp_directory_path() /
                       ("kvaro-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(size));
  std::filesystem::remove_all(app_dir);
  FixtureScreenOptions options;
  options.profile.clear();
  prepare_fixture_screen(table, app_dir, options);
  return app_dir;
}

class DigitChange : public ::testing::TestWithParam<int> {};

TEST_P(DigitChange, EveryNumberAfterOneOfItsColourIsDetectedOnce) {
  test::PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  const int size = GetParam();
  FixtureTable table({"-size", std::to_string(size), "-geometry", "+40+30"});
  ASSERT_TRUE(table.ready());
  const auto app_dir = prepared_folder(table, "digit-change", size);  // the table ends showing 36
  ScreenCapture reader(fixture_reader_setup(app_dir));
  reader.load_config();
  ASSERT_EQ(reader.template_matcher().get_total_templates(), 37);
  // The templates measure both sides: two numbers of one colour differ by less than the
  // region's threshold.
  const ChangeLimits& limits = reader.change_limits();
  ASSERT_TRUE(limits.derived());
  EXPECT_LT(limits.between_numbers, reader.config()->roi_change_threshold);
  std::cout << size << " px: " << reader.change_limits_text() << "\n";

  // The start's look: 36 on the table.
  const cv::Mat start = reader.capture_roi();
  const MatchResult shown = reader.template_matcher().match(start);
  ASSERT_EQ(shown.number, 36);
  reader.set_result_baseline(start, 36);
  reader.last_number = reader.confirmed_number = 36;
  reader.confirmed_time = reader.clock().wall();

  double smallest = 1.0;
  cv::Mat before = region_thumbnail_f32(start);
  int previous = 36;
  for (int n : kRun) {
    ASSERT_EQ(table.command("show " + std::to_string(n)), "ok show");
    ASSERT_EQ(reader.wait_for_new_result_v2(5.0).first, n) << "depois de " << previous;
    const cv::Mat now = region_thumbnail_f32(reader.capture_roi());
    smallest = std::min(smallest, thumbnail_difference(now, before));
    before = now;
    previous = n;
  }
  std::cout << size << " px: smallest change of the run " << smallest * 100 << "%\n";
  // The last pocket stays: no poll takes it for a new number.
  EXPECT_EQ(reader.wait_for_new_result_v2(1.5).first, std::nullopt);
  std::filesystem::remove_all(app_dir);
}

INSTANTIATE_TEST_SUITE_P(PocketSizes, DigitChange, ::testing::Values(21, 23, 25, 48),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "px"; });

// Pairs of one colour; the second number of each is shown twice, so the strip goes from
// the first to the second while the pocket keeps showing the second.
const std::vector<std::pair<int, int>> kRepeats{{17, 20}, {3, 1}, {8, 2}, {3, 9}, {20, 2}, {33, 35}, {12, 14}};

class StripRepeat : public ::testing::TestWithParam<int> {};

TEST_P(StripRepeat, ARepeatBehindAStripOfOneColourIsCountedOnce) {
  test::PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  const int size = GetParam();
  FixtureTable table({"-size", std::to_string(size), "-geometry", "+40+30"});
  ASSERT_TRUE(table.ready());
  const auto app_dir = prepared_folder(table, "strip-repeat", size);  // the table ends showing 36 after 35
  // A clock of the test's own: every spin comes well after the strip's lag window and
  // the anti-repeat interval of the one before, so only the change tests decide.
  auto clock = std::make_shared<FakeClock>();
  ScreenCaptureSetup setup = fixture_reader_setup(app_dir);
  setup.clock = clock;
  ScreenCapture reader(setup);
  reader.load_config();
  ASSERT_TRUE(reader.change_limits().derived());
  ASSERT_TRUE(reader.config()->roi_result_previous.is_valid());

  const cv::Mat start = reader.capture_roi();
  reader.set_result_baseline(start, 36);
  reader.set_previous_baseline(reader.capture_roi_previous());
  reader.last_number = reader.confirmed_number = 36;
  reader.confirmed_time = clock->wall();

  // Shows n and waits until the grab sees what it drew (the pocket or the strip moves).
  auto show = [&](int n) {
    const cv::Mat pocket = reader.capture_roi(), strip = reader.capture_roi_previous();
    if (table.command("show " + std::to_string(n)) != "ok show") return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (cv::norm(reader.capture_roi(), pocket, cv::NORM_INF) > 0 ||
          cv::norm(reader.capture_roi_previous(), strip, cv::NORM_INF) > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  auto poll = [&] {
    clock->advance(30.0);
    return reader.detect_new_result_v2().first;
  };
  std::vector<int> expected;
  for (const auto& [a, b] : kRepeats) {
    for (int n : {a, b, b}) {
      ASSERT_TRUE(show(n)) << n;
      ASSERT_EQ(poll(), n) << a << " " << b;
    }
    expected.insert(expected.end(), {a, b, b});
    // The strip and the pocket stay: the repeat was counted once.
    EXPECT_EQ(poll(), std::nullopt) << a << " " << b;
  }
  EXPECT_EQ(std::vector<int>(reader.number_history.begin(), reader.number_history.end()), expected);
  std::filesystem::remove_all(app_dir);
}

INSTANTIATE_TEST_SUITE_P(PocketSizes, StripRepeat, ::testing::Values(21, 25),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "px"; });

}  // namespace
}  // namespace kvaro::testing
