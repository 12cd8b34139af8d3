#include "core/screen/screen_capture.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/runtime/paths.hpp"
#include "core/screen/display_scale.hpp"
#include "core/screen/region_thumbnail.hpp"
#include "core/screen/screen_frame.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"

namespace kvaro {

namespace fs = std::filesystem;

namespace {

std::string none_or(std::optional<int> n) { return n ? std::to_string(*n) : "None"; }

const std::vector<std::string>& diag_keys() {
  static const std::vector<std::string> keys{"polls",          "roi_unchanged",    "match_none",
                                             "low_confidence", "confirm_mismatch", "anti_repeat_block",
                                             "cooldown_block", "accepted",         "prev_roi_triggered"};
  return keys;
}

cv::Mat to_mat(const RgbImage& img) {
  cv::Mat m(img.height, img.width, CV_8UC3);
  std::memcpy(m.data, img.pixels.data(), img.pixels.size());
  return m;
}

}  // namespace

fs::path corrupt_copy_name(const fs::path& path, const std::string& bytes) {
  for (int n = 1;; ++n) {
    fs::path candidate = path;
    candidate += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
    try {
      if (read_file(candidate) == bytes) return candidate;
    } catch (const std::exception&) {
      // An unreadable copy is not ours to reuse: the next name is tried.
    }
  }
}

ScreenCapture::ScreenCapture(const ScreenCaptureSetup& setup) {
  (void)screen_frame();  // the frame is loaded before any part of the reader
  config_dir_ = setup.config_dir.empty() ? paths().config_dir : setup.config_dir;
  calibration_file_ = setup.calibration_file.empty() ? config_dir_ / "calibration.json" : setup.calibration_file;
  platform_ = setup.platform ? setup.platform : &platform();
  clock_ = setup.clock ? setup.clock : system_screen_clock();
  grab_ = setup.grab;
  hybrid_ = setup.hybrid;
  mouse_available_ = setup.mouse_available.value_or(screen_frame().PYAUTOGUI_OK);

  config_.store(std::make_shared<const CalibrationConfig>());
  MatcherOptions matcher_options = setup.matcher_options;
  if constexpr (ENABLE_CLOUD_TEMPLATE_SYNC) {
    if (!matcher_options.upload_templates) matcher_options.upload_templates = send_template_to_server;
  }
  // The program's own table keeps its derived limits in its data folder for the next
  // start (a table given by the caller keeps them where the caller's options say).
  if (setup.templates_dir.empty() && matcher_options.limits_store.empty())
    matcher_options.limits_store = paths().data_dir / "template_limits.json";
  template_matcher_ = std::make_unique<MultiScaleTemplateMatcher>(
      setup.templates_dir.empty() ? paths().templates_dir : setup.templates_dir, matcher_options);
  ocr_reader_ = std::make_unique<EasyOCRReader>(setup.ocr_available);
  if (ocr_reader_->is_available())
    screen_log()->info("OCR fallback ativo (EasyOCR disponivel).");
  else
    screen_log()->warning("OCR fallback indisponivel: EasyOCR nao instalado.");
  try {
    auto ml = std::make_unique<MLDetector>(setup.model_path);
    if (ml->is_available())
      screen_log()->info("ML detector ativo (ONNX modelo carregado).");
    else
      screen_log()->info("ML detector: modelo nao encontrado, usando template+OCR.");
    ml_detector_ = std::move(ml);
  } catch (...) {
    ml_detector_.reset();
  }
  window_checker_ = std::make_unique<WindowChecker>(*platform_);
  for (const auto& k : diag_keys()) diag_stats_.emplace_back(k, 0);
  diag_last_log_time = clock_->wall();
  load_config();
}

// ---- calibration ----------------------------------------------------------------------

void ScreenCapture::set_config(CalibrationConfig c) {
  AnnotatedLock lock(config_write_mutex_);
  config_.store(std::make_shared<const CalibrationConfig>(std::move(c)));
}

void ScreenCapture::update_config(const std::function<void(CalibrationConfig&)>& edit) {
  AnnotatedLock lock(config_write_mutex_);
  auto next = std::make_shared<CalibrationConfig>(*config_.load());
  edit(*next);
  config_.store(std::shared_ptr<const CalibrationConfig>(std::move(next)));
}

std::optional<CalibrationConfig> ScreenCapture::read_calibration_file(const fs::path& p, std::string& error) const {
  try {
    const std::string text = read_file(p);
    return calibration_from_file_object(parse_json_input_or_throw<nlohmann::ordered_json>(text));
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

void ScreenCapture::load_config() {
  fs::create_directories(config_dir_);
  // Saves cut short by a killed program leave their temporaries here.
  for (const fs::path& gone : remove_stale_temporaries(config_dir_))
    screen_log()->info("Arquivo temporário de gravação interrompida removido: {}", gone.string());
  const fs::path main = calibration_file_;
  const fs::path bak = main.string() + ".bak";
  std::error_code ec;
  bool main_present = false;
  std::string main_error;
  if (fs::exists(main, ec)) {
    main_present = true;
    if (auto c = read_calibration_file(main, main_error)) {
      set_config(std::move(*c));
      screen_log()->info("Configuração carregada com sucesso");
      return;
    }
    screen_log()->error("Erro ao carregar config principal: {}", main_error);
  }
  const std::string what =
      main_present ? fmt::format("O arquivo de calibração {} está inválido ou ilegível ({})", main.string(), main_error)
                   : fmt::format("O arquivo de calibração {} não existe", main.string());
  const std::string kept =
      main_present ? " O arquivo inválido não será usado: ele será guardado à parte antes da próxima gravação." : "";
  std::string notice;
  if (fs::exists(bak, ec)) {
    std::string err;
    if (auto c = read_calibration_file(bak, err)) {
      set_config(std::move(*c));
      screen_log()->warning("Config principal corrompida — restaurada do backup (.bak)");
      notice = fmt::format("{}; a última calibração válida foi carregada do backup {}.{}", what, bak.string(), kept);
    } else {
      screen_log()->error("Erro ao carregar backup: {}", err);
      notice = fmt::format(
          "{}, e o backup {} também ({}); a calibração padrão foi carregada. Calibre a mesa novamente antes de "
          "jogar no modo tela.{}",
          what, bak.string(), err, kept);
    }
  } else if (main_present) {
    notice = fmt::format(
        "{} e não há backup; a calibração padrão foi carregada. Calibre a mesa novamente antes de jogar no modo "
        "tela.{}",
        what, kept);
  }
  // No file at all is a first start: the defaults are expected, nothing to tell.
  if (notice.empty()) return;
  screen_log()->warning("{}", notice);
  AnnotatedLock lock(notices_mutex_);
  notices_.push_back(std::move(notice));
}

std::vector<std::string> ScreenCapture::take_notices() {
  AnnotatedLock lock(notices_mutex_);
  return std::exchange(notices_, {});
}

bool ScreenCapture::save_config() {
  const fs::path main = calibration_file_;
  // What the next start would refuse to load is never written: it would replace a
  // good main file and then fall back to the backup.
  try {
    (void)calibration_from_file_object(config()->to_dict());
  } catch (const CalibrationFormatError& e) {
    screen_log()->error("Erro ao salvar config: calibração inválida: {}", e.what());
    return false;
  }
  const fs::path bak = main.string() + ".bak";
  std::error_code ec;
  if (fs::exists(main, ec)) {
    std::string err;
    if (!read_calibration_file(main, err)) {
      // The main file does not read: the backup is the last good copy and stays,
      // and the bad file is kept aside for whoever wants to mend it.
      screen_log()->warning("Não foi possível criar backup: arquivo principal ilegível, backup anterior mantido ({})",
                            err);
      try {
        const std::string bytes = read_file(main);
        const fs::path aside = corrupt_copy_name(main, bytes);
        if (!fs::exists(aside, ec)) atomic_write_file(aside, bytes);
        screen_log()->warning("Arquivo de calibração ilegível guardado em {}", aside.string());
      } catch (const std::exception& e) {
        // Not even readable as bytes: nothing can be kept, and the backup stays.
        screen_log()->warning("Não foi possível guardar a cópia do arquivo ilegível: {}", e.what());
      }
    } else {
      try {
        const std::string bytes = read_file(main);
        const auto mtime = fs::last_write_time(main);
        atomic_write_file(bak, bytes);
        fs::last_write_time(bak, mtime, ec);
      } catch (const std::exception& e) {
        screen_log()->warning("Não foi possível criar backup: {}", e.what());
      }
    }
  }
  try {
    atomic_write_file(main, calibration_file_text(*config()));
    screen_log()->info("Configuração salva");
    return true;
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao salvar config: {}", e.what());
    return false;
  }
}

bool ScreenCapture::is_calibrated() const {
  const auto c = config();
  return c->roi_result.is_valid() && c->chips.count_valid() > 0 &&
         (c->double_streets.count_valid() > 0 || c->dozens.count_valid() > 0);
}

nlohmann::ordered_json ScreenCapture::get_status() const {
  const auto c = config();
  const ScreenFrame& f = screen_frame();
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["pyautogui_ok"] = f.PYAUTOGUI_OK;
  s["pil_ok"] = f.PIL_OK;
  s["win32_ok"] = f.WIN32_OK;
  s["is_calibrated"] = is_calibrated();
  s["roi_configured"] = c->roi_result.is_valid();
  s["chips_configured"] = c->chips.count_valid();
  s["streets_configured"] = c->double_streets.count_valid();
  s["dozens_configured"] = c->dozens.count_valid();
  s["templates_count"] = template_matcher_->get_total_templates();
  s["missing_templates"] = template_matcher_->get_missing_numbers().size();
  s["last_number"] = last_number ? nlohmann::ordered_json(*last_number) : nlohmann::ordered_json();
  s["last_confidence"] = last_confidence;
  s["delay"] = c->delay_after_result;
  s["safety_mode"] = safety_mode_active();
  s["safety_reason"] = safety_mode_reason();
  s["target_window"] = c->target_window_title;
  s["require_active_window"] = c->require_active_window;
  return s;
}

// ---- safety ---------------------------------------------------------------------------

std::string ScreenCapture::safety_mode_reason() const {
  AnnotatedLock lock(safety_mutex_);
  return safety_mode_reason_;
}

bool ScreenCapture::check_window_active() {
  const auto c = config();
  if (!c->require_active_window) return true;
  if (c->target_window_title.empty()) return true;
  if (!window_checker_->is_target_window_active(c->target_window_title)) {
    {
      AnnotatedLock lock(safety_mutex_);
      safety_mode_active_ = true;
      safety_mode_reason_ = kSafetyReasonWindow;
    }
    screen_log()->warning("Modo de segurança ativado: {}", kSafetyReasonWindow);
    return false;
  }
  bool cleared = false;
  {
    AnnotatedLock lock(safety_mutex_);
    if (safety_mode_active_ && safety_mode_reason_ == kSafetyReasonWindow) {
      safety_mode_active_ = false;
      safety_mode_reason_.clear();
      cleared = true;
    }
  }
  if (cleared) screen_log()->info("Modo de segurança desativado - janela ativa novamente");
  return true;
}

// ---- capture and change tests ---------------------------------------------------------

std::string ScreenCapture::fingerprint(const cv::Mat& image) { return region_fingerprint(image); }

cv::Mat ScreenCapture::grab(const Region& r) {
  if (grab_) return grab_(r);
  const auto box = r.as_tuple();
  return to_mat(platform_->grab_rect(box[0], box[1], box[2], box[3]));
}

cv::Mat ScreenCapture::capture_roi() {
  if (!screen_frame().PIL_OK) throw ROINotDetectedError("PIL não está instalado");
  const auto c = config();
  const Region roi = c->roi_result;
  if (!roi.is_valid()) throw ROINotDetectedError("ROI não está configurado");
  if ((roi.width < 60 || roi.height < 60) && !roi_small_logged_) {
    screen_log()->info("ROI pequeno ({}x{}). Upscaling inteligente será aplicado automaticamente para melhor precisão.",
                       roi.width, roi.height);
    roi_small_logged_ = true;
  }
  try {
    cv::Mat img = grab(roi);
    if (img.empty()) throw std::runtime_error("captura vazia");
    return normalize_capture(img, roi.width, roi.height);
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao capturar ROI: {}", e.what());
    throw ROINotDetectedError(std::string("Falha na captura: ") + e.what());
  }
}

cv::Mat ScreenCapture::capture_roi_previous() {
  if (!screen_frame().PIL_OK) return {};
  const Region r = config()->roi_result_previous;
  if (!r.is_valid()) return {};
  try {
    cv::Mat img = grab(r);
    if (img.empty()) throw std::runtime_error("captura vazia");
    return normalize_capture(img, r.width, r.height);
  } catch (const std::exception& e) {
    screen_log()->debug("Erro ao capturar ROI previous: {}", e.what());
    return {};
  }
}

bool ScreenCapture::has_roi_changed(const cv::Mat& image) {
  digits_claim_.reset();
  try {
    cv::Mat t = region_thumbnail_f32(image);
    if (last_roi_pixels.empty()) {
      last_roi_pixels = t;
      baseline_number_.reset();
      return true;
    }
    const double diff = thumbnail_difference(t, last_roi_pixels);
    if (diff < config()->roi_change_threshold) {
      if (!digits_changed(image, diff)) return false;
      last_roi_pixels = t;
      baseline_number_ = digits_claim_;
      screen_log()->debug("ROI changed: digits now read {} (perceptual diff={:.2f}%)", *digits_claim_, diff * 100);
      return true;
    }
    last_roi_pixels = t;
    baseline_number_.reset();
    screen_log()->debug("ROI changed: perceptual diff={:.1f}%", diff * 100);
    return true;
  } catch (...) {
    return false;
  }
}

bool ScreenCapture::digits_changed(const cv::Mat& image, double diff) {
  const ChangeLimits& limits = change_limits();
  // An unmoved thumbnail is the same picture: never read.
  if (!limits.derived() || !(diff > 0.0) || diff < limits.gate) return false;
  const MatchResult m = template_matcher_->match(image);
  if (!m.number || m.score < first_read_floor(m.threshold)) return false;
  const std::optional<int> shown = baseline_number_ ? baseline_number_ : last_number;
  if (shown && *m.number == *shown) return false;
  digits_claim_ = m.number;
  return true;
}

double ScreenCapture::first_read_floor(double reading_threshold) const {
  // A table whose own templates lowered the score a read must reach lowers it by as much.
  return kFirstReadFloor - (template_matcher_->confidence_threshold() - reading_threshold);
}

void ScreenCapture::set_result_baseline(const cv::Mat& image, std::optional<int> number) {
  last_roi_pixels = cv::Mat();
  baseline_number_.reset();
  if (image.empty()) return;
  set_roi_baseline(image, number);
}

const ChangeLimits& ScreenCapture::change_limits() {
  std::shared_ptr<const TemplateLibrary> library = template_matcher_->library();
  if (library != change_limits_of_) {
    change_limits_ = library ? change_limits_of(*library) : ChangeLimits{};
    change_limits_of_ = std::move(library);
  }
  return change_limits_;
}

std::string ScreenCapture::change_limits_text() {
  const ChangeLimits& l = change_limits();
  const double threshold = config()->roi_change_threshold;
  if (!l.derived())
    return fmt::format("Teste de mudança: sem modelos de dois números; só o limite do ROI ({:.1f}%) vale",
                       threshold * 100);
  auto number = [](std::optional<int> n) { return n ? std::to_string(*n) : std::string("-"); };
  const std::string within = std::isfinite(l.within_number)
                                 ? fmt::format("{:.2f}% (número {})", l.within_number * 100, number(l.widest))
                                 : std::string("não medida (um modelo por número)");
  return fmt::format(
      "Teste de mudança: menor diferença entre modelos de dois números {:.2f}% ({} e {}), maior entre modelos de um "
      "número {}; {}; abaixo do limite do ROI ({:.1f}%), uma mudança de {:.2f}% ou mais é conferida pelos dígitos",
      l.between_numbers * 100, number(l.closest_a), number(l.closest_b), within,
      l.threshold_separates()          ? "um limite separa os dois lados"
      : std::isfinite(l.within_number) ? "nenhum limite separa os dois lados"
                                       : "sem dois modelos de um número os dois lados não se comparam",
      threshold * 100, l.gate * 100);
}

bool ScreenCapture::has_roi_previous_changed(const cv::Mat& image) {
  try {
    cv::Mat t = region_thumbnail_f32(image);
    if (last_roi_previous_pixels.empty()) {
      set_previous_baseline(image);
      return false;
    }
    const double diff = thumbnail_difference(t, last_roi_previous_pixels);
    if (diff < config()->roi_prev_change_threshold) {
      // Two numbers of one colour move the strip's thumbnail as little as the result
      // region's: its digits tell them apart the same way.
      const std::optional<int> shown = previous_baseline_number_;
      const std::optional<int> now = diff > 0.0 && diff >= change_limits().gate ? strip_number(image) : std::nullopt;
      if (!now || *now == shown) return false;
      last_roi_previous_pixels = t;
      previous_baseline_number_ = now;
      // A strip whose number was not known is learned, never counted: no spin is made up.
      if (!shown) return false;
      screen_log()->debug("ROI PREVIOUS changed: digits now read {} (perceptual diff={:.2f}%)", *now, diff * 100);
      return true;
    }
    last_roi_previous_pixels = t;
    previous_baseline_number_ = strip_number(image);
    screen_log()->debug("ROI PREVIOUS changed: perceptual diff={:.1f}%", diff * 100);
    return true;
  } catch (...) {
    return false;
  }
}

void ScreenCapture::set_previous_baseline(const cv::Mat& image) {
  last_roi_previous_pixels = cv::Mat();
  previous_baseline_number_.reset();
  if (image.empty()) return;
  last_roi_previous_pixels = region_thumbnail_f32(image);
  previous_baseline_number_ = strip_number(image);
}

std::optional<int> ScreenCapture::strip_number(const cv::Mat& image) {
  // Only templates of two numbers or more say how far apart two numbers' pictures lie.
  if (!change_limits().derived()) return std::nullopt;
  const MatchResult m = template_matcher_->match(image);
  if (!m.number || m.score < first_read_floor(m.threshold)) return std::nullopt;
  return m.number;
}

void ScreenCapture::activate_post_bet_cooldown() {
  // The wall-clock end is kept for display; the cooldown itself runs on the monotonic
  // clock, so a clock step can neither stretch nor cut it.
  post_bet_cooldown_until = clock_->wall() + post_bet_cooldown_duration;
  cooldown_until_mono_ = clock_->monotonic() + post_bet_cooldown_duration;
  if (prev_roi_strip_owed)
    strip_owed_until_mono_ = std::max(strip_owed_until_mono_, cooldown_until_mono_ + kStripLagWindow);
  screen_log()->info("Cooldown pós-aposta ativado: {:.0f}s", post_bet_cooldown_duration);
}

void ScreenCapture::reset_detection() {
  set_result_baseline(cv::Mat(), std::nullopt);
  set_previous_baseline(cv::Mat());
  last_number.reset();
  confirmed_number.reset();
  confirmed_time = 0.0;
  prev_roi_bypass_time = 0.0;
  prev_roi_strip_owed = false;
  strip_owed_until_mono_ = 0.0;
  post_bet_cooldown_until = 0.0;
  cooldown_until_mono_ = 0.0;
}

void ScreenCapture::strip_changes_are_the_read_numbers() {
  strip_owed_until_mono_ = clock_->monotonic() + kStripLagWindow;
}

// ---- counters ---------------------------------------------------------------------------

void ScreenCapture::bump_diag(const std::string& key, long long value) {
  for (auto& [k, v] : diag_stats_) {
    if (k == key) {
      v += value;
      return;
    }
  }
  diag_stats_.emplace_back(key, value);
}

long long ScreenCapture::diag(const std::string& key) const {
  for (const auto& [k, v] : diag_stats_)
    if (k == key) return v;
  return 0;
}

void ScreenCapture::diag_debug_event(const std::string& reason, std::optional<int> number,
                                     std::optional<double> confidence) {
  screen_log()->debug("DIAG discard | reason={} number={} confidence={}", reason, none_or(number),
                      confidence ? fmt::format("{:.1f}%", *confidence * 100) : std::string("n/a"));
}

void ScreenCapture::maybe_log_diag() {
  const double now = clock_->wall();
  if (now - diag_last_log_time < diag_log_interval_s) return;
  const long long polls = std::max<long long>(1, diag("polls"));
  const long long accepted = diag("accepted");
  screen_log()->info(
      "DIAG detect_v2 | polls={} accept={}({:.1f}%) roi_unchanged={} match_none={} low_conf={} confirm_mismatch={} "
      "anti_repeat={} cooldown={} prev_roi_triggered={}",
      polls, accepted, static_cast<double>(accepted) / static_cast<double>(polls) * 100.0, diag("roi_unchanged"),
      diag("match_none"), diag("low_confidence"), diag("confirm_mismatch"), diag("anti_repeat_block"),
      diag("cooldown_block"), diag("prev_roi_triggered"));
  diag_last_log_time = now;
}

// ---- reading ----------------------------------------------------------------------------

HybridReading ScreenCapture::match_hybrid(const cv::Mat& image) {
  if (hybrid_) return hybrid_(image);
  HybridReaders r;
  if (ml_detector_) {
    r.ml_available = [this] { return ml_detector_->is_available(); };
    r.ml_detect = [this](const cv::Mat& img) { return ml_detector_->detect(img); };
  }
  r.template_match = [this](const cv::Mat& img) { return template_matcher_->match(img); };
  r.ocr_read = [this](const cv::Mat& img) { return ocr_reader_->read_number(img); };
  return kvaro::match_hybrid(image, r);
}

void ScreenCapture::remember(int number) {
  number_history.push_back(number);
  while (number_history.size() > kHistoryCapacity) number_history.pop_front();
}

std::pair<std::optional<int>, double> ScreenCapture::read_current_number() {
  cv::Mat img;
  try {
    img = capture_roi();
  } catch (const ROINotDetectedError&) {
    return {std::nullopt, 0.0};
  }
  if (img.empty()) return {std::nullopt, 0.0};
  const HybridReading r = match_hybrid(img);
  last_confidence = r.confidence;
  if (r.number && config()->auto_collect_templates && r.collectable && r.confidence >= 0.85 &&
      (r.method == "ocr" || r.method == "hybrid" || r.number != last_number))
    template_matcher_->save_template(*r.number, img, r.confidence, r.method);
  return {r.number, r.confidence};
}

std::optional<int> ScreenCapture::detect_new_result() {
  const auto [number, confidence] = read_current_number();
  if (number && number != last_number) {
    last_number = number;
    last_capture_time = clock_->wall();
    remember(*number);
    screen_log()->info("Novo resultado detectado: {} (confiança: {:.2f}%)", *number, confidence * 100);
    return number;
  }
  return std::nullopt;
}

std::optional<int> ScreenCapture::wait_for_new_result(double timeout, double check_interval,
                                                      const std::stop_token& stop) {
  const double start = clock_->monotonic();
  while (clock_->monotonic() - start < timeout && !stop.stop_requested()) {
    if (auto n = detect_new_result()) return n;
    // Pauses in slices of at most 0.5 s, so a stop ends the wait promptly.
    if (!clock_->sleep(std::min(check_interval, 0.5), stop)) break;
    for (double left = check_interval - 0.5; left > 0 && !stop.stop_requested(); left -= 0.5)
      clock_->sleep(std::min(left, 0.5), stop);
  }
  return std::nullopt;
}

std::pair<std::optional<int>, double> ScreenCapture::detect_new_result_v2() {
  const double start = clock_->monotonic();
  auto elapsed = [&] { return (clock_->monotonic() - start) * 1000.0; };
  bump_diag("polls");

  if (post_bet_cooldown_blocks()) return {std::nullopt, elapsed()};

  const auto cfg = config();
  const bool prev_roi_changed = cfg->roi_result_previous.is_valid() && previous_result_changed();

  const cv::Mat img = grab_for_detection("capture_error_initial", "capture_none_initial");
  if (img.empty()) return {std::nullopt, 0.0};
  if (!has_roi_changed(img) && !prev_roi_changed) {
    bump_diag("roi_unchanged");
    diag_debug_event("roi_unchanged");
    maybe_log_diag();
    return {std::nullopt, elapsed()};
  }
  // A change the digits alone saw stands only for the number they read (-1: no such change).
  const int digits_claim = prev_roi_changed ? -1 : digits_claim_.value_or(-1);

  // The region changed: read it once it has settled.
  clock_->sleep(0.2);
  const cv::Mat settled = grab_for_detection("capture_error_stable", "capture_none_stable");
  if (settled.empty()) return {std::nullopt, elapsed()};
  set_roi_baseline(settled, std::nullopt);

  const std::optional<HybridReading> first = first_reading(settled);
  if (!first) return {std::nullopt, elapsed()};
  const int number = *first->number;
  const double confidence = first->confidence;
  screen_log()->debug("FASE 3: {} (conf={:.1f}%, method={})", number, confidence * 100, first->method);

  // A second reading a moment later must agree before the number counts.
  clock_->sleep(0.1);
  if (!confirmed_by_second_reading(*first, digits_claim)) return {std::nullopt, elapsed()};

  const double now = clock_->wall();
  const double since_confirmed = confirmed_time != 0.0 ? now - confirmed_time : 999.0;
  if (anti_repeat_blocks(number, confidence, prev_roi_changed, now, since_confirmed, cfg->min_spin_interval)) {
    set_roi_baseline(settled, number);
    return {std::nullopt, elapsed()};
  }

  prev_roi_strip_owed = cfg->roi_result_previous.is_valid() && !prev_roi_changed;
  strip_changes_are_the_read_numbers();
  return {number, accept_number(*first, settled, cfg->auto_collect_templates, now, since_confirmed, start)};
}

cv::Mat ScreenCapture::grab_for_detection(const char* error_reason, const char* none_reason) {
  cv::Mat img;
  try {
    img = capture_roi();
  } catch (const ROINotDetectedError&) {
    diag_debug_event(error_reason);
    maybe_log_diag();
    return {};
  }
  if (img.empty()) {
    diag_debug_event(none_reason);
    maybe_log_diag();
  }
  return img;
}

std::optional<HybridReading> ScreenCapture::first_reading(const cv::Mat& settled) {
  HybridReading first = match_hybrid(settled);
  last_confidence = first.confidence;
  if (!first.number) {
    bump_diag("match_none");
    diag_debug_event("match_none");
    maybe_log_diag();
    return std::nullopt;
  }
  // The first read's floor; a table whose own templates lowered the score a read must
  // reach lowers it by as much (HybridReading::threshold).
  if (first.confidence < first_read_floor(first.threshold)) {
    bump_diag("low_confidence");
    diag_debug_event("low_confidence", first.number, first.confidence);
    maybe_log_diag();
    return std::nullopt;
  }
  baseline_number_ = first.number;
  return first;
}

bool ScreenCapture::confirmed_by_second_reading(const HybridReading& first, int digits_claim) {
  const int number = *first.number;
  const HybridReading again = read_again(first);
  if (again.number != number ||
      again.confidence < std::min(template_matcher_->confidence_threshold(), again.threshold) ||
      (digits_claim >= 0 && digits_claim != number)) {
    bump_diag("confirm_mismatch");
    diag_debug_event("confirm_mismatch", again.number, again.confidence);
    maybe_log_diag();
    return false;
  }
  return true;
}

double ScreenCapture::accept_number(const HybridReading& first, const cv::Mat& settled, bool collect_templates,
                                    double now, double since_confirmed, double start) {
  const int number = *first.number;
  const double confidence = first.confidence;
  if (collect_templates && first.collectable && confidence >= 0.85 &&
      (first.method == "ocr" || first.method == "hybrid" || std::optional<int>(number) != last_number))
    template_matcher_->save_template(number, settled, confidence, first.method);
  const std::optional<int> old = last_number;
  last_number = number;
  confirmed_number = number;
  confirmed_time = now;
  last_capture_time = now;
  remember(number);
  const double detect_ms = (clock_->monotonic() - start) * 1000.0;
  if (old && *old == number)
    screen_log()->info(
        "Mesmo número detectado novamente: {} (confiança: {:.2f}%) [{:.0f}ms] dt_confirmed={:.1f}s method={}", number,
        confidence * 100, detect_ms, since_confirmed, first.method);
  else
    screen_log()->info("Novo resultado detectado: {} (confiança: {:.2f}%) [{:.0f}ms] anterior={} method={}", number,
                       confidence * 100, detect_ms, none_or(old), first.method);
  bump_diag("accepted");
  maybe_log_diag();
  return detect_ms;
}

bool ScreenCapture::post_bet_cooldown_blocks() {
  const double remaining = cooldown_until_mono_ - clock_->monotonic();
  if (!(remaining > 0)) return false;
  bump_diag("cooldown_block");
  if (static_cast<long long>(remaining) % 5 == 0 && remaining > 0.5)
    screen_log()->debug("Cooldown pós-aposta: {:.0f}s restantes", remaining);
  maybe_log_diag();
  return true;
}

bool ScreenCapture::previous_result_changed() {
  bool prev_roi_changed = false;
  try {
    const double looked_at = clock_->monotonic();
    cv::Mat prev = capture_roi_previous();
    if (!prev.empty()) prev_roi_changed = has_roi_previous_changed(prev);
    if (prev_roi_strip_owed && (prev_roi_changed || looked_at >= strip_owed_until_mono_)) prev_roi_strip_owed = false;
    if (prev_roi_changed && looked_at < strip_owed_until_mono_) {
      // The strip caught up with the number already read; its baseline has moved.
      screen_log()->debug("ROI previous atualizado pelo mesmo spin já aceito — não é um novo spin");
      return false;
    }
    if (prev_roi_changed) {
      bump_diag("prev_roi_triggered");
      screen_log()->info("ROI PREVIOUS mudou → novo spin detectado (v4.8)");
    }
  } catch (const std::exception& e) {
    screen_log()->debug("Erro ao verificar ROI previous: {}", e.what());
  }
  return prev_roi_changed;
}

void ScreenCapture::set_roi_baseline(const cv::Mat& image, std::optional<int> number) {
  try {
    last_roi_pixels = region_thumbnail_f32(image);
    baseline_number_ = number;
  } catch (...) {
    // Without a baseline the next change check takes its frame as the baseline.
  }
}

HybridReading ScreenCapture::read_again(const HybridReading& first) {
  try {
    cv::Mat again = capture_roi();
    if (!again.empty()) {
      HybridReading second = match_hybrid(again);
      const bool sure =
          second.number && second.confidence >= std::min(template_matcher_->confidence_threshold(), second.threshold);
      set_roi_baseline(again, sure ? second.number : std::nullopt);
      return second;
    }
  } catch (const std::exception&) {
    // No second capture: the first reading stands for it, as when the grab is empty.
  }
  return first;
}

bool ScreenCapture::anti_repeat_blocks(int number, double confidence, bool prev_roi_changed, double now,
                                       double since_confirmed, double min_interval) {
  if (!(confirmed_number && number == *confirmed_number && since_confirmed < min_interval)) return false;
  if (prev_roi_changed && now - prev_roi_bypass_time >= min_interval) {
    prev_roi_bypass_time = now;
    screen_log()->info(
        "ANTI-REPEAT BYPASS (v4.8): mesmo número {}, mas ROI previous confirmou novo spin! dt={:.2f}s < min={:.2f}s "
        "— ACEITANDO (bypass cooldown reset)",
        number, since_confirmed, min_interval);
    return false;
  }
  bump_diag("anti_repeat_block");
  screen_log()->info(
      "ANTI-REPEAT BLOQUEOU: number={} confidence={:.1f}% dt={:.2f}s min={:.2f}s (confirmed_number={} "
      "confirmed_time={:.2f})",
      number, confidence * 100, since_confirmed, min_interval, none_or(confirmed_number), confirmed_time);
  screen_log()->debug("DIAG discard | reason=anti_repeat number={} confidence={:.1f}% dt={:.2f}s min={:.2f}s", number,
                      confidence * 100, since_confirmed, min_interval);
  maybe_log_diag();
  return true;
}

std::pair<std::optional<int>, double> ScreenCapture::wait_for_new_result_v2(double timeout,
                                                                            const std::stop_token& stop) {
  const double start = clock_->monotonic();
  int polls = 0;
  while (clock_->monotonic() - start < timeout) {
    if (stop.stop_requested()) {
      screen_log()->info("Espera por resultado interrompida: {:.0f}ms ({} polls)", (clock_->monotonic() - start) * 1000,
                         polls);
      return {std::nullopt, 0.0};
    }
    ++polls;
    const auto [number, detect_ms] = detect_new_result_v2();
    if (number) {
      screen_log()->info("Resultado em {:.0f}ms total ({} polls, match: {:.0f}ms)",
                         (clock_->monotonic() - start) * 1000, polls, detect_ms);
      return {number, detect_ms};
    }
    clock_->sleep(detect_ms < 5 ? 0.05 : 0.08, stop);
  }
  screen_log()->warning("Timeout aguardando resultado: {:.0f}ms ({} polls)", (clock_->monotonic() - start) * 1000,
                        polls);
  return {std::nullopt, 0.0};
}

}  // namespace kvaro
