#include "gui/motion.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "gui/gui_log.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/window.hpp"
#include "util/exception_text.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {
namespace {

const char* kMotionLogger = "gui.motion";
bool g_app_reduced_motion = false;

void log_failure(const std::string& message) {
  gui::log(LogLevel::error, kMotionLogger, message + ": " + exception_text(std::current_exception()));
}

int hex_pair(const std::string& s, std::size_t at, const std::string& original) {
  int v = 0;
  for (std::size_t i = at; i < at + 2; ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) {
      throw std::invalid_argument("invalid literal for int() with base 16: " + py_repr(s.substr(at, 2)) + " (cor " +
                                  py_repr(original) + ")");
    }
    v = v * 16 + d;
  }
  return v;
}

MotionValue lerp_value(const MotionValue& a, const MotionValue& b, double t) {
  return lerp(std::get<double>(a), std::get<double>(b), t);
}

}  // namespace

// ---- helpers ----

double lerp(double a, double b, double t) { return a + (b - a) * t; }
double linear(double t) { return std::min(1.0, std::max(0.0, t)); }
double ease_out_cubic(double t) {
  double c = std::min(1.0, std::max(0.0, t));
  double u = 1.0 - c;
  return 1.0 - u * u * u;
}

Rgb parse_rgb(const std::string& color) {
  std::string s = color;
  s.erase(0, s.find_first_not_of('#') == std::string::npos ? s.size() : s.find_first_not_of('#'));
  if (s.size() == 3) s = std::string{s[0], s[0], s[1], s[1], s[2], s[2]};
  if (s.size() != 6) throw std::invalid_argument("cor inválida: " + py_repr(color));
  return Rgb{hex_pair(s, 0, color), hex_pair(s, 2, color), hex_pair(s, 4, color)};
}

std::string lerp_color(const std::string& a, const std::string& b, double t) {
  Rgb x = parse_rgb(a), y = parse_rgb(b);
  auto channel = [t](int p, int q) { return static_cast<int>(std::nearbyint(lerp(p, q, t))); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(x.r, y.r), channel(x.g, y.g), channel(x.b, y.b));
  return buf;
}

Point lerp_point(const Point& a, const Point& b, double t) {
  return {lerp(a.first, b.first, t), lerp(a.second, b.second, t)};
}

void set_reduced_motion(bool enabled) { g_app_reduced_motion = enabled; }

bool system_reduced_motion() {
  // The desktop's animation switch as its XSETTINGS manager publishes it (GNOME's
  // settings daemon and xsettingsd serve "Gtk/EnableAnimations"); 0 means off. No
  // manager, no setting or any failure: full motion.
  try {
    tk::Interp* interp = tk::Interp::current();
    if (!interp) return false;
    for (const char* name : {"Gtk/EnableAnimations", "Net/EnableAnimations"}) {
      if (const std::optional<int> enabled = tk::desktop_int_setting(*interp, name)) return *enabled == 0;
    }
  } catch (...) {
    // full motion
  }
  return false;
}

bool reduced_motion() { return g_app_reduced_motion || system_reduced_motion(); }

bool flash_taskbar(tk::Window* window, int count) {
  try {
    if (!window || window->destroyed()) return false;
    return window->flash_urgent(count, FLASH_HALF_MS);
  } catch (...) {
    log_failure("motion: FlashWindowEx falhou");
    return false;
  }
}

double monotonic_seconds() { return kvaro::monotonic_seconds(); }

std::uint64_t TkScheduler::after(int ms, std::function<void()> fn) { return interp_.after(ms, std::move(fn)); }
void TkScheduler::after_cancel(std::uint64_t id) { interp_.after_cancel(id); }

ImagePtr pick_frame(const std::vector<ImagePtr>& images, double t) {
  if (images.empty()) return nullptr;
  const double n = static_cast<double>(images.size());
  double raw = std::trunc(t * n);
  std::size_t last = images.size() - 1;
  std::size_t index = raw <= 0 ? 0 : std::min(last, static_cast<std::size_t>(std::min(raw, n)));
  return images[index];
}

// ---- Motion ----

Motion::Motion(FrameScheduler& root, Clock clock, ReducedSource reduced, int frame_ms)
    : root_(root), clock_(std::move(clock)), reduced_(std::move(reduced)), frame_ms_(frame_ms) {}

Motion::~Motion() {
  *alive_ = false;
  close();
}

bool Motion::is_running(const std::string& key) const {
  return std::any_of(anims_.begin(), anims_.end(), [&](const Entry& e) { return e.first == key; });
}

bool Motion::source_reduced() const {
  try {
    return reduced_ && reduced_();
  } catch (...) {
    return false;
  }
}

bool Motion::is_reduced() const { return closed_ || source_reduced(); }

std::shared_ptr<Motion::Animation> Motion::take(const std::string& key) {
  auto it = std::find_if(anims_.begin(), anims_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == anims_.end()) return nullptr;
  auto anim = it->second;
  anims_.erase(it);
  return anim;
}

bool Motion::safe_apply(const std::string& key, const ApplyFn& apply, const MotionValue& value) {
  try {
    apply(value);
    return true;
  } catch (...) {
    log_failure("motion: falha ao aplicar " + py_repr(key));
    return false;
  }
}

void Motion::safe_done(const std::string& key, const DoneFn& on_done) {
  if (!on_done) return;
  try {
    on_done();
  } catch (...) {
    log_failure("motion: falha no on_done de " + py_repr(key));
  }
}

void Motion::finish(const std::string& key) {
  auto anim = take(key);
  if (!anim) return;
  safe_apply(key, anim->apply, anim->end);
  safe_done(key, anim->on_done);
}

void Motion::tween(const std::string& key, MotionValue start, MotionValue end, double duration_ms, ApplyFn apply,
                   TweenOptions options) {
  try {
    finish(key);
    if (closed_ || !(duration_ms > 0) || source_reduced()) {
      safe_apply(key, apply, end);
      safe_done(key, options.on_done);
      return;
    }
    auto anim = std::make_shared<Animation>(
        Animation{std::move(start), std::move(end), duration_ms / 1000.0, std::move(apply),
                  options.easing ? std::move(options.easing) : EasingFn(ease_out_cubic),
                  options.interpolate ? std::move(options.interpolate) : InterpolateFn(lerp_value),
                  std::move(options.on_done), clock_()});
    take(key);  // one started by the old animation's on_done is replaced without its end
    anims_.emplace_back(key, anim);
    if (safe_apply(key, anim->apply, anim->start)) schedule();
  } catch (...) {
    log_failure("motion: falha ao iniciar " + py_repr(key));
  }
}

void Motion::number(const std::string& key, double start, double end, double duration_ms,
                    std::function<void(double)> apply, TweenOptions options) {
  tween(
      key, start, end, duration_ms, [apply = std::move(apply)](const MotionValue& v) { apply(std::get<double>(v)); },
      std::move(options));
}

void Motion::color(const std::string& key, const std::string& start, const std::string& end, double duration_ms,
                   std::function<void(const std::string&)> apply, TweenOptions options) {
  options.interpolate = [](const MotionValue& a, const MotionValue& b, double t) -> MotionValue {
    return lerp_color(std::get<std::string>(a), std::get<std::string>(b), t);
  };
  tween(
      key, start, end, duration_ms,
      [apply = std::move(apply)](const MotionValue& v) { apply(std::get<std::string>(v)); }, std::move(options));
}

void Motion::position(const std::string& key, Point start, Point end, double duration_ms,
                      std::function<void(const Point&)> apply, TweenOptions options) {
  options.interpolate = [](const MotionValue& a, const MotionValue& b, double t) -> MotionValue {
    return lerp_point(std::get<Point>(a), std::get<Point>(b), t);
  };
  tween(
      key, start, end, duration_ms, [apply = std::move(apply)](const MotionValue& v) { apply(std::get<Point>(v)); },
      std::move(options));
}

void Motion::frames(const std::string& key, std::vector<ImagePtr> images, double duration_ms,
                    std::function<void(const ImagePtr&)> apply, DoneFn on_done) {
  if (images.empty()) return;
  auto list = std::make_shared<std::vector<ImagePtr>>(std::move(images));
  TweenOptions options;
  options.easing = linear;
  options.interpolate = [list](const MotionValue&, const MotionValue&, double t) -> MotionValue {
    return pick_frame(*list, t);
  };
  options.on_done = std::move(on_done);
  tween(
      key, list->front(), list->back(), duration_ms,
      [apply = std::move(apply)](const MotionValue& v) { apply(std::get<ImagePtr>(v)); }, std::move(options));
}

void Motion::fade_window(const std::string& key, tk::Window& window, double start, double end, double duration_ms,
                         TweenOptions options) {
  std::weak_ptr<tk::Widget> weak = window.weak_from_this();
  auto apply = [weak](double value) {
    auto w = std::dynamic_pointer_cast<tk::Window>(weak.lock());
    if (!w || w->destroyed()) throw std::runtime_error("janela destruída");
    w->attributes("-alpha", std::min(1.0, std::max(0.0, value)));
  };
  number(key, start, end, duration_ms, apply, std::move(options));
}

void Motion::cancel(const std::string& key, bool finish_it) {
  try {
    if (finish_it)
      finish(key);
    else
      take(key);
    if (anims_.empty()) unschedule();
  } catch (...) {
    log_failure("motion: falha ao cancelar " + py_repr(key));
  }
}

void Motion::close() {
  closed_ = true;
  anims_.clear();
  unschedule();
}

void Motion::schedule() {
  if (after_id_ || closed_) return;
  try {
    std::weak_ptr<bool> alive = alive_;
    after_id_ = root_.after(frame_ms_, [this, alive] {
      if (auto a = alive.lock(); a && *a) tick();
    });
  } catch (...) {
    after_id_.reset();
    log_failure("motion: after indisponível");
  }
}

void Motion::unschedule() {
  if (!after_id_) return;
  try {
    root_.after_cancel(*after_id_);
  } catch (...) {
    // A frame that already ran has nothing left to cancel; the id is dropped either way.
  }
  after_id_.reset();
}

void Motion::tick() {
  after_id_.reset();
  if (closed_) return;
  try {
    double now = clock_();
    std::vector<Entry> snapshot = anims_;
    for (const Entry& entry : snapshot) {
      const auto& key = entry.first;
      const auto& anim = entry.second;
      auto it = std::find_if(anims_.begin(), anims_.end(), [&](const Entry& e) { return e.first == key; });
      if (it == anims_.end() || it->second != anim) continue;
      double t = anim->duration > 0 ? (now - anim->began) / anim->duration : 1.0;
      if (t >= 1.0) {
        take(key);
        safe_apply(key, anim->apply, anim->end);
        safe_done(key, anim->on_done);
        continue;
      }
      MotionValue value = anim->interpolate(anim->start, anim->end, anim->easing(t));
      if (!safe_apply(key, anim->apply, value)) {
        auto again = std::find_if(anims_.begin(), anims_.end(), [&](const Entry& e) { return e.first == key; });
        if (again != anims_.end() && again->second == anim) anims_.erase(again);
      }
    }
  } catch (...) {
    log_failure("motion: falha no quadro");
  }
  if (!anims_.empty()) schedule();
}

}  // namespace kvaro::gui
