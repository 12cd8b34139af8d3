#pragma once
// The screen reader: the live calibration and its file, the three number readers, the
// active-window safety check, and the detection of each new winning number in the
// calibrated result region (capture, change tests, post-bet cooldown, settle, read,
// confirmation, anti-repeat, template collection, counters).
//
// Thread contract:
// - The calibration is a copy-on-write record: config() gives an immutable snapshot
//   that any thread may keep; update_config()/set_config()/load_config() publish a new
//   whole record (writers are serialised), so a reader never sees a half-edited one.
// - The detection operations and their state (baselines, last/confirmed number,
//   counters, cooldown) belong to one thread at a time: the mission thread during play,
//   the window thread outside it.
// - Safety-mode state is atomic / guarded; check_window_active() may run on any thread.
// - Every wait ends within one pause (at most 0.5 s) of a stop request; a poll under
//   way finishes.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "core/platform/platform.hpp"
#include "core/screen/calibration.hpp"
#include "core/screen/change_limits.hpp"
#include "core/screen/hybrid_reader.hpp"
#include "core/screen/ml_detector.hpp"
#include "core/screen/ocr_reader.hpp"
#include "core/screen/screen_clock.hpp"
#include "core/screen/template_matcher.hpp"
#include "core/screen/window_checker.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

struct ScreenCaptureSetup {
  // Empty: the program's folders (paths()).
  std::filesystem::path config_dir;
  std::filesystem::path calibration_file;
  std::filesystem::path templates_dir;
  std::filesystem::path model_path;
  Platform* platform = nullptr;                         // null: platform()
  std::shared_ptr<ScreenClock> clock;                   // null: the system clocks
  std::function<cv::Mat(const Region&)> grab;           // null: the platform's grab_rect
  std::function<HybridReading(const cv::Mat&)> hybrid;  // null: the three readers
  std::optional<bool> ocr_available;                    // null: the frame's flag
  std::optional<bool> mouse_available;                  // null: the frame's XTest flag
  MatcherOptions matcher_options;
};

class ScreenCapture {
 public:
  explicit ScreenCapture(const ScreenCaptureSetup& setup = {});

  // ---- calibration ------------------------------------------------------------------
  std::shared_ptr<const CalibrationConfig> config() const { return config_.load(); }
  void set_config(CalibrationConfig c) KVARO_EXCLUDES(config_write_mutex_);
  void update_config(const std::function<void(CalibrationConfig&)>& edit) KVARO_EXCLUDES(config_write_mutex_);
  const std::filesystem::path& config_path() const { return calibration_file_; }
  // Loads the main file, else its ".bak", else keeps the defaults; a file that does
  // not read as a calibration (calibration_from_file_object) counts as unreadable.
  // Every fallback leaves a Portuguese notice (take_notices). First removes the
  // temporaries of saves whose writer was killed from the configuration folder.
  // Never throws for a bad file (only when the configuration folder cannot be created).
  void load_config() KVARO_EXCLUDES(notices_mutex_);
  // Writes the calibration atomically after keeping the main file as ".bak" when it
  // reads as a valid calibration; a main file that does not is copied aside under a
  // ".corrupt" name instead and never replaces the backup. A calibration that would
  // not load again (calibration_from_file_object) is not written. Answers whether
  // the calibration file was written.
  bool save_config();
  // The notices about calibration files that could not be used; each is handed out once.
  std::vector<std::string> take_notices() KVARO_EXCLUDES(notices_mutex_);
  bool is_calibrated() const;
  nlohmann::ordered_json get_status() const;

  // ---- safety -------------------------------------------------------------------------
  bool check_window_active() KVARO_EXCLUDES(safety_mutex_);
  bool safety_mode_active() const { return safety_mode_active_.load(); }
  std::string safety_mode_reason() const KVARO_EXCLUDES(safety_mutex_);

  // ---- guarded clicks -------------------------------------------------------------------
  // Clicks `pos` `clicks` times, `interval` s after each click. With
  // require_active_window the casino window is tested before every click. Throws
  // BetPlacementError (no mouse automation, a point that is not calibrated, a failed
  // click) or WindowNotActiveError; clicks already made stay made.
  bool safe_click_at(const ClickPosition& pos, int clicks = 1, double interval = 0.05);
  // As safe_click_at, but any failure answers false.
  bool click_at(const ClickPosition& pos, int clicks = 1, double interval = 0.1);
  bool click_chip(const std::string& chip);
  bool click_street(const std::string& street);
  bool click_dozen(const std::string& dozen);
  bool click_confirm();
  bool click_clear();

  // ---- capture and change tests --------------------------------------------------------
  cv::Mat capture_roi();           // throws ROINotDetectedError
  cv::Mat capture_roi_previous();  // empty on any failure
  std::string compute_roi_hash(const cv::Mat& image) const { return fingerprint(image); }
  // The result region's change test: the thumbnail moved by roi_change_threshold or
  // more, or, by less but at least the table's gate (change_limits), the templates read
  // another number there than the one the baseline showed (the digits changed under a
  // pocket of the same colour). A change moves the baseline.
  bool has_roi_changed(const cv::Mat& image);
  // The previous-result region's change test: its thumbnail moved by
  // roi_prev_change_threshold or more, or, by less but at least the table's gate, the
  // templates read another number there than the one its baseline showed (a number
  // known from the baseline's own read; an unknown one is learned, not counted).
  bool has_roi_previous_changed(const cv::Mat& image);
  // The previous-result region's baseline set to `image` (its number read by the
  // templates); an empty image clears it. Throws when the image makes no thumbnail.
  void set_previous_baseline(const cv::Mat& image);
  // The result region's baseline set to `image`, which shows `number` (none: not read or
  // unknown); an empty image clears it.
  void set_result_baseline(const cv::Mat& image, std::optional<int> number);
  // What the loaded templates say about the change test (measured again when they change).
  const ChangeLimits& change_limits();
  // One line with the table's change-test figures, for the log.
  std::string change_limits_text();
  void activate_post_bet_cooldown();
  // A new run of detection (a mission's start): no post-bet cooldown, no baselines, no
  // last or confirmed number and nothing owed by a number an earlier run read.
  void reset_detection();
  // The number on the table was just read (taken as a result, or seen by a mission's
  // first look): the previous-result region's changes for kStripLagWindow seconds are
  // its own round's, never a new spin.
  void strip_changes_are_the_read_numbers();

  // ---- reading and detection -----------------------------------------------------------
  HybridReading match_hybrid(const cv::Mat& image);
  std::pair<std::optional<int>, double> read_current_number();
  std::optional<int> detect_new_result();
  std::optional<int> wait_for_new_result(double timeout = 60.0, double check_interval = 0.5,
                                         const std::stop_token& stop = {});
  // One poll: (new number or none, detection time in ms).
  std::pair<std::optional<int>, double> detect_new_result_v2();
  std::pair<std::optional<int>, double> wait_for_new_result_v2(double timeout = 120.0,
                                                               const std::stop_token& stop = {});

  // ---- counters ------------------------------------------------------------------------
  void bump_diag(const std::string& key, long long value = 1);
  long long diag(const std::string& key) const;
  void diag_debug_event(const std::string& reason, std::optional<int> number = std::nullopt,
                        std::optional<double> confidence = std::nullopt);
  void maybe_log_diag();

  // ---- readers ---------------------------------------------------------------------------
  MultiScaleTemplateMatcher& template_matcher() { return *template_matcher_; }
  EasyOCRReader& ocr_reader() { return *ocr_reader_; }
  MLDetector* ml_detector() { return ml_detector_.get(); }
  WindowChecker& window_checker() { return *window_checker_; }
  ScreenClock& clock() { return *clock_; }

  // ---- detection state (owned by the detecting thread) ------------------------------------
  std::optional<int> last_number;
  double last_capture_time = 0.0;
  double last_confidence = 0.0;
  std::deque<int> number_history;  // at most 100, oldest first
  std::optional<int> confirmed_number;
  double confirmed_time = 0.0;
  cv::Mat last_roi_pixels;           // 16 x 16 float baseline, empty when none
  cv::Mat last_roi_previous_pixels;  // the same for the previous-result region
  double prev_roi_bypass_time = 0.0;
  // Set when a number was accepted without the previous-result region moving: the history
  // strip can be redrawn a moment after the badge, and that change is the same spin. It is
  // waited for kStripLagWindow seconds after the acceptance, or after the end of a post-bet
  // cooldown started meanwhile (nothing is grabbed while a bet is placed and cooled down).
  // Within kStripLagWindow of a number read every change of the strip is that number's
  // round (a strip drawn in steps, or left by a window): no round is that short.
  bool prev_roi_strip_owed = false;
  static constexpr double kStripLagWindow = 5.0;
  // The least confidence a first read of a detection needs (a table whose templates
  // lowered the matcher's threshold lowers it by as much).
  static constexpr double kFirstReadFloor = 0.85;
  double post_bet_cooldown_until = 0.0;  // wall clock, for display
  double post_bet_cooldown_duration = 20.0;
  double diag_log_interval_s = 30.0;
  double diag_last_log_time = 0.0;

  static constexpr std::size_t kHistoryCapacity = 100;

 private:
  static std::string fingerprint(const cv::Mat& image);
  std::optional<CalibrationConfig> read_calibration_file(const std::filesystem::path& p, std::string& error) const;
  void remember(int number);
  // The steps of detect_new_result_v2.
  bool post_bet_cooldown_blocks();
  bool previous_result_changed();
  void set_roi_baseline(const cv::Mat& image, std::optional<int> number);
  // Below the region's threshold: whether the templates read, with a first read's
  // confidence, another number than the baseline's (or, unknown, the last accepted);
  // that number then goes to digits_claim_.
  bool digits_changed(const cv::Mat& image, double diff);
  // The number the templates read in a previous-result image with a first read's
  // confidence; none without derived change limits or such a read.
  std::optional<int> strip_number(const cv::Mat& image);
  // The least confidence a first read of `reading` needs.
  double first_read_floor(double reading_threshold) const;
  // The region's image for a detection step; empty where it could not be had (the
  // discard logged with the reason of a failed grab or of an empty one).
  cv::Mat grab_for_detection(const char* error_reason, const char* none_reason);
  // The settled region's reading where it reads a number with a first read's confidence
  // (that number becomes the baseline's); none, the discard logged, else.
  std::optional<HybridReading> first_reading(const cv::Mat& settled);
  // A second reading of the region; the first one when it cannot be had.
  HybridReading read_again(const HybridReading& first);
  // Whether a second reading agrees with the first and any number the digits alone
  // claimed (the discard logged where not).
  bool confirmed_by_second_reading(const HybridReading& first, int digits_claim);
  // True when the same number again, too soon after the last, is refused.
  bool anti_repeat_blocks(int number, double confidence, bool prev_roi_changed, double now, double since_confirmed,
                          double min_interval);
  // Takes the number as the new result; the detection time in ms since `start`.
  double accept_number(const HybridReading& first, const cv::Mat& settled, bool collect_templates, double now,
                       double since_confirmed, double start);
  cv::Mat grab(const Region& r);

  std::filesystem::path config_dir_;
  std::filesystem::path calibration_file_;
  std::atomic<std::shared_ptr<const CalibrationConfig>> config_;
  // Serialises the writers of config_; it guards no field (config_ is swapped atomically).
  AnnotatedMutex config_write_mutex_;
  std::unique_ptr<MultiScaleTemplateMatcher> template_matcher_;
  std::unique_ptr<EasyOCRReader> ocr_reader_;
  std::unique_ptr<MLDetector> ml_detector_;
  std::unique_ptr<WindowChecker> window_checker_;
  Platform* platform_;
  std::shared_ptr<ScreenClock> clock_;
  std::function<cv::Mat(const Region&)> grab_;
  std::function<HybridReading(const cv::Mat&)> hybrid_;
  std::vector<std::pair<std::string, long long>> diag_stats_;
  // The number the result-region baseline shows, when it was read; the number the digits
  // test saw in this poll's change, when the change was the digits' alone.
  std::optional<int> baseline_number_;
  std::optional<int> digits_claim_;
  // The number the previous-result baseline shows, when its templates read it.
  std::optional<int> previous_baseline_number_;
  std::shared_ptr<const TemplateLibrary> change_limits_of_;
  ChangeLimits change_limits_;
  double cooldown_until_mono_ = 0.0;
  double strip_owed_until_mono_ = 0.0;
  bool roi_small_logged_ = false;
  bool mouse_available_ = false;
  std::atomic<bool> safety_mode_active_{false};
  AnnotatedMutex notices_mutex_;
  std::vector<std::string> notices_ KVARO_GUARDED_BY(notices_mutex_);
  mutable AnnotatedMutex safety_mutex_;  // safety_mode_active_ is written under it too
  std::string safety_mode_reason_ KVARO_GUARDED_BY(safety_mutex_);
};

inline constexpr const char* kSafetyReasonWindow = "Janela do cassino não está em foco";

// The fail-safe of mouse automation: the pointer rests in a corner of the screen.
class MouseFailSafeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fail-safe corner test made before every click of mouse automation: throws
// MouseFailSafeError when the pointer rests in a corner of the screen (or its position
// or the screen size cannot be read).
void check_mouse_fail_safe(Platform& platform);

// A free name beside a calibration file that did not load, for keeping its copy:
// "<name>.corrupt", then "<name>.corrupt.2", ...; a copy already holding `bytes` is
// reused, so the same bad file is kept once.
std::filesystem::path corrupt_copy_name(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kvaro
