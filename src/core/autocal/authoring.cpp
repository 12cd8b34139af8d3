#include "core/autocal/authoring.hpp"

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "core/autocal/fingerprint.hpp"
#include "core/autocal/record_files.hpp"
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
  std::vector<uchar> png;
  if (!cv::imencode(".png", screenshot_bgr(rect), png)) throw std::runtime_error("falha ao codificar o recorte em PNG");
  atomic_write_file(dir / image, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return save_fingerprint(fp, dir);
}

}  // namespace kvaro
