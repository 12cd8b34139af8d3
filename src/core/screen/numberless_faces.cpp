#include "core/screen/numberless_faces.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "core/screen/match_evidence.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_prep.hpp"

namespace kvaro::matching {

namespace {

// The colour of a template's pocket: the per-channel median of the band around its
// middle (between a sixth and a third of the way in from each side), where the digits
// seldom reach and the rim does not.
cv::Vec3d pocket_colour(const cv::Mat& raw) {
  cv::Mat band(raw.size(), CV_8UC1, cv::Scalar(0));
  const int outer_x = raw.cols / 6, outer_y = raw.rows / 6, inner_x = raw.cols / 3, inner_y = raw.rows / 3;
  band(cv::Rect(outer_x, outer_y, raw.cols - 2 * outer_x, raw.rows - 2 * outer_y)).setTo(255);
  band(cv::Rect(inner_x, inner_y, raw.cols - 2 * inner_x, raw.rows - 2 * inner_y)).setTo(0);
  std::vector<cv::Mat> planes;
  cv::split(raw, planes);
  cv::Vec3d out;
  for (int c = 0; c < 3; ++c) {
    const cv::Mat& p = planes[static_cast<size_t>(std::min(c, static_cast<int>(planes.size()) - 1))];
    std::vector<uchar> v;
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x)
        if (band.at<uchar>(y, x)) v.push_back(p.at<uchar>(y, x));
    if (v.empty()) return out;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    out[c] = v[v.size() / 2];
  }
  return out;
}

// A face from images of one size and type: at each pixel the colour of the image whose
// grey there ranks at `share` of them, from the dark end (`dark`) or the light end.
cv::Mat ranked_face(const std::vector<const cv::Mat*>& images, const std::vector<cv::Mat>& greys, double share,
                    bool dark) {
  cv::Mat out = images.front()->clone();
  const int ch = out.channels();
  const auto k = static_cast<size_t>(std::lround(share * static_cast<double>(images.size() - 1)));
  std::vector<std::pair<uchar, size_t>> v(images.size());
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      for (size_t i = 0; i < images.size(); ++i) v[i] = {greys[i].at<uchar>(y, x), i};
      const auto at = v.begin() + static_cast<long>(dark ? k : v.size() - 1 - k);
      std::nth_element(v.begin(), at, v.end());
      const uchar* from = images[at->second]->ptr<uchar>(y) + x * ch;
      std::copy(from, from + ch, out.ptr<uchar>(y) + x * ch);
    }
  return out;
}

// How much a face's grey changes from pixel to pixel in its middle: digits, or their
// ghosts, change it a lot; a body's shading and bands little.
double roughness(const cv::Mat& face) {
  const cv::Mat g = pil_grey(face);
  const cv::Rect mid(g.cols / 5, g.rows / 5, g.cols - 2 * (g.cols / 5), g.rows - 2 * (g.rows / 5));
  cv::Mat dx, dy;
  cv::Sobel(g(mid), dx, CV_32F, 1, 0);
  cv::Sobel(g(mid), dy, CV_32F, 0, 1);
  return cv::sum(cv::abs(dx))[0] + cv::sum(cv::abs(dy))[0];
}

// The face under the digits of a group of templates of different numbers: their digits
// are bright or dark, and at each pixel most templates show the face; the face ranked a
// fifth from the digits' other end, of the two the smoother.
cv::Mat face_of(const std::vector<const cv::Mat*>& images) {
  std::vector<cv::Mat> greys;
  greys.reserve(images.size());
  for (const cv::Mat* m : images) greys.push_back(pil_grey(*m));
  cv::Mat under_bright = ranked_face(images, greys, kEmptyFaceRank, true);
  cv::Mat under_dark = ranked_face(images, greys, kEmptyFaceRank, false);
  return roughness(under_bright) <= roughness(under_dark) ? under_bright : under_dark;
}

// How many pixels of a template's core are its digits (the smaller side of its mask).
int digit_pixels(const cv::Mat& mask) {
  const int white = cv::countNonZero(mask);
  return std::min(white, static_cast<int>(mask.total()) - white);
}

cv::Mat moved(const cv::Mat& raw, int dx) {
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::Mat out;
  cv::warpAffine(raw, out, shift, raw.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  return out;
}

double measured(const std::optional<double>& v) { return v.value_or(std::nan("")); }

void fold_max(double& into, double v) {
  if (!std::isnan(v) && !(v <= into)) into = v;
}
void fold_min(double& into, double v) {
  if (!std::isnan(v) && !(v >= into)) into = v;
}

// Whether the empty_face stage refuses a face read as a number (as match_stages.cpp
// decides): by its strokes beyond the empty faces where that figure separates, else by
// its score and ink.
bool like_empty_face(const NumberlessRead& r, const TemplateLibrary::Limits& l) {
  if (!r.number) return false;
  const auto n = static_cast<size_t>(*r.number);
  if (!std::isnan(r.beyond) && !std::isnan(l.beyond_need[n])) return r.beyond < l.beyond_need[n];
  if (!std::isnan(r.side) && !std::isnan(l.side_need[n])) return r.side < l.side_need[n];
  return r.score < l.empty_need[n] || r.ink < l.empty_ink_need[n];
}

}  // namespace

std::vector<cv::Mat> empty_faces(const TemplateLibrary& lib) {
  struct Group {
    cv::Vec3d colour;
    cv::Size size;
    int type = 0;
    std::vector<const cv::Mat*> members;
    int numbers = 0;
  };
  std::vector<Group> groups;
  for (int n = 0; n < kNumbers; ++n) {
    if (lib.raw[n].empty() || lib.raw[n][0].empty() || lib.raw[n][0].depth() != CV_8U) continue;
    const cv::Mat& first = lib.raw[n][0];
    const cv::Vec3d c = pocket_colour(first);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& k) {
      return k.size == first.size() && k.type == first.type() && cv::norm(k.colour - c) <= kEmptyFaceColourGap;
    });
    if (g == groups.end()) {
      groups.push_back({c, first.size(), first.type(), {}, 0});
      g = groups.end() - 1;
    }
    ++g->numbers;
    for (const auto& t : lib.raw[n])
      if (t.size() == g->size && t.type() == g->type) g->members.push_back(&t);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.numbers > b.numbers; });
  std::vector<cv::Mat> out;
  for (const auto& g : groups) {
    if (g.numbers >= kEmptyFaceNumbers) out.push_back(face_of(g.members));
  }
  return out;
}

std::vector<NumberlessFace> numberless_faces(const TemplateLibrary& lib, const std::vector<int>& closest,
                                             const std::vector<cv::Mat>* empties) {
  std::vector<NumberlessFace> out;
  const std::vector<cv::Mat> made = empties ? std::vector<cv::Mat>() : empty_faces(lib);
  for (const cv::Mat& e : empties ? *empties : made) out.push_back({NumberlessFace::Kind::empty, e});
  auto first = [&](int n) -> const cv::Mat* { return lib.raw[n].empty() ? nullptr : &lib.raw[n][0]; };
  // The pairs: each number with its closest rival (the closest pairs first), then numbers
  // far apart.
  std::vector<std::pair<int, int>> pairs;
  auto add = [&](int a, int b) {
    if (a == b || a < 0 || b < 0 || b >= kNumbers || !first(a) || !first(b) || first(a)->size() != first(b)->size() ||
        first(a)->type() != first(b)->type())
      return;
    const auto p = std::minmax(a, b);
    if (std::find(pairs.begin(), pairs.end(), std::pair<int, int>(p.first, p.second)) == pairs.end())
      pairs.emplace_back(p.first, p.second);
  };
  for (int n = 0; n < kNumbers && n < static_cast<int>(closest.size()); ++n) {
    if (static_cast<int>(pairs.size()) >= kNumberlessClosePairs) break;
    add(n, closest[static_cast<size_t>(n)]);
  }
  const size_t close = pairs.size();
  for (int n = 0; n < kNumbers && static_cast<int>(pairs.size() - close) < kNumberlessFarPairs; n += 3)
    add(n, (n + 18) % kNumbers);
  for (const auto& [a, b] : pairs)
    for (double w : kNumberlessWeights) {
      cv::Mat mix;
      cv::addWeighted(*first(a), 1.0 - w, *first(b), w, 0.0, mix);
      out.push_back({NumberlessFace::Kind::blend, std::move(mix)});
    }
  // The thinnest one-digit numbers moved off centre, each way (a two-digit number moved
  // so shows one of its digits in the middle).
  std::vector<int> order;
  for (int n = 0; n < 10; ++n)
    if (first(n) && !lib.ink_mask[n].empty()) order.push_back(n);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return digit_pixels(lib.ink_mask[a][0]) < digit_pixels(lib.ink_mask[b][0]); });
  if (order.size() > static_cast<size_t>(kMovedNumbers)) order.resize(static_cast<size_t>(kMovedNumbers));
  for (int n : order) {
    const int dx = std::max(1, static_cast<int>(std::lround(first(n)->cols * kMovedShare)));
    out.push_back({NumberlessFace::Kind::moved, moved(*first(n), dx)});
    out.push_back({NumberlessFace::Kind::moved, moved(*first(n), -dx)});
  }
  return out;
}

NumberlessRead read_numberless(const TemplateLibrary& lib, const NumberlessFace& face, const MatcherOptions& options,
                               PairMemo* memo) {
  NumberlessRead out;
  out.kind = face.kind;
  on_this_thread_only([&] {
    const RegionForms region = region_forms(smart_upscale(face.image).first, face.image.size(), options);
    // Read from the lowest score a table may read from, every test measuring only.
    const Evidence ev = gather_evidence(lib, region, options, options.accept_floor, Gather::numberless_face, memo);
    const MatchResult r = read_evidence(ev);
    out.after = ev.sharp.after;
    out.inks.assign(kNumbers, std::nan(""));
    out.beyonds.assign(kNumbers, std::nan(""));
    out.sides.assign(kNumbers, std::nan(""));
    for (int n = 0; n < kNumbers && face.kind == NumberlessFace::Kind::empty; ++n)
      if (ev.sharp.after[n] >= options.accept_floor && ev.sharp.tpl[n] >= 0 && !region.grey.empty()) {
        const auto t = static_cast<size_t>(ev.sharp.tpl[n]);
        out.inks[n] = ink_ratio(lib, n, t, region.plain_grey(ev.sharp.where[n]));
        out.beyonds[n] = beyond_empty_faces(lib, n, t, region.grey, ev.sharp.where[n]);
        if (options.side_strokes) out.sides[n] = side_strokes(lib, n, t, region.grey(ev.sharp.where[n]));
      }
    out.number = r.number;
    out.score = r.best ? r.score : 0.0;
    out.lead = r.best ? r.score - r.runner_up : 0.0;
    out.stray = measured(r.said(Stage::stray_ink).figure);
    out.unexplained = measured(r.said(Stage::unexplained_share).figure);
    out.unexplained_strokes = measured(r.said(Stage::unexplained_share).second);
    out.unexplained_smooth = measured(r.said(Stage::unexplained_share).third);
    out.unexplained_lagged = measured(r.said(Stage::unexplained_share).fourth);
    out.core_spread = measured(r.said(Stage::unexplained_share).fifth);
    out.ink = measured(r.said(Stage::empty_face).second);
    out.beyond = measured(r.said(Stage::empty_face).figure);
    out.side = measured(r.said(Stage::empty_face).against);
    out.own_ink = measured(r.said(Stage::faint_own_strokes).figure);
    out.share = measured(r.said(Stage::blend_share).figure);
    out.high_share = measured(r.said(Stage::blend_share).against);
    out.pick_share = measured(r.said(Stage::near_digits).against);
    out.nested_own_ink = measured(r.said(Stage::blend_share).second);
  });
  return out;
}

std::vector<NumberlessRead> read_faces(const TemplateLibrary& lib, const std::vector<int>& closest,
                                       const MatcherOptions& options,
                                       const std::function<PairMemo*(const cv::Mat& face)>& memo_of,
                                       const std::vector<cv::Mat>* empties) {
  // Each face on one of options.threads threads, read on that thread alone (the same
  // results), in the faces' order.
  const std::vector<NumberlessFace> faces = numberless_faces(lib, closest, empties);
  std::vector<NumberlessRead> out(faces.size());
  std::vector<PairMemo*> memos(faces.size(), nullptr);
  if (memo_of)
    for (size_t i = 0; i < faces.size(); ++i) memos[i] = memo_of(faces[i].image);
  MatcherOptions one = options;
  one.threads = 1;
  for_each_index(options.threads, static_cast<int>(faces.size()), [&](int i) {
    const auto k = static_cast<size_t>(i);
    out[k] = read_numberless(lib, faces[k], one, memos[k]);
  });
  return out;
}

std::array<double, kNumbers> empty_scores(const std::vector<NumberlessRead>& reads) {
  std::array<double, kNumbers> out{};
  for (const NumberlessRead& r : reads)
    if (r.kind == NumberlessFace::Kind::empty)
      for (size_t n = 0; n < kNumbers && n < r.after.size(); ++n) out[n] = std::max(out[n], r.after[n]);
  return out;
}

NumberlessSide numberless_side(const std::vector<NumberlessRead>& reads, const TemplateLibrary::Limits& l) {
  NumberlessSide side;
  for (const NumberlessRead& r : reads) {
    ++side.reads;
    if (like_empty_face(r, l)) continue;
    const bool blend = r.kind == NumberlessFace::Kind::blend;
    if (!blend) fold_max(side.score, r.score);
    // Only a face the table would read (at its score to reach) bears on the refusal tests.
    if (!r.number || r.score < l.accept) continue;
    // Each figure as far as a face read as a number takes it to the side its test
    // refuses: the most stray ink of a face without digits, the largest rival share and
    // the faintest own strokes of a blend.
    if (!blend) {
      fold_max(side.stray, r.stray);
      continue;
    }
    fold_max(side.share, r.share);
    fold_min(side.own_ink, r.own_ink);
    fold_min(side.nested_own_ink, r.nested_own_ink);
  }
  return side;
}

TwoSided between_sides(double true_side, double numberless, double today, double fixed, double between, bool upper) {
  if (std::isnan(numberless) || std::isnan(true_side)) return {today, true};
  const bool apart = upper ? true_side < numberless : numberless < true_side;
  if (!apart) return {fixed, false};
  // Never stricter than the stricter of today's rule and the constant the limit falls
  // back to (a table's share limit is meant to be stricter than the constant).
  const double point = true_side + between * (numberless - true_side);
  if (upper) return {std::max(std::min(today, fixed), std::min(today, point)), true};
  return {std::min(std::max(today, fixed), std::max(today, point)), true};
}

namespace {

// Each number's own score to reach (TemplateLibrary::Limits::number_accept): the point
// between its templates' lowest score as their own number and their best on the table's
// empty and moved faces, where it lies under the table's score to reach.
void set_number_accept(TemplateLibrary::Limits& l, const std::vector<NumberlessRead>& reads, const MatcherOptions& o,
                       double confidence_threshold) {
  l.number_face_score.fill(0.0);
  for (const NumberlessRead& r : reads)
    if (r.kind != NumberlessFace::Kind::blend)
      for (size_t n = 0; n < kNumbers && n < r.after.size(); ++n)
        l.number_face_score[n] = std::max(l.number_face_score[n], r.after[n]);
  l.number_accept.fill(std::nan(""));
  // Only on a table whose own templates score low (their lowest score less the drop under
  // the floor) and score above its empty and moved faces: where the floor already gives
  // way to the table's evidence. A table whose templates all score high keeps its score
  // to reach for every number.
  if (!(o.number_accept_floor > 0.0) || !o.floor_between || !(o.accept_floor < confidence_threshold) ||
      !l.accept_apart || !(l.true_score - o.accept_drop < o.accept_floor))
    return;
  for (size_t n = 0; n < kNumbers; ++n) {
    const double truth = l.true_number_score[n];
    if (std::isnan(truth)) continue;
    if (!(truth > l.number_face_score[n])) {
      screen_log()->info("Pontuação própria de {} sem separação: números {:.3f}, faces sem número {:.3f}", n, truth,
                         l.number_face_score[n]);
      continue;
    }
    const double point = truth + o.numberless_between * (l.number_face_score[n] - truth);
    const double need = std::max(point, o.number_accept_floor);
    if (need < l.accept) l.number_accept[n] = need;
  }
}

// Per number, from the most its own templates show a stroke's width away where the
// share alone would refuse them (Limits::own_lagged): a number whose templates lie
// above its faces takes a limit that fraction of the way between the two, where the
// table's one figure (the most any template shows) places it no lower. A number none
// of whose templates the share refuses, or whose templates reach no higher than its
// faces, keeps the table's limit alone.
void set_own_lagged_limits(TemplateLibrary::Limits& l, const MatcherOptions& o) {
  for (size_t n = 0; n < kNumbers; ++n) {
    const double own = l.own_lagged[n], face = l.numberless_lagged[n];
    if (!l.lagged_apart || !(own > face)) continue;
    l.own_lagged_limit[n] = std::min(l.lagged_limit[n], face + o.unexplained_lagged * (own - face));
  }
}

}  // namespace

void set_numberless_limits(TemplateLibrary::Limits& l, const std::vector<NumberlessRead>& reads,
                           const MatcherOptions& o, double confidence_threshold) {
  l.empty_score = empty_scores(reads);
  for (const NumberlessRead& r : reads)
    if (r.kind == NumberlessFace::Kind::empty) {
      for (size_t n = 0; n < kNumbers && n < r.inks.size(); ++n) fold_max(l.empty_ink[n], r.inks[n]);
      for (size_t n = 0; n < kNumbers && n < r.beyonds.size(); ++n) fold_max(l.empty_beyond[n], r.beyonds[n]);
      for (size_t n = 0; n < kNumbers && n < r.sides.size(); ++n) fold_max(l.empty_side[n], r.sides[n]);
    }
  // Each figure between the empty face's and the true one's, where they lie apart.
  auto need = [&](double empty, double truth) {
    return truth - empty >= o.empty_margin ? empty + o.empty_between * (truth - empty) : std::nan("");
  };
  for (size_t n = 0; n < kNumbers && o.empty_face; ++n) {
    if (!(l.empty_score[n] >= o.accept_floor)) continue;
    l.empty_need[n] =
        need(l.empty_score[n], std::isnan(l.true_number_score[n]) ? l.true_score : l.true_number_score[n]);
    l.empty_ink_need[n] = need(l.empty_ink[n], l.true_number_ink[n]);
    l.beyond_need[n] = need(l.empty_beyond[n], l.true_beyond[n]);
    if (o.side_strokes) l.side_need[n] = need(l.empty_side[n], l.true_side[n]);
    if (std::isnan(l.beyond_need[n]) && std::isnan(l.side_need[n]) && !std::isnan(l.empty_side[n]) &&
        !std::isnan(l.true_side[n]))
      screen_log()->info("Face vazia da mesa sem separação para {} (traços ao lado da haste): {:.2f} (números {:.2f})",
                         n, l.empty_side[n], l.true_side[n]);
    if (std::isnan(l.empty_need[n]) && std::isnan(l.empty_ink_need[n]))
      screen_log()->info("Face vazia da mesa sem separação para {}: {:.3f} (números {:.3f}), tinta {:.2f} ({:.2f})", n,
                         l.empty_score[n], l.true_number_score[n], l.empty_ink[n], l.true_number_ink[n]);
  }
  const double b = o.numberless_between;
  auto set = [&](double true_side, double numberless, double& limit, double fixed, bool upper, bool& apart) {
    const TwoSided t = between_sides(true_side, numberless, limit, fixed, b, upper);
    limit = t.limit;
    apart = t.separated;
  };
  // The score to reach first (never above the matcher's threshold): the faces under it
  // are read by no test after it.
  const double face_score = numberless_side(reads, l).score;
  set(l.true_score, face_score, l.accept, confidence_threshold, false, l.accept_apart);
  // Where the two sides separate, the floor gives way to them: a table whose own numbers
  // score low (a thin, blurred font) reads down to its templates' lowest score less the
  // drop, but never under the point between its templates and its empty and moved faces.
  if (o.floor_between && o.accept_floor < confidence_threshold && !std::isnan(l.true_score) &&
      !std::isnan(face_score)) {
    const TwoSided t =
        between_sides(l.true_score, face_score, std::min(l.true_score - o.accept_drop, confidence_threshold),
                      confidence_threshold, b, false);
    if (t.separated) l.accept = std::min(l.accept, t.limit);
  }
  l.accept = std::min(l.accept, confidence_threshold);
  set_number_accept(l, reads, o, confidence_threshold);
  const NumberlessSide side = numberless_side(reads, l);
  l.numberless_reads = side.reads;
  l.numberless_stray = side.stray;
  l.numberless_share = side.share;
  l.numberless_own_ink = side.own_ink;
  l.numberless_nested_own_ink = side.nested_own_ink;
  l.numberless_score = side.score;
  // A limit an option turns off stays off.
  if (o.max_stray_ink > 0.0) set(l.true_stray, side.stray, l.max_stray_ink, o.max_stray_ink, true, l.stray_apart);
  if (o.blend_own_ink > 0.0)
    set(l.true_own_ink, side.own_ink, l.blend_own_ink, o.blend_own_ink, false, l.own_ink_apart);
  if (o.blend_share > 0.0) set(l.true_share, side.share, l.blend_share, o.blend_share, true, l.share_apart);
  if (o.nested_own_ink > 0.0)
    set(l.true_nested_own_ink, side.nested_own_ink, l.nested_own_ink, o.nested_own_ink, false, l.nested_apart);
  // The high-passed fit's side: the least share there of the blends the table reads
  // whose plain share it refuses (those the second look could let through).
  if (o.high_pass_share > 0.0 && o.blend_share > 0.0) {
    for (const NumberlessRead& r : reads)
      if (r.kind == NumberlessFace::Kind::blend && r.number && r.score >= l.accept && !like_empty_face(r, l) &&
          r.share >= l.blend_share)
        fold_min(l.numberless_high_share, r.high_share);
    l.high_share_apart = l.true_high_share < l.numberless_high_share;
    l.high_share = l.high_share_apart ? l.true_high_share + b * (l.numberless_high_share - l.true_high_share) : 0.0;
  }
  // The high-passed fit where the comparison near the digits contradicts a read: any
  // face, read as a number or not, whose other candidate takes that share could be given
  // to it. Two sides closer than kPickShareGap leave no room for a limit between them
  // (four tables of the rendered set lay 0.001 to 0.019 apart).
  if (o.contradiction_high_pass > 0.0 && o.local_score) {
    for (const NumberlessRead& r : reads) fold_max(l.numberless_pick_share, r.pick_share);
    l.pick_share_apart = l.numberless_pick_share + kPickShareGap <= l.true_pick_share;
    l.pick_share = l.pick_share_apart ? l.true_pick_share - b * (l.true_pick_share - l.numberless_pick_share) : 0.0;
  }
  auto blend_test_refuses = [&](const NumberlessRead& r) {
    return (o.max_stray_ink > 0.0 && r.stray > l.max_stray_ink) ||
           (o.blend_own_ink > 0.0 && r.own_ink <= l.blend_own_ink) || (o.blend_share > 0.0 && r.share >= l.blend_share);
  };
  // What the read's template leaves unexplained on the blends that the table would read
  // and the other blend tests let through: the side the unexplained share alone must
  // refuse.
  for (const NumberlessRead& r : reads) {
    if (!(o.unexplained_of_blend > 0.0) || r.kind != NumberlessFace::Kind::blend || !r.number || r.score < l.accept)
      continue;
    const auto n = static_cast<size_t>(*r.number);
    if (like_empty_face(r, l) || blend_test_refuses(r)) continue;
    fold_min(l.numberless_unexplained, r.unexplained / l.blend_unexplained[n]);
  }
  if (!std::isnan(l.true_unexplained) && !std::isnan(l.numberless_unexplained))
    l.unexplained_apart = l.true_unexplained < l.numberless_unexplained;
  // The part of it in the strokes' band, on every face the table reads that no test
  // before this one refuses (an empty or moved face too): the least such a face shows.
  for (const NumberlessRead& r : reads) {
    if (!o.unexplained_strokes || !(o.unexplained_of_blend > 0.0) || !r.number || r.score < l.accept) continue;
    if (like_empty_face(r, l) || blend_test_refuses(r)) continue;
    fold_min(l.numberless_unexplained_strokes, r.unexplained_strokes);
  }
  // Spared only where the sides separate: a limit between them, else none (the share
  // alone refuses, as where nothing was measured).
  l.unexplained_strokes_apart = l.true_unexplained_strokes < l.numberless_unexplained_strokes;
  l.unexplained_strokes =
      l.unexplained_strokes_apart
          ? l.true_unexplained_strokes + b * (l.numberless_unexplained_strokes - l.true_unexplained_strokes)
          : 0.0;
  // What the unexplained part keeps blurred, on the faces (blends, moved templates) the
  // table reads as a number that no other blend test refuses and the share does (those a
  // pixel-fine residual would let through), with the table's own blends of two templates
  // the share refuses (derive_limits): where even the least of them keeps more than
  // unexplained_smooth of its number's blends, a read keeping at most that is spared.
  if (o.unexplained_smooth > 0.0 && o.unexplained_of_blend > 0.0) {
    for (const NumberlessRead& r : reads) {
      if (!r.number || r.score < l.accept || like_empty_face(r, l) || blend_test_refuses(r)) continue;
      const auto n = static_cast<size_t>(*r.number);
      if (!(r.unexplained > o.unexplained_of_blend * l.blend_unexplained[n])) continue;
      fold_min(l.numberless_smooth, r.unexplained_smooth / l.blend_smooth[n]);
    }
    l.smooth_apart = o.unexplained_smooth < l.numberless_smooth;
    l.smooth_limit = l.smooth_apart ? o.unexplained_smooth : 0.0;
  }
  // How alike the unexplained part stays a stroke's width away, on the same faces (each
  // for the number it is read as), with the table's own blends the share refuses
  // (derive_limits): a read the share refuses is spared where it shows at least
  // unexplained_lagged of the way from the most of its number's to the most a template
  // read as its own number shows, where that lies above.
  if (o.unexplained_lagged > 0.0 && o.unexplained_of_blend > 0.0) {
    for (const NumberlessRead& r : reads) {
      if (!r.number || r.score < l.accept || like_empty_face(r, l) || blend_test_refuses(r)) continue;
      const auto n = static_cast<size_t>(*r.number);
      if (!(r.unexplained > o.unexplained_of_blend * l.blend_unexplained[n])) continue;
      fold_max(l.numberless_lagged[n], r.unexplained_lagged);
    }
    // Only on a table where its templates lie above every number's faces: where some
    // number's faces reach what its templates show, the figure does not tell the video
    // from a second number there.
    l.lagged_apart = true;
    for (double face : l.numberless_lagged)
      if (!(l.true_lagged > face)) l.lagged_apart = false;
    for (size_t n = 0; n < kNumbers; ++n) {
      const double face = l.numberless_lagged[n];
      l.lagged_limit[n] = l.lagged_apart ? face + o.unexplained_lagged * (l.true_lagged - face) : std::nan("");
    }
    if (o.lagged_own) set_own_lagged_limits(l, o);
  }
  // How evenly the faces show their template's full strokes, on those the table reads
  // that no other blend test refuses and the share does (what the spare would let
  // through): the least of them, against the most a template read as its own number shows.
  if (o.core_spread && o.unexplained_of_blend > 0.0) {
    // A spare's limit where the faces lie above every template, b of the way to them.
    auto spare_below = [&](double faces, bool& apart, double& limit) {
      apart = l.true_core_spread < faces;
      limit = apart ? l.true_core_spread + b * (faces - l.true_core_spread) : 0.0;
    };
    for (const NumberlessRead& r : reads) {
      if (!r.number || r.score < l.accept || like_empty_face(r, l) || blend_test_refuses(r)) continue;
      if (!(r.unexplained > o.unexplained_of_blend * l.blend_unexplained[static_cast<size_t>(*r.number)])) continue;
      fold_min(l.numberless_core_spread, r.core_spread);
    }
    spare_below(l.numberless_core_spread, l.core_spread_apart, l.core_spread);
    for (const NumberlessRead& r : reads)
      if (r.number && r.score >= l.accept && !like_empty_face(r, l) && o.max_stray_ink > 0.0 &&
          r.stray > l.max_stray_ink)
        fold_min(l.numberless_core_spread_stray, r.core_spread);
    spare_below(l.numberless_core_spread_stray, l.core_spread_stray_apart, l.core_spread_stray);
  }
  // The blend side: where the table's own blends that its limits refuse lie (a blend
  // whose weaker number shows too faintly for any test is one number to them all).
  for (const NumberlessRead& r : reads) {
    if (r.kind != NumberlessFace::Kind::blend || !r.number || !blend_test_refuses(r)) continue;
    fold_max(l.blend_score, r.score);
    fold_max(l.blend_lead, r.lead);
  }
}

}  // namespace kvaro::matching
