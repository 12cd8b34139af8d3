#include "core/platform/platform_utils.hpp"

#include <fmt/format.h>

#include "core/platform/platform.hpp"
#include "core/runtime/logging.hpp"

namespace kvaro {

void setup_console_encoding() {}

std::uint32_t get_subprocess_creation_flags() { return CREATE_NO_WINDOW; }

std::string get_screen_resolution() {
  try {
    if (const auto size = platform().screen_size()) return fmt::format("{}x{}", size->width, size->height);
  } catch (...) {
    // No display to ask: the resolution is reported as unknown.
  }
  return "unknown";
}

bool open_file(const std::filesystem::path& filepath) {
  try {
    platform().open_path(filepath);
    return true;
  } catch (const std::exception& e) {
    get_logger("Kvaro.Platform")->error("Erro ao abrir arquivo: {}", e.what());
  } catch (...) {
    get_logger("Kvaro.Platform")->error("Erro ao abrir arquivo: erro desconhecido");
  }
  return false;
}

std::string get_active_window_title() {
  try {
    return platform().foreground_window_title();
  } catch (...) {
    return {};
  }
}

std::string get_platform_name() {
  if (IS_WINDOWS) return "windows";
  if (IS_MACOS) return "macos";
  if (IS_LINUX) return "linux";
  return "unknown";
}

std::string get_executable_extension() {
  if (IS_WINDOWS) return ".exe";
  if (IS_MACOS) return ".app";
  return "";
}

}  // namespace kvaro
