#pragma once
// The text-recognition reader of the result region: digits read by an engine and
// turned into one number 0..36 with a confidence. The engine is Tesseract (English
// data, digits only), created on the first read that needs it and never twice.
//
// How the reader's engine settings map onto Tesseract: the allow-list "0123456789"
// becomes tessedit_char_whitelist; detail 1 (box, text, confidence per detection) is
// the word-level result iterator (bounding box, UTF-8 text, confidence / 100);
// paragraph false is the word level itself (pieces read apart stay apart); min_size 5
// drops words whose box is under 5 pixels on both sides. contrast_ths 0.05,
// adjust_contrast 0.7, low_text 0.3 and text_threshold 0.5 tune the other engine's
// text detector and have no Tesseract counterpart; the region is segmented as one
// line of text instead (a pocket shows one number), which read our rendered tables
// best of the segmentation modes tried.
//
// Thread contract: any thread; the one-time start is guarded (std::call_once) and the
// engine is used by one thread at a time (its own mutex).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/template_matcher.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

struct OcrDetection {
  std::vector<std::pair<double, double>> box;  // corner points, top-left first
  std::string text;
  double confidence = 0.0;
};

// What the reader needs of an engine: detections in an 8-bit grey image.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  virtual std::vector<OcrDetection> readtext(const cv::Mat& grey) = 0;
};

// Creates the Tesseract engine; throws std::runtime_error when it cannot start.
std::unique_ptr<OcrEngine> make_tesseract_engine();

class EasyOCRReader {
 public:
  static constexpr int OCR_MIN_SIZE = 100;
  static constexpr double OCR_MAX_UPSCALE = 8.0;
  using EngineFactory = std::function<std::unique_ptr<OcrEngine>()>;

  // `available`: whether the engine is installed (the frame's flag by default).
  explicit EasyOCRReader(std::optional<bool> available = std::nullopt, EngineFactory factory = make_tesseract_engine);

  bool is_available() const { return available_; }
  // Starts the engine on the first call; answers whether one exists.
  bool ensure_initialized() KVARO_EXCLUDES(mutex_);
  std::optional<std::string> init_error() const KVARO_EXCLUDES(mutex_);

  // Never throws: any failure gives (none, 0.0).
  MatchResult read_number(const cv::Mat& image) KVARO_EXCLUDES(mutex_);

  static cv::Mat preprocess_for_ocr(const cv::Mat& image);
  static cv::Mat preprocess_for_ocr_plain(const cv::Mat& image);
  static MatchResult parse_ocr_results(const std::vector<OcrDetection>& results);

 private:
  bool available_;
  EngineFactory factory_;
  std::once_flag once_;
  mutable AnnotatedMutex mutex_;
  std::unique_ptr<OcrEngine> engine_ KVARO_GUARDED_BY(mutex_);
  std::optional<std::string> init_error_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro
