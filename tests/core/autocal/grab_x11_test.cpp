// The full-screen grab on a real X server: the whole primary screen, in BGR order,
// with screen pixels where clicks land.
#include <gtest/gtest.h>

#include "../../support/private_display.hpp"
#include "autocal_support.hpp"
#include "core/autocal/board_locator.hpp"
#include "table/table_fixture.hpp"

namespace kvaro {
namespace {

TEST(GrabX11, GrabsTheWholeScreenInBgr) {
  test::PrivateDisplay x("1280x800x24");
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  testing::FixtureTable table({"-size", "48", "-geometry", "+200+150"});
  ASSERT_TRUE(table.ready());
  ASSERT_EQ(table.command("picture"), "ok picture");
  const auto r = table.result();
  // The picture's top-left quarter is red, its top-right green (RGB).
  cv::Mat grab;
  for (int i = 0; i < 250; ++i) {
    grab = grab_fullscreen();
    if (!grab.empty() && grab.at<cv::Vec3b>(r.y + 2, r.x + 2) == cv::Vec3b(0, 0, 255)) break;
    ::usleep(20000);
  }
  ASSERT_EQ(grab.size(), cv::Size(1280, 800));
  ASSERT_EQ(grab.type(), CV_8UC3);
  EXPECT_EQ(grab.at<cv::Vec3b>(r.y + 2, r.x + 2), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(grab.at<cv::Vec3b>(r.y + 2, r.x + r.w - 3), cv::Vec3b(0, 255, 0));
}

TEST(GrabX11, NoDisplayGivesNothingAndTheWarning) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  ::setenv("DISPLAY", ":9999", 1);
  autocaltest::LogLines log("Kvaro.BoardLocator");
  EXPECT_TRUE(grab_fullscreen().empty());
  EXPECT_EQ(log.count("grab_fullscreen indisponível: ", "WARNING"), 1);
  old ? ::setenv("DISPLAY", saved.c_str(), 1) : ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kvaro
