#include "reduvuze_ved/config/slot_viewports.hpp"

#include <gtest/gtest.h>

namespace kvaro {
namespace {

using Size = std::pair<std::int64_t, std::int64_t>;

TEST(SlotViewports, overrides_and_pragmatic_minimum) {
  ReduvuzeVEDConfig c;
  EXPECT_EQ(slot_viewport_dimensions(c, 0), (Size{1280, 720}));
  EXPECT_EQ(slot_viewport_dimensions(c, 3, "evolution"), (Size{1280, 720}));
  EXPECT_EQ(slot_viewport_dimensions(c, 0, " PRAGMATIC "), (Size{1280, 900}));

  c.table_viewport_widths = {std::string("1600")};
  EXPECT_EQ(slot_viewport_dimensions(c, 0), (Size{1600, 720}));
  EXPECT_EQ(slot_viewport_dimensions(c, 1), (Size{1280, 720}));

  c.table_viewport_widths = {std::string("0"), std::string("abc"), std::string("-5"), std::string("1024")};
  for (std::int64_t i : {0, 1, 2}) EXPECT_EQ(slot_viewport_dimensions(c, i).first, 1280) << i;
  EXPECT_EQ(slot_viewport_dimensions(c, 3).first, 1024);
  EXPECT_EQ(slot_viewport_dimensions(c, -1), (Size{1280, 720}));

  c.table_viewport_heights = {std::string("1000")};
  EXPECT_EQ(slot_viewport_dimensions(c, 0, "pragmatic").second, 1000);
  c.table_viewport_heights = {std::int64_t{600}};
  EXPECT_EQ(slot_viewport_dimensions(c, 0, "pragmatic").second, 900);
  EXPECT_EQ(slot_viewport_dimensions(c, 0, "evolution").second, 600);

  c.pragmatic_viewport_height = 0;
  EXPECT_EQ(slot_viewport_dimensions(c, 0, "pragmatic").second, 600);
  c.pragmatic_viewport_height = -10;
  EXPECT_EQ(slot_viewport_dimensions(c, 0, "pragmatic").second, 600);

  ReduvuzeVEDConfig zero;
  zero.viewport_width = 0;
  zero.viewport_height = 0;
  EXPECT_EQ(slot_viewport_dimensions(zero, 0), (Size{1280, 720}));
}

}  // namespace
}  // namespace kvaro
