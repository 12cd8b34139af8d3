#include "core/autocal/fingerprint.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <utility>

#include "core/autocal/record_files.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using autocal_files::kBetToConfig;
using autocal_files::member_or_empty;
using autocal_files::number_or;
using autocal_files::require_object;
using autocal_files::value_or;
using nlohmann::ordered_json;

namespace {

Logger* fingerprint_log() { return get_logger("Kvaro.Fingerprint"); }

// The buttons: (action key, calibration key).
const std::pair<const char*, const char*> kActions[] = {{"confirm", "confirm_bet"}, {"clear", "clear_bet"}};

const char* config_key_of_bet(const std::string& bet) {
  for (const auto& [b, c] : kBetToConfig)
    if (bet == b) return c;
  return nullptr;
}

ordered_json point_value(MappedPoint p, const std::string& name) {
  ordered_json v = ordered_json::object();
  v["x"] = p.x;
  v["y"] = p.y;
  v["name"] = name;
  return v;
}

ordered_json region_value(const Homography& H, const ordered_json& r, const char* name) {
  const double x = number_or(r, "x", 0), y = number_or(r, "y", 0), w = number_or(r, "w", 23), h = number_or(r, "h", 23);
  // transform_rect's box, over the record's values as they stand (a fractional one too).
  const MappedPoint c[4] = {apply_homography_point(H, x, y), apply_homography_point(H, x + w, y),
                            apply_homography_point(H, x + w, y + h), apply_homography_point(H, x, y + h)};
  long long min_x = c[0].x, max_x = c[0].x, min_y = c[0].y, max_y = c[0].y;
  for (const auto& p : c) {
    min_x = std::min<long long>(min_x, p.x), max_x = std::max<long long>(max_x, p.x);
    min_y = std::min<long long>(min_y, p.y), max_y = std::max<long long>(max_y, p.y);
  }
  ordered_json v = ordered_json::object();
  v["x"] = min_x;
  v["y"] = min_y;
  v["width"] = std::max<long long>(1, max_x - min_x);
  v["height"] = std::max<long long>(1, max_y - min_y);
  v["name"] = name;
  return v;
}

bool nonzero(const ordered_json& p) { return number_or(p, "x", 0) != 0 || number_or(p, "y", 0) != 0; }

ordered_json copied_point(const ordered_json& p) {
  ordered_json v = ordered_json::object();
  v["x"] = value_or(p, "x", 0);
  v["y"] = value_or(p, "y", 0);
  return v;
}

ordered_json copied_region(const ordered_json& r) {
  require_object(r, "região");
  ordered_json v = ordered_json::object();
  v["x"] = value_or(r, "x", 0);
  v["y"] = value_or(r, "y", 0);
  v["w"] = value_or(r, "width", 23);
  v["h"] = value_or(r, "height", 23);
  return v;
}

}  // namespace

const fs::path& fingerprints_dir() {
  static const fs::path dir = [] {
    fs::path d = paths().config_dir / "fingerprints";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

Fingerprint Fingerprint::from_dict(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("fingerprint não é um objeto JSON");
  Fingerprint fp;
  for (const auto& [key, value] : data.items()) {
    if (key == "name")
      fp.name = value;
    else if (key == "casino")
      fp.casino = value;
    else if (key == "description")
      fp.description = value;
    else if (key == "reference_image")
      fp.reference_image = value;
    else if (key == "reference_size")
      fp.reference_size = value;
    else
      autocal_files::set_shared_point_member(fp, key, value);
  }
  return fp;
}

ordered_json Fingerprint::to_dict() const {
  ordered_json d = ordered_json::object();
  d["name"] = name;
  d["casino"] = casino;
  d["description"] = description;
  d["reference_image"] = reference_image;
  d["reference_size"] = reference_size;
  autocal_files::put_shared_point_members(*this, d);
  return d;
}

fs::path Fingerprint::reference_image_path(const fs::path& dir) const {
  if (!reference_image.is_string()) return {};
  const std::string rel = reference_image.get<std::string>();
  if (rel.empty()) return {};
  return dir / rel;
}

std::string Fingerprint::name_text() const { return json_text(name); }
std::string Fingerprint::casino_text() const { return json_text(casino); }

std::string safe_record_name(const std::string& name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::decode(name, pos);
    if (cp == utf8::kInvalid) continue;
    const auto c = static_cast<UChar32>(cp);
    bool keep = cp == U'_' || cp == U'-';
    switch (u_charType(c)) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
        keep = true;
        break;
      default:
        break;
    }
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) keep = true;
    if (keep) out.append(name, start, pos - start);
  }
  return out.empty() ? "custom" : out;
}

std::optional<Fingerprint> load_fingerprint(const std::string& name, const fs::path& dir) {
  if (autocal_files::name_leaves_folder(name)) {
    fingerprint_log()->warning("Erro ao carregar fingerprint {}: nome com separador de caminho ou '..'", name);
    return std::nullopt;
  }
  const fs::path path = dir / (name + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    return Fingerprint::from_dict(autocal_files::read_object_file(path));
  } catch (const std::exception& e) {
    fingerprint_log()->warning("Erro ao carregar fingerprint {}: {}", name, e.what());
    return std::nullopt;
  }
}

fs::path save_fingerprint(const Fingerprint& fp, const fs::path& dir) {
  fs::path path = dir / (safe_record_name(fp.name_text()) + ".json");
  autocal_files::write_in_place(path, autocal_files::record_text(fp.to_dict()));
  return path;
}

std::vector<std::string> list_fingerprints(const fs::path& dir) { return autocal_files::list_json_names(dir); }

ordered_json apply_fingerprint(const Homography& H, const Fingerprint& fp) {
  ordered_json out = ordered_json::object();
  for (const char* key : {"chips", "double_streets", "dozens", "columns", "confirm_bet", "clear_bet", "red_position",
                          "black_position", "low_position", "high_position", "even_position", "odd_position"})
    out[key] = ordered_json::object();
  out["is_calibrated"] = true;

  auto pt = [&](const ordered_json& p) {
    return apply_homography_point(H, number_or(p, "x", 0), number_or(p, "y", 0));
  };
  if (!fp.roi_result.is_null() && !fp.roi_result.empty()) {
    require_object(fp.roi_result, "roi_result");
    out["roi_result"] = region_value(H, fp.roi_result, "resultado");
  }
  if (!fp.roi_result_previous.is_null() && !fp.roi_result_previous.empty()) {
    require_object(fp.roi_result_previous, "roi_result_previous");
    if (number_or(fp.roi_result_previous, "x", 0) != 0 || number_or(fp.roi_result_previous, "y", 0) != 0)
      out["roi_result_previous"] = region_value(H, fp.roi_result_previous, "resultado_anterior");
  }
  const ordered_json* tables[] = {&fp.chips, &fp.double_streets, &fp.dozens, &fp.columns};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& [key, prefix] = autocal_files::kPointTables[i];
    require_object(*tables[i], key);
    for (const auto& [k, p] : tables[i]->items()) out[key][k] = point_value(pt(p), prefix + k);
  }
  require_object(fp.simple_bets, "simple_bets");
  for (const auto& [b, p] : fp.simple_bets.items()) {
    const char* config_key = config_key_of_bet(b);
    if (!config_key) continue;
    out[config_key] = point_value(pt(p), b);
  }
  require_object(fp.actions, "actions");
  if (fp.actions.contains("confirm")) out["confirm_bet"] = point_value(pt(fp.actions["confirm"]), "confirmar");
  if (fp.actions.contains("clear")) out["clear_bet"] = point_value(pt(fp.actions["clear"]), "limpar");
  return out;
}

Fingerprint derive_from_calibration(const ordered_json& calibration, const std::string& reference_image,
                                    const std::vector<double>& reference_size, const std::string& name,
                                    const std::string& casino) {
  if (reference_size.size() < 2) throw std::invalid_argument("reference_size precisa de largura e altura");
  require_object(calibration, "calibração");
  Fingerprint fp;
  fp.name = name;
  fp.casino = casino;
  fp.reference_image = reference_image;
  auto whole = [](double v) {
    const double t = std::trunc(v);
    if (!std::isfinite(t) || std::fabs(t) > 1e15) throw std::invalid_argument("tamanho de referência inválido");
    return static_cast<long long>(t);
  };
  fp.reference_size = ordered_json::array({whole(reference_size[0]), whole(reference_size[1])});

  fp.roi_result = copied_region(member_or_empty(calibration, "roi_result"));
  const ordered_json& prev = member_or_empty(calibration, "roi_result_previous");
  if (nonzero(prev)) fp.roi_result_previous = copied_region(prev);
  ordered_json* tables[] = {&fp.chips, &fp.double_streets, &fp.dozens, &fp.columns};
  for (std::size_t i = 0; i < 4; ++i) {
    const ordered_json& table = member_or_empty(calibration, autocal_files::kPointTables[i].first);
    require_object(table, autocal_files::kPointTables[i].first);
    for (const auto& [k, p] : table.items())
      if (nonzero(p)) (*tables[i])[k] = copied_point(p);
  }
  for (const auto& [bet, config_key] : kBetToConfig) {
    const ordered_json& p = member_or_empty(calibration, config_key);
    if (nonzero(p)) fp.simple_bets[bet] = copied_point(p);
  }
  for (const auto& [action, config_key] : kActions) {
    const ordered_json& p = member_or_empty(calibration, config_key);
    if (nonzero(p)) fp.actions[action] = copied_point(p);
  }
  return fp;
}

}  // namespace kvaro
