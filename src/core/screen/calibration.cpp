#include "core/screen/calibration.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/screen/screen_frame.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro {

using ojson = nlohmann::ordered_json;

const ClickPosition* PositionMap::find(const std::string& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

void PositionMap::set(const std::string& key, ClickPosition pos) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(pos);
      return;
    }
  }
  entries_.emplace_back(key, std::move(pos));
}

int PositionMap::count_valid() const {
  int n = 0;
  for (const auto& [k, v] : entries_) n += v.is_valid() ? 1 : 0;
  return n;
}

PositionMap CalibrationConfig::default_chips() {
  PositionMap m;
  for (const auto& d : CASINO_CHIP_DENOMS()) m.set(d, ClickPosition{.x = 0, .y = 0, .name = "ficha_" + d});
  return m;
}

PositionMap CalibrationConfig::default_double_streets() {
  return {{"4-9", {0, 0, "linha_4_9"}},
          {"10-15", {0, 0, "linha_10_15"}},
          {"16-21", {0, 0, "linha_16_21"}},
          {"22-27", {0, 0, "linha_22_27"}},
          {"28-33", {0, 0, "linha_28_33"}}};
}

PositionMap CalibrationConfig::default_dozens() {
  return {{"1-12", {0, 0, "duzia_1"}}, {"13-24", {0, 0, "duzia_2"}}, {"25-36", {0, 0, "duzia_3"}}};
}

PositionMap CalibrationConfig::default_columns() {
  return {{"col_1", {0, 0, "coluna_1"}}, {"col_2", {0, 0, "coluna_2"}}, {"col_3", {0, 0, "coluna_3"}}};
}

namespace {

ojson region_json(const Region& r) {
  ojson o = ojson::object();
  o["x"] = r.x;
  o["y"] = r.y;
  o["width"] = r.width;
  o["height"] = r.height;
  o["name"] = r.name;
  return o;
}

ojson point_json(const ClickPosition& p) {
  ojson o = ojson::object();
  o["x"] = p.x;
  o["y"] = p.y;
  o["name"] = p.name;
  return o;
}

ojson map_json(const PositionMap& m) {
  ojson o = ojson::object();
  for (const auto& [k, v] : m.entries()) o[k] = point_json(v);
  return o;
}

[[noreturn]] void bad(const std::string& what) { throw CalibrationFormatError(what); }

int int_field(const ojson& v, const std::string& where) {
  if (!v.is_number_integer()) bad(fmt::format("{}: esperado inteiro, encontrado {}", where, v.dump()));
  const auto i = v.get<std::int64_t>();
  if (i < INT32_MIN || i > INT32_MAX) bad(fmt::format("{}: inteiro fora do intervalo: {}", where, v.dump()));
  return static_cast<int>(i);
}

std::string text_field(const ojson& v, const std::string& where) {
  if (!v.is_string()) bad(fmt::format("{}: esperado texto, encontrado {}", where, v.dump()));
  return v.get<std::string>();
}

double real_field(const ojson& v, const std::string& where) {
  if (!v.is_number()) bad(fmt::format("{}: esperado número, encontrado {}", where, v.dump()));
  return v.get<double>();
}

bool bool_field(const ojson& v, const std::string& where) {
  if (!v.is_boolean()) bad(fmt::format("{}: esperado true/false, encontrado {}", where, v.dump()));
  return v.get<bool>();
}

// "key.member", the place named in an error text.
std::string member_path(const std::string& key, const std::string& member) {
  std::string path = key;
  path += '.';
  path += member;
  return path;
}

Region region_from(const ojson& v, const std::string& key) {
  if (!v.is_object()) bad(fmt::format("{}: região deve ser um objeto", key));
  Region r;
  for (const auto& [k, item] : v.items()) {
    const std::string where = member_path(key, k);
    if (k == "x")
      r.x = int_field(item, where);
    else if (k == "y")
      r.y = int_field(item, where);
    else if (k == "width")
      r.width = int_field(item, where);
    else if (k == "height")
      r.height = int_field(item, where);
    else if (k == "name")
      r.name = text_field(item, where);
    else
      bad(fmt::format("{}: campo inesperado '{}'", key, k));
  }
  return r;
}

ClickPosition point_from(const ojson& v, const std::string& key) {
  if (!v.is_object()) bad(fmt::format("{}: posição deve ser um objeto", key));
  ClickPosition p;
  for (const auto& [k, item] : v.items()) {
    const std::string where = member_path(key, k);
    if (k == "x")
      p.x = int_field(item, where);
    else if (k == "y")
      p.y = int_field(item, where);
    else if (k == "name")
      p.name = text_field(item, where);
    else
      bad(fmt::format("{}: campo inesperado '{}'", key, k));
  }
  return p;
}

PositionMap map_from(const ojson& v, const std::string& key) {
  if (!v.is_object()) bad(fmt::format("{}: mapa deve ser um objeto", key));
  PositionMap m;
  for (const auto& [k, item] : v.items()) m.set(k, point_from(item, member_path(key, k)));
  return m;
}

}  // namespace

std::int64_t convert_max_chip_clicks(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 40;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 40;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return py_int(v.get<std::string>()).value_or(40);
  return 40;
}

ojson CalibrationConfig::to_dict() const {
  ojson o = ojson::object();
  o["roi_result"] = region_json(roi_result);
  o["roi_result_previous"] = region_json(roi_result_previous);
  o["delay_after_result"] = delay_after_result;
  o["bets_open_min_delay"] = bets_open_min_delay;
  o["bets_open_timeout"] = bets_open_timeout;
  o["bets_open_fallback_delay"] = bets_open_fallback_delay;
  o["chips"] = map_json(chips);
  o["bet_chip"] = bet_chip;
  o["max_chip_clicks"] = max_chip_clicks;
  o["double_streets"] = map_json(double_streets);
  o["dozens"] = map_json(dozens);
  o["columns"] = map_json(columns);
  o["red_position"] = point_json(red_position);
  o["black_position"] = point_json(black_position);
  o["low_position"] = point_json(low_position);
  o["high_position"] = point_json(high_position);
  o["even_position"] = point_json(even_position);
  o["odd_position"] = point_json(odd_position);
  o["confirm_bet"] = point_json(confirm_bet);
  o["clear_bet"] = point_json(clear_bet);
  o["target_window_title"] = target_window_title;
  o["require_active_window"] = require_active_window;
  ojson nt = ojson::object();
  for (const auto& [k, v] : number_templates) nt[k] = v;
  o["number_templates"] = nt;
  o["auto_collect_templates"] = auto_collect_templates;
  o["min_spin_interval"] = min_spin_interval;
  o["roi_change_threshold"] = roi_change_threshold;
  o["roi_prev_change_threshold"] = roi_prev_change_threshold;
  o["is_calibrated"] = is_calibrated;
  o["last_calibration"] = last_calibration;
  return o;
}

CalibrationConfig CalibrationConfig::from_dict(const ojson& data) {
  if (!data.is_object()) bad("a calibração deve ser um objeto JSON");
  CalibrationConfig c;
  auto has = [&](const char* k) { return data.contains(k); };
  if (has("roi_result")) c.roi_result = region_from(data["roi_result"], "roi_result");
  if (has("roi_result_previous"))
    c.roi_result_previous = region_from(data["roi_result_previous"], "roi_result_previous");
  auto real = [&](const char* k, double& field) {
    if (has(k)) field = real_field(data[k], k);
  };
  real("delay_after_result", c.delay_after_result);
  real("bets_open_min_delay", c.bets_open_min_delay);
  real("bets_open_timeout", c.bets_open_timeout);
  real("bets_open_fallback_delay", c.bets_open_fallback_delay);
  if (has("auto_collect_templates"))
    c.auto_collect_templates = bool_field(data["auto_collect_templates"], "auto_collect_templates");
  real("min_spin_interval", c.min_spin_interval);
  real("roi_change_threshold", c.roi_change_threshold);
  real("roi_prev_change_threshold", c.roi_prev_change_threshold);
  if (has("target_window_title"))
    c.target_window_title = text_field(data["target_window_title"], "target_window_title");
  if (has("require_active_window"))
    c.require_active_window = bool_field(data["require_active_window"], "require_active_window");
  if (has("chips")) c.chips = map_from(data["chips"], "chips");
  if (has("bet_chip")) c.bet_chip = text_field(data["bet_chip"], "bet_chip");
  if (has("max_chip_clicks")) c.max_chip_clicks = convert_max_chip_clicks(data["max_chip_clicks"]);
  if (has("double_streets")) c.double_streets = map_from(data["double_streets"], "double_streets");
  if (has("dozens")) c.dozens = map_from(data["dozens"], "dozens");
  if (has("columns")) c.columns = map_from(data["columns"], "columns");
  auto point = [&](const char* k, ClickPosition& field) {
    if (has(k)) field = point_from(data[k], k);
  };
  point("red_position", c.red_position);
  point("black_position", c.black_position);
  point("low_position", c.low_position);
  point("high_position", c.high_position);
  point("even_position", c.even_position);
  point("odd_position", c.odd_position);
  point("confirm_bet", c.confirm_bet);
  point("clear_bet", c.clear_bet);
  if (has("number_templates")) {
    const ojson& nt = data["number_templates"];
    if (!nt.is_object()) bad("number_templates: esperado objeto");
    for (const auto& [k, v] : nt.items()) c.number_templates.emplace_back(k, text_field(v, "number_templates." + k));
  }
  if (has("is_calibrated")) c.is_calibrated = bool_field(data["is_calibrated"], "is_calibrated");
  if (has("last_calibration")) c.last_calibration = text_field(data["last_calibration"], "last_calibration");
  return c;
}

CalibrationConfig calibration_from_file_object(const ojson& data) {
  CalibrationConfig c = CalibrationConfig::from_dict(data);
  for (const char* key : {"roi_result", "chips"})
    if (!data.contains(key)) bad(fmt::format("chave obrigatória ausente: {}", key));
  const auto within = [](double value, double high, const char* key) {
    if (!(value >= 0.0 && value <= high)) bad(fmt::format("{}: fora do intervalo 0..{}: {}", key, high, value));
  };
  within(c.delay_after_result, kCalibrationMaxSeconds, "delay_after_result");
  within(c.bets_open_min_delay, kCalibrationMaxSeconds, "bets_open_min_delay");
  within(c.bets_open_timeout, kCalibrationMaxSeconds, "bets_open_timeout");
  within(c.bets_open_fallback_delay, kCalibrationMaxSeconds, "bets_open_fallback_delay");
  within(c.min_spin_interval, kCalibrationMaxSeconds, "min_spin_interval");
  within(c.roi_change_threshold, 1.0, "roi_change_threshold");
  within(c.roi_prev_change_threshold, 1.0, "roi_prev_change_threshold");
  for (const Region* r : {&c.roi_result, &c.roi_result_previous})
    if (r->width < 0 || r->height < 0) bad(fmt::format("região '{}' de tamanho negativo", r->name));
  if (c.max_chip_clicks < 0) bad(fmt::format("max_chip_clicks negativo: {}", c.max_chip_clicks));
  return c;
}

std::string calibration_file_text(const CalibrationConfig& config) {
  JsonDumpOptions opt;
  opt.indent = 2;
  opt.ensure_ascii = true;
  return json_dumps(config.to_dict(), opt);
}

}  // namespace kvaro
