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
// `dir`/<safe name>.json; returns the JSON file's path. Before anything is written the
// run's board locator must find the crop on the screenshot with confidence, and the
// fingerprint carried through where it found it must land every point within the
// locator's fit tolerance of where the calibration puts it (a crop that is not the
// table, or one of two like tables, would be clicked off its board). Throws
// std::invalid_argument, with a Portuguese text, for a crop outside the screenshot,
// what calibration_in_crop throws and a board not where the points say, and
// std::runtime_error when the locator cannot run; file errors reach the caller.
std::filesystem::path author_fingerprint(const cv::Mat& screenshot_bgr, CropRect crop,
                                         const nlohmann::ordered_json& calibration, const std::string& name,
                                         const std::string& casino, const std::string& description,
                                         const std::filesystem::path& dir);

}  // namespace kvaro
