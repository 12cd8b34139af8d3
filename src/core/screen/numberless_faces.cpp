#include "core/screen/numberless_faces.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "core/screen/match_evidence.hpp"
#include "core/screen/match_stages.hpp"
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
    out.stages = r.stages;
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

}  // namespace kvaro::matching
