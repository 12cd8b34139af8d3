#pragma once
// Authoring a table fingerprint from a screenshot (what the maintainer tool
// kvaro_autocal_author runs): the table is cut out of the screenshot, the calibration
// made on that screen is moved into the cut-out's pixels, and both are written to the
// fingerprints folder. No state; any thread.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace kvaro {

// A rectangle of the screenshot: top-left corner and size in pixels.
struct CropRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The calibration with every set point and region moved by the crop's corner. A point
// is set when its x or y is not 0 (the calibration's "never marked"); an unset one is
// left as it is. Throws std::invalid_argument naming the first set point or region that
// does not lie inside the crop (or would land on its corner, which reads as unset).
nlohmann::ordered_json calibration_in_crop(const nlohmann::ordered_json& calibration, CropRect crop);

// Writes the crop of `screenshot_bgr` as `dir`/<safe name>.png and its fingerprint as
// `dir`/<safe name>.json; returns the JSON file's path. Throws std::invalid_argument for
// a crop outside the screenshot and what calibration_in_crop throws; file errors reach
// the caller.
std::filesystem::path author_fingerprint(const cv::Mat& screenshot_bgr, CropRect crop,
                                         const nlohmann::ordered_json& calibration, const std::string& name,
                                         const std::string& casino, const std::string& description,
                                         const std::filesystem::path& dir);

}  // namespace kvaro
