#pragma once
// The real main window under Xvfb with a small stand-in of the compact view's widgets
// and an animation engine whose clock the test moves by hand.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../main_screen/screen_fixture.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/motion.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::testing {

// Frame timers that never fire by themselves: the test ticks the engine.
class HandFrames : public gui::FrameScheduler {
 public:
  std::uint64_t after(int, std::function<void()>) override {
    pending.insert(++next_);
    return next_;
  }
  void after_cancel(std::uint64_t id) override { pending.erase(id); }
  std::set<std::uint64_t> pending;

 private:
  std::uint64_t next_ = 0;
};

// The window with the compact view's refreshes counted.
class ReactionsApp : public ScreenApp {
 public:
  // The compact view's refresh redraws its LED strip (the rest of it is not stood in).
  explicit ReactionsApp(gui::KvaroAppOptions options = {}) : ScreenApp(std::move(options)) {
    KvaroAppTestAccess::replace_compact_refresh(*this, [this](const std::shared_ptr<const EngineStatus>&) {
      ++compact_refreshes;
      if (compact_view()) compact_view()->draw_leds();
    });
  }
  int compact_refreshes = 0;
};

class ReactionsTest : public ScreenTest {
 protected:
  // The main screen with a hand-driven engine and the compact stand-in.
  void open_window(bool with_compact = true) {
    make_profile("ana");
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.pre_main_check_limit = std::chrono::milliseconds(0);
    auto made = std::make_unique<ReactionsApp>(std::move(options));
    ra = made.get();
    app = std::move(made);
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 8000));
    KvaroAppTestAccess::motion(*app) = std::make_unique<gui::Motion>(
        frames, [this] { return now_s; }, [this] { return reduced; });
    if (with_compact) build_compact();
    settle(20);
  }

  // Moves the engine's clock forward in frames of 16 ms.
  void advance(double ms) {
    while (ms > 0) {
      const double step = std::min(16.0, ms);
      now_s += step / 1000.0;
      ms -= step;
      KvaroAppTestAccess::motion(*app)->tick();
    }
  }
  bool running(const std::string& key) { return KvaroAppTestAccess::motion(*app)->is_running(key); }
  // The window's reactions, their shown numbers and their demonstration's state.
  gui::Reactions& reactions() { return KvaroAppTestAccess::reactions(*app); }
  std::vector<int>& last_numbers() { return KvaroAppTestAccess::last_numbers(*app); }
  const auto& demo() { return KvaroAppTestAccess::demo(*app); }

  void build_compact() {
    using namespace kvaro::tk;
    const auto& C = gui::theme::C;
    auto& w = KvaroAppTestAccess::compact_widgets(*app);
    KvaroAppTestAccess::compact_frame(*app) = make<Frame>(app->root(), {{"fg_color", C["bg_dark"]}});
    // Shown, so that its canvases have their size when the strip is drawn.
    KvaroAppTestAccess::compact_frame(*app)->pack({{"fill", "x"}});
    auto scroll = make<Frame>(*KvaroAppTestAccess::compact_frame(*app), {{"fg_color", C["bg_dark"]}});
    scroll->pack({{"fill", "both"}});
    w.scroll = scroll;
    w.leds = make<Canvas>(*scroll, {{"width", 240}, {"height", 8}});
    w.leds->pack();
    w.dot = make<Canvas>(*scroll, {{"width", 30}, {"height", 30}});
    w.dot->pack();
    w.status = make<Label>(*scroll, {{"text", "EM ESPERA"}, {"text_color", C["text2"]}});
    w.status->pack();
    w.last = make<Label>(*scroll, {{"width", 68}, {"height", 68}, {"text", ""}});
    w.last->pack();
    for (int i = 0; i < 7; ++i) {
      w.history.push_back(make<Label>(*scroll, {{"width", 30}, {"height", 30}, {"text_color", C["text"]}}));
      w.history.back()->pack();
    }
    w.profit_box = make<Frame>(
        *scroll, {{"fg_color", C["bg_card"]}, {"border_color", C["hairline"]}, {"border_width", 1}, {"height", 40}});
    w.profit_box->pack();
    w.profit = make<Label>(*w.profit_box, {{"text", "R$ 0,00"}, {"text_color", C["text"]}});
    w.profit->pack();
    for (const char* k : {"divu", "rirudi", "reraza", "ardelo", "rerive", "original"}) {
      auto chip = make<Frame>(
          *scroll, {{"fg_color", C["bg_card"]}, {"border_color", C["hairline"]}, {"border_width", 1}, {"height", 28}});
      chip->pack();
      auto lbl = make<Label>(*chip, {{"text", ""}, {"text_color", C["text3"]}});
      lbl->pack();
      w.chips[k] = {chip, lbl};
    }
    w.goal_bar = make<ProgressBar>(*scroll, {{"progress_color", C["success"]}, {"fg_color", C["hairline"]}});
    w.goal_bar->set(0.25);
    w.goal_bar->pack();
    w.moment = make<Frame>(*scroll, {{"fg_color", C["bg_dark"]},
                                     {"border_color", C["bg_dark"]},
                                     {"border_width", 1},
                                     {"corner_radius", 14},
                                     {"height", 60}});
    w.moment_title = make<Label>(*w.moment, {{"text", ""}, {"text_color", C["bg_dark"]}});
    w.moment_title->pack();
    w.moment_close = make<Button>(*w.moment, {{"text", "×"},
                                              {"width", 24},
                                              {"text_color", C["bg_dark"]},
                                              {"command", std::function<void()>([this] { app->_moment_clear(); })}});
    w.moment_close->pack();
    w.moment_text = make<Label>(*w.moment, {{"text", ""}, {"text_color", C["bg_dark"]}});
    w.moment_text->pack();
    w.controls_box = make<Frame>(*scroll, {{"height", 30}});
    w.controls_box->pack();
    KvaroAppTestAccess::compact_pop_sizes(*app) = {58, 68};
    // The LED strip is drawn only once its canvas has its width, which the geometry
    // manager gives it on a later pass of the event loop (later still on a busy machine).
    ASSERT_TRUE(run_until([&w] { return w.leds->winfo_width() >= gui::LED_COUNT * gui::LED_GAP; }));
    settle(20);
    app->compact_view()->draw_leds();
  }

  std::string led(int i) {
    return KvaroAppTestAccess::compact_widgets(*app).leds->itemcget("led" + std::to_string(i), "fill").text();
  }
  int ring_items() {
    return static_cast<int>(app->interp()
                                .call({tk::Obj(KvaroAppTestAccess::compact_widgets(*app).dot->path()), tk::Obj("find"),
                                       tk::Obj("withtag"), tk::Obj("ring")})
                                .elements()
                                .size());
  }

  ReactionsApp* ra = nullptr;  // the window that `app` holds
  HandFrames frames;
  double now_s = 100.0;
  bool reduced = false;
};

}  // namespace kvaro::testing
