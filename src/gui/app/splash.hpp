#pragma once
// The start-up splash: a borderless, always-on-top window in the middle of the screen
// with the ember (the emblem igniting from dark to lit, then breathing), the wordmark,
// the version, a progress bar with a status line and a notice. The ignition follows the
// progress bar, so reaching 1.0 shows the lit emblem at once. Tk thread only.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/tk/image.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

// The x (or y) of a window of `size` centred on a screen of `screen`: rounded down, so
// a screen narrower than the window gives a negative position.
int centred_position(int screen, int size);
// The step the ember jumps to for a bar value with n ignite frames (half to even).
int ember_target(double value, int ignite_frames);
// The breathing order of n frames: 0..n-1 then back down to 1.
std::vector<int> breathing_order(int n);

class SplashScreen : public tk::Window {
 public:
  // Creates, builds, starts the ember and paints the splash before it returns.
  static std::shared_ptr<SplashScreen> create(tk::Window& parent);
  explicit SplashScreen(tk::Widget& parent) : tk::Window(parent) {}

  void set_progress(double value, const std::string& status = "");  // never throws
  void close();                                                     // never throws

  using Frames = std::pair<std::vector<std::shared_ptr<tk::Image>>, std::vector<std::shared_ptr<tk::Image>>>;
  const std::optional<Frames>& ember() const { return _ember; }
  const std::shared_ptr<tk::Label>& ember_label() const { return _ember_label; }
  int ember_index() const { return _ember_index; }
  bool ember_scheduled() const { return _ember_after != 0; }
  const std::shared_ptr<tk::ProgressBar>& progress() const { return progress_; }
  const std::shared_ptr<tk::Label>& status_label() const { return status_label_; }

 private:
  void setup();
  void _start_ember(tk::Widget& parent);
  void _ember_step(int index);
  void _ember_follow(double value);

  std::optional<Frames> _ember;
  tk::TimerId _ember_after = 0;
  std::shared_ptr<tk::Label> _ember_label;
  int _ember_index = 0;
  std::shared_ptr<tk::ProgressBar> progress_;
  std::shared_ptr<tk::Label> status_label_;
  bool closed_ = false;
};

}  // namespace kvaro::gui
