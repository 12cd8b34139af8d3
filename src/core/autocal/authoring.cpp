#include "core/autocal/authoring.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "core/autocal/board_locator.hpp"
#include "core/autocal/fingerprint.hpp"
#include "core/autocal/fingerprint_checks.hpp"
#include "core/autocal/record_files.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace {

using nlohmann::ordered_json;

long long coordinate(const ordered_json& p, const char* key, const std::string& where) {
  const auto it = p.find(key);
  if (it == p.end()) return 0;
  if (!it->is_number_integer())
    throw std::invalid_argument(fmt::format("{}: \"{}\" não é um número inteiro", where, key));
  return it->get<long long>();
}

// Moves one set point (or a region's corner) into the crop; unset ones stay.
void move_point(ordered_json& p, CropRect crop, const std::string& where, long long width = 1, long long height = 1) {
  if (!p.is_object()) throw std::invalid_argument(fmt::format("{} não é um objeto", where));
  const long long x = coordinate(p, "x", where), y = coordinate(p, "y", where);
  if (x == 0 && y == 0) return;
  const long long nx = x - crop.x, ny = y - crop.y;
  if (nx < 0 || ny < 0 || nx + width > crop.width || ny + height > crop.height || (nx == 0 && ny == 0))
    throw std::invalid_argument(fmt::format("{} em ({}, {}) fica fora do recorte", where, x, y));
  p["x"] = nx;
  p["y"] = ny;
}

// The calibration's own x and y of `key` (a region or a point), when it has them.
std::optional<std::pair<double, double>> calibration_point(const ordered_json& calibration, const std::string& table,
                                                           const std::string& key) {
  const ordered_json* p = &calibration;
  for (const std::string& k : {table, key}) {
    if (k.empty()) continue;
    if (!p->is_object() || !p->contains(k)) return std::nullopt;
    p = &(*p)[k];
  }
  if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() || !(*p)["y"].is_number())
    return std::nullopt;
  return std::pair{(*p)["x"].get<double>(), (*p)["y"].get<double>()};
}

// The fingerprint carried through the place the run's own locator finds its picture
// on the screenshot must land every point where the calibration made on that screen
// puts it: otherwise the run would click the table off its board. The tolerance is the
// locator's own fit tolerance.
void require_board_where_points_say(const cv::Mat& screenshot_bgr, const cv::Mat& picture, const Fingerprint& fp,
                                    const ordered_json& calibration) {
  BoardLocator locator;
  if (!locator.is_available())
    throw std::runtime_error("o localizador de mesas não pode ser usado: o fingerprint não foi conferido nem gravado");
  const std::optional<LocateResult> located = locator.locate(screenshot_bgr, picture);
  if (!located || !located->confident())
    throw std::invalid_argument(
        "a mesa do recorte não foi localizada com confiança na própria captura; a calibração automática não a "
        "acharia: escolha um recorte com a mesa inteira e nítida");
  const ordered_json applied = apply_fingerprint(located->H, fp);
  for (const auto& [key, value] : applied.items()) {
    if (!value.is_object()) continue;
    auto compare = [&](const std::string& table, const std::string& name, const ordered_json& p) {
      const auto want = calibration_point(calibration, table, name);
      if (!want || !p.contains("x") || !p.contains("y")) return;
      const double dx = p["x"].get<double>() - want->first, dy = p["y"].get<double>() - want->second;
      const double off = std::hypot(dx, dy);
      if (!(off <= RANSAC_REPROJ_THRESHOLD))
        throw std::invalid_argument(fmt::format(
            "a mesa do recorte não fica onde os pontos da calibração dizem: {}{}{} cairia em ({:.0f}, {:.0f}), a "
            "{:.0f} px de ({:.0f}, {:.0f}); a captura e a calibração precisam ser da mesma tela no mesmo momento",
            table, table.empty() ? "" : " ", name, p["x"].get<double>(), p["y"].get<double>(), off, want->first,
            want->second));
    };
    if (value.contains("x")) {
      compare("", key, value);
    } else {
      for (const auto& [name, p] : value.items())
        if (p.is_object()) compare(key, name, p);
    }
  }
}

}  // namespace

ordered_json calibration_in_crop(const ordered_json& calibration, CropRect crop) {
  autocal_files::require_object(calibration, "calibração");
  ordered_json moved = calibration;
  for (const char* key : {"roi_result", "roi_result_previous"}) {
    if (!moved.contains(key)) continue;
    ordered_json& r = moved[key];
    if (!r.is_object()) throw std::invalid_argument(fmt::format("{} não é um objeto", key));
    move_point(r, crop, key, coordinate(r, "width", key), coordinate(r, "height", key));
  }
  for (const auto& [table, prefix] : autocal_files::kPointTables) {
    if (!moved.contains(table)) continue;
    ordered_json& t = moved[table];
    autocal_files::require_object(t, table);
    for (auto& [k, p] : t.items()) move_point(p, crop, fmt::format("{} {}", table, k));
  }
  for (const auto& [bet, key] : autocal_files::kBetToConfig)
    if (moved.contains(key)) move_point(moved[key], crop, key);
  for (const char* key : {"confirm_bet", "clear_bet"})
    if (moved.contains(key)) move_point(moved[key], crop, key);
  return moved;
}

std::filesystem::path author_fingerprint(const cv::Mat& screenshot_bgr, CropRect crop, const ordered_json& calibration,
                                         const std::string& name, const std::string& casino,
                                         const std::string& description, const std::filesystem::path& dir) {
  const cv::Rect rect(crop.x, crop.y, crop.width, crop.height);
  if (crop.width < 1 || crop.height < 1 || (rect & cv::Rect(0, 0, screenshot_bgr.cols, screenshot_bgr.rows)) != rect)
    throw std::invalid_argument(fmt::format("recorte {},{},{},{} fora da captura de {}x{}", crop.x, crop.y, crop.width,
                                            crop.height, screenshot_bgr.cols, screenshot_bgr.rows));
  const ordered_json moved = calibration_in_crop(calibration, crop);
  const std::string image = safe_record_name(name) + ".png";
  Fingerprint fp = derive_from_calibration(
      moved, image, {static_cast<double>(crop.width), static_cast<double>(crop.height)}, name, casino);
  fp.description = description;
  const cv::Mat picture = screenshot_bgr(rect);
  if (const auto refusal = fingerprint_refusal(fp, picture)) throw std::invalid_argument(*refusal);
  if (const cv::Rect result = result_region_in(fp);
      !result.empty() && !read_result_display(picture, result).shows_number)
    get_logger("Kvaro.Fingerprint")
        ->warning(
            "A região do resultado ({}, {}) com {}x{} não mostra número na captura: não dá para conferir se ela fica "
            "sobre o número da mesa; uma captura com um resultado na mesa permite conferir",
            result.x, result.y, result.width, result.height);
  require_board_where_points_say(screenshot_bgr, screenshot_bgr(rect).clone(), fp, calibration);
  std::vector<uchar> png;
  if (!cv::imencode(".png", screenshot_bgr(rect), png)) throw std::runtime_error("falha ao codificar o recorte em PNG");
  atomic_write_file(dir / image, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return save_fingerprint(fp, dir);
}

}  // namespace kvaro
