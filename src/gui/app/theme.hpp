#pragma once
// The program's visual definitions: the colour table, the brand fonts and the font
// constants, layout sizes, roulette pocket colours, money text, the alert beep, asset
// paths and the program's name and version.
//
// Thread contract: init_theme() runs once, on the start-up thread, before the first
// window (theme() calls it when nobody did); afterwards every value is read-only and may
// be read from any thread. beep_alert() runs on the Tk thread when a window exists.
#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "gui/tk/value.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui::theme {

inline constexpr const char* PLATFORM = "Linux";
inline constexpr bool IS_WINDOWS = false;
inline constexpr bool IS_LINUX = true;
inline constexpr bool IS_MAC = false;

inline constexpr std::array<const char*, 5> BRAND_FONT_FILES = {"BebasNeue-Regular.ttf", "Montserrat-Regular.ttf",
                                                                "Montserrat-Bold.ttf", "Poppins-Regular.ttf",
                                                                "Poppins-Bold.ttf"};
inline constexpr const char* SYSTEM_FONT = "Helvetica";
inline constexpr const char* MONO_FONT = "DejaVu Sans Mono";
inline constexpr int MIN_FONT_PX = 12;

inline constexpr int PAD = 8;
inline constexpr int PAD_SM = 4;
inline constexpr int GAP = 6;
inline constexpr int RADIUS = 10;
inline constexpr int RADIUS_SM = 8;
inline constexpr int RADIUS_PILL = 20;
inline constexpr int RAIL_W = 200;
inline constexpr int RAIL_COLLAPSED = 52;
inline constexpr int DRAWER_W = 210;

inline constexpr const char* APP_NAME = "Kvaro";

// The colour table: a colour key to "#" and six hexadecimal digits, letter case as
// written. operator[] throws std::out_of_range for an unknown key.
class ColorTable {
 public:
  using Row = std::pair<std::string_view, std::string_view>;
  constexpr ColorTable(std::initializer_list<Row> rows) : rows_{} {
    std::size_t i = 0;
    for (const Row& r : rows) rows_[i++] = r;
    size_ = i;
  }
  std::string operator[](std::string_view key) const;
  bool contains(std::string_view key) const;
  const Row* begin() const { return rows_.data(); }
  const Row* end() const { return rows_.data() + size_; }
  std::size_t size() const { return size_; }

 private:
  std::array<Row, 48> rows_;
  std::size_t size_ = 0;
};

inline constexpr ColorTable C = {
    {"bg_dark", "#060916"},       {"bg_medium", "#0d1120"},   {"bg_card", "#0d1120"},
    {"bg_light", "#141a2c"},      {"surface2", "#141a2c"},    {"hairline", "#1e2436"},
    {"scrim", "#03050c"},         {"card_signal", "#0c2219"}, {"card_recovery", "#24101a"},
    {"accent", "#FF0A44"},        {"brand", "#FF0A44"},       {"brand_btn", "#E0003A"},
    {"brand_hover", "#ff0a44"},   {"wine", "#3D0817"},        {"brass", "#FF0A44"},
    {"brass_hi", "#ff0a44"},      {"brass_dim", "#3D0817"},   {"success", "#2BD96B"},
    {"success_hover", "#4ae585"}, {"profit", "#2BD96B"},      {"baize", "#2BD96B"},
    {"warning", "#f5b83d"},       {"danger", "#d8262b"},      {"danger_hover", "#ec3a3f"},
    {"loss", "#d8262b"},          {"text", "#FFFFFF"},        {"ivory", "#FFFFFF"},
    {"on_brand", "#FFFFFF"},      {"text2", "#B8BDCC"},       {"text3", "#8A90A3"},
    {"neutral", "#5b6275"},       {"pocket_red", "#d8262b"},  {"pocket_black", "#1a2032"},
    {"pocket_green", "#16a34a"},  {"divu", "#4f93e8"},        {"rirudi", "#f472b6"},
    {"reraza", "#2dd4bf"},        {"ardelo", "#fb923c"},      {"rerive", "#a78bfa"},
    {"original", "#facc15"},      {"calib_cross", "#00d4ff"}, {"calib_canvas", "#222222"},
};

inline constexpr const char* ROULETTE_RED = "#d8262b";
inline constexpr const char* ROULETTE_BLACK = "#1a2032";
inline constexpr const char* ROULETTE_GREEN = "#16a34a";
const std::set<int>& RED_NUMBERS();

// What initialisation fixed: the brand fonts and the font families and constants.
struct Theme {
  bool BRAND_FONTS_LOADED = false;
  std::string FONT_FAMILY, FONT_FAMILY_UI, FONT_FAMILY_DISPLAY, FONT_FAMILY_MONO;
  tk::Font FONT_TITLE, FONT_HEADER, FONT_SECTION, FONT_EYEBROW, FONT_LABEL, FONT_LABEL_BOLD, FONT_SMALL,
      FONT_SMALL_BOLD, FONT_TINY, FONT_TINY_BOLD, FONT_BUTTON, FONT_BUTTON_SM, FONT_DATA, FONT_DATA_BOLD, FONT_DATA_SM,
      FONT_BIG_NUM, FONT_BANKROLL, FONT_BRAND;
  std::string APP_VERSION;
};

// The folder that asset_path starts from; default: "assets" beside the running program.
// Set it before init_theme().
void set_assets_dir(std::filesystem::path dir);
std::filesystem::path asset_path(std::initializer_list<std::string_view> parts = {});

// Initialises the theme once (registers the brand fonts, fixes the families and fonts,
// hands the brand drawing its colours, fonts and asset folder). Later calls do nothing.
void init_theme();
const Theme& theme();

// Registers the five brand font files for this process (fontconfig); true only when all
// five were registered. Never throws.
bool load_brand_fonts();

tk::Font font(int size = 12, bool bold = false);
tk::Font font_ui(int size = 12, bool bold = true);
tk::Font font_display(int size = 30);
tk::Font font_mono(int size = 12, bool bold = false);

std::string number_color(int num);
std::string number_bg(int num);

using kvaro::brl;

// The two-tone alert: Tk's bell on the window thread's display; without a window, the
// bell character on standard output. Never throws.
void beep_alert();

}  // namespace kvaro::gui::theme
