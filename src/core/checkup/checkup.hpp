#pragma once
// The system checkup: eight categories of checks on the installation (software
// components, platform, calibration file, number templates, text recognition, live
// detection on the calibrated result region, timing of the recognition steps, folders
// and permissions), gathered into one report record and written as a plain-text report
// with numbered recommendations.
//
// Thread contract: a runner belongs to the thread that calls run_all (the checkup
// window's worker); it keeps no lock. The screen reader it is given is used through
// its thread-safe parts (configuration snapshot, template library snapshot, text
// reader) plus one region grab per step. Nothing here downloads anything.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "core/platform/platform.hpp"
#include "core/screen/ocr_reader.hpp"

namespace kvaro {

class ScreenCapture;

// "Kvaro v" followed by the application's version.
extern const char* const CHECKUP_APP_VERSION;
std::string checkup_version();

struct CheckResult {
  static constexpr const char* OK = "OK";
  static constexpr const char* WARN = "AVISO";
  static constexpr const char* FAIL = "FALHA";
  static constexpr const char* SKIP = "SKIP";

  std::string name;
  std::string status;
  std::string detail;
  nlohmann::ordered_json value;  // null: none

  // {"name", "status", "detail", "value"} in that order.
  nlohmann::ordered_json to_dict() const;
  // "[status] name: detail".
  std::string repr() const;
};

// The folders and files the checkup examines.
struct CheckupLocations {
  std::filesystem::path app_dir;
  std::filesystem::path config_dir;
  std::filesystem::path templates_dir;
  std::filesystem::path log_dir;
  std::filesystem::path data_dir;
  std::filesystem::path calibration_file;
  std::filesystem::path extension_dir;
  std::filesystem::path bundled_extension;  // the packaged "extension" resource
  std::filesystem::path ocr_model_dir;      // the text engine's language data
  // The program's own locations (paths()).
  static CheckupLocations program();
};

// One software component of the dependency check.
struct ComponentProbe {
  struct Outcome {
    bool installed = false;
    std::string version;  // empty: unknown
    std::string error;    // set: present but failed to load
  };
  std::string name;  // the install name, also the result's name
  bool required = false;
  std::function<Outcome()> probe;
};

// Where the checks meet the machine; each empty member takes the real one.
struct CheckupHooks {
  std::vector<ComponentProbe> components;
  std::function<std::optional<ScreenSize>()> screen_size;
  std::function<RgbImage(int, int, int, int)> grab;
  std::function<bool()> ocr_installed;
  std::function<std::string()> ocr_version;
  std::function<std::unique_ptr<OcrEngine>()> ocr_engine;
  std::function<std::string()> template_font;  // empty text: no font file
};

// The install hint that a missing component's detail ends with.
inline constexpr const char* CHECKUP_INSTALL_PHRASE = "Instale com: apt-get install";

class CheckupRunner {
 public:
  using ProgressFn = std::function<void(const std::string& category, int step, int total)>;
  using CheckFn = std::vector<CheckResult> (CheckupRunner::*)();

  explicit CheckupRunner(ScreenCapture* screen_capture = nullptr, ProgressFn on_progress = {},
                         std::optional<CheckupLocations> locations = std::nullopt, CheckupHooks hooks = {});

  // Runs the eight categories in order on the calling thread.
  nlohmann::ordered_json run_all();
  // Writes the text report into the log folder; throws on any failure.
  std::filesystem::path save_report(const nlohmann::ordered_json& report);
  std::vector<std::string> _generate_recommendations(const nlohmann::ordered_json& report) const;

  std::vector<CheckResult> _check_dependencies();
  std::vector<CheckResult> _check_hardware();
  std::vector<CheckResult> _check_calibration();
  std::vector<CheckResult> _check_templates();
  std::vector<CheckResult> _check_ocr();
  std::vector<CheckResult> _check_detection();
  std::vector<CheckResult> _check_performance();
  std::vector<CheckResult> _check_directories();

  const std::vector<std::pair<std::string, CheckFn>>& categories() const { return categories_; }
  // Replaces one category's operation (tests: a category that throws).
  void replace_category(std::size_t index, std::function<std::vector<CheckResult>()> fn);
  const CheckupLocations& locations() const { return loc_; }

 private:
  ScreenCapture* sc_;
  ProgressFn on_progress_;
  CheckupLocations loc_;
  CheckupHooks hooks_;
  std::vector<std::pair<std::string, CheckFn>> categories_;
  std::vector<std::function<std::vector<CheckResult>()>> overrides_;
};

// The report's text (the file's content) for a report and its recommendations.
std::string checkup_report_text(const nlohmann::ordered_json& report, const std::vector<std::string>& recommendations);

// Ratings and detail texts of the performance check (averages in milliseconds).
std::string checkup_rate_template_ms(double avg_ms);
std::string checkup_rate_ocr_ms(double avg_ms);
// A confidence as percent text with one decimal ("95.3%").
std::string checkup_percent(double fraction);

// The self-test picture of the text-recognition check: "17" drawn in white on
// #2C3E50, 60 x 60 RGB, with the given TrueType file at 30 px (empty or unloadable:
// the built-in fallback font).
cv::Mat checkup_ocr_test_image(const std::string& font_file);
// The first number 0..36 among detections, scanning in order.
std::optional<int> checkup_first_roulette_number(const std::vector<OcrDetection>& detections);

}  // namespace kvaro
