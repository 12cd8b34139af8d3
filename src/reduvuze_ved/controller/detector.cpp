#include "reduvuze_ved/controller/detector.hpp"

#include <cstdlib>
#include <stdexcept>

#include "util/json_text.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string lower_trimmed(const char* raw) {
  std::string s = raw ? raw : "false";
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<double> confidence_of(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return py_float(v.get<std::string>());
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

TextRecognizerLoader default_text_recognizer_loader() {
  return []() -> std::unique_ptr<TextRecognizer> {
    throw std::runtime_error("nenhuma biblioteca de reconhecimento de texto disponivel");
  };
}

bool ocr_switch_from_environment() {
  const std::string v = lower_trimmed(std::getenv("REDUVUZE_VED_ENABLE_OCR"));
  return v == "1" || v == "true" || v == "yes" || v == "on" || v == "sim";
}

std::vector<int> roulette_numbers_in(const std::string& text) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_char(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && word_char(static_cast<unsigned char>(text[j]))) ++j;
    const std::string word = text.substr(i, j - i);
    if (word.size() == 1 && std::isdigit(static_cast<unsigned char>(word[0]))) {
      out.push_back(word[0] - '0');
    } else if (word.size() == 2 && std::isdigit(static_cast<unsigned char>(word[1]))) {
      const int v = (word[0] - '0') * 10 + (word[1] - '0');
      if ((word[0] == '1' || word[0] == '2') || (word[0] == '3' && v <= 36)) out.push_back(v);
    }
    i = j;
  }
  return out;
}

DetectionResult best_ocr_detection(const nlohmann::json& detections) {
  std::optional<int> best;
  double best_conf = 0.0;
  if (detections.is_array()) {
    for (const auto& d : detections) {
      if (!d.is_array() || d.size() < 3) continue;
      const auto text = json_string_or_integer(d[1]);
      const auto conf = confidence_of(d[2]);
      if (!text || !conf) continue;
      for (int n : roulette_numbers_in(*text)) {
        if (*conf > best_conf) {
          best = n;
          best_conf = *conf;
        }
      }
    }
  }
  return {best, best_conf, "ocr", 0.0};
}

ReduvuzeVEDDetector::ReduvuzeVEDDetector(double min_confidence_, TextRecognizerLoader loader)
    : min_confidence(min_confidence_), _ocr_enabled(ocr_switch_from_environment()), loader_(std::move(loader)) {}

DetectionResult ReduvuzeVEDDetector::detect_with_template(const cv::Mat&) const {
  return {std::nullopt, 0.0, "template", 0.0};
}

DetectionResult ReduvuzeVEDDetector::detect_with_ocr(const cv::Mat& frame) {
  DetectionResult unavailable{std::nullopt, 0.0, "ocr_unavailable", 0.0};
  if (!_ocr_enabled || _ocr_unavailable) return unavailable;
  nlohmann::json detections;
  try {
    if (!_ocr_reader) {
      _ocr_reader = loader_ ? loader_() : nullptr;
      if (!_ocr_reader) throw std::runtime_error("sem reconhecedor");
    }
    detections = _ocr_reader->read(frame);
  } catch (...) {
    _ocr_unavailable = true;
    return unavailable;
  }
  return best_ocr_detection(detections);
}

DetectionResult ReduvuzeVEDDetector::detect_hybrid(const cv::Mat& frame) {
  DetectionResult r = detect_with_template(frame);
  if (r.number && r.confidence >= min_confidence) return r;
  return detect_with_ocr(frame);
}

}  // namespace kvaro
