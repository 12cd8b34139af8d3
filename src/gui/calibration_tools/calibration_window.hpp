#pragma once
// The calibration window: the user marks by hand, on the casino table shown on the
// screen, the result regions, the delay after a result, the chips and the base chip,
// the bet spots and the table's buttons, and saves them through the screen reader.
// Beside it: the fixed-size result-region selector (a full-screen translucent
// overlay) and the simple one-point capture dialog.
//
// Thread contract: everything here runs on the Tk thread. Every edit of the
// calibration goes through ScreenCapture::update_config, which publishes a new whole
// record, so the mission thread never reads a half-edited one; config() answers the
// record the screen reader holds at the moment of the call.
//
// Ownership: open() answers a shared_ptr; the window keeps itself alive while its Tk
// window exists (callbacks hold it by weak_ptr), so a caller may drop the pointer.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/autocal/auto_calibrator.hpp"
#include "core/pagecal/dom_calibrator.hpp"
#include "core/platform/platform.hpp"
#include "core/screen/calibration.hpp"
#include "core/screen/screen_capture.hpp"
#include "gui/tk/ui_queue.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::gui {

// Whether the pointer can be read (the mouse-automation side: our X11 platform layer),
// and whether the screen can be grabbed. Probed once, on first use; a test may set
// them before opening a window.
bool MOUSE_AUTOMATION_OK();
bool SCREEN_GRAB_OK();
void set_calibration_library_flags(std::optional<bool> mouse_ok, std::optional<bool> grab_ok);

// The name of the library that reads the pointer and the command that installs it.
inline constexpr const char* kMouseLibraryName = "XTest (libxtst6)";
inline constexpr const char* kMouseLibraryInstall = "sudo apt-get install libxtst6 libx11-6";
inline constexpr const char* kGrabLibraryName = "Xlib (libx11-6)";

// The window's size and place on a screen of sw x sh.
struct CalibrationPlacement {
  int w, h, x, y, min_w, min_h;
};
CalibrationPlacement calibration_placement(int sw, int sh);

// The delay entry's text read as seconds (Python float() rules); nullopt for a text
// that is not a number. Infinite and not-a-number values come back as such.
std::optional<double> parse_delay_text(const std::string& text);

// The eight completeness tests of a save, in the order: result region, chips, double
// streets, dozens, columns, colours, low/high, even/odd.
struct CalibrationCompleteness {
  bool region = false, chips = false, streets = false, dozens = false, columns = false, colors = false,
       low_high = false, even_odd = false;
  bool marks_calibrated() const {
    return region && chips && (streets || dozens || columns || colors || low_high || even_odd);
  }
};
CalibrationCompleteness calibration_completeness(const CalibrationConfig& c);

// The capture bar's instruction for a capture type and key.
std::string capture_instruction(const std::string& capture_type, const std::string& key);

class TemplateCollectorWindow;
struct CalibRowFamily;

// The one lock of the flows that write "calibration.json" and its side files (live,
// via DOM, chips, Auto): each service call holds it, so a second run waits for the
// first one's writes. Never held while the live flow polls its collector.
AnnotatedMutex& calibration_writers_lock();

// The live calibration's collector secret, kept 0600 in `data_dir` and made on first
// use; the extension copy of "Instalar extensão" carries the same one.
std::string calibration_collector_secret(const std::filesystem::path& data_dir);

// What the automatic flows reach outside the window. The defaults are the program's;
// the tests replace them.
struct CalibrationFlowSetup {
  int live_port = 8777;
  int live_polls = 20;
  int live_poll_ms = 500;
  // After the first table snapshot the live flow waits this long before it decides,
  // so every page that shows a table has sent its own (the extension sends each
  // visible frame's every 2 s) and a second one is seen.
  int live_settle_ms = 2500;
  // The program's extension folder; null: paths().ensure_extension_extracted().
  std::function<std::filesystem::path()> extension_source;
  // Opens a folder or an address with its default program; null: open_file.
  std::function<bool(const std::string&)> open;
  // The image calibrator; null: one over the window's configuration folder.
  std::function<std::unique_ptr<AutoCalibrator>()> make_calibrator;
  // The read check of "Auto"; null: make_ml_validator().
  std::function<ValidatorFn()> make_validator;
  int auto_settle_ms = 700;
  // The bet address whose page the live flow calibrates (none: not set); null:
  // the environment's REDUVUZE_VED_START_URL when set.
  std::function<std::optional<std::string>()> bet_address;
};

// Gives a full-screen overlay the keyboard: a global grab, else the application's own.
void take_overlay_grab(tk::Window& overlay);

// ---- the anchor-point overlay

class AnchorSelector : public std::enable_shared_from_this<AnchorSelector> {
 public:
  // Builds and shows the overlay over the whole screen, takes the focus and the grab.
  static std::shared_ptr<AnchorSelector> open(tk::Widget& parent);
  void _on_move(int x, int y);
  void _on_click(int x, int y);
  void _cancel();
  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }

  std::shared_ptr<tk::Window> window;
  std::string canvas;
  int _crosshair_h = 0, _crosshair_v = 0;
  std::optional<int> result_x, result_y;
  bool opaque = false;  // the platform refused the opacity

 private:
  AnchorSelector() = default;
  std::vector<tk::Command> commands_;
};

// ---- the fixed-size result-region selector ----

class FixedRoiSelector : public std::enable_shared_from_this<FixedRoiSelector> {
 public:
  using ConfirmFn = std::function<void(int x, int y)>;
  // Builds and shows the overlay over the whole screen, takes the focus and the grab.
  static std::shared_ptr<FixedRoiSelector> open(tk::Widget& parent, const std::string& title, int size,
                                                ConfirmFn confirm_callback);

  void _on_press(int x, int y);
  void _on_drag(int x, int y);
  void _on_release();
  void _move_rect_to(double x, double y);
  void _confirm();
  void _cancel();

  // The square's corners (x1, y1, x2, y2) on the canvas (screen pixels).
  std::vector<int> rect_coords() const;
  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }

  std::shared_ptr<tk::Window> window;
  std::string _canvas;
  int _rect = 0;
  int _size = 0;
  bool _dragging = false;
  double _drag_dx = 0, _drag_dy = 0;
  int _screen_w = 0, _screen_h = 0;
  std::string hint_text;

 private:
  FixedRoiSelector() = default;
  void _bind_events();
  ConfirmFn _confirm_callback;
  std::vector<tk::Command> commands_;
};

// ---- the simple one-point capture dialog ----

class SimpleCalibrationDialog : public std::enable_shared_from_this<SimpleCalibrationDialog> {
 public:
  using PointFn = std::function<void(int x, int y)>;
  static std::shared_ptr<SimpleCalibrationDialog> open(tk::Widget& parent, const std::string& title,
                                                       const std::string& instruction, PointFn callback);
  void _capture();
  void _cancel();
  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }

  std::shared_ptr<tk::Window> window;
  PointFn callback;
  std::optional<std::pair<int, int>> result;

 private:
  SimpleCalibrationDialog() = default;
};

// ---- the calibration window ----

class CalibrationWindow : public std::enable_shared_from_this<CalibrationWindow> {
 public:
  static constexpr int ROI_FIXED_SIZE = 23;
  static constexpr int ROI_SIZE_OPTIONS[3] = {21, 23, 25};

  // Builds, shows and makes modal the window over `parent`, editing the record of
  // `screen_capture` (which must outlive the window).
  static std::shared_ptr<CalibrationWindow> open(tk::Window& parent, ScreenCapture& screen_capture);
  CalibrationWindow(const CalibrationWindow&) = delete;
  CalibrationWindow& operator=(const CalibrationWindow&) = delete;

  // The screen reader's record now.
  std::shared_ptr<const CalibrationConfig> config() const { return screen_capture.config(); }
  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }

  void _check_dependencies();
  void _create_ui();
  void _open_template_collector();
  void _test_template_reading();
  void _create_section_header(tk::Widget& parent, const std::string& title, const std::string& description);
  void _on_roi_size_change(const std::string& value);
  void _refresh_roi_selector_labels();
  void _start_fixed_roi_selector(const std::string& roi_kind);
  void _apply_fixed_roi(const std::string& roi_kind, int x, int y);
  void _start_capture(const std::string& capture_type, const std::string& target);
  void _show_capture_dialog(const std::string& instruction);
  void _update_mouse_position();
  void _cancel_capture();
  void _do_capture();
  // The bar's capture button pressed with the mouse: stores the last pointer position
  // polled outside the bar, never a point on the bar.
  void _do_capture_from_button();
  void _update_all_status();
  void _on_bet_chip_change(const std::string& value);
  void _auto_calibrate_live();
  void _open_extension_install();
  void _propagate_chips();
  void _auto_calibrate_from_dom();
  void _auto_calibrate_v2();
  void _live_calibrate_done(const std::optional<nlohmann::ordered_json>& rep, const std::string& err);
  // Asks whether `page`, the only one that sent the table, is the one being
  // calibrated; true on "OK".
  bool _confirm_live_page(const std::string& page);
  void _dom_calibrate_done(const std::optional<nlohmann::ordered_json>& rep, const std::string& err);
  void _auto_calibrate_done(const std::optional<AutoCalibrateResult>& result, const std::string& err);
  // The anchor-point layout calibration (no control opens it).
  void _auto_calibrate();
  void do_select_anchor();
  // After a flow rewrote the file: the screen reader reads it again (a failure keeps
  // the record it had) and every status line follows.
  void _reload_calibration();
  // A worker's failure text ("Falhou:") or missing report ("Sem resultado.") in an
  // error box titled `title`; false when there is neither.
  bool _flow_failed(const char* title, bool has_report, const std::string& err);
  // The page-structure calibration's files of this window's program folder.
  pagecal::PageCalFiles page_files() const;
  // The folder of the extension copy that "Instalar extensão" prepares.
  std::filesystem::path extension_copy_dir() const;
  // Answers whether the calibration was written and the window closed.
  bool _save_and_close();

  ScreenCapture& screen_capture;
  tk::Window& parent;
  std::shared_ptr<tk::Window> window;

  bool capturing = false;
  std::optional<std::string> capture_type;
  std::optional<std::string> capture_target;
  int roi_fixed_size = ROI_FIXED_SIZE;

  std::shared_ptr<tk::Label> roi_status, roi_coords, roi_prev_status, roi_prev_coords, templates_status;
  std::shared_ptr<tk::OptionMenu> roi_size_menu, bet_chip_menu;
  std::shared_ptr<tk::Button> roi_select_btn, roi_prev_select_btn, save_btn;
  std::shared_ptr<tk::Entry> delay_entry;
  std::map<std::string, std::shared_ptr<tk::Label>> chip_labels, street_labels, dozen_labels, column_labels,
      simple_bet_labels, action_labels;
  // The "Calibrar" buttons by capture type and key (for tests and the acceptance run).
  std::map<std::pair<std::string, std::string>, std::shared_ptr<tk::Button>> capture_buttons;
  std::vector<std::string> _bet_chip_opts;
  std::string help_text, missing_text, bet_chip_tip;
  std::shared_ptr<tk::Window> capture_dialog;
  std::shared_ptr<tk::Label> pos_label;
  std::shared_ptr<tk::Button> capture_btn, cancel_btn;
  // The last pointer position polled while the pointer was outside the capture bar.
  std::optional<PointerPoint> last_outside_pointer;
  // The template collector opened last from this window.
  std::shared_ptr<TemplateCollectorWindow> template_collector;
  // The region selector while it is open.
  std::shared_ptr<FixedRoiSelector> roi_selector;
  CalibrationFlowSetup flows;
  // The layout window of _auto_calibrate while it is open, its menu and status line.
  std::shared_ptr<tk::Window> layout_window;
  std::shared_ptr<tk::OptionMenu> layout_menu;
  std::shared_ptr<tk::Label> layout_status;
  std::shared_ptr<AnchorSelector> anchor_selector;
  // Hands the workers' results to the Tk thread.
  std::shared_ptr<tk::UiQueue> queue;

 private:
  CalibrationWindow(tk::Window& parent, ScreenCapture& sc);
  // A command that calls `fn` on this window while it lives.
  std::function<void()> _command(void (CalibrationWindow::*fn)());
  // The parts of the window, top to bottom, in the order _create_ui builds them.
  void _create_header();
  void _create_roi_section(tk::Widget& main_scroll, const CalibrationConfig& cfg);
  void _create_roi_current(tk::Widget& roi_inner);
  void _create_roi_previous(tk::Widget& roi_inner);
  void _create_delay_row(tk::Widget& roi_inner, const CalibrationConfig& cfg);
  void _create_chips_section(tk::Widget& main_scroll, const CalibrationConfig& cfg);
  void _create_chip_cards(tk::Widget& chips_frame);
  void _create_base_chip_row(tk::Widget& chips_frame, const CalibrationConfig& cfg);
  void _create_position_family(tk::Widget& main_scroll, const CalibRowFamily& fam);
  void _create_templates_section(tk::Widget& main_scroll);
  void _create_help(tk::Widget& main_scroll);
  void edit(const std::function<void(CalibrationConfig&)>& fn) { screen_capture.update_config(fn); }
  bool pointer_on_bar(const PointerPoint& p) const;
  void store_point(int x, int y);
  void info(const std::string& icon, const std::string& title, const std::string& text);
  void end_capture_mode();
  tk::TimerId poll_timer_ = 0;
  std::shared_ptr<CalibrationWindow> keep_alive_;
};

}  // namespace kvaro::gui
