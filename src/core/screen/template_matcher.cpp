#include "core/screen/template_matcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <sched.h>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "core/screen/gaussian_blur.hpp"
#include "core/screen/limits_store.hpp"
#include "core/screen/match_evidence.hpp"
#include "core/screen/match_forms.hpp"
#include "core/screen/match_limits.hpp"
#include "core/screen/match_stages.hpp"
#include "core/screen/numberless_faces.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_prep.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using matching::binary_form;
using matching::flattened_clahe;
using matching::grey_form;
using matching::place_reach;
using matching::template_core;

int TemplateLibrary::total() const {
  int n = 0;
  for (const auto& v : raw) n += static_cast<int>(v.size());
  return n;
}

namespace {

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t row = a.cols * a.elemSize();
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0) return false;
  return true;
}

}  // namespace

bool BlurredForms::Kept::shaped_by(const MatcherOptions& options) const {
  return margin == options.template_margin && flatten == options.flatten_sigma && scales == options.scales;
}

bool BlurredForms::Kept::of(const cv::Mat& b, const MatcherOptions& options) const {
  return shaped_by(options) && same_pixels(blurred, b);
}

void BlurredForms::Kept::made_from(const cv::Mat& raw, double s) {
  if (raw.empty() || !raw.isContinuous() || std::isnan(s)) return;
  from = raw.data;
  from_size = raw.size();
  sigma = s;
}

BlurredForms& BlurredForms::operator=(const BlurredForms& other) {
  if (this != &other) clear();
  return *this;
}

void BlurredForms::clear() {
  AnnotatedLock lock(mutex_);
  for (auto& v : kept_) v.clear();
  counts_ = {};
}

std::shared_ptr<const BlurredForm> BlurredForms::find(int n, size_t t, const cv::Mat& blurred,
                                                      const MatcherOptions& options, const cv::Mat& raw, double sigma) {
  AnnotatedLock lock(mutex_);
  auto& of_number = kept_[static_cast<size_t>(n)];
  if (t < of_number.size()) {
    auto& forms = of_number[t];
    for (auto it = forms.begin(); it != forms.end(); ++it) {
      if (!it->of(blurred, options)) continue;
      std::rotate(forms.begin(), it, std::next(it));
      ++counts_.found;
      forms.front().made_from(raw, sigma);
      return forms.front().form;
    }
  }
  ++counts_.made;
  return nullptr;
}

std::shared_ptr<const BlurredForm> BlurredForms::find_made(int n, size_t t, const cv::Mat& raw, double sigma,
                                                           const MatcherOptions& options) {
  if (raw.empty() || !raw.isContinuous() || std::isnan(sigma)) return nullptr;
  AnnotatedLock lock(mutex_);
  auto& of_number = kept_[static_cast<size_t>(n)];
  if (t >= of_number.size()) return nullptr;
  auto& forms = of_number[t];
  for (auto it = forms.begin(); it != forms.end(); ++it) {
    if (it->from != raw.data || it->from_size != raw.size() || it->sigma != sigma || !it->shaped_by(options)) continue;
    std::rotate(forms.begin(), it, std::next(it));
    ++counts_.found;
    return forms.front().form;
  }
  return nullptr;
}

void BlurredForms::add(int n, size_t t, const cv::Mat& blurred, const MatcherOptions& options,
                       std::shared_ptr<const BlurredForm> form, const cv::Mat& raw, double sigma) {
  AnnotatedLock lock(mutex_);
  auto& of_number = kept_[static_cast<size_t>(n)];
  if (of_number.size() <= t) of_number.resize(t + 1);
  auto& forms = of_number[t];
  // Two reads may have made the same form at once.
  for (Kept& k : forms)
    if (k.of(blurred, options)) {
      k.made_from(raw, sigma);
      return;
    }
  if (forms.size() >= kPerTemplate) forms.pop_back();
  Kept k;
  k.blurred = blurred;
  k.margin = options.template_margin;
  k.flatten = options.flatten_sigma;
  k.scales = options.scales;
  k.form = std::move(form);
  k.made_from(raw, sigma);
  forms.insert(forms.begin(), std::move(k));
}

BlurredForms::Counts BlurredForms::counts() const {
  AnnotatedLock lock(mutex_);
  Counts c = counts_;
  auto bytes = [](const cv::Mat& m) { return m.total() * m.elemSize(); };
  for (const auto& of_number : kept_)
    for (const auto& forms : of_number)
      for (const Kept& k : forms) {
        ++c.forms;
        c.bytes += bytes(k.blurred) + bytes(k.form->form);
        for (const cv::Mat& m : k.form->scaled) c.bytes += bytes(m);
        for (const TemplateSpectrum& t : k.form->spectra) c.bytes += bytes(t.spectrum);
      }
  return c;
}

PairForms& PairForms::operator=(const PairForms& other) {
  if (this != &other) clear();
  return *this;
}

void PairForms::clear() {
  AnnotatedLock lock(mutex_);
  for (auto& v : kept_) v.clear();
}

std::shared_ptr<const PairForm> PairForms::get(int n, size_t t, const std::function<PairForm()>& make) {
  const auto i = static_cast<size_t>(n);
  {
    AnnotatedLock lock(mutex_);
    if (t < kept_[i].size() && kept_[i][t]) return kept_[i][t];
  }
  auto made = std::make_shared<const PairForm>(make());
  AnnotatedLock lock(mutex_);
  // Two reads may have made it at once: the first kept stays.
  if (kept_[i].size() <= t) kept_[i].resize(t + 1);
  if (!kept_[i][t]) kept_[i][t] = std::move(made);
  return kept_[i][t];
}

std::optional<Stage> MatchResult::stands_on() const {
  if (said(Stage::stands_on_comparison).said != Said::decided) return std::nullopt;
  return said(Stage::near_digits).said == Said::decided ? Stage::near_digits : Stage::where_templates_differ;
}

std::optional<double> MatchResult::rival_weight() const {
  std::optional<double> w = stages.two_template_settle.rival_share;
  const std::optional<double>& b = stages.blend_share.share;
  if (b && (!w || !(*b <= *w))) w = b;
  return w;
}

namespace {

// The cores this process may run on (its affinity; 1 where it cannot be read).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The settings rows: each knob set from a flag's text and written as one.
void set_from(const std::string& text, double& v) { v = std::stod(text); }
void set_from(const std::string& text, int& v) { v = std::stoi(text); }
void set_from(const std::string& text, bool& v) { v = text != "0"; }
void set_from(const std::string& text, std::vector<double>& v) {
  v.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    v.push_back(std::stod(text.substr(start, comma - start)));
    start = comma + 1;
  }
}
std::string text_of(double v) { return fmt::format("{}", v); }
std::string text_of(int v) { return std::to_string(v); }
std::string text_of(bool v) { return v ? "1" : "0"; }
std::string text_of(const std::vector<double>& v) { return fmt::format("{}", fmt::join(v, ",")); }

#define KVARO_SETTING_ROW(type, name, value, flag, grid, doc)                                \
  MatcherSetting{#name,                                                                      \
                 flag,                                                                       \
                 grid,                                                                       \
                 doc,                                                                        \
                 [](MatcherOptions& o, const std::string& text) { set_from(text, o.name); }, \
                 [](const MatcherOptions& o) { return text_of(o.name); }},
}  // namespace

std::span<const MatcherSettingsTable> matcher_settings() {
#define KVARO_SETTINGS_TABLE(table, ROWS)                                                    \
  MatcherSettingsTable{table, [] {                                                           \
                         static constexpr MatcherSetting rows[] = {ROWS(KVARO_SETTING_ROW)}; \
                         return std::span<const MatcherSetting>(rows);                       \
                       }()},
  static const MatcherSettingsTable tables[] = {KVARO_MATCHER_SETTINGS_TABLES(KVARO_SETTINGS_TABLE)};
#undef KVARO_SETTINGS_TABLE
  return tables;
}
#undef KVARO_SETTING_ROW

MultiScaleTemplateMatcher::Prepared MultiScaleTemplateMatcher::prepare(const cv::Mat& raw, bool with_cv2,
                                                                       const MatcherOptions& options) {
  Prepared p;
  const cv::Mat up = smart_upscale(raw).first;
  p.pil = preprocess_pil(up);
  if (!with_cv2) return p;
  const cv::Mat clahe = preprocess_cv2(pil_to_cv2_gray(p.pil));
  return prepare_cv2(std::move(p), raw.size(), pil_grey(up), clahe, options);
}

MultiScaleTemplateMatcher::Prepared MultiScaleTemplateMatcher::prepare_cv2(Prepared p, const cv::Size& raw_size,
                                                                           const cv::Mat& whole_grey,
                                                                           const cv::Mat& whole_clahe,
                                                                           const MatcherOptions& options) {
  const cv::Mat g = pil_to_cv2_gray(p.pil);
  p.whole_grey = whole_grey;
  p.whole_clahe = whole_clahe;
  // The whole template is prepared as a region image is, then its border is cut.
  p.cv2 = template_core(flattened_clahe(whole_clahe, options), options.template_margin);
  p.binary = template_core(binary_form(g, options), options.template_margin);
  const auto& scales = options.scales.empty() ? kScales : options.scales;
  p.cv2_scaled = matching::scaled_forms(p.cv2, scales);
  p.binary_scaled = matching::scaled_forms(p.binary, scales);
  // A region is mostly captured at the size its templates were taken at.
  const double reach = place_reach(options, raw_size);
  p.cv2_spectra = matching::scaled_spectra(p.cv2_scaled, g.size(), reach);
  p.binary_spectra = matching::scaled_spectra(p.binary_scaled, g.size(), reach);
  // The digits are told from the pocket inside the core itself: over the whole
  // template Otsu's threshold may split the pocket from the table instead.
  const cv::Mat& plain = whole_grey;
  const cv::Mat tested = grey_form(plain, options);
  const cv::Mat core = template_core(tested, options.template_margin);
  p.ink_mask = binarize_cv2(core);
  p.ink = matching::ink_contrast(core, p.ink_mask);
  p.plain_ink = tested.data == plain.data
                    ? p.ink
                    : matching::ink_contrast(template_core(plain, options.template_margin), p.ink_mask);
  p.grey_core = core;
  p.plain_core = tested.data == plain.data ? core : template_core(plain, options.template_margin);
  for (const auto& f : p.cv2_scaled) {
    cv::Mat mask, grey;
    cv::resize(p.ink_mask, mask, f.size(), 0, 0, cv::INTER_NEAREST);
    cv::resize(core, grey, f.size(), 0, 0, cv::INTER_LINEAR);
    p.ink_mask_scaled.push_back(mask);
    p.grey_core_scaled.push_back(grey);
  }
  return p;
}

void MultiScaleTemplateMatcher::set_options(const MatcherOptions& o) {
  wait_for_limits();
  // Reads wait for the limits of the templates prepared for the new options.
  library_.store(nullptr);
  options_ = o;
  {
    AnnotatedLock lock(limits_mutex_);
    ++options_generation_;
  }
  load_templates();
}

// One memo of pairs per region image read in a derivation, kept for the next one while
// that one reads the same image again.
struct MultiScaleTemplateMatcher::DerivationMemo {
  struct Region {
    cv::Mat key;
    std::unique_ptr<matching::PairMemo> pairs = std::make_unique<matching::PairMemo>();
    bool used = false;
  };
  std::uint64_t options_generation = 0;
  std::vector<Region> templates;  // by the template's raw image (the address of its pixels)
  std::vector<Region> faces;      // by the face's pixels
  // The blends' unexplained part per number (Limits::blend_unexplained), a function of each
  // number's first template alone, and those templates' cores (empty: none measured).
  std::array<cv::Mat, kNumbers> blend_firsts;
  std::optional<std::array<double, kNumbers>> blend_left;
  // What they keep blurred (Limits::blend_smooth, numberless_smooth), where measured.
  std::array<double, kNumbers> blend_smooth{};
  double least_smooth = std::nan("");
  // How alike their residual stays a stroke's width away (Limits::lagged, its numberless side).
  std::array<double, kNumbers> most_lagged{};

  // A template's region memo: it is the same image as long as its pixels are kept.
  matching::PairMemo* of_template(const cv::Mat& raw) {
    for (Region& r : templates)
      if (r.key.data == raw.data && r.key.size() == raw.size()) return take(r);
    templates.push_back({raw});
    return take(templates.back());
  }
  // A face's: a face made again from the same templates has the same pixels.
  matching::PairMemo* of_face(const cv::Mat& face) {
    for (Region& r : faces)
      if (same_pixels(r.key, face)) return take(r);
    faces.push_back({face.clone()});
    return take(faces.back());
  }
  // After a derivation: a region it did not read is read no more (a table's empty face
  // changes with its templates).
  void forget_unused() {
    for (auto* v : {&templates, &faces}) {
      std::erase_if(*v, [](const Region& r) { return !r.used; });
      for (Region& r : *v) r.used = false;
    }
  }

 private:
  // Each memo serves one read of a derivation (two faces alike: the second reads without).
  static matching::PairMemo* take(Region& r) {
    if (r.used) return nullptr;
    r.used = true;
    return r.pairs.get();
  }
};

MultiScaleTemplateMatcher::MultiScaleTemplateMatcher(fs::path templates_dir, MatcherOptions options)
    : templates_dir_(std::move(templates_dir)),
      options_(std::move(options)),
      memo_(std::make_unique<DerivationMemo>()) {
  install_opencv_thread_backend();
  if (options_.upload_templates) {
    uploader_ = std::make_unique<TemplateUploader>(options_.upload_templates);
    uploader_->start();
  } else {
    screen_log()->info("Template cloud sync desativado: uploads em nuvem não serão realizados.");
  }
  fs::create_directories(templates_dir_);
  load_templates();
  // Started once the constructor can no longer throw; it takes up the table just filed.
  limits_worker_ = std::thread([this] { derive_in_turn(); });
}

MultiScaleTemplateMatcher::~MultiScaleTemplateMatcher() {
  abandon_ = true;
  {
    AnnotatedLock lock(limits_mutex_);
    stopping_ = true;
  }
  limits_changed_.notify_all();
  if (limits_worker_.joinable()) limits_worker_.join();
}

std::shared_ptr<const TemplateLibrary> MultiScaleTemplateMatcher::library() const {
  if (auto lib = library_.load()) return lib;
  AnnotatedUniqueLock lock(limits_mutex_);
  limits_changed_.wait(lock, [&] { return library_.load() != nullptr; });
  return library_.load();
}

void MultiScaleTemplateMatcher::wait_for_limits() const {
  AnnotatedUniqueLock lock(limits_mutex_);
  limits_changed_.wait(lock, [&]() KVARO_REQUIRES(limits_mutex_) { return in_force_generation_ == filed_generation_; });
}

void MultiScaleTemplateMatcher::file(std::shared_ptr<const TemplateLibrary> next) {
  {
    AnnotatedLock lock(limits_mutex_);
    filed_.store(std::move(next));
    ++filed_generation_;
  }
  limits_changed_.notify_all();
}

void MultiScaleTemplateMatcher::derive_in_turn() {
  for (;;) {
    std::shared_ptr<const TemplateLibrary> target;
    std::uint64_t generation = 0, options_generation = 0;
    {
      AnnotatedUniqueLock lock(limits_mutex_);
      limits_changed_.wait(
          lock, [&]() KVARO_REQUIRES(limits_mutex_) { return stopping_ || filed_generation_ != in_force_generation_; });
      if (stopping_) return;
      // Filings that came meanwhile are taken together: the newest holds them all.
      target = filed_.load();
      generation = filed_generation_;
      options_generation = options_generation_;
    }
    // Pairs measured under other options measure nothing now.
    if (memo_->options_generation != options_generation) {
      memo_ = std::make_unique<DerivationMemo>();
      memo_->options_generation = options_generation;
    }
    // While no limits are in force (a table just loaded) reads wait for these: every core
    // this process may run on takes part. After a filing reads go on meanwhile, and the
    // derivation keeps to the matcher's threads; a matcher held to one thread stays on it.
    const int threads =
        library_.load() || options_.threads <= 1 ? options_.threads : std::max(options_.threads, usable_cores());
    auto next = std::make_shared<TemplateLibrary>(*target);
    bool derived = true;
    // Limits a load of this very table kept are taken; those measured are kept in turn,
    // once they are in force (the path is copied: set_options may change it meanwhile).
    const fs::path store = options_.limits_store;
    std::string key;
    bool taken = false, measured = false;
    try {
      std::optional<TemplateLibrary::Limits> kept;
      if (!store.empty()) {
        key = matching::limits_key(*next, options_, confidence_threshold_);
        kept = matching::stored_limits(store, key);
      }
      taken = kept.has_value();
      measured = derive_table(next, threads, memo_.get(), kept);
    } catch (const std::exception& e) {
      screen_log()->error("Erro ao medir os limites da mesa: {}", e.what());
      derived = false;
    }
    memo_->forget_unused();
    // Limits cut short by the matcher's end are never kept (once measured, they are kept
    // before the end joins this thread).
    const std::optional<TemplateLibrary::Limits> to_keep =
        derived && measured && !taken && !key.empty() && !abandon_ ? std::optional(next->limits) : std::nullopt;
    {
      AnnotatedLock lock(limits_mutex_);
      if (stopping_) return;
      // A table whose limits could not be measured keeps the snapshot in force; the
      // table just loaded has none, and is read with the options' limits.
      if (!derived) next->limits = TemplateLibrary::Limits{};
      if (derived || !library_.load()) library_.store(std::move(next));
      in_force_generation_ = generation;
    }
    limits_changed_.notify_all();
    if (to_keep) matching::store_limits(store, key, *to_keep);
  }
}

void MultiScaleTemplateMatcher::load_templates() {
  // Reads wait for a table being loaded (none is in force): every core this process may
  // run on takes part, as in the derivation of its limits.
  const int threads =
      library_.load() || options_.threads <= 1 ? options_.threads : std::max(options_.threads, usable_cores());
  auto lib = std::make_shared<TemplateLibrary>();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(templates_dir_)) names.push_back(e.path().filename().string());
  // Every file of each number in turn (the old single template last), read on those
  // threads, then taken in that order.
  struct File {
    int number;
    std::string path;
    bool old;
  };
  std::vector<File> files;
  for (int n = 0; n < kNumbers; ++n) {
    const std::string prefix = "num_" + std::to_string(n) + "_";
    std::vector<std::string> paths;
    for (const auto& name : names) {
      if (name.size() >= prefix.size() + 4 && name.rfind(prefix, 0) == 0 && name.ends_with(".png"))
        paths.push_back((templates_dir_ / name).string());
    }
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) files.push_back({n, std::move(p), false});
    const fs::path old = templates_dir_ / (std::to_string(n) + ".png");
    if (fs::exists(old)) files.push_back({n, old.string(), true});
  }
  std::vector<cv::Mat> images(files.size());
  std::vector<std::optional<std::string>> errors(files.size());
  matching::for_each_index(threads, static_cast<int>(files.size()), [&](int i) {
    const auto k = static_cast<size_t>(i);
    try {
      images[k] = read_image_file(files[k].path);
    } catch (const std::exception& e) {
      errors[k] = e.what();
    }
  });
  for (size_t k = 0; k < files.size(); ++k) {
    if (!errors[k])
      lib->raw[files[k].number].push_back(std::move(images[k]));
    else if (files[k].old)
      screen_log()->warning("Erro ao carregar template antigo {}: {}", files[k].path, *errors[k]);
    else
      screen_log()->warning("Erro ao carregar template {}: {}", files[k].path, *errors[k]);
  }
  const bool cv2 = screen_frame().CV2_OK;
  // Each template is prepared on one of those threads, then added in order.
  std::vector<std::pair<int, size_t>> each;
  for (int n = 0; n < kNumbers; ++n)
    for (size_t t = 0; t < lib->raw[n].size(); ++t) each.emplace_back(n, t);
  std::vector<Prepared> prepared(each.size());
  std::vector<std::exception_ptr> failed(each.size());
  matching::for_each_index(threads, static_cast<int>(each.size()), [&](int i) {
    const auto [n, t] = each[static_cast<size_t>(i)];
    try {
      prepared[static_cast<size_t>(i)] = prepare(lib->raw[n][t], cv2, options_);
    } catch (...) {
      failed[static_cast<size_t>(i)] = std::current_exception();
    }
  });
  for (size_t i = 0; i < each.size(); ++i) {
    if (failed[i]) std::rethrow_exception(failed[i]);
    add_forms(*lib, each[i].first, std::move(prepared[i]), cv2);
  }
  lib->flatten = options_.flatten_sigma;
  const int total = lib->total();
  {
    AnnotatedLock lock(save_mutex_);
    file(std::move(lib));
  }
  screen_log()->info("Templates carregados: {} (engine: {})", total, cv2 ? "OpenCV" : "PIL/numpy");
}

namespace {

// What the blends of a table's first templates leave unexplained (blends_left).
struct BlendsLeft {
  std::array<double, kNumbers> share{};
  std::array<double, kNumbers> smooth{};
  double least_smooth = std::nan("");
  std::array<double, kNumbers> most_lagged{};
};

// Per number, the median over the other numbers of the share its first template leaves
// unexplained on itself blended with the other's first template at kBlendWeakShare
// (NaN where a number has no template or no other number one of its size); with `smooth`
// > 0 also the median share each residual keeps blurred at that deviation, and the least
// of those, as a share of its number's median, among the blends leaving more than
// `of_blend` of their number's median (those the unexplained share refuses); with
// `lagged`, per number the most those blends' residual stays alike a stroke's width of
// the number's first template away (UnexplainedFit::Parts::lagged; NaN: none measured);
// the numbers on up to `threads` threads.
BlendsLeft blends_left(const TemplateLibrary& lib, int threads, double smooth, double of_blend, bool lagged) {
  BlendsLeft out;
  out.share.fill(std::nan(""));
  out.smooth.fill(std::nan(""));
  out.most_lagged.fill(std::nan(""));
  std::array<double, kNumbers> least{};
  least.fill(std::nan(""));
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  matching::for_each_number(threads, [&](int number) {
    const auto n = static_cast<size_t>(number);
    if (lib.grey_core[n].empty()) return;
    const cv::Mat& a = lib.grey_core[n][0];
    const int lag = lagged && !lib.ink_mask[n].empty() && lib.ink_mask[n][0].size() == a.size()
                        ? matching::stroke_lag(matching::stroke_width(lib.ink_mask[n][0]))
                        : 0;
    // Every blend of n is fitted on n's own template: its side of the fit is made once.
    std::optional<matching::UnexplainedFit> fit;
    std::vector<matching::UnexplainedFit::Parts> parts;
    for (size_t m = 0; m < kNumbers; ++m) {
      if (m == n || lib.grey_core[m].empty() || lib.grey_core[m][0].size() != a.size()) continue;
      cv::Mat mix;
      cv::addWeighted(a, 1.0 - kBlendWeakShare, lib.grey_core[m][0], kBlendWeakShare, 0.0, mix);
      if (!fit) fit.emplace(a, kUnexplainedBlurs);
      const matching::UnexplainedFit::Parts p = fit->parts(mix, 0.0, smooth, lag);
      if (!std::isnan(p.share)) parts.push_back(p);
    }
    if (parts.empty()) return;
    std::vector<double> left, kept;
    for (const auto& p : parts) {
      left.push_back(p.share);
      if (!std::isnan(p.smooth)) kept.push_back(p.smooth);
    }
    out.share[n] = median(left);
    for (const auto& p : parts)
      if (p.share > of_blend * out.share[n] && !std::isnan(p.lagged) && !(p.lagged <= out.most_lagged[n]))
        out.most_lagged[n] = p.lagged;
    if (kept.size() != parts.size() || !(median(kept) > 0.0)) return;
    out.smooth[n] = median(kept);
    for (const auto& p : parts)
      if (p.share > of_blend * out.share[n] && !(p.smooth / out.smooth[n] >= least[n]))
        least[n] = p.smooth / out.smooth[n];
  });
  for (double v : least)
    if (!std::isnan(v) && !(v >= out.least_smooth)) out.least_smooth = v;
  return out;
}

// fn(to_forms, from_forms) for each of a library's per-template forms (PerNumber).
template <class Fn>
void each_form(TemplateLibrary& to, const TemplateLibrary& from, Fn fn) {
  fn(to.raw, from.raw);
  fn(to.pil, from.pil);
  fn(to.cv2, from.cv2);
  fn(to.cv2_binary, from.cv2_binary);
  fn(to.cv2_scaled, from.cv2_scaled);
  fn(to.binary_scaled, from.binary_scaled);
  fn(to.cv2_spectra, from.cv2_spectra);
  fn(to.binary_spectra, from.binary_spectra);
  fn(to.ink_mask, from.ink_mask);
  fn(to.ink, from.ink);
  fn(to.plain_ink, from.plain_ink);
  fn(to.grey_core, from.grey_core);
  fn(to.plain_core, from.plain_core);
  fn(to.ink_mask_scaled, from.ink_mask_scaled);
  fn(to.grey_core_scaled, from.grey_core_scaled);
  fn(to.whole_grey, from.whole_grey);
  fn(to.whole_clahe, from.whole_clahe);
}

// A worker's copy of a table, from which its self reads take one template at a time
// (the prepared forms share their pixels): for each read only the number read is
// copied again, not every template's forms.
class TableLessOne {
 public:
  explicit TableLessOne(const TemplateLibrary& lib) : lib_(lib), rest_(lib) {}
  // The table without template t of number n (until the next call).
  const TemplateLibrary& without(int n, size_t t) {
    const auto k = static_cast<size_t>(n);
    if (taken_ >= 0) {
      const auto back = static_cast<size_t>(taken_);
      each_form(rest_, lib_, [&](auto& to, const auto& from) { to[back] = from[back]; });
    }
    each_form(rest_, lib_, [&](auto& to, const auto&) {
      if (t < to[k].size()) to[k].erase(to[k].begin() + static_cast<long>(t));
    });
    // Its forms are known by template index, which the removal moves.
    rest_.pair_forms.clear();
    rest_.blurred_forms.clear();
    taken_ = n;
    return rest_;
  }

 private:
  const TemplateLibrary& lib_;
  TemplateLibrary rest_;
  int taken_ = -1;
};

}  // namespace

namespace {

// A template of a table read as a capture of its own number against the table's other
// templates (`rest`): what a true number shows to the stages there.
MatchResult self_read(const TemplateLibrary& rest, const cv::Mat& raw, const MatcherOptions& options,
                      double confidence_threshold, matching::PairMemo* memo) {
  MatchResult r;
  matching::on_this_thread_only([&] {
    const matching::RegionForms region = matching::region_forms(smart_upscale(raw).first, raw.size(), options);
    r = matching::read_evidence(
        matching::gather_evidence(rest, region, options, confidence_threshold, matching::Gather::self_read, memo));
  });
  return r;
}

double measured(const std::optional<double>& v) { return v.value_or(std::nan("")); }

// The templates read against the rest to set a table's limits: each of a number that has
// others, by number, then index.
std::vector<std::pair<int, size_t>> self_read_templates(const TemplateLibrary& lib) {
  std::vector<std::pair<int, size_t>> out;
  for (int n = 0; n < kNumbers; ++n) {
    if (lib.raw[n].size() < 2 || lib.cv2[n].size() != lib.raw[n].size()) continue;
    for (size_t t = 0; t < lib.raw[n].size(); ++t) out.emplace_back(n, t);
  }
  return out;
}

// The self reads of those templates, in their order, on up to options.threads threads
// (each read on its own thread alone: the same results); empty where a read failed
// (logged) or `abandon` was set before it. memos: each read's pairs, in that order (empty:
// none).
std::vector<std::optional<MatchResult>> self_reads(const TemplateLibrary& lib, const MatcherOptions& options,
                                                   double confidence_threshold, const std::atomic<bool>& abandon,
                                                   const std::vector<matching::PairMemo*>& memos) {
  const auto which = self_read_templates(lib);
  std::vector<std::optional<MatchResult>> out(which.size());
  MatcherOptions one = options;
  one.threads = 1;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    TableLessOne table(lib);
    for (size_t k = next++; k < which.size() && !abandon; k = next++) {
      const auto [n, t] = which[k];
      try {
        out[k] = self_read(table.without(n, t), lib.raw[n][t], one, confidence_threshold,
                           k < memos.size() ? memos[k] : nullptr);
      } catch (const std::exception& e) {
        screen_log()->debug("Erro ao medir o template {} do número {}: {}", t, n, e.what());
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < std::min<int>(options.threads, static_cast<int>(which.size())); ++i) helpers.emplace_back(worker);
  worker();
  for (auto& h : helpers) h.join();
  return out;
}

// What a table's self reads show the rows (matching::limit_rows): each one read as its
// own number or with its own number best goes into every row's true side, and each
// number's first read names the rival it came closest to (closest). False where a read
// failed (logged): the limits are then the others' only.
bool take_self_reads(TemplateLibrary& lib, TemplateLibrary::Limits& l, const MatcherOptions& options,
                     const std::vector<std::pair<int, size_t>>& which,
                     const std::vector<std::optional<MatchResult>>& reads, std::vector<int>& closest) {
  bool whole = true;
  lib.own_reads.assign(which.size(), false);
  for (size_t k = 0; k < which.size(); ++k) {
    if (!reads[k]) {
      whole = false;
      continue;
    }
    const auto [n, t] = which[k];
    const MatchResult& r = *reads[k];
    if (t == 0 && r.runner_up_number) closest[static_cast<size_t>(n)] = *r.runner_up_number;
    ++l.template_reads;
    const bool best = r.best && *r.best == n, own = r.number && *r.number == n;
    if (best && r.score - r.runner_up >= options.look_alike_margin) ++l.leading_reads;
    if (own) {
      ++l.self_reads;
      lib.own_reads[k] = true;
    }
    if (!best && !own) continue;
    const matching::SelfRead s{r, static_cast<size_t>(n), best, own, std::nan("")};
    for (const matching::LimitRow& row : matching::limit_rows())
      if (!row.after_blends && row.take_true) row.take_true(l, s, options);
  }
  return whole;
}

// The rows measured against the blends of two templates: each template read as its own
// number, with the share it left unexplained as a share of its number's blends.
void take_blend_reads(TemplateLibrary::Limits& l, const MatcherOptions& options,
                      const std::vector<std::pair<int, size_t>>& which,
                      const std::vector<std::optional<MatchResult>>& reads) {
  for (size_t k = 0; k < which.size(); ++k) {
    if (!reads[k] || reads[k]->number != which[k].first) continue;
    const auto n = static_cast<size_t>(which[k].first);
    const double of_blend = measured(reads[k]->stages.unexplained_share.share) / l.blend_unexplained[n];
    const matching::SelfRead s{*reads[k], n, reads[k]->best == which[k].first, true, of_blend};
    for (const matching::LimitRow& row : matching::limit_rows())
      if (row.after_blends && row.take_true) row.take_true(l, s, options);
  }
}

// The limits before any self read: the options' (each row's fixed), every per-number
// figure unmeasured.
TemplateLibrary::Limits unread_limits(const MatcherOptions& options, double confidence_threshold) {
  TemplateLibrary::Limits l;
  for (const matching::LimitRow& row : matching::limit_rows())
    if (row.fixed) row.fixed(l, options, confidence_threshold);
  return l;
}

}  // namespace

std::vector<cv::Mat> MultiScaleTemplateMatcher::colours_and_empty_faces(TemplateLibrary& lib,
                                                                        const MatcherOptions& options, int threads,
                                                                        bool cores) const {
  // The colour groups, and the empty faces' cores the self reads measure a template's
  // strokes beyond (empty_face, the true side of that figure): both read the templates
  // alone, and are made side by side.
  std::vector<cv::Mat> empties, empty_cores;
  std::array<std::exception_ptr, 2> failed;
  matching::for_each_index(threads, cores ? 2 : 1, [&](int i) {
    try {
      if (i == 0) {
        matching::derive_colours(lib, options);
      } else {
        // In the form of the templates' own cores (grey_core), which they are read against.
        empties = matching::empty_faces(lib);
        for (const cv::Mat& face : empties)
          empty_cores.push_back(
              template_core(grey_form(pil_grey(smart_upscale(face).first), options), options.template_margin));
      }
    } catch (...) {
      failed[static_cast<size_t>(i)] = std::current_exception();
    }
  });
  for (const auto& f : failed)
    if (f) std::rethrow_exception(f);
  lib.empty_cores = std::move(empty_cores);
  return empties;
}

void MultiScaleTemplateMatcher::measure_blends(TemplateLibrary::Limits& l, const TemplateLibrary& lib,
                                               const MatcherOptions& options, int threads, DerivationMemo* memo) const {
  // A filing after a number's first template changes none of them.
  std::array<cv::Mat, kNumbers> firsts;
  for (size_t n = 0; n < kNumbers; ++n)
    if (!lib.grey_core[n].empty()) firsts[n] = lib.grey_core[n][0];
  const bool known =
      memo && memo->blend_left &&
      std::equal(firsts.begin(), firsts.end(), memo->blend_firsts.begin(),
                 [](const cv::Mat& a, const cv::Mat& b) { return a.data == b.data && a.size() == b.size(); });
  const double smooth = options.unexplained_smooth > 0.0 ? kUnexplainedSmooth : 0.0;
  const bool lagged = options.unexplained_lagged > 0.0;
  BlendsLeft blends;
  if (known) {
    blends = {*memo->blend_left, memo->blend_smooth, memo->least_smooth, memo->most_lagged};
  } else {
    blends = blends_left(lib, threads, smooth, options.unexplained_of_blend, lagged);
  }
  if (memo && !known) {
    memo->blend_firsts = firsts;
    memo->blend_left = blends.share;
    memo->blend_smooth = blends.smooth;
    memo->least_smooth = blends.least_smooth;
    memo->most_lagged = blends.most_lagged;
  }
  l.blend_unexplained = blends.share;
  if (smooth > 0.0) {
    l.blend_smooth = blends.smooth;
    l.smooth.numberless = blends.least_smooth;
  }
  if (lagged)
    for (size_t n = 0; n < kNumbers; ++n) l.lagged[n].numberless = blends.most_lagged[n];
}

struct MultiScaleTemplateMatcher::OwnReads {
  TemplateLibrary::Limits l;
  // The empty faces themselves, kept for the numberless side's reads (with `cores`).
  std::vector<cv::Mat> empties;
  bool cores = false;
  std::vector<int> closest = std::vector<int>(kNumbers, -1);
  std::vector<std::pair<int, size_t>> which;
  std::vector<std::optional<MatchResult>> reads;
  bool whole = true;
  // lib.limits are set already (the options' or kept ones, l their copy): `whole` is
  // the answer and nothing more is measured.
  bool done = false;
};

MultiScaleTemplateMatcher::OwnReads MultiScaleTemplateMatcher::read_own_templates(
    TemplateLibrary& lib, const MatcherOptions& options, int threads, DerivationMemo* memo,
    const TemplateLibrary::Limits* kept) const {
  OwnReads own;
  MatcherOptions spread = options;
  spread.threads = threads;
  const bool deriving =
      options.derive_limits && options.rule == SearchRule::EveryNumber && screen_frame().CV2_OK && !options.plain_path;
  own.cores = deriving && options.numberless_limits && options.empty_face;
  own.empties = colours_and_empty_faces(lib, options, threads, own.cores);
  TemplateLibrary::Limits& l = own.l;
  l = unread_limits(options, confidence_threshold_);
  if (!deriving) {
    lib.limits = l;
    own.done = true;
    own.whole = false;
    return own;
  }
  // Kept limits stand for everything below, which sets lib.limits alone: anything else
  // of the table a derivation makes is made above this point.
  if (kept) {
    lib.limits = l = *kept;
    if (kept->derived && options.numberless_limits) matching::log_unparted(*kept, options);
    screen_log()->debug("Limites da mesa guardados ({} leituras dos templates{}): tinta fora {:.3f}", kept->self_reads,
                        kept->derived ? "" : ", poucas: limites padrão", kept->stray.limit);
    own.done = true;
    return own;
  }
  // Each template of a number that has others is a capture of that number as this
  // table draws it: read against the rest, what it shows to the refusal tests is what
  // a true number shows here.
  own.which = self_read_templates(lib);
  std::vector<matching::PairMemo*> memos;
  for (const auto& [n, t] : own.which)
    if (memo) memos.push_back(memo->of_template(lib.raw[n][t]));
  own.reads = self_reads(lib, spread, confidence_threshold_, abandon_, memos);
  own.whole = take_self_reads(lib, l, options, own.which, own.reads, own.closest);
  if (l.self_reads >= options.min_self_reads) l.derived = true;
  return own;
}

bool MultiScaleTemplateMatcher::finish_limits(TemplateLibrary& lib, const MatcherOptions& options, int threads,
                                              DerivationMemo* memo, OwnReads& own) const {
  if (own.done) return own.whole;
  MatcherOptions spread = options;
  spread.threads = threads;
  TemplateLibrary::Limits& l = own.l;
  bool whole = own.whole;
  if (l.derived) {
    if (options.unexplained_of_blend > 0.0) {
      measure_blends(l, lib, options, threads, memo);
      take_blend_reads(l, options, own.which, own.reads);
    }
    for (const matching::LimitRow& row : matching::limit_rows())
      if (row.from_true) row.from_true(l, options, confidence_threshold_);
    if (options.numberless_limits) {
      try {
        std::function<matching::PairMemo*(const cv::Mat&)> memo_of;
        if (memo) memo_of = [memo](const cv::Mat& face) { return memo->of_face(face); };
        matching::set_numberless_limits(
            l, matching::read_faces(lib, own.closest, spread, memo_of, own.cores ? &own.empties : nullptr), options,
            confidence_threshold_);
      } catch (const std::exception& e) {
        screen_log()->debug("Erro ao medir as faces sem número da mesa: {}", e.what());
        whole = false;
      }
      matching::log_unparted(l, options);
    }
  }
  screen_log()->debug(
      "Limites da mesa ({} leituras dos templates{}): tinta fora {:.3f}, traços próprios {:.2f}, "
      "ajuste {:.2f}",
      l.self_reads, l.derived ? "" : ", poucas: limites padrão", l.stray.limit, l.own_ink.limit, l.share.limit);
  lib.limits = l;
  return whole;
}

bool MultiScaleTemplateMatcher::derive_limits(TemplateLibrary& lib, const MatcherOptions& options, int threads,
                                              DerivationMemo* memo, const TemplateLibrary::Limits* kept) const {
  OwnReads own = read_own_templates(lib, options, threads, memo, kept);
  return finish_limits(lib, options, threads, memo, own);
}

std::shared_ptr<TemplateLibrary> MultiScaleTemplateMatcher::flattened(const TemplateLibrary& lib,
                                                                      const MatcherOptions& options, double sigma) {
  MatcherOptions flat = options;
  flat.flatten_sigma = sigma;
  auto out = std::make_shared<TemplateLibrary>();
  out->flatten = sigma;
  std::vector<std::pair<int, size_t>> each;
  for (int n = 0; n < kNumbers; ++n)
    for (size_t t = 0; t < lib.raw[n].size(); ++t) each.emplace_back(n, t);
  std::vector<Prepared> prepared(each.size());
  std::vector<std::exception_ptr> failed(each.size());
  matching::for_each_index(options.threads, static_cast<int>(each.size()), [&](int i) {
    const auto [n, t] = each[static_cast<size_t>(i)];
    const auto k = static_cast<size_t>(n);
    try {
      // What no option shapes is taken from the plain forms (enlarging a template is
      // most of its preparation).
      const bool whole = t < lib.pil[k].size() && t < lib.whole_grey[k].size() && t < lib.whole_clahe[k].size() &&
                         !lib.whole_grey[k][t].empty() && !lib.whole_clahe[k][t].empty();
      Prepared p;
      if (whole) p.pil = lib.pil[k][t];
      prepared[static_cast<size_t>(i)] =
          whole ? prepare_cv2(std::move(p), lib.raw[k][t].size(), lib.whole_grey[k][t], lib.whole_clahe[k][t], flat)
                : prepare(lib.raw[n][t], true, flat);
    } catch (...) {
      failed[static_cast<size_t>(i)] = std::current_exception();
    }
  });
  for (size_t i = 0; i < each.size(); ++i) {
    if (failed[i]) std::rethrow_exception(failed[i]);
    const auto [n, t] = each[i];
    out->raw[n].push_back(lib.raw[n][t]);
    add_forms(*out, n, std::move(prepared[i]), true);
  }
  return out;
}

const MatcherOptions& MultiScaleTemplateMatcher::read_options(const TemplateLibrary& lib,
                                                              std::optional<MatcherOptions>& scratch) const {
  if (lib.flatten == options_.flatten_sigma) return options_;
  scratch = options_;
  scratch->flatten_sigma = lib.flatten;
  return *scratch;
}

bool MultiScaleTemplateMatcher::derive_table(std::shared_ptr<TemplateLibrary>& next, int threads, DerivationMemo* memo,
                                             const std::optional<TemplateLibrary::Limits>& kept) const {
  const double sigma = options_.video_flatten;
  // Only a table whose forms are plain is asked whether it flattens them.
  const bool asks = sigma > 0.0 && options_.flatten_sigma <= 0.0 && next->flatten <= 0.0;
  if (asks && kept && kept->flatten > 0.0) {
    auto flat = flattened(*next, options_, kept->flatten);
    std::optional<MatcherOptions> scratch;
    const bool whole = derive_limits(*flat, read_options(*flat, scratch), threads, nullptr, &*kept);
    next = std::move(flat);
    return whole;
  }
  OwnReads plain_reads = read_own_templates(*next, options_, threads, memo, kept ? &*kept : nullptr);
  const TemplateLibrary::Limits& plain = plain_reads.l;
  const double gain = kFlattenGain * plain.template_reads;
  if (kept || !asks || plain_reads.done || !plain.derived || !(plain.template_reads - plain.leading_reads > gain))
    return finish_limits(*next, options_, threads, memo, plain_reads);
  // Many of the table's own templates do not lead their number (a third of a moving
  // ring's): they are read again flattened. Only the form kept goes on to the rest of
  // its limits, the numberless faces' reads above all; the choice rests on the
  // templates' own reads alone.
  auto flat = flattened(*next, options_, sigma);
  std::optional<MatcherOptions> scratch;
  const MatcherOptions& flat_options = read_options(*flat, scratch);
  OwnReads flat_reads = read_own_templates(*flat, flat_options, threads, nullptr, nullptr);
  const TemplateLibrary::Limits& f = flat_reads.l;
  // Which templates each form reads as their own number: the same templates in the
  // same order both ways (self_read_templates), read whole both ways.
  int lost = -1, gained = -1;
  if (flat->own_reads.size() == next->own_reads.size()) {
    lost = gained = 0;
    for (size_t k = 0; k < flat->own_reads.size(); ++k) {
      lost += next->own_reads[k] && !flat->own_reads[k];
      gained += !next->own_reads[k] && flat->own_reads[k];
    }
  }
  // The kept form's limits name the other form's reads.
  auto name_other = [&](TemplateLibrary::Limits& a, const TemplateLibrary::Limits& b) {
    a.other_leading_reads = b.leading_reads;
    a.other_self_reads = b.self_reads;
    a.lost_self_reads = lost;
    a.gained_self_reads = gained;
  };
  // Flattened, every limit moves with the table's true side and its blends: a template
  // the plain forms read as its own number that the flattened ones do not says the
  // flattening takes reads the table makes now, whatever it gains (the 150 % moving
  // ring loses one, and refuses sure clean reads of its captures flattened).
  const bool leads = !flat_reads.done && f.derived && f.template_reads == plain.template_reads &&
                     f.leading_reads - plain.leading_reads > gain;
  const bool keeps = lost == 0 || !options_.flatten_keeps_reads;
  if (leads && keeps) {
    screen_log()->debug("Formas da mesa aplanadas (sigma {:.1f}): {} de {} leituras dos templates à frente, antes {}",
                        sigma, f.leading_reads, f.template_reads, plain.leading_reads);
    const bool flat_whole = finish_limits(*flat, flat_options, threads, nullptr, flat_reads);
    name_other(flat->limits, plain);
    flat->limits.flatten = sigma;
    next = std::move(flat);
    return flat_whole;
  }
  if (leads)
    screen_log()->debug(
        "Formas da mesa mantidas sem aplanar: aplanadas, {} leituras dos templates à frente (antes {}), mas {} "
        "template(s) lido(s) como o próprio número deixa(m) de ser (ganhos {})",
        f.leading_reads, plain.leading_reads, lost, gained);
  const bool whole = finish_limits(*next, options_, threads, memo, plain_reads);
  name_other(next->limits, f);
  return whole;
}

bool MultiScaleTemplateMatcher::is_similar(const cv::Mat& a, const cv::Mat& b, double threshold) {
  try {
    const cv::Mat ga = pil_grey(pil_resize(a, 60, 60, Resample::Lanczos));
    const cv::Mat gb = pil_grey(pil_resize(b, 60, 60, Resample::Lanczos));
    return normalized_cross_correlation(ga, gb) > threshold;
  } catch (...) {
    return false;
  }
}

bool MultiScaleTemplateMatcher::save_template(int number, const cv::Mat& image, double confidence,
                                              const std::string& detection_method) {
  if (number < 0 || number > 36) return false;
  AnnotatedLock lock(save_mutex_);
  const auto lib = filed_.load();
  if (static_cast<int>(lib->raw[number].size()) >= max_templates_per_number_) return false;
  for (const auto& t : lib->raw[number])
    if (is_similar(image, t, 0.7)) return false;
  try {
    const bool cv2 = screen_frame().CV2_OK;
    const cv::Mat copy = image.clone();
    Prepared p = prepare(copy, cv2, options_);
    const auto png = encode_png(copy);
    fs::path path;
    for (int index = 0;; ++index) {
      path = templates_dir_ / ("num_" + std::to_string(number) + "_" + std::to_string(index) + ".png");
      if (create_new_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()))) break;
      if (index > 100000) throw std::runtime_error("nenhum nome livre para o template");
    }
    file(with_template(*lib, number, copy, std::move(p), cv2));
    screen_log()->info("Template salvo: {}", path.string());
    _enqueue_cloud_upload(number, std::string(reinterpret_cast<const char*>(png.data()), png.size()), confidence,
                          detection_method);
    return true;
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao salvar template: {}", e.what());
    return false;
  }
}

void MultiScaleTemplateMatcher::_enqueue_cloud_upload(int number, std::string png, double confidence,
                                                      const std::string& method) {
  if (!uploader_) return;
  try {
    (void)uploader_->enqueue({number, std::move(png), confidence, method});
  } catch (...) {
    // the item is dropped; the save already succeeded
  }
}

std::shared_ptr<TemplateLibrary> MultiScaleTemplateMatcher::with_template(const TemplateLibrary& lib, int number,
                                                                          const cv::Mat& raw, Prepared p,
                                                                          bool with_cv2) {
  auto next = std::make_shared<TemplateLibrary>(lib);
  next->raw[number].push_back(raw);
  add_forms(*next, number, std::move(p), with_cv2);
  return next;
}

void MultiScaleTemplateMatcher::add_forms(TemplateLibrary& lib, int number, Prepared p, bool with_cv2) {
  lib.pil[number].push_back(p.pil);
  if (!with_cv2) return;
  lib.cv2[number].push_back(p.cv2);
  lib.cv2_binary[number].push_back(p.binary);
  lib.cv2_scaled[number].push_back(std::move(p.cv2_scaled));
  lib.binary_scaled[number].push_back(std::move(p.binary_scaled));
  lib.cv2_spectra[number].push_back(std::move(p.cv2_spectra));
  lib.binary_spectra[number].push_back(std::move(p.binary_spectra));
  lib.ink[number].push_back(p.ink);
  lib.plain_ink[number].push_back(p.plain_ink);
  lib.ink_mask[number].push_back(p.ink_mask);
  lib.grey_core[number].push_back(p.grey_core);
  lib.plain_core[number].push_back(p.plain_core);
  lib.ink_mask_scaled[number].push_back(std::move(p.ink_mask_scaled));
  lib.grey_core_scaled[number].push_back(std::move(p.grey_core_scaled));
  lib.whole_grey[number].push_back(p.whole_grey);
  lib.whole_clahe[number].push_back(p.whole_clahe);
}

void MultiScaleTemplateMatcher::publish_template(int number, const cv::Mat& image) {
  if (number < 0 || number > 36) throw std::out_of_range("número fora de 0-36");
  const bool cv2 = screen_frame().CV2_OK;
  const cv::Mat copy = image.clone();
  Prepared p = prepare(copy, cv2, options_);
  AnnotatedLock lock(save_mutex_);
  file(with_template(*filed_.load(), number, copy, std::move(p), cv2));
}

std::map<int, int> MultiScaleTemplateMatcher::get_template_count() const {
  const auto lib = filed_.load();
  std::map<int, int> out;
  for (int n = 0; n < kNumbers; ++n) out[n] = static_cast<int>(lib->raw[n].size());
  return out;
}

int MultiScaleTemplateMatcher::get_total_templates() const { return filed_.load()->total(); }

std::vector<int> MultiScaleTemplateMatcher::get_missing_numbers() const {
  const auto lib = filed_.load();
  std::vector<int> out;
  for (int n = 0; n < kNumbers; ++n)
    if (lib->raw[n].empty()) out.push_back(n);
  return out;
}

MatchResult MultiScaleTemplateMatcher::match(const cv::Mat& image) const {
  if (!screen_frame().PIL_OK) return {};
  if (library()->total() == 0) {
    screen_log()->warning("Nenhum template disponível para matching");
    return {};
  }
  MatchResult r;
  matching::on_this_thread_only([&] {
    const auto [up, factor] = smart_upscale(image);
    if (factor > 1.0)
      screen_log()->debug("Upscale aplicado: ({}, {}) -> ({}, {}) ({:.1f}x)", image.cols, image.rows, up.cols, up.rows,
                          factor);
    r = screen_frame().CV2_OK && !options_.plain_path ? match_opencv(up, image.size()) : match_pil(up);
  });
  return r;
}

double MultiScaleTemplateMatcher::match_at_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h,
                                                  const std::vector<cv::Mat>* scaled) {
  return match_at_scales(img, tpl, img_w, img_h, kScales, scaled);
}

double MultiScaleTemplateMatcher::match_at_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h,
                                                  const std::vector<double>& scales, const std::vector<cv::Mat>* scaled,
                                                  double max_offset, cv::Rect* where) {
  return matching::best_over_scales(img, tpl, img_w, img_h, scales, scaled, max_offset, where);
}

double MultiScaleTemplateMatcher::match_at_scale_pil(const cv::Mat& img, const cv::Mat& tpl, double scale) {
  try {
    const int nw = static_cast<int>(img.cols * scale), nh = static_cast<int>(img.rows * scale);
    if (nw < 10 || nh < 10) return 0.0;
    return normalized_cross_correlation(pil_resize(img, nw, nh, Resample::Lanczos),
                                        pil_resize(tpl, nw, nh, Resample::Lanczos));
  } catch (...) {
    return 0.0;
  }
}

std::vector<double> MultiScaleTemplateMatcher::number_scores(const cv::Mat& image) const {
  const auto lib = library();
  if (lib->total() == 0) return {};
  std::optional<MatcherOptions> scratch;
  const MatcherOptions& o = read_options(*lib, scratch);
  const matching::RegionForms region = matching::region_forms(smart_upscale(image).first, image.size(), o);
  return matching::gather_evidence(*lib, region, o, confidence_threshold_, matching::Gather::scores_only).sharp.after;
}

std::array<std::vector<double>, 2> MultiScaleTemplateMatcher::pass_scores(const cv::Mat& image) const {
  const auto lib = library();
  if (lib->total() == 0) return {};
  std::optional<MatcherOptions> scratch;
  const MatcherOptions& o = read_options(*lib, scratch);
  const matching::RegionForms region = matching::region_forms(smart_upscale(image).first, image.size(), o);
  return {matching::score_pass(*lib, false, region, o).after_tests,
          matching::score_pass(*lib, true, region, o).after_tests};
}

MatchResult MultiScaleTemplateMatcher::match_opencv(const cv::Mat& upscaled, cv::Size original) const {
  const auto lib = library();
  std::optional<MatcherOptions> scratch;
  const MatcherOptions& o = read_options(*lib, scratch);
  const matching::RegionForms region = matching::region_forms(upscaled, original, o);
  if (options_.rule == SearchRule::EveryNumber)
    return matching::read_evidence(
        matching::gather_evidence(*lib, region, o, confidence_threshold_, matching::Gather::read));
  const cv::Mat& clahe = region.clahe;
  const cv::Mat& binary = region.binary;
  // The older rule: the first score above 0.95 ends the whole match.
  const int w = clahe.cols, h = clahe.rows;
  std::optional<int> best_number;
  double best = 0.0;
  auto pass = [&](const TemplateLibrary::PerNumber<cv::Mat>& cache, const cv::Mat& img, const char* label) -> bool {
    for (int n = 0; n < kNumbers; ++n) {
      for (const auto& t : cache[n]) {
        try {
          const double s = match_at_scales(img, t, w, h, scales(), nullptr, region.reach);
          if (s > best) {
            best = s;
            best_number = n;
            if (best > 0.95) return true;
          }
        } catch (const std::exception& e) {
          screen_log()->debug("Erro no matching {} do número {}: {}", label, n, e.what());
        }
      }
    }
    return false;
  };
  if (pass(lib->cv2, clahe, "CLAHE")) return {best_number, best};
  if (is_sure_score(best)) return {best_number, best};
  if (pass(lib->cv2_binary, binary, "binário")) return {best_number, best};
  return matching::decide(options_, confidence_threshold_, {}, best_number, best);
}

MatchResult MultiScaleTemplateMatcher::match_pil(const cv::Mat& upscaled) const {
  const auto lib = library();
  const cv::Mat img = preprocess_pil(upscaled);
  std::vector<double> per_number(kNumbers, 0.0);
  std::optional<int> best_number;
  double best = 0.0;
  const bool every = options_.rule == SearchRule::EveryNumber;
  for (int n = 0; n < kNumbers; ++n) {
    for (const auto& t : lib->pil[n]) {
      try {
        double tbest = 0.0;
        for (double s : kScales) {
          const double score = match_at_scale_pil(img, t, s);
          if (score > tbest) tbest = score;
          if (score > best) {
            best = score;
            best_number = n;
            if (best > 0.95 && !every) return {best_number, best};
          }
          if (every && tbest > 0.95) break;
        }
        per_number[n] = std::max(per_number[n], tbest);
      } catch (const std::exception& e) {
        screen_log()->debug("Erro no matching PIL do número {}: {}", n, e.what());
      }
    }
  }
  return matching::decide(options_, confidence_threshold_, per_number, best_number, best);
}

}  // namespace kvaro
