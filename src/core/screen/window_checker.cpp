#include "core/screen/window_checker.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/screen/screen_frame.hpp"

namespace kvaro {

std::string unicode_lower(const std::string& utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

WindowChecker::WindowChecker(Platform& platform) : platform_(platform) {}

std::string WindowChecker::get_active_window_title() {
  try {
    ForegroundWindow w = platform_.foreground_window();
    last_failure_ = w.readable ? std::string() : w.reason;
    return w.readable ? w.title : std::string();
  } catch (const std::exception& e) {
    last_failure_ = e.what();
    screen_log()->debug("Erro ao obter título da janela: {}", e.what());
    return {};
  }
}

bool WindowChecker::is_target_window_active(const std::string& target_title) {
  if (target_title.empty()) return true;
  ForegroundWindow w;
  try {
    w = platform_.foreground_window();
  } catch (const std::exception& e) {
    w = {.readable = false, .title = {}, .reason = e.what()};
  }
  if (!w.readable) {
    last_failure_ = w.reason;
    screen_log()->warning("Janela em foco não pôde ser lida ({}); tratada como fora de foco", w.reason);
    return false;
  }
  last_failure_.clear();
  return unicode_lower(w.title).find(unicode_lower(target_title)) != std::string::npos;
}

}  // namespace kvaro
