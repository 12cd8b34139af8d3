#pragma once
// The screen calibration: where the table shows its numbers, where every chip, bet
// spot and button is, the play-loop timings, the window rule and the recognition
// thresholds. Plain value records; CalibrationConfig converts to and from the JSON
// object of "calibration.json" (29 keys in declaration order).
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

struct Region {
  int x = 0;
  int y = 0;
  int width = 100;
  int height = 100;
  std::string name;

  // (left, top, right, bottom) of the grab box.
  std::array<int, 4> as_tuple() const { return {x, y, x + width, y + height}; }
  std::array<int, 4> as_box() const { return {x, y, width, height}; }
  bool is_valid() const { return width > 0 && height > 0; }
  bool operator==(const Region&) const = default;
};

struct ClickPosition {
  int x = 0;
  int y = 0;
  std::string name;

  bool is_valid() const { return x > 0 && y > 0; }
  bool operator==(const ClickPosition&) const = default;
};

// An ordered map of named click points (insertion order is the file's order).
class PositionMap {
 public:
  using Entry = std::pair<std::string, ClickPosition>;
  PositionMap() = default;
  PositionMap(std::initializer_list<Entry> entries) : entries_(entries) {}

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ClickPosition* find(const std::string& key) const;
  // Replaces the value of an existing key in place, or appends a new key.
  void set(const std::string& key, ClickPosition pos);
  // How many entries are valid click points.
  int count_valid() const;
  bool operator==(const PositionMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// A calibration file entry that cannot be read as a calibration.
class CalibrationFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CalibrationConfig {
  Region roi_result{.x = 0, .y = 0, .width = 100, .height = 100, .name = "resultado"};
  Region roi_result_previous{.x = 0, .y = 0, .width = 100, .height = 100, .name = "resultado_anterior"};
  double delay_after_result = 3.0;
  double bets_open_min_delay = 0.5;
  double bets_open_timeout = 8.0;
  double bets_open_fallback_delay = 1.5;
  PositionMap chips = default_chips();
  std::string bet_chip = "5";
  std::int64_t max_chip_clicks = 40;
  PositionMap double_streets = default_double_streets();
  PositionMap dozens = default_dozens();
  PositionMap columns = default_columns();
  ClickPosition red_position{.x = 0, .y = 0, .name = "vermelho"};
  ClickPosition black_position{.x = 0, .y = 0, .name = "preto"};
  ClickPosition low_position{.x = 0, .y = 0, .name = "baixo_1_18"};
  ClickPosition high_position{.x = 0, .y = 0, .name = "alto_19_36"};
  ClickPosition even_position{.x = 0, .y = 0, .name = "par"};
  ClickPosition odd_position{.x = 0, .y = 0, .name = "impar"};
  ClickPosition confirm_bet{.x = 0, .y = 0, .name = "confirmar"};
  ClickPosition clear_bet{.x = 0, .y = 0, .name = "limpar"};
  std::string target_window_title;
  bool require_active_window = true;
  std::vector<std::pair<std::string, std::string>> number_templates;
  bool auto_collect_templates = true;
  double min_spin_interval = 15.0;
  double roi_change_threshold = 0.1;
  double roi_prev_change_threshold = 0.15;
  bool is_calibrated = false;
  std::string last_calibration;

  bool operator==(const CalibrationConfig&) const = default;

  // The file's JSON object: all 29 keys, always, in declaration order.
  nlohmann::ordered_json to_dict() const;

  // A new record from the file's object; missing keys take their defaults. Throws
  // CalibrationFormatError for a malformed entry (a region or point that is not an
  // object or has a foreign key, a map that is not an object of points) and, as our
  // typed reading, for a value of another JSON type than its field's (a text where a
  // time belongs). Only max_chip_clicks is converted (Python int() rules, else 40).
  static CalibrationConfig from_dict(const nlohmann::ordered_json& data);

  static PositionMap default_chips();
  static PositionMap default_double_streets();
  static PositionMap default_dozens();
  static PositionMap default_columns();
};

// The most a calibrated time (the delays of the play loop and the anti-repeat
// interval) may be, in seconds: a betting round lasts well under a minute, and the
// simple detection path gives up on a new result after one.
inline constexpr double kCalibrationMaxSeconds = 60.0;

// A calibration as "calibration.json" must hold it: from_dict's reading, and then a
// file that names neither "roi_result" nor "chips" (where the number shows and where
// the chips are) is no calibration, and a time outside 0..kCalibrationMaxSeconds or
// not finite, a change threshold outside 0..1, a region of negative width or height
// or a negative max_chip_clicks is refused. Throws CalibrationFormatError.
CalibrationConfig calibration_from_file_object(const nlohmann::ordered_json& data);

// max_chip_clicks' conversion: an integer stays, a fraction is cut toward zero, true
// and false give 1 and 0, a text holding a decimal integer gives it; anything else 40.
std::int64_t convert_max_chip_clicks(const nlohmann::ordered_json& value);

// The file text: json.dumps(to_dict(), indent=2) with ASCII escapes, no final line break.
std::string calibration_file_text(const CalibrationConfig& config);

}  // namespace kvaro
