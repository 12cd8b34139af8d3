#include "gui/app/splash.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include "util/timefmt.hpp"

#include "gui/app/app_tables.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/motion.hpp"

namespace kvaro::gui {

int centred_position(int screen, int size) {
  const int d = screen - size;
  return d >= 0 ? d / 2 : -((-d + 1) / 2);
}

int ember_target(double value, int ignite_frames) {
  const int last = ignite_frames - 1;
  const double t = std::nearbyint(value * last);
  return t >= last ? last : static_cast<int>(t);
}

std::vector<int> breathing_order(int n) {
  std::vector<int> order;
  if (n > 0) order.reserve(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order.push_back(i);
  for (int i = n - 2; i >= 1; --i) order.push_back(i);
  return order;
}

std::shared_ptr<SplashScreen> SplashScreen::create(tk::Window& parent) {
  auto splash = tk::make<SplashScreen>(parent);
  splash->setup();
  return splash;
}

void SplashScreen::setup() {
  const theme::Theme& t = theme::theme();
  // 2.
  overrideredirect(true);
  configure("fg_color", theme::C["bg_dark"]);
  attributes("-topmost", 1);
  // 3.
  const int sw = std::stoi(interp_.call({"winfo", "screenwidth", path_}).str());
  const int sh = std::stoi(interp_.call({"winfo", "screenheight", path_}).str());
  geometry("520x380+" + std::to_string(centred_position(sw, 520)) + "+" + std::to_string(centred_position(sh, 380)));
  // 4.
  auto frame = tk::make<tk::Frame>(*this, {{"fg_color", theme::C["bg_dark"]},
                                           {"corner_radius", 16},
                                           {"border_width", 1},
                                           {"border_color", theme::C["hairline"]}});
  frame->pack({{"fill", "both"}, {"expand", true}, {"padx", 2}, {"pady", 2}});
  // 5-6.
  _ember.reset();
  _ember_after = 0;
  _ember_label.reset();
  _start_ember(*frame);
  // 7.
  auto wordmark = brand_wordmark(*frame, 40);
  wordmark->pack({{"side", "top"}, {"pady", tk::Pad{_ember_label ? 0 : 60, 2}}});
  auto version = tk::make<tk::Label>(
      *frame, {{"text", "v" + t.APP_VERSION}, {"font", t.FONT_LABEL}, {"text_color", theme::C["text3"]}});
  version->pack({{"side", "top"}, {"pady", tk::Pad{0, 12}}});
  progress_ = tk::make<tk::ProgressBar>(
      *frame,
      {{"width", 320}, {"height", 6}, {"fg_color", theme::C["bg_light"]}, {"progress_color", theme::C["brand"]}});
  progress_->pack({{"side", "top"}, {"pady", tk::Pad{0, 10}}});
  // 8.
  progress_->set(0.0);
  status_label_ = tk::make<tk::Label>(
      *frame, {{"text", "Inicializando..."}, {"font", t.FONT_SMALL}, {"text_color", theme::C["text2"]}});
  status_label_->pack({{"side", "top"}, {"pady", tk::Pad{0, 10}}});
  auto notice =
      tk::make<tk::Label>(*frame, {{"text", "© " + std::to_string(Date::today_local().year) + " " + theme::APP_NAME},
                                   {"font", t.FONT_TINY},
                                   {"text_color", theme::C["text3"]}});
  notice->pack({{"side", "bottom"}, {"pady", tk::Pad{10, 10}}});
  // 9.
  interp_.update();
}

void SplashScreen::_start_ember(tk::Widget& parent) {
  try {
    const double scaling = tk::widget_scaling();
    EmberFrames frames = ember_frames(SPLASH_EMBLEM_W, scaling);
    if (frames.ignite.empty()) return;
    const int lw = static_cast<int>(std::nearbyint(frames.ignite[0].cols / scaling));
    const int lh = static_cast<int>(std::nearbyint(frames.ignite[0].rows / scaling));
    Frames images;
    for (const Picture& p : frames.ignite) images.first.push_back(tk::Image::make(p, lw, lh));
    for (const Picture& p : frames.breathe) images.second.push_back(tk::Image::make(p, lw, lh));
    _ember = std::move(images);
  } catch (const std::exception&) {
    _ember.reset();
    return;
  }
  const bool reduced = reduced_motion();
  std::shared_ptr<tk::Image> first = reduced ? _ember->second.at(1) : _ember->first.at(0);
  _ember_label = tk::make<tk::Label>(parent, {{"text", ""}, {"image", first}, {"height", 0}});
  _ember_label->pack({{"side", "top"}, {"pady", tk::Pad{14, 0}}});
  if (!reduced) _ember_step(0);
}

void SplashScreen::_ember_step(int index) {
  const auto& ignite = _ember->first;
  const auto& breathe = _ember->second;
  _ember_index = index;
  std::shared_ptr<tk::Image> image;
  int delay = 0;
  const int n = static_cast<int>(ignite.size());
  if (index < n) {
    image = ignite[static_cast<std::size_t>(index)];
    delay = SPLASH_IGNITE_MS / (n - 1);
  } else {
    const std::vector<int> order = breathing_order(static_cast<int>(breathe.size()));
    const int len = static_cast<int>(order.size());
    image = breathe[static_cast<std::size_t>(order[static_cast<std::size_t>((index - n) % len)])];
    delay = SPLASH_BREATHE_MS / len;
  }
  try {
    if (!_ember_label || _ember_label->destroyed()) throw std::runtime_error("emblema ausente");
    _ember_label->configure("image", image);
    std::weak_ptr<tk::Widget> weak = weak_from_this();
    _ember_after = interp_.after(delay, [weak, index] {
      auto self = std::static_pointer_cast<SplashScreen>(weak.lock());
      if (!self || self->closed_) return;
      self->_ember_after = 0;
      self->_ember_step(index + 1);
    });
  } catch (const std::exception&) {
    _ember_after = 0;
  }
}

void SplashScreen::_ember_follow(double value) {
  if (!_ember || _ember_after == 0) return;
  const int target = ember_target(value, static_cast<int>(_ember->first.size()));
  if (target > _ember_index) {
    try {
      interp_.after_cancel(_ember_after);
    } catch (const std::exception&) {
      // An ember step that already ran has nothing left to cancel; the jump goes on.
    }
    _ember_after = 0;
    _ember_step(target);
  }
}

void SplashScreen::set_progress(double value, const std::string& status) {
  if (closed_ || destroyed()) return;
  try {
    progress_->set(value);
    if (!status.empty()) status_label_->configure("text", status);
    _ember_follow(value);
    interp_.update();
  } catch (...) {
    // The splash only decorates the start-up: a bar or text it cannot draw is skipped,
    // and the start-up goes on without it.
  }
}

void SplashScreen::close() {
  try {
    if (_ember_after != 0) {
      const tk::TimerId id = _ember_after;
      _ember_after = 0;
      interp_.after_cancel(id);
    }
  } catch (...) {
    // A pending ember step that cannot be cancelled finds the splash closed and stops.
  }
  closed_ = true;
  try {
    if (!destroyed()) destroy();
  } catch (...) {
    // A splash that cannot be destroyed goes with the interpreter; the window opens anyway.
  }
}

}  // namespace kvaro::gui
