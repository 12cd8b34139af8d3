#include "gui/app/theme.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/runtime/version.hpp"
#include "gui/brand.hpp"
#include "gui/fonts.hpp"
#include "gui/tk/interp.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::gui::theme {
namespace fs = std::filesystem;
namespace {

AnnotatedMutex g_assets_mutex;
fs::path g_assets_dir KVARO_GUARDED_BY(g_assets_mutex);

fs::path default_assets_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : exe.parent_path()) / "assets";
}

Theme g_theme;
std::once_flag g_once;

void build_theme() {
  Theme& t = g_theme;
  t.BRAND_FONTS_LOADED = load_brand_fonts();
  t.FONT_FAMILY = t.BRAND_FONTS_LOADED ? "Poppins" : SYSTEM_FONT;
  t.FONT_FAMILY_UI = t.BRAND_FONTS_LOADED ? "Montserrat" : SYSTEM_FONT;
  t.FONT_FAMILY_DISPLAY = t.BRAND_FONTS_LOADED ? "Bebas Neue" : SYSTEM_FONT;
  t.FONT_FAMILY_MONO = MONO_FONT;
  auto make = [](const std::string& family, int size, bool bold) {
    return tk::Font{family, std::max(size, MIN_FONT_PX), bold ? "bold" : "normal"};
  };
  auto f = [&](int s, bool b) { return make(t.FONT_FAMILY, s, b); };
  auto ui = [&](int s, bool b) { return make(t.FONT_FAMILY_UI, s, b); };
  auto mono = [&](int s, bool b) { return make(t.FONT_FAMILY_MONO, s, b); };
  auto disp = [&](int s) { return make(t.FONT_FAMILY_DISPLAY, s, !t.BRAND_FONTS_LOADED); };
  t.FONT_TITLE = ui(18, true);
  t.FONT_HEADER = ui(15, true);
  t.FONT_SECTION = ui(13, true);
  t.FONT_EYEBROW = ui(12, true);
  t.FONT_LABEL = f(13, false);
  t.FONT_LABEL_BOLD = f(13, true);
  t.FONT_SMALL = f(12, false);
  t.FONT_SMALL_BOLD = ui(12, true);
  t.FONT_TINY = f(12, false);
  t.FONT_TINY_BOLD = ui(12, true);
  t.FONT_BUTTON = ui(13, true);
  t.FONT_BUTTON_SM = ui(12, true);
  t.FONT_DATA = mono(12, false);
  t.FONT_DATA_BOLD = mono(12, true);
  t.FONT_DATA_SM = mono(12, false);
  t.FONT_BIG_NUM = disp(40);
  t.FONT_BANKROLL = disp(30);
  t.FONT_BRAND = disp(24);
  t.APP_VERSION = VERSION;

  BrandTheme brand;
  brand.brand = C["brand"];
  brand.text = C["text"];
  brand.asset_path = [](const std::string& name) { return asset_path({name}).string(); };
  brand.font_display = [](int size) { return font_display(size); };
  set_brand_theme(std::move(brand));
}

}  // namespace

std::string ColorTable::operator[](std::string_view key) const {
  for (const Row& r : *this) {
    if (r.first == key) return std::string(r.second);
  }
  throw std::out_of_range("cor desconhecida: " + std::string(key));
}

bool ColorTable::contains(std::string_view key) const {
  return std::any_of(begin(), end(), [key](const Row& r) { return r.first == key; });
}

const std::set<int>& RED_NUMBERS() {
  static const std::set<int> red{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
  return red;
}

void set_assets_dir(fs::path dir) {
  AnnotatedLock lock(g_assets_mutex);
  g_assets_dir = std::move(dir);
}

fs::path asset_path(std::initializer_list<std::string_view> parts) {
  fs::path p;
  {
    AnnotatedLock lock(g_assets_mutex);
    p = g_assets_dir.empty() ? default_assets_dir() : g_assets_dir;
  }
  for (std::string_view part : parts) p /= fs::path(std::string(part));
  return p;
}

void init_theme() { std::call_once(g_once, build_theme); }

const Theme& theme() {
  init_theme();
  return g_theme;
}

bool load_brand_fonts() {
  try {
    std::vector<std::string> files;
    files.reserve(BRAND_FONT_FILES.size());
    for (const char* name : BRAND_FONT_FILES) files.push_back(asset_path({"fonts", name}).string());
    return register_private_fonts(files);
  } catch (...) {
    return false;
  }
}

tk::Font font(int size, bool bold) {
  return tk::Font{theme().FONT_FAMILY, std::max(size, MIN_FONT_PX), bold ? "bold" : "normal"};
}
tk::Font font_ui(int size, bool bold) {
  return tk::Font{theme().FONT_FAMILY_UI, std::max(size, MIN_FONT_PX), bold ? "bold" : "normal"};
}
tk::Font font_display(int size) {
  const Theme& t = theme();
  return tk::Font{t.FONT_FAMILY_DISPLAY, std::max(size, MIN_FONT_PX), t.BRAND_FONTS_LOADED ? "normal" : "bold"};
}
tk::Font font_mono(int size, bool bold) {
  return tk::Font{theme().FONT_FAMILY_MONO, std::max(size, MIN_FONT_PX), bold ? "bold" : "normal"};
}

std::string number_color(int num) {
  if (num == 0) return ROULETTE_GREEN;
  if (RED_NUMBERS().count(num)) return ROULETTE_RED;
  return C["text"];
}

std::string number_bg(int num) {
  if (num == 0) return ROULETTE_GREEN;
  if (RED_NUMBERS().count(num)) return C["pocket_red"];
  return C["pocket_black"];
}

void beep_alert() {
  try {
    if (tk::Interp* interp = tk::Interp::current(); interp && interp->on_tk_thread()) {
      interp->try_call({"bell"});
      return;
    }
    std::fputc('\a', stdout);
    std::fflush(stdout);
  } catch (...) {
    // The alert sound is an extra on top of the log line and the status; a silent bell
    // loses nothing.
  }
}

}  // namespace kvaro::gui::theme
