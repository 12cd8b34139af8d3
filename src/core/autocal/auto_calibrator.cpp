#include "core/autocal/auto_calibrator.hpp"

#include <sys/stat.h>

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "core/autocal/fingerprint_checks.hpp"
#include "core/autocal/record_files.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "core/screen/ml_detector.hpp"
#include "core/screen/screen_capture.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

Logger* calibrator_log() { return get_logger("Kvaro.AutoCalibrator"); }

constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 4.0;

AutoCalibrateResult failure(std::string message) {
  AutoCalibrateResult r;
  r.success = false;
  r.message = std::move(message);
  return r;
}

bool point_inside(const ordered_json& p, PixelSize screen) {
  if (!p.is_object() || p.empty()) return true;  // not set: nothing will be clicked there
  const auto x = p.value("x", 0LL), y = p.value("y", 0LL);
  return x >= 0 && y >= 0 && x < screen.first && y < screen.second;
}

bool region_inside(const ordered_json& r, PixelSize screen) {
  const auto x = r.value("x", 0LL), y = r.value("y", 0LL), w = r.value("width", 0LL), h = r.value("height", 0LL);
  return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= screen.first && y + h <= screen.second;
}

// The learned classifier of the program behind the read check's interface.
class MLClassifier final : public NumberClassifier {
 public:
  explicit MLClassifier(double min_confidence) : detector_({}, min_confidence) {}
  bool is_available() const override { return detector_.is_available(); }
  MatchResult detect(const cv::Mat& frame) const override { return detector_.detect(frame); }

 private:
  MLDetector detector_;
};

long long whole_member(const ordered_json& region, const char* key) {
  const auto it = region.find(key);
  if (it == region.end()) return 0;
  if (!it->is_number_integer()) throw std::invalid_argument(fmt::format("\"{}\" não é um número inteiro", key));
  return it->get<long long>();
}

bool validate_read(const NumberClassifier& classifier, const ordered_json& calibration, const cv::Mat& screen) {
  static const ordered_json empty = ordered_json::object();
  const auto it = calibration.find("roi_result");
  const ordered_json& roi = it == calibration.end() ? empty : *it;
  if (!roi.is_object()) throw std::invalid_argument(fmt::format("roi_result não é um objeto: {}", roi.dump()));
  const long long x = whole_member(roi, "x"), y = whole_member(roi, "y");
  const long long w = whole_member(roi, "width"), h = whole_member(roi, "height");
  if (w < 5 || h < 5) return false;
  // A region starting left of or above the grab is not the region the table shows.
  if (x < 0 || y < 0) return false;
  const long long right = std::min<long long>(x + w, screen.cols), bottom = std::min<long long>(y + h, screen.rows);
  if (x >= right || y >= bottom) return false;
  const cv::Mat cut = screen(cv::Range(static_cast<int>(y), static_cast<int>(bottom)),
                             cv::Range(static_cast<int>(x), static_cast<int>(right)));
  const MatchResult read = classifier.detect(cut);
  const bool counts = read.number && *read.number >= 0 && *read.number <= 36;
  if (counts) calibrator_log()->info("Validação ML OK: ROI leu {} (conf={:.2f})", *read.number, read.score);
  return counts;
}

}  // namespace

bool _better(const AutoCalibrateResult& a, const AutoCalibrateResult& b) {
  if (a.validated != b.validated) return a.validated;
  if (a.inliers != b.inliers) return a.inliers > b.inliers;
  return a.score > b.score;
}

bool plausible_homography(const LocateResult& located) {
  const Homography& H = located.H;
  for (double v : H)
    if (!std::isfinite(v)) return false;
  if (std::fabs(H[8]) < 1e-9) return false;
  if (!(homography_linear_determinant(H) > 0)) return false;
  const double scale = homography_scale(H);
  if (scale < kMinScale || scale > kMaxScale) return false;
  const double w = located.reference_size.first, h = located.reference_size.second;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
    // w' / H[8] at every corner positive: the reference does not cross the horizon.
    if (!((H[6] * x + H[7] * y + H[8]) / H[8] > 1e-9)) return false;
  }
  return true;
}

bool calibration_inside_screen(const ordered_json& calibration, PixelSize screen_size) {
  for (const char* key : {"roi_result", "roi_result_previous"}) {
    const auto it = calibration.find(key);
    if (it != calibration.end() && !region_inside(*it, screen_size)) return false;
  }
  for (const char* key : {"chips", "double_streets", "dozens", "columns"}) {
    const auto it = calibration.find(key);
    if (it == calibration.end()) continue;
    for (const auto& [k, p] : it->items())
      if (!point_inside(p, screen_size)) return false;
  }
  for (const char* key : {"confirm_bet", "clear_bet", "red_position", "black_position", "low_position", "high_position",
                          "even_position", "odd_position"}) {
    const auto it = calibration.find(key);
    if (it != calibration.end() && !point_inside(*it, screen_size)) return false;
  }
  return true;
}

AutoCalibrator::AutoCalibrator(std::unique_ptr<BoardLocator> locator, AutoCalibratorSetup setup)
    : locator_(locator ? std::move(locator) : std::make_unique<BoardLocator>()),
      fingerprints_dir_(setup.fingerprints_dir.empty() ? fingerprints_dir() : setup.fingerprints_dir),
      calibration_file_(setup.calibration_file.empty() ? paths().calibration_file : setup.calibration_file),
      grab_(std::move(setup.grab)) {}

AutoCalibrateResult AutoCalibrator::run(bool write, const ValidatorFn& validate_fn,
                                        const std::optional<cv::Mat>& screen) {
  if (!locator_->is_available()) return failure("cv2/numpy indisponível para localização");
  cv::Mat grab = screen ? *screen : (grab_ ? grab_() : grab_fullscreen());
  if (grab.empty()) return failure("Não foi possível capturar a tela");
  const std::vector<std::string> names = list_fingerprints(fingerprints_dir_);
  if (names.empty()) return failure("Nenhum fingerprint de cassino disponível");

  // One grey picture and one set of screen features for every fingerprint.
  const PreparedScreen prepared(grab);
  std::optional<AutoCalibrateResult> best;
  std::vector<std::string> refusals;
  for (const std::string& name : names) {
    const std::optional<Fingerprint> fp = load_fingerprint(name, fingerprints_dir_);
    const fs::path image = fp ? fp->reference_image_path(fingerprints_dir_) : fs::path{};
    std::error_code ec;
    if (!fp || image.empty() || !fs::exists(image, ec)) {
      calibrator_log()->info("Fingerprint '{}' sem imagem de referência — pulando", name);
      continue;
    }
    const cv::Mat reference = locator_->_to_bgr(image);
    // A fingerprint is held to what authoring holds it to, wherever it came from: its
    // points on its own picture, its result region on the picture's number.
    // A record of the wrong shape ends the run with its error, as its application would.
    if (!reference.empty()) {
      if (const std::optional<std::string> refusal = fingerprint_refusal(*fp, reference)) {
        calibrator_log()->warning("Fingerprint '{}' recusado: {}", name, *refusal);
        refusals.push_back(fmt::format("fingerprint '{}' recusado: {}", name, *refusal));
        continue;
      }
    }
    std::optional<LocateResult> located =
        reference.empty() ? std::nullopt : locator_->locate(prepared, reference, true);
    if (!located || !located->confident()) {
      calibrator_log()->info("Fingerprint '{}' não localizado com confiança", name);
      continue;
    }
    // A table found in the wrong place is worse than none: a mapping that mirrors,
    // folds or scales beyond reason, or a flat patch that merely correlates, is
    // passed over before its points are mapped.
    ordered_json calibration;
    const auto doubt_of = [&](const LocateResult& found) -> const char* {
      if (!plausible_homography(found)) return "mapeamento implausível";
      if (found.method == "template" && !template_area_looks_like_reference(prepared, reference, found))
        return "área encontrada não se parece com a referência";
      calibration = apply_fingerprint(found.H, *fp);
      if (!calibration_inside_screen(calibration, prepared.size())) return "pontos fora da tela";
      return nullptr;
    };
    const char* doubt = doubt_of(*located);
    if (doubt && located->method == "orb") {
      // Matches the ORB pass counted as confident but that map nowhere sensible do
      // not rule the table out: the template pass, which the ORB answer skipped,
      // may still find it.
      const std::optional<LocateResult> by_template = locator_->locate_by_template(prepared, reference, true);
      if (by_template && by_template->confident()) {
        calibrator_log()->debug("Fingerprint '{}' descartado: {}", name, doubt);
        located = by_template;
        doubt = doubt_of(*located);
      }
    }
    if (doubt) {
      calibrator_log()->debug("Fingerprint '{}' descartado: {}", name, doubt);
      calibrator_log()->info("Fingerprint '{}' não localizado com confiança", name);
      continue;
    }

    bool validated = true;
    if (validate_fn) {
      try {
        validated = validate_fn(calibration, grab);
      } catch (const std::exception& e) {
        calibrator_log()->warning("Validação falhou para '{}': {}", name, e.what());
        validated = false;
      }
    }
    AutoCalibrateResult candidate;
    candidate.success = true;
    candidate.fingerprint = name;
    candidate.casino = fp->casino_text();
    candidate.method = located->method;
    candidate.inliers = located->inliers;
    candidate.score = located->score;
    candidate.validated = validated;
    candidate.message =
        fmt::format("Mesa '{}' localizada ({}, {} inliers)", candidate.casino.empty() ? name : candidate.casino,
                    candidate.method, candidate.inliers);
    candidate.calibration = std::move(calibration);
    if (!best || _better(candidate, *best)) best = std::move(candidate);
  }
  if (!best) {
    std::string message = "Nenhuma mesa reconhecida na tela";
    for (const std::string& r : refusals) message += "; " + r;
    return failure(std::move(message));
  }
  if (write && best->calibration) _write_calibration(*best->calibration);
  return *best;
}

void AutoCalibrator::_write_calibration(const ordered_json& calibration) {
  const fs::path& file = calibration_file_;
  std::error_code ec;
  const bool existed = fs::exists(file, ec);
  bool readable = false;
  ordered_json merged = ordered_json::object();
  if (existed) {
    try {
      ordered_json existing = py_json_loads(read_file(file));
      if (!existing.is_object())
        throw std::invalid_argument(fmt::format("o conteúdo não é um objeto JSON ({})", existing.type_name()));
      merged = std::move(existing);
      readable = true;
    } catch (const std::exception& e) {
      calibrator_log()->warning("calibration.json existente ilegível ({}) — recriando", e.what());
      merged = ordered_json::object();
    }
  }
  for (const auto& [key, value] : calibration.items()) merged[key] = value;
  merged["is_calibrated"] = true;

  if (readable) {
    // The copy the screen reader falls back to, with the file's time and mode; a
    // failure here does not stop the write (the main file is replaced atomically, so
    // its old content is never lost to a half-written file).
    try {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("stat falhou");
      const std::string bytes = read_file(file);
      const auto mtime = fs::last_write_time(file);
      const fs::path bak = file.string() + ".bak";
      atomic_write_file(bak, bytes, static_cast<mode_t>(st.st_mode & 07777));
      fs::last_write_time(bak, mtime);
    } catch (const std::exception& e) {
      calibrator_log()->debug("Cópia .bak não feita: {}", e.what());
    }
  } else if (existed) {
    // An unreadable file never replaces the backup, which may be the last good
    // calibration; it is kept aside for whoever wants to mend it.
    try {
      const std::string bytes = read_file(file);
      const fs::path aside = corrupt_copy_name(file, bytes);
      if (!fs::exists(aside, ec)) atomic_write_file(aside, bytes);
      calibrator_log()->warning("Arquivo de calibração ilegível guardado em {}", aside.string());
    } catch (const std::exception& e) {
      calibrator_log()->warning("Não foi possível guardar a cópia do arquivo ilegível: {}", e.what());
    }
  }
  atomic_write_file(file, autocal_files::record_text(merged));
  calibrator_log()->info("calibration.json atualizado por auto-calibração");
}

ValidatorFn make_validator(const std::function<std::shared_ptr<NumberClassifier>()>& make) {
  std::shared_ptr<NumberClassifier> classifier;
  try {
    classifier = make();
    if (!classifier || !classifier->is_available()) {
      calibrator_log()->info("Detector ML indisponível — auto-calibração sem validação de leitura");
      return {};
    }
  } catch (const std::exception& e) {
    calibrator_log()->info("Não foi possível criar validador ML: {}", e.what());
    return {};
  }
  return [classifier](const ordered_json& calibration, const cv::Mat& screen_bgr) {
    try {
      return validate_read(*classifier, calibration, screen_bgr);
    } catch (const std::exception& e) {
      calibrator_log()->debug("Erro na validação ML: {}", e.what());
      return false;
    }
  };
}

ValidatorFn make_ml_validator(double min_confidence) {
  return make_validator([min_confidence] { return std::make_shared<MLClassifier>(min_confidence); });
}

}  // namespace kvaro
