#include "core/screen/ocr_reader.hpp"

#include <algorithm>
#include <chrono>

#include "core/platform/tesseract_api.hpp"
#include "core/screen/enhancement.hpp"
#include "core/screen/opencv_threads.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "util/pynum.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace {

// Tesseract runs parts of its recognition in OpenMP parallel regions that ask for a
// fixed number of threads themselves. On a busy desktop those spinning worker threads
// made one read take seconds instead of milliseconds, and a read that late misses the
// betting window. The environment's thread limit cannot help: the OpenMP runtime comes
// with libtesseract, so it has read its environment before the engine starts. A
// per-thread thread count is overridden by the regions' own request; allowing no
// active parallel level on the reading thread is not, so every region of a read runs
// on the reading thread alone. The setting belongs to the calling thread, hence once
// per read. The runtime is looked up through the loaded library.
void no_openmp_workers_for_this_thread(const TesseractApi& api) {
  if (api.set_max_active_levels) api.set_max_active_levels(0);
}

// Tesseract through its C functions (core/platform/tesseract_api.hpp): the library is
// loaded when the first engine starts, not with the program.
class TesseractEngine final : public OcrEngine {
 public:
  TesseractEngine() : api_(tesseract_api()), handle_(api_.create()) {
    if (handle_ == nullptr) throw std::runtime_error("Tesseract não pôde criar o motor");
    no_openmp_workers_for_this_thread(api_);
    if (api_.init(handle_, nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      api_.destroy(handle_);
      throw std::runtime_error("Tesseract não pôde carregar os dados 'eng'");
    }
    api_.set_variable(handle_, "tessedit_char_whitelist", "0123456789");
    api_.set_variable(handle_, "debug_file", "/dev/null");
    api_.set_page_seg_mode(handle_, tesseract::PSM_SINGLE_LINE);
  }
  ~TesseractEngine() override {
    api_.end(handle_);
    api_.destroy(handle_);
  }
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  std::vector<OcrDetection> readtext(const cv::Mat& grey) override {
    no_openmp_workers_for_this_thread(api_);
    cv::Mat g = grey.isContinuous() ? grey : grey.clone();
    api_.set_image(handle_, g.data, g.cols, g.rows, 1, static_cast<int>(g.step[0]));
    api_.set_source_resolution(handle_, 300);
    std::vector<OcrDetection> out;
    if (api_.recognize(handle_, nullptr) != 0) throw std::runtime_error("Tesseract falhou ao reconhecer");
    const auto drop_iterator = [this](TessResultIterator* p) { api_.iterator_delete(p); };
    std::unique_ptr<TessResultIterator, decltype(drop_iterator)> it(api_.get_iterator(handle_), drop_iterator);
    if (!it) return out;
    const auto drop_text = [this](char* p) { api_.delete_text(p); };
    do {
      std::unique_ptr<char, decltype(drop_text)> text(api_.iterator_text(it.get(), tesseract::RIL_WORD), drop_text);
      if (!text) continue;
      int l = 0, t = 0, r = 0, b = 0;
      if (!api_.bounding_box(api_.iterator_page(it.get()), tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
      if (r - l < 5 && b - t < 5) continue;  // min_size
      OcrDetection d;
      d.box = {{l, t}, {r, t}, {r, b}, {l, b}};
      d.text = text.get();
      d.confidence = std::clamp(api_.iterator_confidence(it.get(), tesseract::RIL_WORD) / 100.0, 0.0, 1.0);
      out.push_back(std::move(d));
    } while (api_.iterator_next(it.get(), tesseract::RIL_WORD));
    api_.clear(handle_);
    return out;
  }

 private:
  const TesseractApi& api_;
  TessBaseAPI* const handle_;
};

std::string strip(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine() { return std::make_unique<TesseractEngine>(); }

EasyOCRReader::EasyOCRReader(std::optional<bool> available, EngineFactory factory)
    : available_(available.value_or(screen_frame().EASYOCR_OK)), factory_(std::move(factory)) {
  install_opencv_thread_backend();
}

bool EasyOCRReader::ensure_initialized() {
  std::call_once(once_, [this] {
    AnnotatedLock lock(mutex_);
    if (!available_) {
      init_error_ = "EasyOCR não instalado";
      return;
    }
    try {
      screen_log()->info("Inicializando EasyOCR (primeira vez pode demorar ~5-10s)...");
      engine_ = factory_();
      screen_log()->info("EasyOCR inicializado com sucesso");
    } catch (const std::exception& e) {
      engine_.reset();
      init_error_ = e.what();
      screen_log()->warning("Falha ao inicializar EasyOCR: {}", e.what());
    }
  });
  AnnotatedLock lock(mutex_);
  return engine_ != nullptr;
}

std::optional<std::string> EasyOCRReader::init_error() const {
  AnnotatedLock lock(mutex_);
  return init_error_;
}

cv::Mat EasyOCRReader::preprocess_for_ocr_plain(const cv::Mat& image) {
  const int w = image.cols, h = image.rows;
  const int m = std::min(w, h);
  cv::Mat img = image;
  if (m < OCR_MIN_SIZE) {
    const double f = std::clamp(static_cast<double>(OCR_MIN_SIZE) / m, 3.0, OCR_MAX_UPSCALE);
    img = pil_resize(image, static_cast<int>(w * f), static_cast<int>(h * f), Resample::Lanczos);
  }
  return pil_sharpen(pil_autocontrast(pil_grey(img), 5));
}

cv::Mat EasyOCRReader::preprocess_for_ocr(const cv::Mat& image) {
  try {
    return enhanced_preprocess_for_ocr(image, std::max(128, OCR_MIN_SIZE));
  } catch (...) {
    return preprocess_for_ocr_plain(image);
  }
}

MatchResult EasyOCRReader::parse_ocr_results(const std::vector<OcrDetection>& results) {
  std::optional<int> best;
  double best_conf = 0.0;
  auto as_int = [](const std::string& t) -> std::optional<std::int64_t> {
    if (t.empty()) return std::nullopt;
    for (char c : t)
      if (c < '0' || c > '9') return std::nullopt;  // whole decimal integer (leading zeros allowed)
    if (t.size() > 18) return 99;
    return std::stoll(t);
  };
  for (const auto& d : results) {
    const auto v = as_int(strip(d.text));
    if (v && *v >= 0 && *v <= 36 && d.confidence > best_conf) {
      best = static_cast<int>(*v);
      best_conf = d.confidence;
    }
  }
  if (best && best_conf >= 0.5) return {best, best_conf};
  if (results.size() >= 2) {
    std::vector<const OcrDetection*> sorted;
    sorted.reserve(results.size());
    for (const auto& d : results) sorted.push_back(&d);
    std::stable_sort(sorted.begin(), sorted.end(), [](const OcrDetection* a, const OcrDetection* b) {
      return a->box.at(0).first < b->box.at(0).first;
    });
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      const auto v = as_int(strip(sorted[i]->text) + strip(sorted[i + 1]->text));
      if (!v) continue;
      const double mean = (sorted[i]->confidence + sorted[i + 1]->confidence) / 2.0;
      if (*v >= 0 && *v <= 36 && mean > best_conf) {
        best = static_cast<int>(*v);
        best_conf = mean;
      }
    }
  }
  if (!best) return {std::nullopt, 0.0};
  return {best, best_conf};
}

MatchResult EasyOCRReader::read_number(const cv::Mat& image) {
  if (!ensure_initialized()) return {};
  try {
    const auto start = steady_now();
    std::vector<OcrDetection> results;
    {
      // OpenCV would hand the preparation's loops to its workers; with the cores busy
      // the read then waits for the slowest of those pieces. The whole read stays on
      // this thread.
      const OpenCvOnThisThread scope;
      const cv::Mat prepared = preprocess_for_ocr(image);
      AnnotatedLock lock(mutex_);
      results = engine_->readtext(prepared);
    }
    const double ms = std::chrono::duration<double, std::milli>(steady_now() - start).count();
    if (results.empty()) {
      screen_log()->debug("OCR: nenhum texto detectado [{:.0f}ms]", ms);
      return {};
    }
    const MatchResult r = parse_ocr_results(results);
    if (r.number)
      screen_log()->debug("OCR: detectou {} (conf: {:.1f}%) [{:.0f}ms] ({} detecções brutas)", *r.number, r.score * 100,
                          ms, results.size());
    else
      screen_log()->debug("OCR: nenhum número válido (0-36) nas {} detecções [{:.0f}ms]", results.size(), ms);
    return r;
  } catch (const std::exception& e) {
    screen_log()->debug("Erro na leitura OCR: {}", e.what());
    return {};
  }
}

}  // namespace kvaro
