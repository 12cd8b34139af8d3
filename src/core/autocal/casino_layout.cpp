#include "core/autocal/casino_layout.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/autocal/fingerprint.hpp"
#include "core/autocal/record_files.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/pynum.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using autocal_files::kBetToConfig;
using autocal_files::member_or_empty;
using autocal_files::number_or;
using autocal_files::require_object;
using autocal_files::value_or;
using nlohmann::ordered_json;

namespace {

Logger* layout_log() { return get_logger("Kvaro.AutoCal"); }

ordered_json offsets(std::initializer_list<std::tuple<const char*, int, int>> rows) {
  ordered_json t = ordered_json::object();
  for (const auto& [k, dx, dy] : rows) t[k] = {{"dx", dx}, {"dy", dy}};
  return t;
}

// Truncation toward zero of a screen coordinate.
int truncated_coordinate(double v) {
  const double t = std::trunc(v);
  if (!std::isfinite(t) || t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max())
    throw std::invalid_argument("coordenada fora do alcance da tela");
  return static_cast<int>(t);
}

std::pair<std::int64_t, std::int64_t> base_size(const ordered_json& base_resolution) {
  if (!base_resolution.is_string())
    throw std::invalid_argument(fmt::format("base_resolution não é um texto: {}", base_resolution.dump()));
  const std::string text = base_resolution.get<std::string>();
  const auto cut = text.find('x');
  if (cut == std::string::npos) throw std::invalid_argument(fmt::format("resolução base inválida: {}", text));
  const auto next = text.find('x', cut + 1);
  const std::string w_text = text.substr(0, cut);
  const std::string h_text = text.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1);
  const auto w = py_int(w_text), h = py_int(h_text);
  if (!w || !h) throw std::invalid_argument(fmt::format("resolução base inválida: {}", text));
  if (*w == 0 || *h == 0) throw std::invalid_argument(fmt::format("resolução base com lado 0: {}", text));
  return {*w, *h};
}

// The difference of two JSON numbers, integral when both are.
ordered_json minus(const ordered_json& p, const char* key, double fallback, int anchor) {
  if (!p.is_object()) throw std::invalid_argument(fmt::format("esperado um objeto, encontrado {}", p.dump()));
  const auto it = p.find(key);
  if (it == p.end()) return static_cast<std::int64_t>(fallback) - anchor;
  if (it->is_number_integer()) return it->get<std::int64_t>() - anchor;
  if (it->is_number()) return it->get<double>() - anchor;
  throw std::invalid_argument(fmt::format("\"{}\" não é um número: {}", key, it->dump()));
}

}  // namespace

const fs::path& layouts_dir() {
  static const fs::path dir = [] {
    fs::path d = paths().config_dir / "layouts";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

ordered_json CasinoLayout::default_roi_result() { return {{"dx", 0}, {"dy", 0}, {"w", 23}, {"h", 23}}; }
ordered_json CasinoLayout::default_roi_result_previous() { return {{"dx", 0}, {"dy", -40}, {"w", 23}, {"h", 23}}; }
ordered_json CasinoLayout::default_chips() {
  return offsets(
      {{"1", -320, 280}, {"5", -270, 280}, {"10", -220, 280}, {"25", -170, 280}, {"50", -120, 280}, {"100", -70, 280}});
}
ordered_json CasinoLayout::default_double_streets() {
  return offsets({{"4-9", -180, 120}, {"10-15", -90, 120}, {"16-21", 0, 120}, {"22-27", 90, 120}, {"28-33", 180, 120}});
}
ordered_json CasinoLayout::default_dozens() {
  return offsets({{"1-12", -150, 200}, {"13-24", 0, 200}, {"25-36", 150, 200}});
}
ordered_json CasinoLayout::default_columns() {
  return offsets({{"col_1", 270, 60}, {"col_2", 270, 120}, {"col_3", 270, 180}});
}
ordered_json CasinoLayout::default_simple_bets() {
  return offsets({{"red", -60, 240},
                  {"black", 60, 240},
                  {"low", -180, 240},
                  {"high", 180, 240},
                  {"even", -120, 240},
                  {"odd", 120, 240}});
}
ordered_json CasinoLayout::default_actions() { return offsets({{"confirm", 200, 300}, {"clear", -200, 300}}); }

CasinoLayout CasinoLayout::from_dict(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("layout não é um objeto JSON");
  CasinoLayout l;
  for (const auto& [key, value] : data.items()) {
    if (key == "name")
      l.name = value;
    else if (key == "description")
      l.description = value;
    else if (key == "base_resolution")
      l.base_resolution = value;
    else if (key == "anchor_description")
      l.anchor_description = value;
    else
      autocal_files::set_shared_point_member(l, key, value);
  }
  return l;
}

ordered_json CasinoLayout::to_dict() const {
  ordered_json d = ordered_json::object();
  d["name"] = name;
  d["description"] = description;
  d["base_resolution"] = base_resolution;
  d["anchor_description"] = anchor_description;
  autocal_files::put_shared_point_members(*this, d);
  return d;
}

std::vector<std::string> list_layouts(const fs::path& dir) { return autocal_files::list_json_names(dir); }

std::optional<CasinoLayout> load_layout(const std::string& name, const fs::path& dir) {
  if (autocal_files::name_leaves_folder(name)) {
    layout_log()->warning("Erro ao carregar layout {}: nome com separador de caminho ou '..'", name);
    return std::nullopt;
  }
  const fs::path path = dir / (name + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    return CasinoLayout::from_dict(autocal_files::read_object_file(path));
  } catch (const std::exception& e) {
    layout_log()->warning("Erro ao carregar layout {}: {}", name, e.what());
    return std::nullopt;
  }
}

fs::path save_layout(const CasinoLayout& layout, const fs::path& dir) {
  const std::string text = layout.name.is_string() ? layout.name.get<std::string>() : layout.name.dump();
  fs::path path = dir / (safe_record_name(text) + ".json");
  autocal_files::write_in_place(path, autocal_files::record_text(layout.to_dict()));
  return path;
}

ordered_json apply_layout(int anchor_x, int anchor_y, const CasinoLayout& layout, int screen_w, int screen_h) {
  const auto [base_w, base_h] = base_size(layout.base_resolution);
  const double sx = static_cast<double>(screen_w) / static_cast<double>(base_w);
  const double sy = static_cast<double>(screen_h) / static_cast<double>(base_h);
  auto scaled = [&](const ordered_json& off) {
    // Truncated once, after the scaled offset is added: 426.67 gives 426, -6.67 gives -6.
    return std::pair{truncated_coordinate(anchor_x + number_or(off, "dx", 0) * sx),
                     truncated_coordinate(anchor_y + number_or(off, "dy", 0) * sy)};
  };
  auto clamp = [&](std::pair<int, int> p) {
    return std::pair{std::max(0, std::min(p.first, screen_w - 1)), std::max(0, std::min(p.second, screen_h - 1))};
  };
  auto region = [&](const ordered_json& r, const char* name) {
    const auto [x, y] = scaled(r);
    ordered_json v = ordered_json::object();
    v["x"] = x;
    v["y"] = y;
    v["width"] = value_or(r, "w", 23);
    v["height"] = value_or(r, "h", 23);
    v["name"] = name;
    return v;
  };
  auto point = [&](const ordered_json& off, const std::string& name) {
    const auto [x, y] = clamp(scaled(off));
    ordered_json v = ordered_json::object();
    v["x"] = x;
    v["y"] = y;
    v["name"] = name;
    return v;
  };

  ordered_json out = ordered_json::object();
  out["roi_result"] = region(layout.roi_result, "resultado");
  out["roi_result_previous"] = region(layout.roi_result_previous, "resultado_anterior");
  for (const auto& [key, prefix] : autocal_files::kPointTables) out[key] = ordered_json::object();
  for (const char* key : {"confirm_bet", "clear_bet", "red_position", "black_position", "low_position", "high_position",
                          "even_position", "odd_position"})
    out[key] = ordered_json::object();
  out["is_calibrated"] = true;

  const ordered_json* tables[] = {&layout.chips, &layout.double_streets, &layout.dozens, &layout.columns};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& [key, prefix] = autocal_files::kPointTables[i];
    require_object(*tables[i], key);
    for (const auto& [k, off] : tables[i]->items()) out[key][k] = point(off, prefix + k);
  }
  require_object(layout.simple_bets, "simple_bets");
  for (const auto& [b, off] : layout.simple_bets.items()) {
    std::string config_key = b;
    for (const auto& [bet, ck] : kBetToConfig)
      if (b == bet) config_key = ck;
    out[config_key] = point(off, b);
  }
  require_object(layout.actions, "actions");
  if (layout.actions.contains("confirm")) out["confirm_bet"] = point(layout.actions["confirm"], "confirmar");
  if (layout.actions.contains("clear")) out["clear_bet"] = point(layout.actions["clear"], "limpar");
  return out;
}

CasinoLayout extract_layout_from_config(const ordered_json& config_dict, int anchor_x, int anchor_y,
                                        const std::string& name, const std::string& resolution) {
  require_object(config_dict, "calibração");
  CasinoLayout layout;
  layout.name = name;
  layout.base_resolution = resolution;
  auto offset = [&](const ordered_json& p) {
    ordered_json v = ordered_json::object();
    v["dx"] = minus(p, "x", 0, anchor_x);
    v["dy"] = minus(p, "y", 0, anchor_y);
    return v;
  };
  auto region_offset = [&](const ordered_json& r) {
    ordered_json v = offset(r);
    v["w"] = value_or(r, "width", 23);
    v["h"] = value_or(r, "height", 23);
    return v;
  };
  layout.roi_result = region_offset(member_or_empty(config_dict, "roi_result"));
  const ordered_json& prev = member_or_empty(config_dict, "roi_result_previous");
  if (number_or(prev, "x", 0) > 0) layout.roi_result_previous = region_offset(prev);
  ordered_json* tables[] = {&layout.chips, &layout.double_streets, &layout.dozens, &layout.columns};
  for (std::size_t i = 0; i < 4; ++i) {
    const ordered_json& table = member_or_empty(config_dict, autocal_files::kPointTables[i].first);
    require_object(table, autocal_files::kPointTables[i].first);
    for (const auto& [k, p] : table.items()) (*tables[i])[k] = offset(p);
  }
  for (const auto& [bet, config_key] : kBetToConfig) {
    const ordered_json& p = member_or_empty(config_dict, config_key);
    if (number_or(p, "x", 0) > 0) layout.simple_bets[bet] = offset(p);
  }
  const ordered_json& confirm = member_or_empty(config_dict, "confirm_bet");
  if (number_or(confirm, "x", 0) > 0) layout.actions["confirm"] = offset(confirm);
  const ordered_json& clear = member_or_empty(config_dict, "clear_bet");
  if (number_or(clear, "x", 0) > 0) layout.actions["clear"] = offset(clear);
  return layout;
}

}  // namespace kvaro
