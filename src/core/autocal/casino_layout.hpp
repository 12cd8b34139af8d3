#pragma once
// Casino layouts: every calibration point as an offset from one anchor (the centre of
// the result area), measured on a screen of a base resolution; one JSON file per
// layout in the configuration's "layouts" folder. With the layout application the
// calibration window fills every point from one anchor click; the extraction turns a
// finished calibration back into a layout.
//
// Thread contract: no state, no lock; any thread. Logs to "Kvaro.AutoCal".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// config_dir/layouts, created (with its parents) on the first call.
const std::filesystem::path& layouts_dir();

struct LayoutOffset {
  int dx = 0;
  int dy = 0;
};

struct CasinoLayout {
  nlohmann::ordered_json name = "default";
  nlohmann::ordered_json description = "";
  nlohmann::ordered_json base_resolution = "1920x1080";
  nlohmann::ordered_json anchor_description = "Centro da area de resultado";
  nlohmann::ordered_json roi_result = default_roi_result();
  nlohmann::ordered_json roi_result_previous = default_roi_result_previous();
  nlohmann::ordered_json chips = default_chips();
  nlohmann::ordered_json double_streets = default_double_streets();
  nlohmann::ordered_json dozens = default_dozens();
  nlohmann::ordered_json columns = default_columns();
  nlohmann::ordered_json simple_bets = default_simple_bets();
  nlohmann::ordered_json actions = default_actions();

  // Members naming a field replace it whole, unchanged; others are ignored. Throws
  // std::invalid_argument when `data` is not an object.
  static CasinoLayout from_dict(const nlohmann::ordered_json& data);
  // All twelve members in field order.
  nlohmann::ordered_json to_dict() const;
  bool operator==(const CasinoLayout&) const = default;

  static nlohmann::ordered_json default_roi_result();
  static nlohmann::ordered_json default_roi_result_previous();
  static nlohmann::ordered_json default_chips();
  static nlohmann::ordered_json default_double_streets();
  static nlohmann::ordered_json default_dozens();
  static nlohmann::ordered_json default_columns();
  static nlohmann::ordered_json default_simple_bets();
  static nlohmann::ordered_json default_actions();
};

std::vector<std::string> list_layouts(const std::filesystem::path& dir = layouts_dir());
// None without a line for a missing file; none and "Erro ao carregar layout %s: %s"
// for an unreadable one (a byte-order mark included) and for a name holding a path
// separator or a ".." component.
std::optional<CasinoLayout> load_layout(const std::string& name, const std::filesystem::path& dir = layouts_dir());
std::filesystem::path save_layout(const CasinoLayout& layout, const std::filesystem::path& dir = layouts_dir());

// The calibration dictionary of `layout` placed at the anchor on a screen_w x
// screen_h screen: offsets scaled per axis and truncated toward zero, click points
// clamped to the screen, regions neither scaled nor clamped. Throws
// std::invalid_argument for a base resolution that does not give two whole numbers
// (split at each lower-case "x", Python int() rules), a base of 0 and a value of the
// wrong shape.
nlohmann::ordered_json apply_layout(int anchor_x, int anchor_y, const CasinoLayout& layout, int screen_w = 1920,
                                    int screen_h = 1080);

// A layout from a finished calibration and its anchor, in the calibration's pixels.
CasinoLayout extract_layout_from_config(const nlohmann::ordered_json& config_dict, int anchor_x, int anchor_y,
                                        const std::string& name = "custom",
                                        const std::string& resolution = "1920x1080");

}  // namespace kvaro
