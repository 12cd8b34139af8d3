// The animation engine: pure helpers, the engine on a fake clock and scheduler, and one
// run on the real Tk timer.
#include <gtest/gtest.h>

#include <map>

#include "gui/motion.hpp"
#include "gui/picture.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::gui;

TEST(MotionHelpers, EasingAndInterpolation) {
  struct Case {
    double t, linear, cubic;
  };
  for (Case c : {Case{-1, 0, 0}, Case{-0.2, 0, 0}, Case{0.25, 0.25, 0.578125}, Case{0.3, 0.3, 1 - 0.7 * 0.7 * 0.7},
                 Case{0.5, 0.5, 0.875}, Case{1.7, 1, 1}, Case{2, 1, 1}}) {
    EXPECT_DOUBLE_EQ(linear(c.t), c.linear) << c.t;
    EXPECT_DOUBLE_EQ(ease_out_cubic(c.t), c.cubic) << c.t;
  }
  EXPECT_DOUBLE_EQ(lerp(10, 20, 1.5), 25);
  EXPECT_DOUBLE_EQ(lerp(10, 20, -0.5), 5);
  EXPECT_EQ(lerp_point({0, 0}, {10, 20}, 0.25), Point(2.5, 5.0));
}

TEST(MotionHelpers, ColourParsingAndBlending) {
  EXPECT_EQ(parse_rgb("#abc"), (Rgb{170, 187, 204}));
  EXPECT_EQ(parse_rgb("ABC"), (Rgb{170, 187, 204}));
  EXPECT_EQ(parse_rgb("##a1b2c3"), (Rgb{161, 178, 195}));
  EXPECT_EQ(parse_rgb("#0F8"), (Rgb{0, 255, 136}));
  for (auto [text, message] : {std::pair{"#abcd", "cor inválida: '#abcd'"}, std::pair{"", "cor inválida: ''"},
                               std::pair{"#12345", "cor inválida: '#12345'"}}) {
    try {
      parse_rgb(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_THROW(parse_rgb("#ggg"), std::invalid_argument);
  EXPECT_EQ(lerp_color("#000000", "#ffffff", 0.5), "#808080");
  EXPECT_EQ(lerp_color("#000", "#FFF", 0.5), "#808080");
  EXPECT_EQ(lerp_color("#000000", "#010101", 0.5), "#000000");
  EXPECT_EQ(lerp_color("#ABCDEF", "#000000", 0), "#abcdef");
  EXPECT_EQ(lerp_color("#000000", "#ABCDEF", 1), "#abcdef");
}

TEST(MotionHelpers, ReducedMotionOptionAndFramePicker) {
  EXPECT_FALSE(reduced_motion());
  set_reduced_motion(true);
  EXPECT_TRUE(reduced_motion());
  set_reduced_motion(false);
  EXPECT_FALSE(reduced_motion());
  EXPECT_FALSE(flash_taskbar(nullptr));

  std::vector<ImagePtr> four;
  for (int i = 0; i < 4; ++i) four.push_back(tk::Image::make(new_picture(1, 1), 1, 1));
  std::map<double, int> want = {{0.0, 0}, {0.24, 0}, {0.25, 1}, {0.5, 2}, {0.75, 3}, {0.99, 3}, {1.0, 3}};
  for (auto [t, index] : want) EXPECT_EQ(pick_frame(four, t), four[index]) << t;
  std::vector<ImagePtr> one = {four[2]};
  EXPECT_EQ(pick_frame(one, 0.7), four[2]);
}

// A scheduler and clock under the test's control.
struct FakeRoot : FrameScheduler {
  std::map<std::uint64_t, std::function<void()>> pending;
  std::uint64_t next = 0;
  bool broken = false;
  std::uint64_t after(int, std::function<void()> fn) override {
    if (broken) throw std::runtime_error("root gone");
    pending[++next] = std::move(fn);
    return next;
  }
  void after_cancel(std::uint64_t id) override { pending.erase(id); }
  void fire() {
    auto copy = pending;
    pending.clear();
    for (auto& [id, fn] : copy) fn();
  }
};

class MotionEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink(
        [this](LogLevel, const std::string& logger, const std::string& m) { logs.push_back(logger + " " + m); });
  }
  void TearDown() override { set_log_sink(nullptr); }
  FakeRoot root;
  double now = 100.0;
  bool reduced = false;
  Motion motion{root, [this] { return now; }, [this] { return reduced; }};
  std::vector<std::string> logs;
};

TEST_F(MotionEngine, TweenReachesItsEndValueAtItsDuration) {
  std::vector<double> values;
  bool done = false;
  motion.number("lucro", 0, 100, 200, [&](double v) { values.push_back(v); }, {.on_done = [&] { done = true; }});
  EXPECT_EQ(values, std::vector<double>{0});
  EXPECT_TRUE(motion.ticking());
  EXPECT_TRUE(motion.is_running("lucro"));
  now += 0.1;
  root.fire();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NEAR(values[1], 87.5, 1e-9);
  EXPECT_FALSE(done);
  now += 5.0;  // a late frame still ends exactly on the end value
  root.fire();
  EXPECT_EQ(values.back(), 100);
  EXPECT_TRUE(done);
  EXPECT_FALSE(motion.is_running("lucro"));
  EXPECT_FALSE(motion.ticking());
}

TEST_F(MotionEngine, ReducedMotionZeroDurationAndClosedEngineEndAtOnce) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    Motion m(
        root, [this] { return now; }, [&] { return variant == 0; });
    if (variant == 2) m.close();
    std::vector<double> values;
    bool done = false;
    m.number("k", 0, 1, variant == 1 ? 0 : 300, [&](double v) { values.push_back(v); },
             {.on_done = [&] { done = true; }});
    EXPECT_EQ(values, std::vector<double>{1});
    EXPECT_TRUE(done);
    EXPECT_FALSE(m.is_running("k"));
    EXPECT_FALSE(m.ticking());
  }
  Motion closed(root);
  closed.close();
  closed.close();
  EXPECT_TRUE(closed.is_reduced());
  EXPECT_EQ(closed.active(), 0);
}

TEST_F(MotionEngine, ANewAnimationOnAKeyFinishesTheOldOneFirst) {
  std::vector<std::string> events;
  motion.number("pop", 0, 10, 200, [&](double v) { events.push_back("a" + std::to_string(int(v))); },
                {.on_done = [&] { events.push_back("a-done"); }});
  motion.number("other", 0, 1, 200, [](double) {});
  motion.number("pop", 50, 60, 200, [&](double v) { events.push_back("b" + std::to_string(int(v))); });
  EXPECT_EQ(events, (std::vector<std::string>{"a0", "a10", "a-done", "b50"}));
  EXPECT_EQ(motion.active(), 2);
  // Restarting moves the key behind the others.
  std::vector<std::string> order;
  motion.number("other", 0, 1, 200, [&](double) { order.push_back("other"); });
  motion.number("pop", 0, 1, 200, [&](double) { order.push_back("pop"); });
  order.clear();
  now += 0.05;
  root.fire();
  EXPECT_EQ(order, (std::vector<std::string>{"other", "pop"}));
}

TEST_F(MotionEngine, OnDoneThatRestartsItsKeyIsReplacedByTheNewStart) {
  int second_done = 0;
  motion.number("k", 0, 1, 100, [](double) {}, {.on_done = [&] {
                  motion.number("k", 5, 6, 100, [](double) {}, {.on_done = [&] { ++second_done; }});
                }});
  std::vector<double> third;
  motion.number("k", 7, 8, 100, [&](double v) { third.push_back(v); });
  // The animation started by the first on_done is replaced without its end or on_done.
  EXPECT_EQ(second_done, 0);
  EXPECT_EQ(third, std::vector<double>{7});
  EXPECT_EQ(motion.active(), 1);
}

TEST_F(MotionEngine, FailingApplyDropsOnlyThatAnimation) {
  int good = 0;
  motion.number("bad", 0, 1, 100, [&](double v) {
    if (v > 0) throw std::runtime_error("widget gone");
  });
  motion.number("good", 0, 1, 100, [&](double) { ++good; });
  now += 0.05;
  root.fire();
  EXPECT_FALSE(motion.is_running("bad"));
  EXPECT_TRUE(motion.is_running("good"));
  EXPECT_EQ(good, 2);
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].find("gui.motion motion: falha ao aplicar 'bad'"), std::string::npos);
}

TEST_F(MotionEngine, CancelWithAndWithoutFinish) {
  double last = -1;
  bool done = false;
  motion.number("a", 0, 1, 100, [&](double v) { last = v; }, {.on_done = [&] { done = true; }});
  motion.cancel("a", false);
  EXPECT_EQ(last, 0);
  EXPECT_FALSE(done);
  EXPECT_FALSE(motion.ticking());
  motion.number("a", 0, 1, 100, [&](double v) { last = v; }, {.on_done = [&] { done = true; }});
  motion.cancel("a");
  EXPECT_EQ(last, 1);
  EXPECT_TRUE(done);
  motion.cancel("missing");
}

TEST_F(MotionEngine, BadColourLogsEachFrameThenEndsOnItsEnd) {
  std::vector<std::string> seen;
  motion.color("c", "red", "#ffffff", 100, [&](const std::string& c) { seen.push_back(c); });
  now += 0.05;
  root.fire();
  EXPECT_EQ(seen, std::vector<std::string>{"red"});
  EXPECT_TRUE(motion.is_running("c"));
  now += 0.1;
  root.fire();
  EXPECT_EQ(seen.back(), "#ffffff");
  EXPECT_FALSE(motion.is_running("c"));
  EXPECT_NE(logs[0].find("motion: falha no quadro"), std::string::npos);
}

TEST_F(MotionEngine, FramesPlayInOrderAndEndOnTheLast) {
  std::vector<ImagePtr> images;
  for (int i = 0; i < 4; ++i) images.push_back(tk::Image::make(new_picture(1, 1), 1, 1));
  std::vector<ImagePtr> shown;
  motion.frames("pop", {}, 100, [&](const ImagePtr& p) { shown.push_back(p); });
  EXPECT_TRUE(shown.empty());
  motion.frames("pop", images, 100, [&](const ImagePtr& p) { shown.push_back(p); });
  for (double dt : {0.03, 0.03, 0.03, 0.03}) {
    now += dt;
    root.fire();
  }
  EXPECT_EQ(shown, (std::vector<ImagePtr>{images[0], images[1], images[2], images[3], images[3]}));
}

TEST_F(MotionEngine, UnavailableRootKeepsAnimationsRegistered) {
  root.broken = true;
  motion.number("k", 0, 1, 100, [](double) {});
  EXPECT_TRUE(motion.is_running("k"));
  EXPECT_FALSE(motion.ticking());
  EXPECT_NE(logs[0].find("motion: after indisponível"), std::string::npos);
  motion.close();
  EXPECT_EQ(motion.active(), 0);
}

class MotionOnTk : public TkTest {};

TEST_F(MotionOnTk, TweenOnTheRealClockEndsAtItsDuration) {
  TkScheduler scheduler(*interp);
  Motion m(scheduler);
  double value = -1;
  double started = monotonic_seconds(), ended = 0;
  m.number("n", 0, 100, 120, [&](double v) { value = v; }, {.on_done = [&] { ended = monotonic_seconds(); }});
  ASSERT_TRUE(wait_until([&] { return ended > 0; }));
  EXPECT_EQ(value, 100);
  EXPECT_GE(ended - started, 0.120);
  EXPECT_LT(ended - started, 0.6);
  EXPECT_FALSE(m.ticking());

  auto top = make<tk::Window>(*root);
  m.fade_window("fade", *top, 1.0, 0.0, 60);
  ASSERT_TRUE(wait_until([&] { return !m.is_running("fade"); }));
  EXPECT_EQ(top->attribute("-alpha"), tk::Value(0.0));
}

}  // namespace
}  // namespace kvaro::testing
