#pragma once
// The checkup's folders and files under one test folder, laid out as the program lays
// them out (created by the test as it needs them).
#include <filesystem>

#include "core/checkup/checkup.hpp"

namespace kvaro::testing {

inline CheckupLocations checkup_locations_under(const std::filesystem::path& root) {
  CheckupLocations loc;
  loc.app_dir = root / "app";
  loc.config_dir = root / "config";
  loc.templates_dir = root / "config" / "templates";
  loc.log_dir = root / "logs";
  loc.data_dir = root / "data";
  loc.calibration_file = root / "config" / "calibration.json";
  loc.extension_dir = root / "extension";
  loc.bundled_extension = root / "app" / "extension";
  loc.ocr_model_dir = root / "models";
  return loc;
}

}  // namespace kvaro::testing
