// A new number whose pocket has the colour of the one before it, on the fixture table
// at the result-region sizes the calibration offers and at the table's own 48 px: the
// thumbnail of such a change stays under the region's threshold, so the change test
// must look at the digits. Every number of the run is detected once, in order, and a
// pocket that stays as it is is never taken for a new one.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "../../support/fixture_screen_setup.hpp"
#include "../../support/private_display.hpp"
#include "core/screen/region_thumbnail.hpp"

namespace kvaro::testing {
namespace {

// Each number follows one of the same colour (the zero aside): the run the table showed
// when a change of colour alone was seen (26 4 6 1 3 0 15), the changes missed before it
// (20 2, 3 1, 8 2, 3 9), and every other number next to a look-alike of its colour.
const std::vector<int> kRun{26, 4, 6, 1, 3, 0, 15, 20, 2,  8,  2,  33, 35, 17, 26, 29, 28, 31, 13, 11, 10, 22,
                            24, 9, 3, 1, 3, 9, 7,  5,  12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 36, 32, 34};

class DigitChange : public ::testing::TestWithParam<int> {};

TEST_P(DigitChange, EveryNumberAfterOneOfItsColourIsDetectedOnce) {
  test::PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  const int size = GetParam();
  FixtureTable table({"-size", std::to_string(size), "-geometry", "+40+30"});
  ASSERT_TRUE(table.ready());
  const auto app_dir = std::filesystem::temp_directory_path() /
                       ("kvaro-digit-change-" + std::to_string(::getpid()) + "-" + std::to_string(size));
  std::filesystem::remove_all(app_dir);
  FixtureScreenOptions options;
  options.profile.clear();
  prepare_fixture_screen(table, app_dir, options);  // the table ends showing 36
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

}  // namespace
}  // namespace kvaro::testing
