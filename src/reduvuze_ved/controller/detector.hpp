#pragma once
// The image side of browser mode: reads a winning number (0 to 36) from the
// cropped screenshot. The template step is a placeholder that never reports a
// number; text recognition runs only when REDUVUZE_VED_ENABLE_OCR is "1",
// "true", "yes", "on" or "sim" (trimmed, any case) and a recogniser can be
// loaded. With the switch off (the default) every answer is
// (none, 0.0, "ocr_unavailable"). Logs nothing.
//
// A detector serves one thread (the page thread): the lazy load and the
// unavailable flag are not guarded.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace kvaro {

struct DetectionResult {
  std::optional<int> number;
  double confidence = 0.0;
  std::string method;
  double latency_ms = 0.0;
};

// A text recogniser for captured frames. read() gives one detection per text
// line: a JSON array [box, text, confidence] (confidence on the 0-to-1 scale);
// it throws when the frame cannot be read.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual nlohmann::json read(const cv::Mat& rgb) = 0;
};
// Makes the recogniser (English, CPU, no progress output); throws when no
// recognition library is available.
using TextRecognizerLoader = std::function<std::unique_ptr<TextRecognizer>()>;
// The program's loader: no recognition library is part of the build, so it
// always throws.
TextRecognizerLoader default_text_recognizer_loader();

// The switch as the environment sets it now.
bool ocr_switch_from_environment();

class ReduvuzeVEDDetector {
 public:
  explicit ReduvuzeVEDDetector(double min_confidence = 0.55,
                               TextRecognizerLoader loader = default_text_recognizer_loader());

  DetectionResult detect_with_template(const cv::Mat& frame) const;
  DetectionResult detect_with_ocr(const cv::Mat& frame);
  DetectionResult detect_hybrid(const cv::Mat& frame);

  double min_confidence;

 private:
  bool _ocr_enabled;
  std::unique_ptr<TextRecognizer> _ocr_reader;
  bool _ocr_unavailable = false;
  TextRecognizerLoader loader_;
};

// Every whole-word match of 0..36 in `text`, left to right ("07", "37", "12a"
// give none; "R$12" gives 12; "5-17" gives 5 and 17). A non-ASCII character
// counts as a word character.
std::vector<int> roulette_numbers_in(const std::string& text);

// The best number of a recogniser's detections, as detect_with_ocr reads them.
DetectionResult best_ocr_detection(const nlohmann::json& detections);

}  // namespace kvaro
