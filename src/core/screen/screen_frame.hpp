#pragma once
// The frame shared by screen reading and the play loop: the capture log, the
// availability flags, the error family, the casino chip denominations, the bet-refusal
// vocabulary and the play loop's clock constants.
//
// Thread contract: load_screen_frame() runs once per process (later calls do nothing);
// screen_frame() loads it with the program's log folder when nobody did. After the load
// every value here is read-only and may be read from any thread.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/logging.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {

struct ScreenFrame {
  // XTest (mouse automation), our image code, the foreground-window query, OpenCV and
  // the text-recognition engine.
  bool PYAUTOGUI_OK = false;
  bool PIL_OK = false;
  bool WIN32_OK = false;
  bool CV2_OK = false;
  bool EASYOCR_OK = false;
};

// Configures the capture log "ardelo_capture.log" in `log_dir` (only when the root
// logger has no handler yet), probes the libraries and fixes the flags. Throws when the
// capture log cannot be opened.
const ScreenFrame& load_screen_frame(const std::filesystem::path& log_dir);
const ScreenFrame& screen_frame();

// The logger every screen-reading line goes to.
Logger* screen_log();

inline constexpr const char* kCaptureLogFile = "ardelo_capture.log";
inline constexpr std::uintmax_t kCaptureLogMaxBytes = 2'097'152;
inline constexpr int kCaptureLogBackups = 3;
inline constexpr const char* kCaptureLogFormat = "%(asctime)s - %(levelname)s - %(message)s";

// Upload of collected templates to the server: off.
inline constexpr bool ENABLE_CLOUD_TEMPLATE_SYNC = false;

// The play loop's clock (monotonic seconds) and its two intervals.
double loop_clock();
inline constexpr double kEmptyWaitLogIntervalS = 60.0;
inline constexpr double kLiveSourceRestartIntervalS = 10.0;

// The casino chip values calibration knows, in order; texts, not numbers.
const std::vector<std::string>& CASINO_CHIP_DENOMS();

// Refusal code -> the Portuguese text shown for a refused bet, in table order.
const std::vector<std::pair<RefusalCode, std::string>>& BET_REFUSAL_TEXT();
// The text of a code with a row in the table, or nullptr; the second reads the
// code's written text (nullptr for a text that is no code).
const std::string* bet_refusal_text(RefusalCode code);
const std::string* bet_refusal_text(std::string_view code);

// The 57 codes with which the bet path refuses a bet (the play loop shows any
// other as execution_blocked).
constexpr bool is_bet_refusal(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::arm_creation_failed:
    case RefusalCode::attempt_auto_no_effect:
    case RefusalCode::attempt_reconciliation_required:
    case RefusalCode::awaiting_reconciliation:
    case RefusalCode::balance_below_plan:
    case RefusalCode::balance_unknown:
    case RefusalCode::bankroll_limit:
    case RefusalCode::click_audit_failed:
    case RefusalCode::controller_click_rejected:
    case RefusalCode::controller_exception:
    case RefusalCode::daily_loss_cap:
    case RefusalCode::disarm_failed:
    case RefusalCode::execution_blocked:
    case RefusalCode::execution_exception:
    case RefusalCode::execution_failed:
    case RefusalCode::execution_interrupted:
    case RefusalCode::expected_invalid:
    case RefusalCode::exposure_in_progress:
    case RefusalCode::fingerprint_changed:
    case RefusalCode::footer_not_ready:
    case RefusalCode::frame_changed:
    case RefusalCode::frame_missing:
    case RefusalCode::insufficient_balance:
    case RefusalCode::invalid_execution_mode:
    case RefusalCode::invalid_mission_limits:
    case RefusalCode::invalid_recommendation:
    case RefusalCode::journal_unavailable:
    case RefusalCode::journal_write_ambiguous:
    case RefusalCode::mission_not_active:
    case RefusalCode::navigation:
    case RefusalCode::observation_mission:
    case RefusalCode::operator_disarmed:
    case RefusalCode::original_zero_consent_required:
    case RefusalCode::original_zero_waiting_funds:
    case RefusalCode::page_missing:
    case RefusalCode::per_bet_cap_exceeded:
    case RefusalCode::plan_authorization_invalid:
    case RefusalCode::plan_not_composable:
    case RefusalCode::profit_lock:
    case RefusalCode::provider_map_unverified:
    case RefusalCode::real_not_enabled:
    case RefusalCode::recommendation_changed:
    case RefusalCode::repeat_target_unsupported:
    case RefusalCode::reserve_invalid:
    case RefusalCode::revalidation_failed:
    case RefusalCode::session_base_loss_budget_exceeded:
    case RefusalCode::session_changed:
    case RefusalCode::session_closed:
    case RefusalCode::session_loss_budget_exceeded:
    case RefusalCode::signal_already_submitted:
    case RefusalCode::spin_flow_not_live:
    case RefusalCode::stop_loss:
    case RefusalCode::stop_win:
    case RefusalCode::strategy_level_cap_exceeded:
    case RefusalCode::strategy_level_not_authorized:
    case RefusalCode::table_not_ready:
    case RefusalCode::viewport_changed:
      return true;
    default:
      return false;
  }
}
// The bet refusal a written text names; none for any other text.
std::optional<RefusalCode> bet_refusal_of(std::string_view text);

// The error family of screen reading and screen play.
class ArdeloError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ROINotDetectedError : public ArdeloError {
 public:
  using ArdeloError::ArdeloError;
};
class TemplateMatchError : public ArdeloError {
 public:
  using ArdeloError::ArdeloError;
};
class WindowNotActiveError : public ArdeloError {
 public:
  using ArdeloError::ArdeloError;
};
class BetPlacementError : public ArdeloError {
 public:
  using ArdeloError::ArdeloError;
};

}  // namespace kvaro
