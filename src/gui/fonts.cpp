#include "gui/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <filesystem>

#include "util/annotated_mutex.hpp"

namespace kvaro::gui {
namespace {
// fontconfig's current configuration is one per process and not safe to change from
// two threads at once.
AnnotatedMutex& fontconfig_mutex() {
  static AnnotatedMutex mutex;
  return mutex;
}
}  // namespace

bool register_private_fonts(const std::vector<std::string>& files) {
  AnnotatedLock lock(fontconfig_mutex());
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
