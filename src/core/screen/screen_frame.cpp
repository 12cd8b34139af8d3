#include "core/screen/screen_frame.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "core/platform/tesseract_api.hpp"
#include "core/runtime/optional_libs.hpp"
#include "core/runtime/paths.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace {

std::once_flag g_once;
ScreenFrame g_frame;

void do_load(const std::filesystem::path& log_dir) {
  Logger* root = root_logger();
  if (!root->has_handlers()) {
    auto formatter = std::make_shared<const LogFormatter>(kCaptureLogFormat);
    auto file =
        std::make_shared<RotatingFileLogHandler>(log_dir / kCaptureLogFile, kCaptureLogMaxBytes, kCaptureLogBackups);
    file->set_formatter(formatter);
    auto console = std::make_shared<StreamLogHandler>(stderr);
    console->set_formatter(formatter);
    root->add_handler(file);
    root->add_handler(console);
    root->set_level(Level::Info);
  }
  // Touch the tables so they are built before any other thread reads them.
  (void)CASINO_CHIP_DENOMS();
  ScreenFrame f;
  // XTest and our own image code are linked into the program.
  f.PYAUTOGUI_OK = true;
  f.PIL_OK = true;
  // On Linux the foreground window is read through the X server.
  f.WIN32_OK = true;
  // Each library logs its own degrade line when missing. Tesseract is found, not
  // loaded: the first read loads it.
  f.CV2_OK = opencv_library().available();
  f.EASYOCR_OK = tesseract_installed();
  g_frame = f;
}

}  // namespace

const ScreenFrame& load_screen_frame(const std::filesystem::path& log_dir) {
  std::call_once(g_once, [&] { do_load(log_dir); });
  return g_frame;
}

const ScreenFrame& screen_frame() {
  std::call_once(g_once, [] { do_load(paths().log_dir); });
  return g_frame;
}

Logger* screen_log() {
  static Logger* log = get_logger("core.screen_capture");
  return log;
}

double loop_clock() { return monotonic_seconds(); }

const std::vector<std::string>& CASINO_CHIP_DENOMS() {
  static const std::vector<std::string> denoms{"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};
  return denoms;
}

std::optional<RefusalCode> bet_refusal_of(std::string_view text) {
  const std::optional<RefusalCode> code = refusal_code_from_text(text);
  if (!code || !in_set(*code, RefusalSet::BET_REFUSAL_CODES)) return std::nullopt;
  return code;
}

}  // namespace kvaro
