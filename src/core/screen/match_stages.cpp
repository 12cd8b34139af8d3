#include "core/screen/match_stages.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include <opencv2/imgproc.hpp>

#include "core/screen/gaussian_blur.hpp"
#include "core/screen/screen_frame.hpp"

// The stages of match_stages.hpp: each a function of the evidence and the read so far,
// answering a verdict; read_evidence runs them in order and applies what each says.
namespace kvaro::matching {

namespace {

// The blend tests a read's refusal may be asked again of (see another_template_passes).
enum class BlendTest { Share, OwnInk, Unexplained };

// Whether a blend test that refuses a read on its template `t` (`mine`, its grey, placed
// at `at`) passes with the template of the read's number that explains the capture best:
// each other template is placed where it matches the capture best (`clahe`, at `scales`
// within `reach`; `grey` the capture before any stretch), and the one leaving the least
// unexplained (unexplained_share) is asked where it leaves at most `gain` of what `t`
// leaves. It must pass at the same limit: the rival's share of the two-template fit
// under `limit` (for the rival `theirs`, grey, and `their_mask`, digits, placed at
// `rb`), the read's own strokes against it above `limit`, or (no rival) its unexplained
// share at most `limit`. A table collects its templates from its own captures (a fresh
// number's halo, a capture a few pixels off, another frame of the video behind the
// badge): one of them explains a true capture like it far better than the read's
// template does, while every template of the stronger number of a blend leaves the
// weaker one's strokes alike.
//
// `placed`: number n's templates as the CLAHE pass of `clahe` placed them (null: each is
// matched here); `own_share`: the read's unexplained share where already measured (the
// same fit of the same pixels).
bool another_template_passes(BlendTest test, const TemplateLibrary& lib, const cv::Mat& grey, const cv::Mat& clahe,
                             const std::vector<double>& scales, double reach, int n, int t, const cv::Mat& mine,
                             cv::Rect at, const cv::Mat& theirs, const cv::Mat& their_mask, cv::Rect rb, double limit,
                             double gain, const std::vector<Placement>* placed, std::optional<double> own_share) {
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  if (t < 0 || clahe.size() != grey.size() || at.empty() || (at & all) != at || mine.size() != at.size() ||
      (test != BlendTest::Unexplained && theirs.empty()))
    return false;
  // The template of the number that explains the capture best, where it matches best (its
  // own place and scale); the read's own template first.
  const double own = own_share ? *own_share : unexplained_share(grey(at), mine, kUnexplainedBlurs);
  if (std::isnan(own)) return false;
  double least = own;
  cv::Rect ra;
  cv::Mat g, mask;
  int pick = t;
  for (size_t other = 0; other < lib.grey_core[n].size() && other < lib.ink_mask[n].size(); ++other) {
    if (static_cast<int>(other) == t || other >= lib.cv2[n].size()) continue;
    cv::Rect where;
    const std::vector<cv::Mat>* scaled = other < lib.cv2_scaled[n].size() ? &lib.cv2_scaled[n][other] : nullptr;
    if (scaled && scaled->size() != scales.size()) scaled = nullptr;
    // The pass tried the same template on the same image at the same scales and reach:
    // its score and place are this match's (its transforms give matchTemplate's scores).
    const Placement* known = placed && other < placed->size() ? &(*placed)[other] : nullptr;
    double score = 0.0;
    if (known && known->measured && known->scaled == scaled) {
      score = known->score;
      where = known->where;
    } else {
      score = best_over_scales(clahe, lib.cv2[n][other], clahe.cols, clahe.rows, scales, scaled, reach, &where);
    }
    if (!(score > 0.0) || where.empty() || (where & all) != where) continue;
    const cv::Mat gg = placed_core(lib, n, other, where.size());
    const double left = unexplained_share(grey(where), gg, kUnexplainedBlurs);
    if (!(left < least)) continue;
    least = left;
    pick = static_cast<int>(other);
    ra = where;
    g = gg;
    mask = placed_mask(lib, n, other, where.size());
  }
  // A blend is explained no better by one template of the stronger number than by
  // another; a template taken from a capture like this one explains it clearly better.
  if (pick == t || !(least <= gain * own)) {
    screen_log()->debug("Nenhum template de {} explica a imagem melhor que o {}: {:.3f} contra {:.3f}", n, t, least,
                        own);
    return false;
  }
  double value = std::nan("");
  bool passes = false;
  if (test == BlendTest::Share) {
    const auto [one, two] = second_shares(grey, g, ra, theirs, rb);
    value = std::min(one, two);
    passes = value < limit;
  } else if (test == BlendTest::OwnInk) {
    value = exclusive_inks(grey, mask, ra, their_mask, rb, kBlendNearDivisor).first;
    passes = value > limit;
  } else {
    value = least;
    passes = value <= limit;
  }
  screen_log()->debug("Teste de mistura com o template {} de {} (deixa {:.3f}, o {} {:.3f}): {:.3f} (limite {:.3f}){}",
                      pick, n, least, t, own, value, limit, passes ? " → não é mistura" : "");
  return passes;
}

// The side a capture must reach for template ta of number w against template tl of
// number l (see where_templates_differ): another template of w, and that template blended with
// l's (another of l's where it has one) at kBlendWeakShare, each blurred by `sigma`
// (enlarged pixels), read against the two as a capture; the limit lies `between` of the
// way from the blend's side to the true one. NaN where w has one template, the templates'
// sizes differ, or the true side leads the blend's by less than `min_gap`.
struct PairLimit {
  double side = std::nan("");
  double blend_fit = std::nan("");  // the fit of the number's template on the blend
};
PairLimit pair_limit(const TemplateLibrary& lib, int w, size_t ta, int l, size_t tl, double sigma, double between,
                     double min_gap) {
  const PairLimit nan;
  const auto& gw = lib.grey_core[w];
  const auto& gl = lib.grey_core[l];
  if (gw.size() < 2 || ta >= gw.size() || tl >= gl.size() || ta >= lib.ink_mask[w].size() ||
      tl >= lib.ink_mask[l].size())
    return nan;
  const size_t other_w = ta == 0 ? 1 : 0;
  const size_t other_l = gl.size() > 1 ? (tl == 0 ? 1 : 0) : tl;
  const cv::Size size = gw[ta].size();
  if (gw[other_w].size() != size || gl[tl].size() != size || gl[other_l].size() != size) return nan;
  // A table's templates of one number sit a pixel or two apart: each other template is
  // moved onto the one compared, as a capture is compared where each template matched.
  auto form = [&](int n, size_t t, size_t other) {
    return lib.pair_forms.get(n, t, [&] {
      const auto& g = lib.grey_core[n];
      return PairForm{ink_levels(g[t], lib.ink_mask[n][t]), aligned_to(g[other], g[t])};
    });
  };
  const std::shared_ptr<const PairForm> fw = form(w, ta, other_w), fl = form(l, tl, other_l);
  const cv::Mat &la = fw->levels, &lb = fl->levels;
  if (la.empty() || lb.empty()) return nan;
  auto blurred = [&](const cv::Mat& g) {
    if (!(sigma > 0.0)) return g;
    cv::Mat out;
    gaussian_blur(g, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
  };
  const cv::Mat &true_w = fw->aligned, &true_l = fl->aligned;
  cv::Mat mix;
  cv::addWeighted(true_w, 1.0 - kBlendWeakShare, true_l, kBlendWeakShare, 0.0, mix);
  const cv::Rect all(cv::Point(0, 0), size);
  const double truth = pair_side(blurred(true_w), la, all, lb, all).side;
  const PairSide blend = pair_side(blurred(mix), la, all, lb, all);
  if (std::isnan(truth) || std::isnan(blend.side) || truth - blend.side < min_gap) return nan;
  return {blend.side + between * (truth - blend.side), blend.fit_a};
}

// The pairwise comparison of an unsure read (where_templates_differ): of the best candidates by
// `competitors` (each placed where it scored before the ink test), the one on whose side
// the capture lies against every other by at least the side the table's templates ask.
// number -1 where none does, or a pair cannot be compared (the read then stands as it
// was). `sigma`: the capture's blur in enlarged pixels (0: none measured).
struct PairPick {
  int number = -1;
  double side = std::nan("");   // the least side against another candidate
  double limit = std::nan("");  // the side asked there
  double fit = std::nan("");    // the read's fit against the best other candidate
  double rival_fit = std::nan("");
  // The highest fit the read's template got on a blend of the table's templates.
  double blend_fit = std::nan("");
};
PairPick pair_pick(const TemplateLibrary& lib, const cv::Mat& grey, const std::vector<double>& competitors,
                   const std::vector<cv::Rect>& where, const std::vector<int>& tpl, int also, double sigma,
                   double between, double min_gap) {
  PairPick out;
  std::vector<int> order;
  for (int m = 0; m < kNumbers; ++m)
    if (competitors[m] > 0.0 && tpl[m] >= 0) order.push_back(m);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return competitors[x] > competitors[y]; });
  if (order.size() > static_cast<size_t>(kPairCandidates)) order.resize(static_cast<size_t>(kPairCandidates));
  // The best number on the sharp templates is always one of them.
  if (also >= 0 && tpl[also] >= 0 && std::find(order.begin(), order.end(), also) == order.end()) order.push_back(also);
  if (order.size() < 2) return out;
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  std::vector<cv::Mat> levels;
  for (int m : order) {
    const cv::Rect at = where[m];
    const auto t = static_cast<size_t>(tpl[m]);
    if (at.empty() || (at & all) != at || t >= lib.grey_core[m].size() || t >= lib.ink_mask[m].size()) return out;
    levels.push_back(ink_levels(placed_core(lib, m, t, at.size()), placed_mask(lib, m, t, at.size())));
    if (levels.back().empty()) return out;
  }
  // Each pair once: the side of the first against the second (the other way round it
  // is the same side, negated).
  const size_t k = order.size();
  std::vector<std::vector<PairSide>> sides(k, std::vector<PairSide>(k));
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j) {
      sides[i][j] = pair_side(grey, levels[i], where[order[i]], levels[j], where[order[j]]);
      sides[j][i] = {-sides[i][j].side, sides[i][j].fit_b, sides[i][j].fit_a};
    }
  // The candidate on whose side every comparison falls (at most one), then the limits.
  for (size_t i = 0; i < k; ++i) {
    bool ahead = true;
    for (size_t j = 0; ahead && j < k; ++j)
      if (j != i && !(sides[i][j].side > 0.0)) ahead = false;
    if (!ahead) continue;
    PairPick p;
    p.number = order[i];
    for (size_t j = 0; j < k; ++j) {
      if (j == i) continue;
      const PairLimit asked = pair_limit(lib, order[i], static_cast<size_t>(tpl[order[i]]), order[j],
                                         static_cast<size_t>(tpl[order[j]]), sigma, between, min_gap);
      const double limit = asked.side;
      if (std::isnan(limit) || sides[i][j].side < limit) return out;
      if (!(asked.blend_fit <= p.blend_fit)) p.blend_fit = asked.blend_fit;
      if (std::isnan(p.side) || sides[i][j].side - limit < p.side - p.limit) {
        p.side = sides[i][j].side;
        p.limit = limit;
      }
      // The best other candidate is the first in order.
      if (std::isnan(p.rival_fit)) {
        p.fit = sides[i][j].fit_a;
        p.rival_fit = sides[i][j].fit_b;
      }
    }
    return p;
  }
  return out;
}

// Whether two numbers share a digit: the same tens or units of two two-digit numbers, or
// a one-digit number's digit in a two-digit one.
bool shares_digit(int a, int b) {
  if (a < 10 && b < 10) return false;
  if (a >= 10 && b >= 10) return a / 10 == b / 10 || a % 10 == b % 10;
  const int one = a < 10 ? a : b, two = a < 10 ? b : a;
  return two / 10 == one || two % 10 == one;
}

// ---- The read so far, and what a stage says of it ----

using Kept = std::array<bool, kNumbers>;

// What a read decided near the digits or where templates differ stands on once the
// blend tests have passed it (stands_on_comparison).
struct Standing {
  double score = 0.0, runner_up = 0.0, threshold = 0.82;
};

// What a stage says: its record, and what it leaves (each where it changes it): the
// read's headline (number, score, best, runner-up, threshold, look-alike; its records
// and the blend refusal are the runner's), the scores that compete from here on, the
// numbers of a colour group that compete, and the score a read will stand on.
struct Leaves {
  std::optional<MatchResult> read;
  std::optional<Scores> competes;
  std::optional<Kept> kept;
  std::optional<Standing> stands_on;
};
template <class Record>
struct Verdict : Leaves {
  Record record;
};

// What a stage says with no figure yet, as any stage's verdict.
struct Says {
  Said said;
  Refusal why;
  template <class Record>
  operator Verdict<Record>() const {
    Verdict<Record> v;
    v.record.said = said;
    v.record.why = why;
    return v;
  }
};
Says said(Said s, Refusal why = Refusal::none) { return {s, why}; }

// The state the stages pass along: what competes, the read with its records, and the
// read's digits placed where its template matched (empty: not placed).
struct Reading {
  Scores scores;
  std::optional<Kept> kept;
  MatchResult r;
  cv::Mat own;
  std::optional<Standing> standing;
  // The number whose template the read stands on (its best; only once own is placed).
  int read() const { return *r.best; }
  // A read with a number whose digits are placed: what the blend tests ask.
  bool placed_number() const { return r.number && !own.empty(); }
};

// A read past the opening, asked by the stages that look at its place in the capture.
bool placed_read(const Evidence& ev, const Reading& rd) { return rd.r.best && !ev.region.grey.empty(); }

// Number n's digits (its best template's mask, after every test) resized to where it
// scored; empty where it cannot be placed.
cv::Mat placed(const Evidence& ev, const Scores& s, int n) {
  const cv::Mat& grey = ev.region.grey;
  const bool ok = s.tpl[n] >= 0 && s.after[n] > 0.0 && static_cast<size_t>(s.tpl[n]) < ev.lib.ink_mask[n].size() &&
                  (s.where[n] & cv::Rect(0, 0, grey.cols, grey.rows)) == s.where[n] && !s.where[n].empty();
  cv::Mat m;
  if (ok) m = placed_mask(ev.lib, n, static_cast<size_t>(s.tpl[n]), s.where[n].size());
  return m;
}

// Number n's template grey resized to its place: where it scored after every test, or
// (before_ink) where it scored before the ink test.
cv::Mat placed_grey(const Evidence& ev, const Scores& s, int n, bool before_ink = false) {
  const int t = before_ink ? s.tpl_before[n] : s.tpl[n];
  const cv::Rect at = before_ink ? s.where_before[n] : s.where[n];
  cv::Mat g;
  if (t >= 0 && static_cast<size_t>(t) < ev.lib.grey_core[n].size() && !at.empty())
    g = placed_core(ev.lib, n, static_cast<size_t>(t), at.size());
  return g;
}

// The other numbers that scored, best first.
std::vector<int> rivals_of(const Scores& s, int n) {
  std::vector<int> order;
  for (int m = 0; m < kNumbers; ++m)
    if (m != n && s.after[m] > 0.0) order.push_back(m);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return s.after[x] > s.after[y]; });
  return order;
}

// The numbers scoring best after `n`, up to kBlendRivals of them.
std::vector<int> best_rivals(const Scores& s, int n) {
  std::vector<int> order = rivals_of(s, n);
  if (order.size() > kBlendRivals) order.resize(kBlendRivals);
  return order;
}

// The share rival m takes of the fit on its and the read's templates (`mine`, the
// read's grey placed), at the places where each matched (the rival's before the ink
// test with rival_before_ink).
double share(const Evidence& ev, const Scores& s, int read, const cv::Mat& mine, int m, bool both_move,
             bool rival_before_ink = false) {
  const cv::Mat theirs = placed_grey(ev, s, m, rival_before_ink);
  if (mine.empty() || theirs.empty()) return std::nan("");
  return second_share(ev.region.grey, mine, s.where[read], theirs, rival_before_ink ? s.where_before[m] : s.where[m],
                      both_move);
}

// share without and with both_move, from one fit (the rival where it scored after every
// test).
std::pair<double, double> shares(const Evidence& ev, const Scores& s, int read, const cv::Mat& mine, int m) {
  const cv::Mat theirs = placed_grey(ev, s, m);
  if (mine.empty() || theirs.empty()) return {std::nan(""), std::nan("")};
  return second_shares(ev.region.grey, mine, s.where[read], theirs, s.where[m]);
}

// The read's and a rival's placed templates cut to the digit of the read the rival does
// not hold: the read's columns on that side of the gap between its digits (its ones
// where the two share their tens, its tens where they share their ones).
struct UnsharedPart {
  cv::Mat mine, theirs;
  cv::Rect at, theirs_at;
  // The share the rival takes of the fit on that part of the capture.
  double share(const cv::Mat& grey, bool both_move) const {
    return second_share(grey, mine, at, theirs, theirs_at, both_move);
  }
};

// None where either number has one digit or the part is too small to fit on.
std::optional<UnsharedPart> unshared_part(const Evidence& ev, const Scores& s, int read, const cv::Mat& own,
                                          const cv::Mat& mine, int m) {
  if (read < 10 || m < 10 || own.empty() || mine.empty()) return std::nullopt;
  const cv::Mat theirs = placed_grey(ev, s, m);
  if (theirs.empty()) return std::nullopt;
  const cv::Rect ra = s.where[read], rb = s.where[m], digits = cv::boundingRect(own);
  if (digits.empty()) return std::nullopt;
  // The split: the column with the least ink in the middle half of the digits (the gap
  // between them; a 1's narrow stroke leaves the middle of their extent inside the other).
  cv::Mat columns;
  cv::reduce(own(digits), columns, 0, cv::REDUCE_SUM, CV_32S);
  int gap = digits.width / 2;
  for (int x = digits.width / 4; x < digits.width - digits.width / 4; ++x)
    if (columns.at<int>(x) < columns.at<int>(gap) ||
        (columns.at<int>(x) == columns.at<int>(gap) &&
         std::abs(x - digits.width / 2) < std::abs(gap - digits.width / 2)))
      gap = x;
  const int middle = ra.x + digits.x + gap;
  const cv::Rect part = (read / 10 == m / 10 ? cv::Rect(middle, ra.y, ra.br().x - middle, ra.height)
                                             : cv::Rect(ra.x, ra.y, middle - ra.x, ra.height)) &
                        ra;
  const cv::Rect theirs_part = part & rb;
  if (part.area() < 16 || theirs_part.area() < 16) return std::nullopt;
  return UnsharedPart{mine(part - ra.tl()).clone(), theirs(theirs_part - rb.tl()).clone(), part, theirs_part};
}

// The largest of the measured values (NaN ones left out), and the smallest.
void fold_max(std::optional<double>& into, double v) {
  if (!std::isnan(v) && (!into || !(v <= *into))) into = v;
}
void fold_min(std::optional<double>& into, double v) {
  if (!std::isnan(v) && (!into || !(v >= *into))) into = v;
}

// A blend test's refusal of the read asked again of its number's other templates
// (another template), at the limit `at_most`; rival -1: the unexplained share. True:
// the read is no blend on that test's evidence.
// `own_share`: the read's unexplained share where the caller measured it.
bool not_a_blend(const Evidence& ev, const Reading& rd, BlendTest test, int rival, double at_most,
                 std::optional<double> own_share = std::nullopt) {
  if (!ev.options.other_templates || !ev.own_limits || ev.self_read) return false;
  const Scores& s = rd.scores;
  const int read = rd.read();
  const cv::Mat theirs = rival >= 0 ? placed_grey(ev, s, rival) : cv::Mat();
  const cv::Mat their_mask = rival >= 0 ? placed(ev, s, rival) : cv::Mat();
  const cv::Rect rb = rival >= 0 ? s.where[rival] : cv::Rect();
  const auto n = static_cast<size_t>(read);
  const std::vector<Placement>* placed = n < ev.clahe_placed.size() ? &ev.clahe_placed[n] : nullptr;
  return another_template_passes(test, ev.lib, ev.region.grey, ev.region.clahe, scales_of(ev.options), ev.region.reach,
                                 read, s.tpl[read], placed_grey(ev, s, read), s.where[read], theirs, their_mask, rb,
                                 at_most, ev.options.other_template_gain, placed, own_share);
}

// The scores with only the kept numbers competing, the best found again.
Scores narrowed(Scores s, const Kept& kept) {
  for (auto* v : {&s.after, &s.before, &s.blurred_rivals})
    for (int n = 0; n < kNumbers; ++n)
      if (!kept[static_cast<size_t>(n)]) (*v)[static_cast<size_t>(n)] = 0.0;
  s.best_number.reset();
  s.best = 0.0;
  for (int n = 0; n < kNumbers; ++n)
    if (s.after[static_cast<size_t>(n)] > s.best) {
      s.best = s.after[static_cast<size_t>(n)];
      s.best_number = n;
    }
  return s;
}

// ---- The stages, in run order ----

// 1. On a read the templates leave unsure, or one whose blend tests would ask a rival of
// another colour group, where the capture clearly shows one of the table's colour groups:
// every number of the other groups leaves the competition (a sure read keeps itself and
// its best rivals of the group).
Verdict<ColourGroupRecord> colour_group(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const auto& colours = ev.lib.colours;
  if (!ev.options.colour_groups || ev.self_read || !colours.derived || !s.best_number || ev.region.colour.empty())
    return {};
  const int best = *s.best_number;
  const bool unsure = !clarity(s.best, s.lead()).clear();
  const std::vector<int> rivals = best_rivals(s, best);
  auto group_of = [&](int n) { return colours.group[static_cast<size_t>(n)]; };
  const bool other_rival =
      std::any_of(rivals.begin(), rivals.end(), [&](int n) { return group_of(n) != group_of(best); });
  if (!unsure && !other_rival) return {};
  const int group = capture_colour(ev.lib, ev.region, best);
  // A sure read whose capture shows another group than its own is left as it was.
  if (group < 0 || (!unsure && group != group_of(best))) return said(Said::passed);
  Kept kept{};
  for (int n = 0; n < kNumbers; ++n) kept[static_cast<size_t>(n)] = group_of(n) == group && unsure;
  if (!unsure) {
    kept[static_cast<size_t>(best)] = true;
    for (int n : rivals) kept[static_cast<size_t>(n)] = group_of(n) == group;
  }
  // A group none of whose numbers scored leaves the read as it was.
  bool any = false;
  for (int n = 0; n < kNumbers; ++n) any = any || (kept[static_cast<size_t>(n)] && s.after[n] > 0.0);
  if (!any) return said(Said::passed);
  Verdict<ColourGroupRecord> v = said(Said::decided);
  v.competes = narrowed(s, kept);
  v.kept = kept;
  v.record.number = group;
  screen_log()->debug("Leitura incerta: cor do grupo {} → {} ({:.3f})", group, v.competes->best_number.value_or(-1),
                      v.competes->best);
  return v;
}

// The score a read of number `n` must reach: the table's, or its number's own where that
// lies under it (TemplateLibrary::Limits::number_accept).
double accept_for(const Evidence& ev, std::optional<int> n) {
  if (!ev.own_limits || !n || ev.self_read) return ev.accept;
  const double own = ev.lib.limits.number_accept[static_cast<size_t>(*n)].limit;
  return own < ev.accept ? own : ev.accept;
}

// The opening read over the scores `s` (threshold, and sharp_scores again).
Verdict<OpeningRecord> open_read(const Evidence& ev, const Scores& s) {
  Refusal why = Refusal::none;
  MatchResult d = decide(ev.options, ev.confidence_threshold, s.after, s.best_number, s.best, &s.before,
                         accept_for(ev, s.best_number), &why);
  d.no_digits = s.best <= 0.0 && ev.lib.total() > 0;
  for (int n = 0; d.best && n < kNumbers; ++n)
    if (n != *d.best && s.blurred_rivals[n] > d.runner_up) {
      d.runner_up = s.blurred_rivals[n];
      d.runner_up_number = n;
    }
  Verdict<OpeningRecord> v = said(d.number ? Said::decided : Said::refused, why);
  v.record.number = d.number;
  v.record.score = d.score;
  v.record.to_reach = d.threshold;
  v.read = d;
  return v;
}

// 2. The best number where it reaches the score to reach with the leads it needs.
Verdict<OpeningRecord> threshold(const Evidence& ev, const Reading& rd) { return open_read(ev, rd.scores); }

// 3. A read its blurred template made is never sure on its score: unless it leads the
// next number by kUnconfirmedMargin and a sharp template of its number also scored (a
// blurred one raises a number's score but finds none), the read is opened again on the
// sharp scores, as if the blurred pass had not run; the other numbers' blurred scores
// still compete with the sharp read.
Verdict<OpeningRecord> sharp_scores(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  if (!s.best_number) return {};
  const int b = *s.best_number;
  const double sharp = ev.sharp.after[b];
  if (!(s.after[b] > sharp) || (r.number && r.score - r.runner_up >= kUnconfirmedMargin && sharp > 0.0)) return {};
  screen_log()->debug("Leitura borrada {} ({:.3f}) perto de {:.3f} → decide o template nítido", b, s.best, r.runner_up);
  const Scores h = rd.kept ? narrowed(ev.sharp, *rd.kept) : ev.sharp;
  Scores again = s;
  again.after = h.after;
  again.where = h.where;
  again.tpl = h.tpl;
  again.best_number = h.best_number;
  again.best = h.best;
  std::fill(again.blurred_rivals.begin(), again.blurred_rivals.end(), 0.0);
  Verdict<OpeningRecord> v = open_read(ev, again);
  // Against the other numbers' blurred scores the sharp read is weighed more strictly
  // than either pass weighs it on its own: where the blurred pass read the number and
  // the sharp pass alone reads it too, each with the look-alike margin, both forms of
  // every template agree, and that look-alike refusal does not hold (every later stage
  // still asks the read).
  if (r.number == b && v.record.said == Said::refused && v.record.why == Refusal::look_alike) {
    Verdict<OpeningRecord> alone = open_read(ev, h);
    if (alone.record.said == Said::decided && alone.record.number == b) {
      screen_log()->debug("Leitura {} nas duas passagens, cada uma com a margem: {:.3f} nítida", b,
                          alone.record.score.value_or(0.0));
      alone.competes = std::move(again);
      return alone;
    }
  }
  v.competes = std::move(again);
  return v;
}

// 4. Two look-alikes where one number is the other with a digit or stroke more (1 and
// 17, 3 and 35, 6 and 16): the capture tells them apart by those strokes alone.
Verdict<OwnStrokesRecord> own_strokes(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  const double margin = ev.options.look_alike_margin;
  if (!placed_read(ev, rd) || !r.look_alike || !ev.options.settle_look_alikes || rd.own.empty()) return {};
  const int read = *r.best;
  int rival = -1;
  for (int n = 0; n < kNumbers; ++n) {
    if (n == read || s.best - s.before[n] >= margin) continue;
    rival = rival < 0 ? n : kNumbers;
  }
  const cv::Mat theirs = rival >= 0 && rival < kNumbers ? placed(ev, s, rival) : cv::Mat();
  if (theirs.empty()) return said(Said::passed);
  const auto [mine, other] = exclusive_inks(ev.region.grey, rd.own, s.where[read], theirs, s.where[rival]);
  auto blank = [](double v) { return std::isnan(v) || v <= kSettleBlank; };
  int winner = -1;
  if (mine >= kSettleInk && blank(other)) winner = read;
  if (other >= kSettleInk && blank(mine)) winner = rival;
  const double score = winner >= 0 ? s.after[winner] : 0.0;
  bool clear = winner >= 0 && score >= ev.confidence_threshold;
  for (int n = 0; clear && n < kNumbers; ++n)
    if (n != read && n != rival && score - s.before[n] < margin) clear = false;
  Verdict<OwnStrokesRecord> v = said(clear ? Said::decided : Said::passed);
  v.record.own = mine;
  v.record.rival = other;
  if (!clear) return v;
  screen_log()->debug("Leitura ambígua {}/{} decidida pelos traços próprios: {}", read, rival, winner);
  MatchResult x = r;
  x.number = winner;
  x.best = winner;
  x.score = score;
  x.look_alike = false;
  set_runner_up(x, s.after, winner);
  v.record.number = winner;
  v.read = x;
  return v;
}

// 5. A look-alike pair (or more) where the read's template alone explains the capture:
// fitted on the read's and each rival's templates together, the rival takes no more than
// settle_share. Every number within the look-alike margin is fitted at the place where
// it scored that close (also one the ink test then removed), and so are the best rivals;
// one that cannot be fitted keeps the read refused. The fit only confirms the templates'
// own best read, and only where that read stands on its own scores.
Verdict<TwoTemplateSettleRecord> two_template_settle(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  const auto& o = ev.options;
  if (!placed_read(ev, rd) || !r.look_alike || !(o.settle_share > 0.0) ||
      !(s.after[*r.best] >= ev.confidence_threshold))
    return {};
  const int read = *r.best;
  const cv::Mat mine = placed_grey(ev, s, read);
  std::optional<double> weight;
  auto fit = [&](int m, bool rival_before_ink) {
    const double w = share(ev, s, read, mine, m, false, rival_before_ink);
    fold_max(weight, w);
    return w;
  };
  const std::vector<int> rivals = best_rivals(s, read);
  bool fits = !rivals.empty();
  for (size_t i = 0; fits && i < rivals.size(); ++i)
    if (!(fit(rivals[i], false) <= o.settle_share)) fits = false;
  bool close = false;
  for (int n = 0; fits && n < kNumbers; ++n) {
    if (n == read || s.best - s.before[n] >= o.look_alike_margin) continue;
    close = true;
    if (!(fit(n, true) <= o.settle_share)) fits = false;
  }
  const bool leads = !o.settle_needs_lead || clarity(s.after[read], s.after[read] - r.runner_up).stands();
  const bool settles = fits && close && s.best_number && read == *s.best_number && leads;
  Verdict<TwoTemplateSettleRecord> v = said(settles ? Said::decided : Said::passed);
  v.record.rival_share = weight;
  if (!settles) return v;
  screen_log()->debug("Leitura ambígua {} decidida pelo ajuste de dois templates", read);
  MatchResult x = r;
  x.number = read;
  x.look_alike = false;
  v.record.number = read;
  v.read = x;
  return v;
}

// The candidates the comparison near the digits makes: the local_candidates best numbers
// before the ink test.
std::vector<int> local_candidates(const MatcherOptions& o, const Scores& s) {
  std::vector<int> order;
  for (int m = 0; m < kNumbers; ++m)
    if (s.before[m] > 0.0 && s.tpl_before[m] >= 0) order.push_back(m);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return s.before[x] > s.before[y]; });
  if (order.size() > static_cast<size_t>(std::max(1, o.local_candidates)))
    order.resize(static_cast<size_t>(std::max(1, o.local_candidates)));
  return order;
}

// Each of the best candidates' local score: its template's grey against the capture's
// near its digits, where it matched before the ink test (NaN where it cannot be placed).
std::vector<std::pair<int, double>> local_scores(const Evidence& ev, const Scores& s) {
  const auto& o = ev.options;
  const std::vector<int> order = local_candidates(o, s);
  const cv::Mat& grey = ev.region.grey;
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  std::vector<std::pair<int, double>> local;
  for (int m : order) {
    local.emplace_back(m, std::nan(""));
    const cv::Rect at = s.where_before[m];
    const auto t = static_cast<size_t>(s.tpl_before[m]);
    if ((at & all) != at || at.empty() || t >= ev.lib.grey_core[m].size() || t >= ev.lib.ink_mask[m].size()) continue;
    local.back().second =
        masked_correlation(grey(at), placed_core(ev.lib, m, t, at.size()),
                           matching::near_digits(placed_mask(ev.lib, m, t, at.size()), o.local_reach));
  }
  return local;
}

// The share number `second` takes of the fit on its and `first`'s templates (each placed
// where it matched after every test) with the smooth light taken off the capture and both
// templates (`high`: the capture high-passed): the smaller of the two fits (a pixel off or
// blurred allowed, only the second one moved, or both). NaN where either cannot be placed.
double high_passed_pick(const Evidence& ev, const Scores& s, const cv::Mat& high, int first, int second) {
  const double sigma = ev.options.contradiction_high_pass;
  const cv::Mat a = placed_grey(ev, s, first), b = placed_grey(ev, s, second);
  if (a.empty() || b.empty() || s.tpl[first] < 0 || s.tpl[second] < 0) return std::nan("");
  const cv::Mat ha = high_passed(a, sigma), hb = high_passed(b, sigma);
  const auto [one, two] = second_shares(high, ha, s.where[first], hb, s.where[second]);
  return std::isnan(one) || std::isnan(two) ? std::nan("") : std::min(one, two);
}

// 6. A read the templates leave unsure, compared again near the digits of the best
// numbers: the one whose template explains the capture there clearly best is read, and
// every later stage is asked of it; a read the templates accepted that it gives to
// another number is refused. In a table's own read it measures the best number's local
// score only.
// A template's or a numberless face's own read (a self read): the local score of its
// best number, and the side of the share a contradiction is given by that it shows.
Verdict<NearDigitsRecord> self_read_near_digits(const Evidence& ev, const Scores& s,
                                                const std::vector<std::pair<int, double>>& local,
                                                Verdict<NearDigitsRecord> v) {
  const auto& o = ev.options;
  for (const auto& [m, score] : local)
    if (m == *s.best_number) v.record.local = score;
  // The side of the share a contradiction is given by that this read shows: a
  // template's, the best number's share against each other candidate put first (its
  // true side), or a numberless face's, the most another candidate takes against the
  // best.
  if (o.contradiction_high_pass > 0.0 && !ev.region.grey.empty()) {
    const int best = *s.best_number;
    const cv::Mat high = high_passed(ev.region.grey, o.contradiction_high_pass);
    std::optional<double> held, taken;
    for (const auto& [m, score] : local) {
      if (m == best || !(s.after[m] > 0.0)) continue;
      if (ev.numberless_face)
        fold_max(taken, high_passed_pick(ev, s, high, best, m));
      else
        fold_min(held, high_passed_pick(ev, s, high, m, best));
    }
    v.record.pick_share = held;
    v.record.face_pick_share = taken;
  }
  return v;
}

Verdict<NearDigitsRecord> near_digits(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  const auto& o = ev.options;
  const auto& limits = ev.lib.limits;
  const bool on = o.local_score && ev.own_limits && !std::isnan(limits.local.limit) && o.local_candidates > 1;
  if (!placed_read(ev, rd) || !((on && !(r.number && is_sure_score(r.score))) || (ev.self_read && o.local_score)))
    return {};
  const std::vector<std::pair<int, double>> local = local_scores(ev, s);
  Verdict<NearDigitsRecord> v = said(Said::passed);
  if (ev.self_read) return self_read_near_digits(ev, s, local, v);
  // Every candidate must be measured; the read is the best one among those that passed
  // the ink test, against every other candidate.
  int pick = -1;
  double top = 0.0, second = 0.0;
  bool measured = local.size() > 1;
  for (const auto& [m, score] : local) {
    if (std::isnan(score)) measured = false;
    if (s.after[m] > 0.0 && s.tpl[m] >= 0 && (pick < 0 || score > top)) {
      pick = m;
      top = score;
    }
  }
  for (const auto& [m, score] : local)
    if (m != pick) second = std::max(second, score);
  // What the comparison found stays on the record also where it decides nothing (how
  // far a refused read's candidates lay apart there).
  if (measured && pick >= 0) {
    v.record.number = pick;
    v.record.local = top;
    v.record.other_local = second;
  }
  // A table whose evidence lets its score to reach under the floor lets the pick score
  // down to it as well.
  const double floor = o.local_at_accept ? std::min(o.accept_floor, accept_for(ev, pick)) : o.accept_floor;
  if (!(measured && pick >= 0 && top >= limits.local.limit && top - second >= o.local_lead && s.after[pick] >= floor))
    return v;
  if (r.number && *r.number != pick) {
    // Asked once more without the smooth light, where the table's evidence separates on
    // it: the comparison's number is read where it takes the table's share of that fit.
    const bool ask = o.contradiction_high_pass > 0.0 && limits.pick_share.apart;
    const double taken =
        ask ? high_passed_pick(ev, s, high_passed(ev.region.grey, o.contradiction_high_pass), *r.number, pick)
            : std::nan("");
    if (ask) v.record.pick_share = taken;
    if (!(taken >= limits.pick_share.limit)) {
      screen_log()->debug("Leitura {} contrariada perto dos dígitos por {} ({:.3f}) → sem leitura", *r.number, pick,
                          top);
      v.record.said = Said::refused;
      v.record.why = Refusal::contradicted_near_digits;
      return v;
    }
    screen_log()->debug("Leitura {} contrariada perto dos dígitos por {}, que leva {:.2f} do ajuste sem a luz suave",
                        *r.number, pick, taken);
  }
  screen_log()->debug("Leitura {} decidida perto dos dígitos: {:.3f} contra {:.3f}", pick, top, second);
  MatchResult x = r;
  x.number = pick;
  x.best = pick;
  x.look_alike = false;
  x.score = s.after[pick];
  x.runner_up = 0.0;
  for (int n = 0; n < kNumbers; ++n)
    if (n != pick) x.runner_up = std::max(x.runner_up, s.after[n]);
  v.record.said = Said::decided;
  v.read = x;
  v.stands_on = Standing{top, second, std::min(ev.confidence_threshold, limits.local.limit)};
  return v;
}

// A look-alike refusal neither comparison decided, given to the candidate of the
// comparison near the digits that takes the most of the high-passed fit against the best
// number, where it takes at least the table's pick_share: it stands on its score against
// the numbers other than the best the fit set aside, and every later stage is asked of
// it. `side`: the number the comparison where the templates differ found the capture on
// (-1: none); a candidate other than it is not read. `v` (what that comparison said) is
// answered as it is where the table does not separate on the fit.
Verdict<WhereTemplatesDifferRecord> look_alike_fit(const Evidence& ev, const Reading& rd,
                                                   Verdict<WhereTemplatesDifferRecord> v, int side) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  const auto& o = ev.options;
  if (v.record.said != Said::passed || r.number || !r.look_alike || !o.look_alike_pick || !o.local_score ||
      !(o.contradiction_high_pass > 0.0) || !ev.lib.limits.pick_share.apart || !s.best_number || ev.self_read)
    return v;
  const int best = *s.best_number;
  const cv::Mat high = high_passed(ev.region.grey, o.contradiction_high_pass);
  int to = -1;
  double taken = std::nan("");
  for (int m : local_candidates(o, s)) {
    // The score to reach as the comparison's pick has it.
    const double floor = o.local_at_accept ? std::min(o.accept_floor, accept_for(ev, m)) : o.accept_floor;
    if (m == best || !(s.after[m] >= floor) || s.tpl[m] < 0) continue;
    const double t = high_passed_pick(ev, s, high, best, m);
    if (!std::isnan(t) && (to < 0 || t > taken)) {
      to = m;
      taken = t;
    }
  }
  if (to >= 0) v.record.pick_share = taken;
  if (to < 0 || !(taken >= ev.lib.limits.pick_share.limit) || (side >= 0 && side != to)) return v;
  screen_log()->debug("Parecidos {} e {}: {} leva {:.2f} do ajuste sem a luz suave", best, to, to, taken);
  MatchResult x = r;
  x.number = to;
  x.best = to;
  x.look_alike = false;
  x.score = s.after[to];
  set_runner_up(x, s.after, to);
  double rest = 0.0;
  for (int n = 0; n < kNumbers; ++n)
    if (n != to && n != best) rest = std::max(rest, s.after[n]);
  v.record.said = Said::decided;
  v.record.number = to;
  v.read = x;
  v.stands_on = Standing{x.score, rest, std::min(ev.confidence_threshold, accept_for(ev, to))};
  return v;
}

// 7. An unsure read between look-alikes, compared where their templates differ: the
// number the capture lies decidedly on the side of is read, and every later stage is
// asked of it; a read the comparison gives to another number that cannot be read is
// refused.
Verdict<WhereTemplatesDifferRecord> where_templates_differ(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const MatchResult& r = rd.r;
  const auto& o = ev.options;
  if (!placed_read(ev, rd)) return {};
  const bool unsure = r.number ? !is_sure_score(r.score) : r.look_alike;
  if (!ev.own_limits || rd.standing || !unsure) return {};
  if (!o.pair_difference) {
    Verdict<WhereTemplatesDifferRecord> v = look_alike_fit(ev, rd, said(Said::passed), -1);
    return v.record.said == Said::decided ? v : Verdict<WhereTemplatesDifferRecord>{};
  }
  const PairPick pair = pair_pick(ev.lib, ev.region.grey, s.before, s.where_before, s.tpl_before, *s.best_number,
                                  ev.blur * ev.region.factor, o.pair_between, o.pair_min_gap);
  const int p = pair.number;
  Verdict<WhereTemplatesDifferRecord> v = said(Said::passed);
  if (p < 0) return look_alike_fit(ev, rd, std::move(v), -1);
  v.record.number = p;
  v.record.side = pair.side;
  v.record.to_reach = pair.limit;
  if (s.after[p] >= ev.accept && s.tpl[p] >= 0) {
    screen_log()->debug("Leitura {} decidida onde os templates diferem: lado {:.3f} (pede {:.3f})", p, pair.side,
                        pair.limit);
    MatchResult x = r;
    if (!x.number || *x.number != p) {
      x.number = p;
      x.look_alike = false;
    }
    if (x.best != p) {
      x.best = p;
      x.score = s.after[p];
      set_runner_up(x, s.after, p);
      for (int n = 0; n < kNumbers; ++n)
        if (n != p && s.blurred_rivals[n] > x.runner_up) {
          x.runner_up = s.blurred_rivals[n];
          x.runner_up_number = n;
        }
    }
    v.record.said = Said::decided;
    v.read = x;
    v.stands_on = Standing{pair.fit, pair.rival_fit, std::min(ev.confidence_threshold, pair.blend_fit)};
  } else if (r.number && *r.number != p) {
    screen_log()->debug("Leitura {} contrariada onde os templates diferem por {} → sem leitura", *r.number, p);
    v.record.said = Said::refused;
    v.record.why = Refusal::contradicted_where_differ;
  }
  return look_alike_fit(ev, rd, std::move(v), p);
}

// 8. A read that does not beat the table's empty face for its number: a thin glyph on a
// face whose band or rim stands where its stroke would is read only where the capture
// shows the strokes the face does not (where that figure separates the table's true
// numbers from its empty faces), else by the strokes off the glyph's tall columns (the
// flag of a 1; where that figure separates), else only clearly above what the face
// without a number scores for it. A table's own reads measure both strokes figures (side too).
Verdict<EmptyFaceRecord> empty_face(const Evidence& ev, const Reading& rd) {
  const MatchResult& r = rd.r;
  const auto& o = ev.options;
  const auto& l = ev.lib.limits;
  const bool measures = ev.self_read && o.empty_face && o.numberless_limits;
  if (!rd.placed_number() || !(measures || (o.empty_face && o.numberless_limits && ev.own_limits))) return {};
  const int read = rd.read();
  const auto n = static_cast<size_t>(read);
  const Scores& s = rd.scores;
  const bool has_tpl = s.tpl[read] >= 0;
  const auto t = static_cast<size_t>(std::max(0, s.tpl[read]));
  const double ink = has_tpl ? ink_ratio(ev.lib, read, t, ev.region.plain_grey(s.where[read])) : std::nan("");
  const double beyond = has_tpl ? beyond_empty_faces(ev.lib, read, t, ev.region.grey, s.where[read]) : std::nan("");
  auto side = [&] {
    return has_tpl && o.side_strokes ? side_strokes(ev.lib, read, t, ev.region.grey(s.where[read])) : std::nan("");
  };
  Verdict<EmptyFaceRecord> v = said(Said::passed);
  if (!std::isnan(beyond)) v.record.beyond = beyond;
  v.record.ink = ink;
  if (measures) {
    if (const double off = side(); !std::isnan(off)) v.record.side = off;
    return v;
  }
  const double beyond_need = l.empty_beyond[n].limit, side_need = l.empty_side[n].limit;
  const bool side_decides = (std::isnan(beyond) || std::isnan(beyond_need)) && !std::isnan(side_need);
  const double off = side_decides ? side() : std::nan("");
  if (!std::isnan(beyond) && !std::isnan(beyond_need)) {
    v.record.to_reach = beyond_need;
    if (beyond >= beyond_need) return v;
    screen_log()->debug(
        "Leitura {} ({:.3f}) não mostra os traços que a face vazia da mesa não tem: {:.2f} (pede {:.2f}) → sem "
        "leitura",
        read, r.score, beyond, beyond_need);
  } else if (!std::isnan(off)) {
    v.record.side = off;
    v.record.to_reach = side_need;
    if (off >= side_need) return v;
    screen_log()->debug("Leitura {} ({:.3f}) não mostra os traços ao lado da haste: {:.2f} (pede {:.2f}) → sem leitura",
                        read, r.score, off, side_need);
  } else {
    const NumberLimit &score = l.empty_score[n], &ink_need = l.empty_ink[n];
    v.record.to_reach = score.limit;
    const bool low = r.score < score.limit, faint = ink < ink_need.limit;
    if (!low && !faint) return v;
    screen_log()->debug(
        "Leitura {} ({:.3f}, tinta {:.2f}) não supera a face vazia da mesa ({:.3f}, pede {:.3f}; tinta {:.2f}) → sem "
        "leitura",
        read, r.score, ink, score.numberless, score.limit, ink_need.limit);
  }
  v.record.said = Said::refused;
  v.record.why = Refusal::like_empty_face;
  return v;
}

// Whether a read lies beyond every blend of its table's own templates: a higher score
// and a higher lead than any of them got. No blend of that table gives such a read, and
// the blend tests leave it.
bool beyond_every_blend(const Evidence& ev, const Reading& rd) {
  const auto& o = ev.options;
  const auto& l = ev.lib.limits;
  if (!o.beyond_blends || !o.numberless_limits || !ev.own_limits || ev.self_read) return false;
  const bool beyond = rd.r.score > l.blend_score && rd.r.score - rd.r.runner_up > l.blend_lead;
  if (beyond)
    screen_log()->debug("Leitura {} além de toda mistura da mesa: {:.3f} e folga {:.3f} (misturas até {:.3f} e {:.3f})",
                        rd.read(), rd.r.score, rd.r.score - rd.r.runner_up, l.blend_score, l.blend_lead);
  return beyond;
}

// 9. A one-digit read whose digit is one of a close two-digit rival's (the 6 of a 16
// whose 1 sits off the calibrated place): where the strokes only the rival has show
// inked in the capture, the capture is more than the read's digit, and no number.
Verdict<EnclosingRivalRecord> enclosing_rival(const Evidence& ev, const Reading& rd) {
  if (!rd.placed_number() || !(ev.options.enclosing_ink > 0.0)) return {};
  const Scores& s = rd.scores;
  const int read = rd.read();
  for (int m = 0; m < kNumbers; ++m) {
    const bool holds = read < 10 && m >= 10 && (m % 10 == read || m / 10 == read);
    // A rival the matcher would read on its own score may be the capture as much as the
    // read is, however far behind it lies; not one that reaches only a score to reach
    // lowered under the matcher's threshold, where a textured face's other digit shows
    // ink on a true one-digit capture. A table's own reads (its templates, its numberless
    // faces) keep the margin alone: the faces this would refuse stay on the numberless
    // side of every limit.
    const bool close = rd.r.score - s.after[m] < kUnconfirmedMargin ||
                       (!ev.self_read && s.after[m] >= std::max(ev.accept, ev.confidence_threshold));
    if (!holds || s.after[m] <= 0.0 || !close) continue;
    const cv::Mat theirs = placed(ev, s, m);
    if (theirs.empty()) continue;
    const double other = exclusive_inks(ev.region.grey, rd.own, s.where[read], theirs, s.where[m]).second;
    if (other >= ev.options.enclosing_ink) {
      screen_log()->debug("Traços de {} em volta de {}: {:.2f} → sem leitura", m, read, other);
      Verdict<EnclosingRivalRecord> v = said(Said::refused, Refusal::enclosing_rival);
      v.record.number = m;
      v.record.rival_ink = other;
      v.record.limit = ev.options.enclosing_ink;
      return v;
    }
  }
  return said(Said::passed);
}

// Whether a test asks how evenly a read shows its strokes (MatcherOptions::core_spread):
// only on a table whose forms are flattened, where the light behind the digits changes
// from one capture to the next.
bool strokes_asked(const Evidence& ev) {
  return ev.options.core_spread && ev.options.numberless_limits && ev.lib.flatten > 0.0;
}

// How evenly the capture shows number n's placed template's full strokes (core_spread),
// against that template's plain grey where it was placed.
double even_strokes(const Evidence& ev, const Scores& s, int n) {
  const int t = s.tpl[n];
  const cv::Rect at = s.where[n];
  if (t < 0 || static_cast<size_t>(t) >= ev.lib.plain_core[n].size() || at.empty()) return std::nan("");
  cv::Mat plain;
  cv::resize(ev.lib.plain_core[n][static_cast<size_t>(t)], plain, at.size(), 0, 0, cv::INTER_LINEAR);
  return core_spread(ev.region.plain_grey(at), plain, placed(ev, s, n));
}

// 10. Strokes the best template leaves unexplained in its pocket belong to another
// number: two numbers' digits blended (a badge mid-change) are no number. Asked of every
// placed read, a refused one too (a look-alike refusal then is a blend refusal as well).
// The ring next to the digits (stray_gap) is spared only for a capture's read still
// standing at a clear score, which text recognition is not asked to confirm: a weaker
// read or a refused one with ink there (a blend whose weaker number lies close to the
// stronger one's strokes) stays a blend, and text recognition is not asked for it. The
// table's own reads measure the whole pocket, so its limits stay those it sets. On a
// flattened table a standing read whose strokes the capture shows evenly (core_spread at
// most the table's Limits::core_spread_stray) is spared: the ink is the video's.
Verdict<StrayInkRecord> stray_ink(const Evidence& ev, const Reading& rd) {
  if (rd.own.empty()) return {};
  const int read = rd.read();
  const bool spares_ring = !ev.self_read && rd.r.number && is_sure_score(rd.r.score);
  const double stray = stray_share(ev.region.grey(rd.scores.where[read]), rd.own, ev.options.stray_level,
                                   spares_ring ? ev.options.stray_gap : 0);
  bool refuses = !ev.self_read && ev.max_stray_ink > 0.0 && stray > ev.max_stray_ink;
  std::optional<double> even;
  const auto& l = ev.lib.limits;
  if (refuses && rd.r.number && strokes_asked(ev) && ev.own_limits && l.core_spread_stray.apart) {
    even = even_strokes(ev, rd.scores, read);
    if (*even <= l.core_spread_stray.limit) {
      screen_log()->debug("Tinta fora dos dígitos de {}: {:.3f}, traços iguais a {:.3f}: um número só", read, stray,
                          *even);
      refuses = false;
    }
  }
  if (refuses) screen_log()->debug("Tinta fora dos dígitos de {}: {:.3f} → sem leitura", read, stray);
  Verdict<StrayInkRecord> v = refuses ? said(Said::refused, Refusal::stray_ink) : said(Said::passed);
  v.record.stray = stray;
  v.record.limit = ev.max_stray_ink;
  v.record.even = even;
  return v;
}

// 11. Two numbers blended mid-change where the weaker one's strokes hide under the
// stronger one's: a near rival whose template explains the capture almost as well, and
// against which the read's own strokes fall under the limit, refuses the read.
Verdict<FaintOwnStrokesRecord> faint_own_strokes(const Evidence& ev, const Reading& rd) {
  if (!rd.placed_number() || !(ev.options.blend_own_ink > 0.0)) return {};
  const Scores& s = rd.scores;
  const int read = rd.read();
  std::vector<std::pair<int, cv::Mat>> rivals;
  for (int n : rivals_of(s, read)) {
    if (rivals.size() == kBlendRivals || s.after[n] < ev.options.blend_rival_score) break;
    cv::Mat m = placed(ev, s, n);
    if (!m.empty()) rivals.emplace_back(n, std::move(m));
  }
  Verdict<FaintOwnStrokesRecord> v = said(Said::passed);
  v.record.limit = ev.blend_own_ink;
  for (const auto& [n, theirs] : rivals) {
    const double mine =
        exclusive_inks(ev.region.grey, rd.own, s.where[read], theirs, s.where[n], kBlendNearDivisor).first;
    fold_min(v.record.own_ink, mine);
    if (ev.self_read) continue;
    if (mine <= ev.blend_own_ink && !not_a_blend(ev, rd, BlendTest::OwnInk, n, ev.blend_own_ink)) {
      screen_log()->debug("Traços de {} fracos frente a {}: {:.2f} → sem leitura", read, n, mine);
      v.record.said = Said::refused;
      v.record.why = Refusal::faint_own_strokes;
      v.record.number = n;
      return v;
    }
  }
  return v;
}

// The largest share a best rival that is not nested in the read takes of the fit on
// the two templates with the smooth light taken off the capture and both templates
// (high_passed): video behind a translucent face is soft light the plain fit may give
// to a rival, a second number is strokes. Each rival's larger share of the two fits;
// none where no such rival was fitted or one could not be.
std::optional<double> high_passed_share(const Evidence& ev, const Reading& rd, const cv::Mat& mine_grey) {
  const Scores& s = rd.scores;
  const double sigma = ev.options.high_pass_share;
  const int read = rd.read();
  const cv::Mat& grey = ev.region.grey;
  if (mine_grey.empty()) return std::nullopt;
  const cv::Mat high = high_passed(grey, sigma), mine = high_passed(mine_grey, sigma);
  std::optional<double> most;
  for (int m : best_rivals(s, read)) {
    const cv::Mat theirs = placed(ev, s, m), their_grey = placed_grey(ev, s, m);
    if (theirs.empty() || their_grey.empty() ||
        outside_share(grey.size(), rd.own, s.where[read], theirs, s.where[m]) <= kNestedOutside)
      continue;
    const cv::Mat their_high = high_passed(their_grey, sigma);
    const auto [one, two] = second_shares(high, mine, s.where[read], their_high, s.where[m]);
    if (std::isnan(one) || std::isnan(two)) return std::nullopt;
    fold_max(most, std::max(one, two));
  }
  return most;
}

// 12. Two numbers blended where the weaker one's strokes lie close to the stronger
// one's: fitted on the read's and a rival's templates together, the rival takes at least
// the share limit. A rival whose strokes lie inside the read's own is not taken for the
// other half of a blend on its share alone: the read's own strokes, those that rival
// lacks, must also show faint.
Verdict<BlendShareRecord> blend_share(const Evidence& ev, const Reading& rd) {
  const Scores& s = rd.scores;
  const auto& o = ev.options;
  // Where another number scores within kBlendFitLead of the read their templates are
  // too alike for the whole fit to split the capture; on the digit two numbers do not
  // share they are not (a blend of 12 and 17 makes the two look-alikes).
  const bool whole_asked = rd.r.score - rd.r.runner_up >= kBlendFitLead;
  const bool part_asked = !ev.self_read && o.digit_share > 0.0;
  if (!rd.placed_number() || !(o.blend_share > 0.0) || !(whole_asked || part_asked)) return {};
  if (beyond_every_blend(ev, rd)) return said(Said::passed);
  const int read = rd.read();
  const cv::Mat& grey = ev.region.grey;
  const cv::Mat mine_grey = placed_grey(ev, s, read);
  Verdict<BlendShareRecord> v = said(Said::passed);
  std::optional<double> weight, self_share;
  // The second look on the high-passed fit: measured on a table's own reads (both sides
  // of its limit), asked of a refusal where that table's evidence separates on it.
  const bool high = o.high_pass_share > 0.0 && (ev.self_read || (ev.own_limits && ev.lib.limits.high_share.apart));
  if (high && ev.self_read) v.record.high_share = high_passed_share(ev, rd, mine_grey);
  bool high_asked = false;
  auto spared = [&] {
    if (!high || ev.self_read) return false;
    if (!high_asked) v.record.high_share = high_passed_share(ev, rd, mine_grey);
    high_asked = true;
    return v.record.high_share && *v.record.high_share <= ev.lib.limits.high_share.limit;
  };
  for (int m : best_rivals(s, read)) {
    // A rival holding one of the read's digits (16 beside 18, 32 beside 31, 6 beside
    // 16) explains that digit of a true capture too: a table's stricter share does not
    // apply to it.
    const bool holds = shares_digit(read, m);
    const double limit = holds ? std::max(ev.blend_share, o.blend_share) : ev.blend_share;
    // A table's own read asks both fits of every rival: they are made in one pass.
    const auto fits =
        whole_asked && ev.self_read ? shares(ev, s, read, mine_grey, m) : std::pair(std::nan(""), std::nan(""));
    const double one = !whole_asked   ? std::nan("")
                       : ev.self_read ? fits.first
                                      : share(ev, s, read, mine_grey, m, false);
    fold_max(weight, one);
    // Of two two-digit numbers sharing a digit (22 beside 29) the rival's share of the
    // digit it does not hold tells a blend too: there it refuses at digit_share.
    const double part_limit = std::max(ev.blend_share, o.digit_share);
    const std::optional<UnsharedPart> cut =
        holds && part_asked ? unshared_part(ev, s, read, rd.own, mine_grey, m) : std::nullopt;
    const double part_one = cut ? cut->share(grey, false) : std::nan("");
    fold_max(v.record.digit_share, part_one);
    if (!ev.self_read && !(one >= limit) && !(part_one >= part_limit)) continue;
    const cv::Mat theirs = placed(ev, s, m);
    const bool nested =
        !theirs.empty() && outside_share(grey.size(), rd.own, s.where[read], theirs, s.where[m]) <= kNestedOutside;
    const double two = !whole_asked   ? std::nan("")
                       : ev.self_read ? fits.second
                                      : share(ev, s, read, mine_grey, m, true);
    const bool whole = one >= limit && two >= limit;
    const double part_two = part_one >= part_limit ? cut->share(grey, true) : std::nan("");
    const bool part = part_two >= part_limit;
    const double mine = nested
                            ? exclusive_inks(grey, rd.own, s.where[read], theirs, s.where[m], kBlendNearDivisor).first
                            : std::nan("");
    const bool counts = ev.self_read ? nested && std::min(one, two) >= o.blend_share : nested && (whole || part);
    if (counts && (!v.record.nested_own_ink || !(mine >= *v.record.nested_own_ink))) v.record.nested_own_ink = mine;
    if (ev.self_read) {
      if (!nested) fold_max(self_share, std::min(one, two));
      continue;
    }
    if (!(whole || part) || (nested && mine > ev.nested_own_ink)) continue;
    // Each share that reached its limit asked again of the number's best-explaining template.
    const bool refused_whole = whole && !not_a_blend(ev, rd, BlendTest::Share, m, limit);
    const bool refused_part = !refused_whole && part && !not_a_blend(ev, rd, BlendTest::Share, m, part_limit);
    if (!(refused_whole || refused_part) || (!nested && spared())) continue;
    screen_log()->debug("Ajuste de dois templates: {} explica {:.2f} junto a {} → sem leitura", m,
                        refused_whole ? std::min(one, two) : std::min(part_one, part_two), read);
    v.record.said = Said::refused;
    v.record.why = Refusal::blend_share;
    v.record.number = m;
    break;
  }
  v.record.share = ev.self_read ? self_share : weight;
  return v;
}

// 13. A read decided near the digits or where the templates differ stands, once the blend
// tests passed it, on that comparison's score (the hybrid read's lead and floor apply to
// it, and the unexplained share asks it).
Verdict<StandsOnComparisonRecord> stands_on_comparison(const Evidence&, const Reading& rd) {
  if (!rd.placed_number() || !rd.standing) return {};
  Verdict<StandsOnComparisonRecord> v = said(Said::decided);
  MatchResult x = rd.r;
  x.score = rd.standing->score;
  x.runner_up = rd.standing->runner_up;
  x.threshold = rd.standing->threshold;
  v.record.number = x.number;
  v.record.score = x.score;
  v.record.runner_up = x.runner_up;
  v.read = x;
  return v;
}

// What number n's template (`mine`, placed) leaves unexplained, the part of it in the
// band of that template's own strokes, (unexplained_smooth on) what it keeps blurred and
// (unexplained_lagged on) how alike it stays that template's stroke width away.
UnexplainedFit::Parts left_parts(const Evidence& ev, const Scores& s, int n, const cv::Mat& mine) {
  const cv::Mat mask = placed(ev, s, n);
  const double width = mask.empty() ? 0.0 : stroke_width(mask);
  const double smooth = ev.options.unexplained_smooth > 0.0 ? kUnexplainedSmooth : 0.0;
  const int lag = ev.options.unexplained_lagged > 0.0 && !mask.empty() ? stroke_lag(width) : 0;
  return UnexplainedFit(mine, kUnexplainedBlurs).parts(ev.region.grey(s.where[n]), width, smooth, lag);
}

// Whether what the read's template leaves is pixel-fine: blurred, it keeps at most the
// table's limit of what its own blends of the number keep (a compressed thin number's
// ringing and blocks, no second number's strokes).
bool fine_residual(const Evidence& ev, int read, const UnexplainedFit::Parts& p) {
  const auto& l = ev.lib.limits;
  if (!(ev.options.unexplained_smooth > 0.0) || !ev.options.numberless_limits || !(l.smooth.limit > 0.0)) return false;
  const double kept = p.smooth / l.blend_smooth[static_cast<size_t>(read)];
  return kept <= l.smooth.limit;
}

// Whether what the read's template leaves is soft light wider than its strokes: a
// stroke's width away it stays at least as alike as the table's limit for its number,
// set above every numberless face of the table read as it (the video behind a
// translucent ring, no second number's strokes or placeholder's edges).
bool wide_residual(const Evidence& ev, int read, const UnexplainedFit::Parts& p) {
  if (!(ev.options.unexplained_lagged > 0.0) || !ev.options.numberless_limits) return false;
  const auto n = static_cast<size_t>(read);
  return p.lagged >= ev.lib.limits.lagged[n].limit ||
         (ev.options.lagged_own && p.lagged >= ev.lib.limits.own_lagged[n].limit);
}

// 14. Two numbers blended whose weaker one no template finds (its strokes too faint for
// the ink test, or its score under the stronger one's look-alikes): the read's template
// alone leaves a good part of what it leaves on this table's own blends of that number
// unexplained. Asked of a read that stands on its own scores; a weaker one waits for text
// recognition's confirming read, and a moved, noisy true capture leaves as much
// unexplained as a blend. On a table whose forms are flattened it asks the weaker ones
// too (flatten_asks_unsure). In a table's own read (a template, a numberless face) the share
// is measured only, to show both sides of it (TemplateLibrary::Limits::unexplained.true_side).
// A read whose part lies below its strokes' band, or whose part is pixel-fine
// (fine_residual), or, on a flattened table, whose strokes the capture shows evenly
// (core_spread at most Limits::core_spread), is not refused.
Verdict<UnexplainedShareRecord> unexplained_share(const Evidence& ev, const Reading& rd) {
  if (ev.self_read && rd.placed_number() && ev.options.unexplained_of_blend > 0.0) {
    Verdict<UnexplainedShareRecord> v = said(Said::passed);
    const cv::Mat mine = placed_grey(ev, rd.scores, rd.read());
    if (!mine.empty()) {
      const UnexplainedFit::Parts p = left_parts(ev, rd.scores, rd.read(), mine);
      v.record.share = p.share;
      if (ev.options.unexplained_strokes) v.record.strokes = p.strokes;
      if (ev.options.unexplained_smooth > 0.0) v.record.smooth = p.smooth;
      if (ev.options.unexplained_lagged > 0.0) v.record.lagged = p.lagged;
      if (strokes_asked(ev)) v.record.even = even_strokes(ev, rd.scores, rd.read());
    }
    return v;
  }
  const double of_blend = ev.own_limits ? ev.options.unexplained_of_blend : 0.0;
  // On a table whose forms are flattened an unsure read is asked too: there its lead no
  // longer tells a blend from a true number (flatten_asks_unsure).
  const bool asked = clarity(rd.r.score, rd.r.score - rd.r.runner_up).stands() ||
                     (ev.options.flatten_asks_unsure && ev.lib.limits.flatten > 0.0);
  if (!rd.placed_number() || !asked || !(of_blend > 0.0)) return {};
  const int read = rd.read();
  const double blend_left = ev.lib.limits.blend_unexplained[static_cast<size_t>(read)];
  if (!(blend_left > 0.0)) return {};
  if (beyond_every_blend(ev, rd)) return said(Said::passed);
  const double limit = of_blend * blend_left;
  Verdict<UnexplainedShareRecord> v = said(Said::passed);
  v.record.limit = limit;
  const cv::Mat mine = placed_grey(ev, rd.scores, read);
  const double spare = ev.options.unexplained_strokes ? ev.lib.limits.unexplained_strokes.limit : 0.0;
  bool fine = false, wide = false, even = false;
  std::optional<double> own_share;
  if (!mine.empty()) {
    const UnexplainedFit::Parts p = left_parts(ev, rd.scores, read, mine);
    own_share = p.share;
    v.record.share = p.share;
    if (spare > 0.0) v.record.strokes = p.strokes;
    if (ev.options.unexplained_smooth > 0.0) v.record.smooth = p.smooth;
    if (ev.options.unexplained_lagged > 0.0) v.record.lagged = p.lagged;
    fine = p.share > limit && fine_residual(ev, read, p);
    wide = p.share > limit && wide_residual(ev, read, p);
    if (p.share > limit && strokes_asked(ev) && ev.lib.limits.core_spread.apart) {
      v.record.even = even_strokes(ev, rd.scores, read);
      even = *v.record.even <= ev.lib.limits.core_spread.limit;
    }
  }
  const double left = v.record.share.value_or(std::nan(""));
  // What is left lies below the band of the read's strokes (the video behind the badge)
  // as far as the table's true numbers over other video show and its numberless faces
  // do not: no second number's digits there.
  const bool soft = spare > 0.0 && v.record.strokes && *v.record.strokes <= spare;
  if (left > limit && soft)
    screen_log()->debug("O template de {} deixa {:.3f} sem explicar, {:.3f} em traços: luz de fundo", read, left,
                        *v.record.strokes);
  if (left > limit && !soft && fine)
    screen_log()->debug("O template de {} deixa {:.3f} sem explicar, {:.3f} depois de suavizado: ruído fino", read,
                        left, *v.record.smooth);
  if (left > limit && !soft && !fine && wide)
    screen_log()->debug(
        "O template de {} deixa {:.3f} sem explicar, {:.2f} de semelhança a um traço de distância: luz de fundo", read,
        left, *v.record.lagged);
  if (left > limit && !soft && !fine && !wide && even)
    screen_log()->debug("O template de {} deixa {:.3f} sem explicar, traços iguais a {:.3f}: um número só", read, left,
                        *v.record.even);
  if (left > limit && !soft && !fine && !wide && !even &&
      !not_a_blend(ev, rd, BlendTest::Unexplained, -1, limit, own_share)) {
    screen_log()->debug("O template de {} deixa {:.3f} da imagem sem explicar → sem leitura", read, left);
    v.record.said = Said::refused;
    v.record.why = Refusal::unexplained;
  }
  return v;
}

// Applies what a stage said (its record's common part, `said`, and what it leaves) to
// the read so far.
void apply(const Evidence& ev, Reading& rd, const StageRecord& said, Leaves v) {
  MatchResult& r = rd.r;
  const std::optional<int> placed_before = r.best;
  if (v.kept) rd.kept = v.kept;
  if (v.competes) rd.scores = std::move(*v.competes);
  if (v.read) {
    r.number = v.read->number;
    r.score = v.read->score;
    r.no_digits = v.read->no_digits;
    r.best = v.read->best;
    r.look_alike = v.read->look_alike;
    r.runner_up = v.read->runner_up;
    r.runner_up_number = v.read->runner_up_number;
    r.threshold = v.read->threshold;
  }
  if (said.said == Said::refused) {
    r.number = std::nullopt;
    if (is_look_alike_refusal(said.why)) r.look_alike = true;
    if (is_blend_refusal(said.why)) r.mixed = true;
  }
  if (v.stands_on) rd.standing = v.stands_on;
  if (v.competes || r.best != placed_before) rd.own = r.best ? placed(ev, rd.scores, *r.best) : cv::Mat();
}

// Runs one stage: keeps its verdict's record as the read's record of that stage and
// applies the rest. True: its refusal ends the read.
template <auto record, auto run>
bool step(const Evidence& ev, Reading& rd) {
  auto v = run(ev, rd);
  rd.r.stages.*record = v.record;
  const bool ends = v.record.said == Said::refused && !is_open_refusal(v.record.why);
  apply(ev, rd, v.record, std::move(static_cast<Leaves&>(v)));
  return ends;
}

// The stage whose record `record` is.
template <class Record>
constexpr Stage stage_of(Record StageRecords::*record) {
  StageRecords r;
  Stage out = Stage::colour_group;
  for_each_stage(r, [&](Stage s, const auto& other) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(other)>, Record>)
      if (&other == &(r.*record)) out = s;
  });
  return out;
}

// The stages in run order: the one place that says which test runs when, each with the
// record it writes.
struct StageEntry {
  Stage stage;
  bool (*run)(const Evidence&, Reading&);
};
#define KVARO_STAGE_STEP(stage) \
  { stage_of(&StageRecords::stage), step<&StageRecords::stage, stage> }
constexpr StageEntry kStageList[] = {
    KVARO_STAGE_STEP(colour_group),           KVARO_STAGE_STEP(threshold),
    KVARO_STAGE_STEP(sharp_scores),           KVARO_STAGE_STEP(own_strokes),
    KVARO_STAGE_STEP(two_template_settle),    KVARO_STAGE_STEP(near_digits),
    KVARO_STAGE_STEP(where_templates_differ), KVARO_STAGE_STEP(empty_face),
    KVARO_STAGE_STEP(enclosing_rival),        KVARO_STAGE_STEP(stray_ink),
    KVARO_STAGE_STEP(faint_own_strokes),      KVARO_STAGE_STEP(blend_share),
    KVARO_STAGE_STEP(stands_on_comparison),   KVARO_STAGE_STEP(unexplained_share),
};
#undef KVARO_STAGE_STEP
static_assert(std::size(kStageList) == kStageCount);
constexpr bool in_stage_order() {
  for (size_t i = 0; i < kStageCount; ++i)
    if (index_of(kStageList[i].stage) != i) return false;
  return true;
}
static_assert(in_stage_order(), "kStageList runs the stages in Stage's order");

}  // namespace

MatchResult read_evidence(const Evidence& ev) {
  Reading rd;
  rd.scores = ev.with_blurred;
  rd.r.blur = ev.blur;
  for (const StageEntry& e : kStageList)
    if (e.run(ev, rd)) break;
  return rd.r;
}

}  // namespace kvaro::matching
