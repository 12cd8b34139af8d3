#pragma once
// The window's animation engine: one frame timer drives every running animation, each
// under a key chosen by its caller; a new animation under a running key first brings
// the old one to its end value. Reduced motion, a zero duration or a closed engine put
// the end value on screen at once. Nothing here passes a failure to its caller: failures
// are logged on "gui.motion".
//
// Thread contract: the Tk thread only, no locks; apply and on_done callbacks may start or
// cancel animations, also during a frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/tk/image.hpp"

namespace kvaro::tk {
class Interp;
class Window;
}  // namespace kvaro::tk

namespace kvaro::gui {

inline constexpr int FRAME_MS = 16;  // between two frames
inline constexpr int FAST = 120;     // animation durations offered to callers, ms
inline constexpr int BASE = 200;
inline constexpr int SLOW = 320;

// ---- easing and colour helpers ----

double lerp(double a, double b, double t);  // not clamped
double linear(double t);                    // t clamped to [0, 1]
double ease_out_cubic(double t);            // 1 - (1 - t)^3 on the clamped t

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// Parses "#rrggbb" or "#rgb" (any number of leading "#", either case). A wrong length
// throws std::invalid_argument "cor inválida: '<text>'"; a non-hexadecimal pair throws
// std::invalid_argument as well.
Rgb parse_rgb(const std::string& color);
std::string lerp_color(const std::string& a, const std::string& b, double t);  // "#rrggbb"

using Point = std::pair<double, double>;
Point lerp_point(const Point& a, const Point& b, double t);

// ---- reduced motion ----

void set_reduced_motion(bool enabled);  // the program's less-motion option, off at start
bool system_reduced_motion();           // the desktop's animation setting (XSETTINGS); false unknown
bool reduced_motion();                  // the option or the desktop's setting

// Draws the user's attention to the window in the task bar: the X urgency hint is set
// `count` times, cleared for FLASH_HALF_MS between two settings, and then stays set
// until the window gets the focus (which also ends the flashing). False on any failure.
inline constexpr int FLASH_HALF_MS = 500;
bool flash_taskbar(tk::Window* window, int count = 5);

// ---- the engine ----

using ImagePtr = std::shared_ptr<tk::Image>;
using MotionValue = std::variant<double, std::string, Point, ImagePtr>;
using ApplyFn = std::function<void(const MotionValue&)>;
using EasingFn = std::function<double(double)>;
using InterpolateFn = std::function<MotionValue(const MotionValue&, const MotionValue&, double)>;
using DoneFn = std::function<void()>;

struct TweenOptions {
  EasingFn easing{};            // default ease_out_cubic
  InterpolateFn interpolate{};  // default lerp of numbers
  DoneFn on_done{};             // run once after the end value was applied
};

// What drives the frame clock: a delayed call and its cancelling (the root window).
class FrameScheduler {
 public:
  virtual ~FrameScheduler() = default;
  virtual std::uint64_t after(int ms, std::function<void()> fn) = 0;  // throws when unavailable
  virtual void after_cancel(std::uint64_t id) = 0;
};

// The scheduler of a Tk interpreter.
class TkScheduler : public FrameScheduler {
 public:
  explicit TkScheduler(tk::Interp& interp) : interp_(interp) {}
  std::uint64_t after(int ms, std::function<void()> fn) override;
  void after_cancel(std::uint64_t id) override;

 private:
  tk::Interp& interp_;
};

double monotonic_seconds();

class Motion {
 public:
  using Clock = std::function<double()>;
  using ReducedSource = std::function<bool()>;

  // root must outlive the engine (or the engine be closed first).
  explicit Motion(FrameScheduler& root, Clock clock = monotonic_seconds, ReducedSource reduced = reduced_motion,
                  int frame_ms = FRAME_MS);
  ~Motion();
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;

  void tween(const std::string& key, MotionValue start, MotionValue end, double duration_ms, ApplyFn apply,
             TweenOptions options = {});
  void number(const std::string& key, double start, double end, double duration_ms, std::function<void(double)> apply,
              TweenOptions options = {});
  void color(const std::string& key, const std::string& start, const std::string& end, double duration_ms,
             std::function<void(const std::string&)> apply, TweenOptions options = {});
  void position(const std::string& key, Point start, Point end, double duration_ms,
                std::function<void(const Point&)> apply, TweenOptions options = {});
  // Plays the images in order and always ends on the last; an empty list does nothing.
  void frames(const std::string& key, std::vector<ImagePtr> images, double duration_ms,
              std::function<void(const ImagePtr&)> apply, DoneFn on_done = {});
  // Opacity ("-alpha") of a top-level window, clamped to [0, 1].
  void fade_window(const std::string& key, tk::Window& window, double start, double end, double duration_ms,
                   TweenOptions options = {});
  void cancel(const std::string& key, bool finish = true);
  void close();

  int active() const { return static_cast<int>(anims_.size()); }
  bool ticking() const { return after_id_.has_value(); }
  bool is_running(const std::string& key) const;
  bool is_reduced() const;

  // The frame callback and the immediate end of one key (used by tween and cancel).
  void tick();
  void finish(const std::string& key);

 private:
  struct Animation {
    MotionValue start, end;
    double duration;
    ApplyFn apply;
    EasingFn easing;
    InterpolateFn interpolate;
    DoneFn on_done;
    double began;
  };
  using Entry = std::pair<std::string, std::shared_ptr<Animation>>;

  void schedule();
  void unschedule();
  bool safe_apply(const std::string& key, const ApplyFn& apply, const MotionValue& value);
  void safe_done(const std::string& key, const DoneFn& on_done);
  bool source_reduced() const;
  std::shared_ptr<Animation> take(const std::string& key);

  FrameScheduler& root_;
  Clock clock_;
  ReducedSource reduced_;
  int frame_ms_;
  std::vector<Entry> anims_;  // in registration order
  std::optional<std::uint64_t> after_id_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The frame picker of Motion::frames for n images (exposed for tests).
ImagePtr pick_frame(const std::vector<ImagePtr>& images, double t);

}  // namespace kvaro::gui
