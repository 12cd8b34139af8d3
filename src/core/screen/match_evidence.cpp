#include "core/screen/match_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/screen/gaussian_blur.hpp"
#include "core/screen/match_forms.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_prep.hpp"

namespace kvaro::matching {

const std::vector<double>& scales_of(const MatcherOptions& options) {
  return options.scales.empty() ? kMatchScales : options.scales;
}

RegionForms region_forms(const cv::Mat& upscaled, cv::Size original, const MatcherOptions& options) {
  RegionForms r;
  r.reach = place_reach(options, original);
  if (original.width > 0) r.factor = static_cast<double>(upscaled.cols) / original.width;
  const cv::Mat g = pil_to_cv2_gray(preprocess_pil(upscaled));
  r.clahe = clahe_form(g, options);
  r.binary = binary_form(g, options);
  if (options.min_ink_ratio > 0.0) {
    r.plain_grey = pil_grey(upscaled);
    r.grey = grey_form(r.plain_grey, options);
  }
  if (options.colour_groups && upscaled.type() == CV_8UC3) r.colour = upscaled;
  return r;
}

PassScores::PassScores()
    : after_tests(kNumbers, 0.0),
      before_ink(kNumbers, 0.0),
      where(kNumbers),
      tpl(kNumbers, -1),
      where_before(kNumbers),
      tpl_before(kNumbers, -1),
      each(kNumbers) {}

Scores::Scores()
    : after(kNumbers, 0.0),
      before(kNumbers, 0.0),
      where(kNumbers),
      where_before(kNumbers),
      tpl(kNumbers, -1),
      tpl_before(kNumbers, -1),
      blurred_rivals(kNumbers, 0.0) {}

void Scores::merge(const PassScores& pass) {
  for (int n = 0; n < kNumbers; ++n) {
    if (pass.after_tests[n] > after[n]) {
      where[n] = pass.where[n];
      tpl[n] = pass.tpl[n];
    }
    after[n] = std::max(after[n], pass.after_tests[n]);
    if (pass.before_ink[n] > before[n]) {
      before[n] = pass.before_ink[n];
      where_before[n] = pass.where_before[n];
      tpl_before[n] = pass.tpl_before[n];
    }
    if (pass.after_tests[n] > best) {
      best = pass.after_tests[n];
      best_number = n;
    }
  }
}

double Scores::lead() const {
  double lead = best;
  for (int n = 0; n < kNumbers; ++n)
    if (!best_number || n != *best_number) lead = std::min(lead, best - before[n]);
  return lead;
}

namespace {

const cv::Mat* prepared_at(const TemplateLibrary::PerNumber<std::vector<cv::Mat>>& forms, int n, size_t t,
                           cv::Size size) {
  if (n < 0 || n >= kNumbers || t >= forms[static_cast<size_t>(n)].size()) return nullptr;
  for (const auto& f : forms[static_cast<size_t>(n)][t])
    if (f.size() == size) return &f;
  return nullptr;
}

}  // namespace

cv::Mat placed_mask(const TemplateLibrary& lib, int n, size_t t, cv::Size size) {
  if (const cv::Mat* f = prepared_at(lib.ink_mask_scaled, n, t, size)) return *f;
  cv::Mat m;
  cv::resize(lib.ink_mask[n][t], m, size, 0, 0, cv::INTER_NEAREST);
  return m;
}

cv::Mat placed_core(const TemplateLibrary& lib, int n, size_t t, cv::Size size) {
  if (const cv::Mat* f = prepared_at(lib.grey_core_scaled, n, t, size)) return *f;
  cv::Mat g;
  cv::resize(lib.grey_core[n][t], g, size, 0, 0, cv::INTER_LINEAR);
  return g;
}

// Whether template t of number n finds its digits in the capture where it matched
// (`grey`, before any stretch): under the template's digits (the white of its ink mask)
// the capture must differ from the rest of the matched part the same way round, and at
// least min_ink_ratio as much as the template does. A template whose own core shows no
// digits tells no number apart.
double ink_ratio(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey) {
  const double own = lib.plain_ink[n][t];
  if (!(std::abs(own) >= kMinTemplateInk)) return std::nan("");
  return ink_contrast(grey, placed_mask(lib, n, t, grey.size())) / own;
}

double side_strokes(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey) {
  const double own = lib.ink[n][t];
  if (!(std::abs(own) >= kMinTemplateInk)) return std::nan("");
  return side_stroke_contrast(grey, placed_mask(lib, n, t, grey.size())) / own;
}

double beyond_empty_faces(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey, cv::Rect at) {
  double least = std::nan("");
  if (lib.empty_cores.empty() || at.empty() || (at & cv::Rect(0, 0, grey.cols, grey.rows)) != at ||
      t >= lib.ink[n].size())
    return least;
  const cv::Mat mask = placed_mask(lib, n, t, at.size());
  for (const cv::Mat& core : lib.empty_cores) {
    cv::Mat face;
    cv::resize(core, face, at.size(), 0, 0, cv::INTER_LINEAR);
    const double v = beyond_face(grey, mask, at, face, lib.ink[n][t]);
    if (!std::isnan(v) && !(v >= least)) least = v;
  }
  return least;
}

bool shows_its_ink(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey, double min_ink_ratio) {
  return ink_ratio(lib, n, t, grey) >= min_ink_ratio;
}

// The best score of a number other than `read` and that number (the lower one of a tie).
void set_runner_up(MatchResult& r, const std::vector<double>& per_number, int read) {
  r.runner_up = 0.0;
  r.runner_up_number = std::nullopt;
  for (size_t n = 0; n < per_number.size(); ++n) {
    if (static_cast<int>(n) == read || !(per_number[n] > r.runner_up)) continue;
    r.runner_up = per_number[n];
    r.runner_up_number = static_cast<int>(n);
  }
}

namespace {

// Keeps template t's score for number n where it beats the number's others: before the ink
// test, and after it (0 where the template scored but `inked` finds its digits missing
// from the capture there).
template <class Inked>
void keep_score(PassScores& out, int n, size_t t, double score, cv::Rect where, Inked inked) {
  if (score > out.before_ink[n]) {
    out.before_ink[n] = score;
    out.where_before[n] = where;
    out.tpl_before[n] = static_cast<int>(t);
  }
  if (score > 0.0 && !inked()) score = 0.0;
  if (score > out.after_tests[n]) {
    out.after_tests[n] = score;
    out.where[n] = where;
    out.tpl[n] = static_cast<int>(t);
  }
}

}  // namespace

const PairMemo::Pair* PairMemo::find(bool binary_pass, int n, const cv::Mat& form) const {
  for (const Kept& k : pairs_[binary_pass ? 1 : 0][static_cast<size_t>(n)])
    if (k.form.data == form.data && k.form.size() == form.size()) return &k.pair;
  return nullptr;
}

void PairMemo::add(bool binary_pass, int n, const cv::Mat& form, const Pair& pair) {
  pairs_[binary_pass ? 1 : 0][static_cast<size_t>(n)].push_back({form, pair});
}

bool PairMemo::holds_all(const TemplateLibrary& lib, bool binary_pass) const {
  const auto& cache = binary_pass ? lib.cv2_binary : lib.cv2;
  for (int n = 0; n < kNumbers; ++n)
    for (const cv::Mat& form : cache[n])
      if (!find(binary_pass, n, form)) return false;
  return true;
}

RegionSpectra pass_spectra(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                           const MatcherOptions& options) {
  const auto& cache = binary_pass ? lib.cv2_binary : lib.cv2;
  const auto& scaled = binary_pass ? lib.binary_scaled : lib.cv2_scaled;
  std::vector<cv::Size> sizes;
  for (int n = 0; n < kNumbers; ++n) {
    for (size_t t = 0; t < cache[n].size(); ++t) {
      if (options.prepared_scales && t < scaled[n].size()) {
        for (const auto& f : scaled[n][t])
          if (std::find(sizes.begin(), sizes.end(), f.size()) == sizes.end()) sizes.push_back(f.size());
      }
    }
  }
  return RegionSpectra(binary_pass ? region.binary : region.clahe, sizes, region.reach);
}

PassScores score_pass(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                      const MatcherOptions& options, PairMemo* memo) {
  // A pass whose every pair is known needs no transform of the region.
  if (memo && memo->holds_all(lib, binary_pass)) return score_pass(lib, binary_pass, region, options, {}, memo);
  return score_pass(lib, binary_pass, region, options, pass_spectra(lib, binary_pass, region, options), memo);
}

PassScores score_pass(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                      const MatcherOptions& options, const RegionSpectra& region_spectra, PairMemo* memo) {
  const auto& cache = binary_pass ? lib.cv2_binary : lib.cv2;
  const auto& scaled = binary_pass ? lib.binary_scaled : lib.cv2_scaled;
  const cv::Mat& img = binary_pass ? region.binary : region.clahe;
  const char* label = binary_pass ? "binário" : "CLAHE";
  const auto& spectra = binary_pass ? lib.binary_spectra : lib.cv2_spectra;
  const bool ink_test = options.min_ink_ratio > 0.0 && !region.grey.empty();
  PassScores out;
  for (int n = 0; n < kNumbers; ++n) out.each[static_cast<size_t>(n)].resize(cache[n].size());
  for_each_number(options.threads, [&](int n) {
    for (size_t t = 0; t < cache[n].size(); ++t) {
      try {
        const bool prepared = options.prepared_scales && t < scaled[n].size();
        const std::vector<cv::Mat>* s = prepared ? &scaled[n][t] : nullptr;
        Placement& placed = out.each[static_cast<size_t>(n)][t];
        if (const PairMemo::Pair* known = memo ? memo->find(binary_pass, n, cache[n][t]) : nullptr) {
          keep_score(out, n, t, known->score, known->where, [&] { return known->inked; });
          placed = {true, known->score, known->where, s};
          continue;
        }
        const std::vector<TemplateSpectrum>* transforms = prepared && t < spectra[n].size() ? &spectra[n][t] : nullptr;
        cv::Rect where;
        const double score = best_over_scales(img, cache[n][t], img.cols, img.rows, scales_of(options), s, region.reach,
                                              &where, &region_spectra, transforms);
        placed = {true, score, where, s};
        // The stretch and equalisation before matching turn the faint shading of an
        // empty pocket into strokes as strong as a digit's: the capture itself must show
        // the template's digits.
        bool inked = false;
        keep_score(out, n, t, score, where, [&] {
          inked = !ink_test || t >= lib.ink[n].size() ||
                  shows_its_ink(lib, n, t, region.plain_grey(where), options.min_ink_ratio);
          return inked;
        });
        // A pair whose measure failed is not kept: it is measured again (and fails alike).
        if (memo) memo->add(binary_pass, n, cache[n][t], {score, where, inked});
      } catch (const std::exception& e) {
        screen_log()->debug("Erro no matching {} do número {}: {}", label, n, e.what());
      }
    }
  });
  return out;
}

namespace {

// Template t of number n blurred by the capture's blur (`enlarged`, in the enlarged
// region's pixels), in the form the sharp pass's templates have.
std::shared_ptr<const BlurredForm> blurred_form(const TemplateLibrary& lib, int n, size_t t, double enlarged,
                                                const RegionSpectra& clahe_spectra, const MatcherOptions& options) {
  // The template blurred in its own pixels, then prepared as at load.
  const cv::Mat& raw = lib.raw[n][t];
  const double own_factor = static_cast<double>(lib.pil[n][t].cols) / raw.cols;
  const double own_sigma = enlarged / own_factor;
  // A capture read again (a still frame) blurs every template as the last read did:
  // its form is found by that blur without blurring the template.
  std::shared_ptr<const BlurredForm> f = lib.blurred_forms.find_made(n, t, raw, own_sigma, options);
  cv::Mat blurred;
  // A table's reads often blur a template to the same pixels (a third of the rendered
  // set's did): its form is then prepared once for them.
  if (!f) {
    gaussian_blur(raw, blurred, cv::Size(0, 0), own_sigma, own_sigma, cv::BORDER_REPLICATE);
    f = lib.blurred_forms.find(n, t, blurred, options, raw, own_sigma);
  }
  if (!f) {
    auto made = std::make_shared<BlurredForm>();
    const cv::Mat up = smart_upscale(blurred).first;
    made->form = template_core(clahe_form(pil_to_cv2_gray(preprocess_pil(up)), options), options.template_margin);
    made->scaled = scaled_forms(made->form, scales_of(options));
    // A blurred template has the sharp one's size at every scale: the region's
    // transforms of the sharp pass serve it too.
    for (const cv::Mat& sf : made->scaled) {
      const RegionSpectra::Area* a = clahe_spectra.find(sf.size());
      made->spectra.push_back(a && !a->dft.empty() ? template_spectrum(sf, a->dft) : TemplateSpectrum{});
    }
    f = made;
    lib.blurred_forms.add(n, t, blurred, options, f, raw, own_sigma);
  }
  return f;
}

}  // namespace

PassScores blurred_pass(const TemplateLibrary& lib, const RegionForms& region, const RegionSpectra& clahe_spectra,
                        const std::vector<double>& before_ink, const std::vector<cv::Rect>& where,
                        const std::vector<int>& tpl, const MatcherOptions& options, double* sigma) {
  PassScores out;
  *sigma = 0.0;
  std::vector<int> order;
  for (int n = 0; n < kNumbers; ++n)
    if (before_ink[n] > 0.0) order.push_back(n);
  if (order.empty() || region.grey.empty()) return out;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return before_ink[x] > before_ink[y]; });
  if (order.size() > static_cast<size_t>(options.blur_candidates))
    order.resize(static_cast<size_t>(options.blur_candidates));
  // How blurred the capture is, against the best number's template where it matched.
  const int top = order.front();
  const cv::Rect at = where[top];
  const cv::Rect all(0, 0, region.grey.cols, region.grey.rows);
  if (tpl[top] < 0 || static_cast<size_t>(tpl[top]) >= lib.grey_core[top].size() || at.empty() || (at & all) != at)
    return out;
  const auto t0 = static_cast<size_t>(tpl[top]);
  const double most = half_stroke(placed_mask(lib, top, t0, at.size()));
  const double enlarged = blur_against(region.grey(at), placed_core(lib, top, t0, at.size()), most);
  screen_log()->debug("Borrão da captura contra {}: {:.2f} px (traço {:.2f})", top, enlarged / region.factor,
                      most / region.factor);
  if (!(enlarged > 0.0)) return out;
  *sigma = enlarged / region.factor;
  const bool ink_test = options.min_ink_ratio > 0.0;
  // The candidates' templates, by number, then index.
  struct Blurred {
    int n = 0;
    size_t t = 0;
    bool scored = false, inked = false;
    double score = 0.0;
    cv::Rect found;
  };
  std::vector<Blurred> each;
  for (int n = 0; n < kNumbers; ++n) {
    if (std::find(order.begin(), order.end(), n) == order.end()) continue;
    for (size_t t = 0; t < lib.raw[n].size() && t < lib.pil[n].size() && t < lib.ink_mask[n].size(); ++t)
      each.push_back({n, t, false, false, 0.0, {}});
  }
  // Each template is prepared and scored on one of the match's threads, then the scores
  // are kept in that order.
  for_each_index(options.threads, static_cast<int>(each.size()), [&](int i) {
    Blurred& b = each[static_cast<size_t>(i)];
    const int n = b.n;
    const size_t t = b.t;
    try {
      const std::shared_ptr<const BlurredForm> f = blurred_form(lib, n, t, enlarged, clahe_spectra, options);
      b.score = best_over_scales(region.clahe, f->form, region.clahe.cols, region.clahe.rows, scales_of(options),
                                 &f->scaled, region.reach, &b.found, &clahe_spectra, &f->spectra);
    } catch (const std::exception& e) {
      screen_log()->debug("Erro no matching borrado do número {}: {}", n, e.what());
      return;
    }
    b.scored = true;
    // The ink test of the sharp pass, against the sharp template's contrast: a blurred
    // template asks no less of the capture's strokes (a test that fails keeps the score
    // before it only).
    try {
      b.inked =
          b.score > 0.0 && (!ink_test || shows_its_ink(lib, n, t, region.plain_grey(b.found), options.min_ink_ratio));
    } catch (const std::exception& e) {
      screen_log()->debug("Erro no matching borrado do número {}: {}", n, e.what());
    }
  });
  for (const Blurred& b : each)
    if (b.scored) keep_score(out, b.n, b.t, b.score, b.found, [&] { return b.inked; });
  return out;
}

Evidence gather_evidence(const TemplateLibrary& lib, const RegionForms& region, const MatcherOptions& options,
                         double confidence_threshold, Gather gather, PairMemo* memo) {
  Evidence ev(lib, region, options, confidence_threshold);
  ev.self_read = gather == Gather::self_read || gather == Gather::numberless_face;
  ev.numberless_face = gather == Gather::numberless_face;
  // The refusal limits: this table's own where its templates set them (a limit an
  // option turns off stays off).
  ev.own_limits = options.derive_limits && lib.limits.derived && !ev.self_read;
  auto limit = [&](double option, double derived) { return option > 0.0 && ev.own_limits ? derived : option; };
  ev.max_stray_ink = limit(options.max_stray_ink, lib.limits.stray.limit);
  ev.blend_own_ink = limit(options.blend_own_ink, lib.limits.own_ink.limit);
  ev.blend_share = limit(options.blend_share, lib.limits.share.limit);
  ev.nested_own_ink = limit(options.nested_own_ink, lib.limits.nested.limit);
  ev.accept = ev.own_limits ? lib.limits.accept.limit : confidence_threshold;
  // The region's transforms are made where a pair is not known yet (without them the
  // blurred pass correlates through cv::matchTemplate: the same scores).
  const RegionSpectra clahe_spectra =
      memo && memo->holds_all(lib, false) ? RegionSpectra() : pass_spectra(lib, false, region, options);
  PassScores clahe = score_pass(lib, false, region, options, clahe_spectra, memo);
  ev.sharp.merge(clahe);
  ev.clahe_placed = std::move(clahe.each);
  if (!is_sure_score(ev.sharp.best)) ev.sharp.merge(score_pass(lib, true, region, options, memo));
  ev.with_blurred = ev.sharp;
  // A read that is not clear may be a blurred capture of sharp templates: its best
  // numbers are scored again against their templates blurred to match, each keeping the
  // better score. (A table's own templates are sharp: their reads at load skip it.) A
  // blurred template makes a read only where it scores as well as the table's own
  // templates score as their own number (the lowest such score): a blend of two sharp
  // numbers fits the stronger one's blurred template less well than that. Under it, the
  // score still competes against the read.
  const Scores& s = ev.sharp;
  if (options.blur_candidates > 0 && gather == Gather::read && ev.own_limits &&
      !std::isnan(lib.limits.accept.true_side) && (!s.best_number || !clarity(s.best, s.lead()).clear())) {
    PassScores blurred =
        blurred_pass(lib, region, clahe_spectra, s.before, s.where_before, s.tpl_before, options, &ev.blur);
    for (int n = 0; n < kNumbers; ++n) {
      if (blurred.after_tests[n] >= lib.limits.accept.true_side) continue;
      ev.with_blurred.blurred_rivals[n] = blurred.after_tests[n];
      blurred.after_tests[n] = 0.0;
    }
    ev.with_blurred.merge(blurred);
  }
  return ev;
}

namespace {

std::string match_none_or(std::optional<int> n) { return n ? std::to_string(*n) : "None"; }

}  // namespace

MatchResult decide(const MatcherOptions& options, double confidence_threshold, const std::vector<double>& per_number,
                   std::optional<int> best_number, double best, const std::vector<double>* competitors,
                   double threshold, Refusal* why) {
  Refusal refusal = Refusal::none;
  if (std::isnan(threshold)) threshold = confidence_threshold;
  MatchResult r{std::nullopt, best, false, best_number};
  if (best_number && options.rule == SearchRule::EveryNumber && best >= threshold) {
    const std::vector<double>& others = competitors ? *competitors : per_number;
    int runner = -1;
    double runner_score = 0.0;
    for (int n = 0; n < kNumbers; ++n) {
      if (n != *best_number && others[n] > runner_score) {
        runner_score = others[n];
        runner = n;
      }
    }
    r.threshold = threshold;
    set_runner_up(r, per_number, *best_number);
    if (runner >= 0 && best - runner_score < options.look_alike_margin) {
      screen_log()->debug("Leitura ambígua: {} com {:.3f} e {} com {:.3f}", *best_number, best, runner, runner_score);
      refusal = Refusal::look_alike;
    } else if (best < confidence_threshold && runner >= 0 && best - runner_score < options.accept_lead) {
      // Under the matcher's own threshold (a table whose templates lowered it) a read
      // must lead every other number clearly.
      screen_log()->debug("Leitura baixa sem folga: {} com {:.3f} e {} com {:.3f}", *best_number, best, runner,
                          runner_score);
      refusal = Refusal::low_lead;
    } else {
      r.number = best_number;
    }
    r.look_alike = refusal != Refusal::none;
  } else if (best_number && best >= threshold) {
    r.number = best_number;
  } else {
    screen_log()->debug("Nenhum match confiável (melhor: {} com {:.3f})", match_none_or(best_number), best);
    r.threshold = threshold;
    if (best_number) set_runner_up(r, per_number, *best_number);
    refusal = Refusal::under_threshold;
  }
  if (why) *why = refusal;
  return r;
}

}  // namespace kvaro::matching
