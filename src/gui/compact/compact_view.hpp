#pragma once
// The compact view: one 400-px column of the main window that mirrors the expanded
// screen (numbers with the status dot and the LED strip, money, goal and stop, the
// one-click controls and one chip per strategy) and keeps no data of its own. The
// CompactView owns its widgets and the switch between the two views; the window builds
// it beside the main screen.
//
// Thread contract: the Tk thread only. Lifetime: made with the main screen
// (make_compact_view) and let go with the window; every widget is null until build()
// has run.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/compact_part.hpp"
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

inline constexpr int COMPACT_W = 400;
inline constexpr int COMPACT_WRAP = 320;
inline constexpr int COMPACT_MAX_H = 700;
inline constexpr int VIEW_FADE_MS = 150;
inline constexpr int VIEW_FADE_GUARD_MS = 2 * VIEW_FADE_MS + 300;
inline constexpr int TABLE_SHOWN_DELAY_MS = 2 * VIEW_FADE_MS + 80;
inline constexpr const char* SESSION_VIEW_MODE = VIEW_COMPACT;
inline constexpr const char* VIEW_FADE_KEY = "view-fade";

inline constexpr int LAST_SIZE = 58;
inline constexpr int LAST_BOX = LAST_SIZE + 10;
inline constexpr int DOT_BOX = 26;
inline constexpr int HISTORY_SIZE = 7;
inline constexpr int HISTORY_POCKET = 30;
inline constexpr int LED_COUNT = 24;
inline constexpr int LED_GAP = 3;
inline constexpr int LED_HEIGHT = 8;
inline constexpr const char* LED_OFF = "#1e2436";
inline constexpr const char* LEDS_KEY = "leds";  // the motion key of an animation that owns the strip
inline constexpr int COMPACT_TICK_MS = 300;
const std::string& compact_strat_name(const std::string& key);

inline constexpr const char* ORIGINAL_ZERO_TEXT = "Original sem recuperação: autorizar R$ 5 por alvo / R$ 25 no total";
// The Original's zero-base tick in `row`: a check box on `var` and its text, which flips
// the box too when clicked. The one-click panel and the compact view share the variable.
void original_zero_tick(tk::Frame& row, const std::shared_ptr<tk::Variable>& var, int wraplength);

// Width, height, x, y, minimum width, minimum height (logical pixels) of the window for
// a view mode on a screen of screen_w x screen_h logical pixels.
struct WindowGeometry {
  int width, height, x, y, min_width, min_height;
  bool operator==(const WindowGeometry&) const = default;
};
WindowGeometry window_geometry(const std::string& mode, int screen_w, int screen_h);

// Python's round(): to the nearest integer, halves to the even neighbour.
int round_half_even(double v);

// The chip's look for a strategy from its expanded card (null: no card).
ChipState chip_state(const StrategyCard* refs, const std::string& key);

// The strip's colours for a number of recent numbers (the pattern outside a moment).
std::vector<std::string> led_colors_lit(std::size_t numbers);

// One LED segment's rectangle (x0, y0, x1, y1) on a canvas of the given size.
std::array<double, 4> led_segment(int index, int canvas_w, int canvas_h);

// The guide's step number from its step labels' texts (never below 1).
int guide_step_number(const std::vector<std::string>& texts);

// The header status without its "● " marker.
std::string strip_status_marker(const std::string& text);

// The stop label: "Stop 10% · R$ 100,00".
std::string stop_label_text(double pct, double stop_amount);

// The border colour of a button being repainted: its hover ring while the pointer is
// over it and it is enabled, else color.
std::string _glow_color(KvaroApp& app, const std::string& key, const std::string& color);

// Tk's widget scaling, 1 when Tk reports none.
double window_scaling();

class CompactView : public CompactPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  explicit CompactView(KvaroApp& app) : app_(app) {}
  CompactView(const CompactView&) = delete;
  CompactView& operator=(const CompactView&) = delete;

  // Builds the view in `parent` (not shown) and draws it once.
  void build(tk::Widget& parent) override;
  // One redraw from the status snapshot (null: the engine's current one).
  void refresh(std::shared_ptr<const EngineStatus> status) override;
  // Mirrors the one-click panel's controls and the main status into the view.
  void sync_controls();
  // Shows the view mode ("compact" or "expanded"; anything else is the opening view),
  // faded when the window can fade.
  void set_view_mode(const std::string& mode) override;
  CompactView& view() override { return *this; }
  // Switches to the session's view once per mission, when a mission runs.
  void auto_compact_for_session();

  // ---- what the reactions draw on ----
  const CompactWidgets& widgets() const { return widgets_; }
  const std::shared_ptr<tk::Frame>& frame() const { return frame_; }
  // The last number's pocket size and box while no pop runs.
  std::pair<int, int> last_number_pop_sizes() const { return pop_sizes_; }
  void draw_leds();
  void draw_dot(const std::string& color);
  // The strip's colours outside a moment, and as drawn now.
  std::vector<std::string> lit_colors();
  std::vector<std::string> led_colors();
  std::pair<double, double> dot_center();

 private:
  // ---- the frame and header ----
  void _header(tk::Widget& root);
  std::shared_ptr<tk::Frame> _card(tk::Widget& parent, std::pair<int, int> pady = {10, 0});
  void _open_advanced();
  void _fit_scroll();
  // ---- the cards ----
  void _numbers(tk::Widget& body);
  void _money(tk::Widget& body);
  void _moment_card(tk::Widget& body);
  void _money_refresh(const EngineStatus& s);
  void _controls(tk::Widget& body);
  void _control_buttons(tk::Widget& body);
  void _original_zero_option();
  void _bet_check();
  void _guide(tk::Widget& body);
  void _strategies(tk::Widget& body);
  // The mirror's timer while the compact view is shown.
  void _tick();
  // ---- the view switch ----
  bool _view_fade_possible(Motion* motion, const std::string& mode);
  void _restore_window_alpha();
  void _view_fade_guard();
  void _show_view_mode(const std::string& mode);

  KvaroApp& app_;
  CompactWidgets widgets_;
  std::shared_ptr<tk::Frame> frame_;
  std::shared_ptr<tk::Image> mark_image_;
  std::pair<int, int> pop_sizes_{0, 0};
  std::optional<std::string> dot_color_;  // the status dot's colour as last drawn
  std::optional<tk::TimerId> tick_id_;
  // The view the latest switch asked for (a faded switch shows it after the fade-out).
  std::optional<std::string> view_target_;
  // The mission the view last switched to the compact view for.
  std::optional<std::uint64_t> auto_compact_token_;
};

}  // namespace kvaro::gui
