// What the reactions and moments need of the compact view, in its least form: the LED
// strip's colours and redraw, the status dot, and the status mirroring. They work on
// whatever the compact view's builder put in _compact_widgets and do nothing without it.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "gui/app/theme.hpp"
#include "gui/motion.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

namespace rx = reactions;

std::vector<std::string> KvaroApp::_compact_led_colors_lit() {
  const std::size_t lit = std::min<std::size_t>(last_numbers.size(), rx::LED_COUNT);
  std::vector<std::string> out(rx::LED_COUNT, theme::C["hairline"]);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lit), theme::C["brand"]);
  return out;
}

std::vector<std::string> KvaroApp::_compact_led_colors() {
  if (_moment_active) return std::vector<std::string>(rx::LED_COUNT, rx::LED_OFF);
  return _compact_led_colors_lit();
}

void KvaroApp::_compact_draw_leds() {
  std::shared_ptr<tk::Canvas> canvas = _compact_widgets.leds;
  if (!canvas) return;
  if (Motion* engine = _motion_or_none(); engine && engine->is_running("leds")) return;
  const std::vector<std::string> colors = _compact_led_colors();
  canvas->delete_items("all");
  const double w = std::max(1, canvas->winfo_width() > 1 ? canvas->winfo_width() : canvas->winfo_reqwidth());
  const double h = std::max(1, canvas->winfo_height() > 1 ? canvas->winfo_height() : canvas->winfo_reqheight());
  const double cell = w / static_cast<double>(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const double x0 = static_cast<double>(i) * cell + 1;
    canvas->create("rectangle", {x0, 0, x0 + cell - 2, h - 1},
                   {{"fill", colors[i]}, {"outline", colors[i]}, {"tags", "led" + std::to_string(i)}});
  }
}

std::pair<double, double> KvaroApp::_dot_center() {
  std::shared_ptr<tk::Canvas> canvas = _compact_widgets.dot;
  if (!canvas) return {0, 0};
  const int w = canvas->winfo_width() > 1 ? canvas->winfo_width() : canvas->winfo_reqwidth();
  const int h = canvas->winfo_height() > 1 ? canvas->winfo_height() : canvas->winfo_reqheight();
  return {w / 2.0, h / 2.0};
}

void KvaroApp::_compact_draw_dot(const std::string& color) {
  std::shared_ptr<tk::Canvas> canvas = _compact_widgets.dot;
  if (!canvas) return;
  _compact_dot_color = color;
  canvas->delete_items("dot");
  const auto [cx, cy] = _dot_center();
  const double r = 4 * tk::widget_scaling();
  canvas->create("oval", {cx - r, cy - r, cx + r, cy + r}, {{"fill", color}, {"outline", color}, {"tags", "dot"}});
}

void KvaroApp::_compact_sync_controls() {
  if (_moment_active || !main_status) return;
  const CompactWidgets& w = _compact_widgets;
  std::string text = main_status->cget("text").text();
  if (text.rfind("● ", 0) == 0) text = text.substr(std::string("● ").size());
  const tk::Value color_value = main_status->cget("text_color");
  const std::string color = color_value.is_text() ? color_value.text() : theme::C["text2"];
  if (w.status) w.status->configure({{"text", text}, {"text_color", color}});
  if (w.dot && _compact_dot_color != color) _compact_draw_dot(color);
}

void KvaroApp::_compact_refresh_now() {
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  if (shared() && shared()->strategy_manager) s = shared()->strategy_manager->get_status();
  _compact_refresh(s);
}

}  // namespace kvaro::gui
