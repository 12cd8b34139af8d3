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

// The bet refusal (RefusalSet::BET_REFUSAL_CODES) a written text names; none
// for any other text. The Portuguese text of a refused bet is the code's
// bet_refusal_text (util/refusal_code.hpp).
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
