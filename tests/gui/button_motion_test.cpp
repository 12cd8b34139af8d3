// Hover and press motion of the main buttons, on real Tk buttons packed in a window.
#include "gui/button_motion.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::gui;
using tk::Pad;
using tk::Value;

TEST(PadPair, AcceptedForms) {
  EXPECT_EQ(pad_pair(Value(8)), (Pad{8, 8}));
  EXPECT_EQ(pad_pair(Value(Pad{4, 8})), (Pad{4, 8}));
  EXPECT_EQ(pad_pair(Value("4 8")), (Pad{4, 8}));
  EXPECT_EQ(pad_pair(Value("6")), (Pad{6, 6}));
  EXPECT_EQ(pad_pair(Value(7.9)), (Pad{7, 7}));
  EXPECT_THROW(pad_pair(Value("x")), std::invalid_argument);
  EXPECT_THROW(pad_pair(Value("1 2 3")), std::invalid_argument);
}

class ButtonMotionTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    scheduler = std::make_unique<TkScheduler>(*interp);
    engine = std::make_unique<Motion>(*scheduler, monotonic_seconds, [this] { return reduced; });
    motion = std::make_unique<ButtonMotion>([this]() -> Motion* { return engine.get(); });
  }
  void TearDown() override {
    motion.reset();
    engine.reset();
    TkTest::TearDown();
  }
  std::shared_ptr<tk::Button> packed_button(const Value& padx, tk::Options extra = {}) {
    auto b = tk::make<tk::Button>(*root, extra);
    b->pack({{"fill", "x"}, {"padx", padx}});
    interp->update();
    return b;
  }
  Pad tk_padx(const std::shared_ptr<tk::Button>& b) {
    auto parts = interp->call({"dict", "get", interp->call({"pack", "info", b->path()}), "-padx"}).elements();
    int l = static_cast<int>(parts.at(0).to_int());
    return Pad{l, parts.size() > 1 ? static_cast<int>(parts[1].to_int()) : l};
  }
  bool settle(const std::string& key) {
    return wait_until(
        [&] { return !engine->is_running("btn-" + key + "-size") && !engine->is_running("btn-" + key + "-ring"); });
  }

  bool reduced = false;
  std::unique_ptr<TkScheduler> scheduler;
  std::unique_ptr<Motion> engine;
  std::unique_ptr<ButtonMotion> motion;
};

TEST_F(ButtonMotionTest, HoverGrowsAndLightsTheRingPressShrinksLeaveRests) {
  struct Case {
    Value padx;
    Pad hover, press;
  };
  for (const Case& c : {Case{Value(8), {5, 5}, {10, 10}}, Case{Value(Pad{4, 8}), {1, 5}, {6, 10}},
                        Case{Value("4 8"), {1, 5}, {6, 10}}, Case{Value(0), {0, 0}, {2, 2}}}) {
    SCOPED_TRACE(c.padx.repr());
    auto b = packed_button(c.padx, {{"fg_color", "#E0003A"}, {"border_width", 0}});
    motion->attach(b, "start-exp", RING_BRAND, std::string(PRESS_BRAND));
    EXPECT_EQ(b->cget("border_width"), Value(2));
    EXPECT_EQ(b->cget("border_color"), Value("#E0003A"));

    b->generate("<Enter>");
    EXPECT_EQ(b->cget("border_color"), Value("#E0003A"));  // the ring starts from the rest colour
    ASSERT_TRUE(settle("start-exp"));
    EXPECT_EQ(b->cget("border_color"), Value("#ff6b8a"));
    EXPECT_EQ(tk_padx(b), c.hover);
    EXPECT_EQ(motion->button_border("start-exp", "#000000"), "#ff6b8a");

    b->generate("<ButtonPress-1>");
    EXPECT_EQ(b->cget("fg_color"), Value(PRESS_BRAND));
    EXPECT_EQ(tk_padx(b), c.press);
    b->generate("<ButtonRelease-1>", {{"x", 2}, {"y", 2}});
    EXPECT_EQ(b->cget("fg_color"), Value("#E0003A"));
    ASSERT_TRUE(settle("start-exp"));
    EXPECT_EQ(tk_padx(b), c.hover);

    b->generate("<Leave>");
    ASSERT_TRUE(settle("start-exp"));
    EXPECT_EQ(tk_padx(b), pad_pair(c.padx));
    EXPECT_EQ(b->cget("border_color"), Value("#E0003A"));  // the end value itself
    EXPECT_EQ(motion->button_border("start-exp", "#000000"), "#000000");
    b->destroy();
  }
}

TEST_F(ButtonMotionTest, ReducedMotionChangesColoursAtOnceAndNeverTheSize) {
  reduced = true;
  auto b = packed_button(Value(Pad{10, 10}), {{"border_color", "#123456"}, {"border_width", 2}});
  motion->attach(b, "stop-exp");
  b->generate("<Enter>");
  EXPECT_EQ(b->cget("border_color"), Value("#ff6b8a"));
  EXPECT_EQ(tk_padx(b), (Pad{10, 10}));
  b->generate("<ButtonPress-1>");
  EXPECT_EQ(tk_padx(b), (Pad{10, 10}));
  b->generate("<Leave>");
  EXPECT_EQ(b->cget("border_color"), Value("#123456"));
  EXPECT_EQ(tk_padx(b), (Pad{10, 10}));
}

TEST_F(ButtonMotionTest, WithoutEngineEverythingHappensAtOnce) {
  ButtonMotion bare([]() -> Motion* { return nullptr; });
  auto b = packed_button(Value(8), {{"border_color", "transparent"}});
  bare.attach(b, "apply-limits");
  b->generate("<Enter>");
  EXPECT_EQ(tk_padx(b), (Pad{5, 5}));
  // A rest colour that is not a "#" text returns to the neutral colour.
  b->generate("<Leave>");
  EXPECT_EQ(b->cget("border_color"), Value("#5b6275"));
}

TEST_F(ButtonMotionTest, DisabledButtonDoesNotMoveAndUnpackedButtonGetsNoMotion) {
  auto b = packed_button(Value(8), {{"state", "disabled"}});
  motion->attach(b, "apply-tuning", "#FFFFFF");
  b->generate("<Enter>");
  EXPECT_FALSE(engine->is_running("btn-apply-tuning-ring"));
  EXPECT_EQ(motion->button_border("apply-tuning", "#abcdef"), "#abcdef");
  b->generate("<ButtonPress-1>");
  EXPECT_FALSE(motion->state("apply-tuning")->pressed);

  auto holder = tk::make<tk::Frame>(*root);
  holder->pack();
  auto gridded = tk::make<tk::Button>(*holder);
  gridded->grid({{"row", 0}, {"column", 0}});
  motion->attach(gridded, "start-cmp");
  EXPECT_EQ(motion->state("start-cmp"), nullptr);
  EXPECT_TRUE(logged("movimento do botão start-cmp indisponível"));
}

TEST_F(ButtonMotionTest, LeavingWhilePressedReleasesFirst) {
  auto b = packed_button(Value(8), {{"fg_color", "#E0003A"}});
  motion->attach(b, "start-cmp", RING_BRAND, std::string(PRESS_BRAND));
  b->generate("<Enter>");
  b->generate("<ButtonPress-1>");
  b->generate("<Leave>");
  EXPECT_EQ(b->cget("fg_color"), Value("#E0003A"));
  EXPECT_FALSE(motion->state("start-cmp")->pressed);
  ASSERT_TRUE(settle("start-cmp"));
  EXPECT_EQ(tk_padx(b), (Pad{8, 8}));
}

}  // namespace
}  // namespace kvaro::testing
