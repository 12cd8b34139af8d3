#include "gui/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <mutex>

namespace kvaro::gui {

bool register_private_fonts(const std::vector<std::string>& files) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::error_code ec;
  for (const std::string& f : files) {
    if (!std::filesystem::is_regular_file(f, ec)) return false;
  }
  if (!FcInit()) return false;
  FcConfig* config = FcConfigGetCurrent();
  bool all = true;
  for (const std::string& f : files) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()))) all = false;
  }
  return all;
}

}  // namespace kvaro::gui
