#pragma once
// The auto-calibration run: one grab of the whole screen, every table fingerprint
// located on it, the plausible located ones carried onto the screen, the best one
// merged into "calibration.json". The entry the windows call:
//
//   AutoCalibrator cal;
//   if (!cal.locator().is_available()) ...;          // give up, log it
//   auto result = cal.run(true, make_ml_validator());  // blocks for the whole run
//   if (result.success) reload the calibration file; else show result.message
//
// Thread contract: run() works wholly on its caller's thread and takes no lock; each
// attempt builds its own AutoCalibrator. Logs to "Kvaro.AutoCalibrator".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "core/autocal/board_locator.hpp"
#include "core/autocal/fingerprint.hpp"
#include "core/screen/template_matcher.hpp"

namespace kvaro {

struct AutoCalibrateResult {
  bool success = false;
  std::optional<std::string> fingerprint;
  std::string casino;
  std::string method;
  int inliers = 0;
  double score = 0.0;
  bool validated = false;
  std::string message;
  std::optional<nlohmann::ordered_json> calibration;
};

// The read check of one candidate: its calibration dictionary and the screen grab.
using ValidatorFn = std::function<bool(const nlohmann::ordered_json& calibration, const cv::Mat& screen_bgr)>;

// The settings of the screen reader that an auto-calibration never changes.
inline const std::vector<std::string> PRESERVE_KEYS = {
    "delay_after_result",     "roi_change_threshold",  "roi_prev_change_threshold", "min_spin_interval",
    "auto_collect_templates", "require_active_window", "target_window_title",       "number_templates"};

// Whether `a` ranks above `b`: validated first, then more inliers, then a strictly
// higher score.
bool _better(const AutoCalibrateResult& a, const AutoCalibrateResult& b);

// Whether a located table's mapping can be trusted with clicks, before its points
// are mapped: its linear block is not mirrored (determinant > 0 after normalising),
// it does not fold (w' keeps the sign of H[8] at the reference's four corners), and
// its scale lies in 0.25..4.
bool plausible_homography(const LocateResult& located);
// After mapping: the result regions and every click point of `calibration` lie
// wholly inside the grab of `screen_size`.
bool calibration_inside_screen(const nlohmann::ordered_json& calibration, PixelSize screen_size);

struct AutoCalibratorSetup {
  std::filesystem::path fingerprints_dir;  // empty: fingerprints_dir()
  std::filesystem::path calibration_file;  // empty: paths().calibration_file
  std::function<cv::Mat()> grab;           // null: grab_fullscreen()
};

class AutoCalibrator {
 public:
  // Null: a BoardLocator with its defaults.
  explicit AutoCalibrator(std::unique_ptr<BoardLocator> locator = nullptr, AutoCalibratorSetup setup = {});

  BoardLocator& locator() { return *locator_; }

  // One run. A failure answers success false and one of "cv2/numpy indisponível para
  // localização", "Não foi possível capturar a tela", "Nenhum fingerprint de cassino
  // disponível", "Nenhuma mesa reconhecida na tela" (followed, for each fingerprint
  // refused by fingerprint_refusal, by "; fingerprint '<name>' recusado: <why>", also
  // logged as a warning), and leaves the file untouched.
  // With `write`, a success is in the calibration file when run() returns. `screen`:
  // a BGR grab to use instead of grabbing. Errors of listing, applying and writing
  // reach the caller.
  // An empty `validate_fn` is none: every candidate counts as validated.
  AutoCalibrateResult run(bool write = true, const ValidatorFn& validate_fn = {},
                          const std::optional<cv::Mat>& screen = std::nullopt);

  // Merges `calibration` over the calibration file (its keys first, new keys after),
  // "is_calibrated" true, after copying the file to ".bak" (time and mode kept); the
  // file is replaced atomically, indented by 2 with non-ASCII kept. A file that does
  // not read as a JSON object is replaced by the calibration alone and kept aside as
  // "calibration.json.corrupt"; the ".bak" then stays as it was.
  void _write_calibration(const nlohmann::ordered_json& calibration);

  const std::filesystem::path& calibration_file() const { return calibration_file_; }

 private:
  std::unique_ptr<BoardLocator> locator_;
  std::filesystem::path fingerprints_dir_;
  std::filesystem::path calibration_file_;
  std::function<cv::Mat()> grab_;
};

// What the read check needs of the learned classifier: MLDetector's two calls.
class NumberClassifier {
 public:
  virtual ~NumberClassifier() = default;
  virtual bool is_available() const = 0;
  virtual MatchResult detect(const cv::Mat& frame) const = 0;
};

// The read check over MLDetector (the model in the data folder); an empty function
// (none), with an info line, when no classifier can be used.
ValidatorFn make_ml_validator(double min_confidence = 0.55);
// The same over a classifier the caller builds (`make` may throw: none and the line).
ValidatorFn make_validator(const std::function<std::shared_ptr<NumberClassifier>()>& make);

}  // namespace kvaro
