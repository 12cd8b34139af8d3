#include "core/screen/match_measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/screen/gaussian_blur.hpp"

namespace kvaro::matching {

std::vector<cv::Mat> scaled_forms(const cv::Mat& tpl, const std::vector<double>& scales) {
  std::vector<cv::Mat> out;
  for (double s : scales) {
    const int nw = std::max(5, static_cast<int>(tpl.cols * s));
    const int nh = std::max(5, static_cast<int>(tpl.rows * s));
    cv::Mat r;
    cv::resize(tpl, r, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
    out.push_back(r);
  }
  return out;
}

// Mean grey of the mask's white pixels minus that of its black ones; NaN when the mask
// has only one of the two.
double ink_contrast(const cv::Mat& grey, const cv::Mat& mask) {
  if (grey.type() != CV_8UC1 || mask.type() != CV_8UC1 || grey.size() != mask.size()) {
    const int inked = cv::countNonZero(mask);
    if (inked == 0 || inked == static_cast<int>(mask.total())) return std::nan("");
    return cv::mean(grey, mask)[0] - cv::mean(grey, mask == 0)[0];
  }
  // Both means in one pass, each as cv::mean makes it: the whole sum (exact in an
  // integer) times the reciprocal of the count.
  std::int64_t in_sum = 0, out_sum = 0;
  int in_count = 0, out_count = 0;
  for (int y = 0; y < grey.rows; ++y) {
    const uchar* g = grey.ptr<uchar>(y);
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (m[x]) {
        in_sum += g[x];
        ++in_count;
      } else {
        out_sum += g[x];
        ++out_count;
      }
    }
  }
  if (in_count == 0 || out_count == 0) return std::nan("");
  return static_cast<double>(in_sum) * (1.0 / in_count) - static_cast<double>(out_sum) * (1.0 / out_count);
}

double side_stroke_contrast(const cv::Mat& grey, const cv::Mat& mask) {
  if (grey.type() != CV_8UC1 || mask.type() != CV_8UC1 || grey.size() != mask.size()) return std::nan("");
  int y0 = mask.rows, y1 = -1;
  std::vector<int> count(static_cast<size_t>(mask.cols), 0);
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x)
      if (mask.at<uchar>(y, x)) {
        ++count[static_cast<size_t>(x)];
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (y1 < 0) return std::nan("");
  const int tall = (y1 - y0 + 1) / 2;
  std::int64_t in_sum = 0, out_sum = 0;
  int in_count = 0, out_count = 0;
  for (int x = 0; x < mask.cols; ++x) {
    const int c = count[static_cast<size_t>(x)];
    if (c == 0 || c >= tall) continue;
    for (int y = y0; y <= y1; ++y) {
      if (mask.at<uchar>(y, x)) {
        in_sum += grey.at<uchar>(y, x);
        ++in_count;
      } else {
        out_sum += grey.at<uchar>(y, x);
        ++out_count;
      }
    }
  }
  if (in_count == 0 || out_count == 0) return std::nan("");
  return static_cast<double>(in_sum) / in_count - static_cast<double>(out_sum) / out_count;
}

// The median grey of the mask's white pixels.
double masked_median(const cv::Mat& grey, const cv::Mat& mask) {
  std::vector<uchar> v;
  v.reserve(static_cast<size_t>(cv::countNonZero(mask)));
  for (int y = 0; y < grey.rows; ++y) {
    const uchar* g = grey.ptr<uchar>(y);
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < grey.cols; ++x)
      if (m[x]) v.push_back(g[x]);
  }
  if (v.empty()) return std::nan("");
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Where a template of size `templ` is slid over an image of size `image`: the whole
// image, or (max_offset > 0) only the positions whose centre lies within max_offset of
// the image's width and height from its centre.
cv::Rect search_area(cv::Size image, cv::Size templ, double max_offset) {
  if (max_offset <= 0.0) return {cv::Point(0, 0), image};
  auto span = [](int side, int tside, double reach) {
    const double lo = side / 2.0 - reach - tside / 2.0, hi = side / 2.0 + reach - tside / 2.0;
    const int first = std::clamp(static_cast<int>(std::ceil(lo)), 0, side - tside);
    const int last = std::clamp(static_cast<int>(std::floor(hi)), first, side - tside);
    return cv::Range(first, last + tside);
  };
  const cv::Range rows = span(image.height, templ.height, max_offset * image.height);
  const cv::Range cols = span(image.width, templ.width, max_offset * image.width);
  return {cols.start, rows.start, cols.size(), rows.size()};
}

RegionSpectra::RegionSpectra(const cv::Mat& img, const std::vector<cv::Size>& templ_sizes, double max_offset)
    : sums(image_sums(img)) {
  for (const cv::Size t : templ_sizes) {
    if (t.width > img.cols || t.height > img.rows) continue;
    Area a{t, search_area(img.size(), t, max_offset), {}, {}};
    a.dft = correlation_dft_size(a.area.size(), t);
    if (!a.dft.empty()) a.spectrum = area_spectrum(img(a.area), a.dft, t);
    areas.push_back(std::move(a));
  }
}

const RegionSpectra::Area* RegionSpectra::find(cv::Size t) const {
  for (const auto& a : areas)
    if (a.templ == t) return &a;
  return nullptr;
}

// The transform of each scaled form for a region image of `image` size.
std::vector<TemplateSpectrum> scaled_spectra(const std::vector<cv::Mat>& scaled, cv::Size image, double max_offset) {
  std::vector<TemplateSpectrum> out;
  for (const auto& t : scaled) {
    TemplateSpectrum s;
    if (!t.empty() && t.cols <= image.width && t.rows <= image.height) {
      const cv::Size dft = correlation_dft_size(search_area(image, t.size(), max_offset).size(), t.size());
      if (!dft.empty()) s = template_spectrum(t, dft);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Best TM_CCOEFF_NORMED score of `tpl` over the scales (see match_at_scales). With
// `region` (made for this image), each correlation goes through the transforms made
// ahead: the region's, and the template's own (`spectra`, by scale) where it was made
// for this size, else one made here. The scores are those of cv::matchTemplate.
double best_over_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h, const std::vector<double>& scales,
                        const std::vector<cv::Mat>* scaled, double max_offset, cv::Rect* where,
                        const RegionSpectra* region, const std::vector<TemplateSpectrum>* spectra) {
  double best = 0.0;
  // A template of one grey level (a binarised pocket without its digits, say) matches
  // every flat patch of the image with the full score: it tells no number apart.
  cv::Scalar mean, dev;
  cv::meanStdDev(tpl, mean, dev);
  if (dev[0] < 0.5) return 0.0;
  // The scores of each scale go to a buffer the thread keeps for that scale: a read
  // correlates a few hundred pairs whose scores have the same few sizes.
  thread_local std::vector<cv::Mat> kept;
  if (kept.size() < scales.size()) kept.resize(scales.size());
  std::optional<ImageSums> own_sums;
  for (size_t i = 0; i < scales.size(); ++i) {
    cv::Mat& res = kept[i];
    const int nw = std::max(5, static_cast<int>(tpl.cols * scales[i]));
    const int nh = std::max(5, static_cast<int>(tpl.rows * scales[i]));
    if (nw > img_w || nh > img_h) continue;
    cv::Mat t;
    if (scaled && i < scaled->size()) {
      t = (*scaled)[i];
    } else {
      cv::resize(tpl, t, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
    }
    const cv::Rect area = search_area(img.size(), t.size(), max_offset);
    const RegionSpectra::Area* prepared = region ? region->find(t.size()) : nullptr;
    if (prepared && !prepared->dft.empty() && t.type() == CV_8UC1) {
      const TemplateSpectrum* own = spectra && i < spectra->size() ? &(*spectra)[i] : nullptr;
      if (own && own->dft_size == prepared->dft && own->templ_size == t.size()) {
        correlate_normed(prepared->spectrum, area.size(), area.tl(), region->sums, *own, res);
      } else {
        correlate_normed(prepared->spectrum, area.size(), area.tl(), region->sums, template_spectrum(t, prepared->dft),
                         res);
      }
    } else if (const cv::Size dft = correlation_dft_size(area.size(), t.size());
               t.type() == CV_8UC1 && img.type() == CV_8UC1 && correlated_by_sums(dft, t.size())) {
      // Summed on the spot as the prepared forms sum it: a score is the same whichever
      // way the pair is reached.
      const bool region_sums = region && !region->sums.sum.empty();
      if (!region_sums && !own_sums) own_sums = image_sums(img);
      correlate_normed(area_spectrum(img(area), dft, t.size()), area.size(), area.tl(),
                       region_sums ? region->sums : *own_sums, template_spectrum(t, dft), res);
    } else {
      cv::matchTemplate(img(area), t, res, cv::TM_CCOEFF_NORMED);
    }
    double mx = 0;
    cv::Point at;
    cv::minMaxLoc(res, nullptr, &mx, nullptr, &at);
    double score = std::isnan(mx) ? 0.0 : std::clamp(mx, 0.0, 1.0);
    if (score > best) {
      best = score;
      if (where) *where = cv::Rect(area.tl() + at, t.size());
      if (best > 0.95) break;
    }
  }
  return best;
}

// Share of the pocket of a matched part that shows ink: `grey` is the capture's part,
// `mask` the template's digits there (white). The pocket is what lies farther than
// about a sixteenth of the part's side from the digits and more than 2 px inside its
// border (a badge's rim or the next cell shows at the border of a shifted capture); a
// pocket pixel shows ink when its grey lies at least `level` of the way from the
// pocket's median to the mean grey inside the digits' strokes, and counts where it lies
// `gap` px farther still from the digits (the pocket's inner ring, where a capture
// shifted or blurred off the template's place shows its own strokes' edge).
double stray_share(const cv::Mat& grey, const cv::Mat& mask, double level, int gap) {
  const int r = std::max(1, static_cast<int>(std::lround(std::min(grey.cols, grey.rows) / 16.0)));
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  const cv::Mat digits = mask != 0;
  cv::Mat strokes, near;
  cv::erode(digits, strokes, cross, cv::Point(-1, -1), std::max(1, r / 2), cv::BORDER_CONSTANT, cv::Scalar(0));
  if (cv::countNonZero(strokes) < 5) strokes = digits;
  cv::dilate(digits, near, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat pocket(grey.size(), CV_8UC1, cv::Scalar(0));
  constexpr int kBorder = 2;
  if (grey.cols <= 2 * kBorder || grey.rows <= 2 * kBorder) return 0.0;
  const cv::Rect inner(kBorder, kBorder, grey.cols - 2 * kBorder, grey.rows - 2 * kBorder);
  pocket(inner).setTo(255, near(inner) == 0);
  const int n = cv::countNonZero(pocket);
  if (n < 8 || cv::countNonZero(strokes) == 0) return 0.0;
  const double base = masked_median(grey, pocket);
  const double contrast = cv::mean(grey, strokes)[0] - base;
  if (!(std::abs(contrast) > 1.0)) return 0.0;
  cv::Mat rel;
  grey.convertTo(rel, CV_32F, 1.0 / contrast, -base / contrast);
  cv::Mat counted = (rel > level) & pocket;
  if (gap > 0) {
    cv::Mat nearer;
    cv::dilate(near, nearer, cross, cv::Point(-1, -1), gap, cv::BORDER_CONSTANT, cv::Scalar(0));
    counted.setTo(0, nearer);
  }
  return static_cast<double>(cv::countNonZero(counted)) / n;
}

// How strongly the capture shows the strokes that only one of two placed templates
// has: `a` and `b` are the templates' digit masks (white) already resized to the parts
// `ra` and `rb` of `grey` where they matched. A stroke pixel (the masks thinned a
// little) is one template's own when it lies farther than the side of `ra` over
// near_divisor from the other's digits. Returns (a's own strokes, b's own strokes),
// each the mean grey there on a scale where the pocket around the digits is 0 and a's
// strokes are 1; NaN where a template has too few strokes of its own (under 5 pixels
// or kExclusiveShare of its strokes).
constexpr double kExclusiveShare = 0.03;
std::pair<double, double> exclusive_inks(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b,
                                         cv::Rect rb, double near_divisor) {
  const double nan = std::nan("");
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  if ((ra & all) != ra || (rb & all) != rb || ra.empty() || rb.empty()) return {nan, nan};
  cv::Mat ma(grey.size(), CV_8UC1, cv::Scalar(0)), mb(grey.size(), CV_8UC1, cv::Scalar(0));
  ma(ra).setTo(255, a != 0);
  mb(rb).setTo(255, b != 0);
  const int r = std::max(1, static_cast<int>(std::lround(std::min(ra.width, ra.height) / near_divisor)));
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  cv::Mat near_a, near_b, core_a;
  cv::dilate(ma, near_a, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::dilate(mb, near_b, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::erode(ma, core_a, cross, cv::Point(-1, -1), std::max(1, r / 2), cv::BORDER_CONSTANT, cv::Scalar(0));
  if (cv::countNonZero(core_a) < 5) core_a = ma;
  cv::Mat pocket(grey.size(), CV_8UC1, cv::Scalar(0));
  pocket(ra).setTo(255);
  pocket.setTo(0, near_a | near_b);
  if (cv::countNonZero(pocket) < 8) return {nan, nan};
  const double base = masked_median(grey, pocket);
  const double contrast = cv::mean(grey, core_a)[0] - base;
  if (!(std::abs(contrast) > 1.0)) return {nan, nan};
  cv::Mat core_b;
  cv::erode(mb, core_b, cross, cv::Point(-1, -1), std::max(1, r / 2), cv::BORDER_CONSTANT, cv::Scalar(0));
  if (cv::countNonZero(core_b) < 5) core_b = mb;
  auto level = [&](const cv::Mat& strokes, const cv::Mat& other) {
    const cv::Mat only = strokes & ~other;
    const int n = cv::countNonZero(only);
    if (n < 5 || n < kExclusiveShare * cv::countNonZero(strokes)) return nan;
    return (cv::mean(grey, only)[0] - base) / contrast;
  };
  return {level(core_a, near_b), level(core_b, near_a)};
}

// A face without a number whose band or rim stands where a thin digit's stroke would
// shows that stroke, but not the strokes of the digit off the band (the flag and foot of
// a 1, the bar of a 7). The face's own "digits" are where it stands out from its pocket
// (the template's pocket, placed alike) by half the template's own digit contrast or
// more; the capture is then asked how strongly it shows the template's strokes away from
// them, on the scale of its own digits (0: the pocket, 1: the digits), as exclusive_inks
// asks of a rival's template. A true number shows them as strongly as the rest of its
// digits, a face with a band under the digit barely.
double beyond_face(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& face, double ink) {
  if (face.size() != ra.size() || a.size() != ra.size() || !(std::abs(ink) > 0.0)) return std::nan("");
  const double pocket = masked_median(face, a == 0);
  if (std::isnan(pocket)) return std::nan("");
  cv::Mat level;
  face.convertTo(level, CV_64F, 1.0, -pocket);
  const cv::Mat band = (ink > 0.0 ? level : -level) >= 0.5 * std::abs(ink);
  return exclusive_inks(grey, a, ra, band, ra).first;
}

// Share of the strokes of placed template b (its digit mask thinned a little) that lie
// farther than the side of `ra` over 16 from the digits of placed template a; 1 where
// b shows too few strokes to tell. A rival whose strokes lie inside the read's own
// (the 8 of an 18) gives a small share.
double outside_share(cv::Size size, const cv::Mat& a, cv::Rect ra, const cv::Mat& b, cv::Rect rb) {
  const cv::Rect all(0, 0, size.width, size.height);
  if ((ra & all) != ra || (rb & all) != rb || ra.empty() || rb.empty()) return 1.0;
  cv::Mat ma(size, CV_8UC1, cv::Scalar(0)), mb(size, CV_8UC1, cv::Scalar(0));
  ma(ra).setTo(255, a != 0);
  mb(rb).setTo(255, b != 0);
  const int r = std::max(1, static_cast<int>(std::lround(std::min(ra.width, ra.height) / 16.0)));
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  cv::Mat near_a, core_b;
  cv::dilate(ma, near_a, cross, cv::Point(-1, -1), r, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::erode(mb, core_b, cross, cv::Point(-1, -1), std::max(1, r / 2), cv::BORDER_CONSTANT, cv::Scalar(0));
  if (cv::countNonZero(core_b) < 5) core_b = mb;
  const int n = cv::countNonZero(core_b);
  if (n < 5) return 1.0;
  return static_cast<double>(cv::countNonZero(core_b & ~near_a)) / n;
}

namespace {

// The least-squares system of second_share: wa, wb, c, then A's three and (both_move)
// B's three; the columns unused are left out of the system (an identity there).
constexpr int kFitTerms = 9;
struct ShareFit {
  cv::Matx<double, kFitTerms, kFitTerms> ata = cv::Matx<double, kFitTerms, kFitTerms>::eye();
  cv::Matx<double, kFitTerms, 1> aty = cv::Matx<double, kFitTerms, 1>::zeros();
};

// A template's grey, its slopes across and down and its second differences.
void fit_forms(const cv::Mat& t, std::array<cv::Mat, 4>& f) {
  t.convertTo(f[0], CV_32F);
  cv::Sobel(f[0], f[1], CV_32F, 1, 0, 3, 0.125);
  cv::Sobel(f[0], f[2], CV_32F, 0, 1, 3, 0.125);
  cv::Laplacian(f[0], f[3], CV_32F, 3, 0.25);
}

// The system's sums over `both` in its first `Used` columns. A smaller system's sums are
// those of a larger one's first columns, summed alike. Each sum takes its pixels in
// order; the sums are independent, and are made side by side.
template <int Used>
ShareFit fit_sums(const cv::Mat& grey, const std::array<cv::Mat, 4>& fa, cv::Rect ra, const std::array<cv::Mat, 4>& fb,
                  cv::Rect rb, cv::Rect both) {
  constexpr int k = kFitTerms;
  // The upper triangle of the products, row by row, then the right-hand side.
  constexpr int kTriangle = Used * (Used + 1) / 2;
  double sums[kTriangle + Used] = {};
  for (int y = both.y; y < both.y + both.height; ++y) {
    const uchar* g = grey.ptr<uchar>(y);
    const float* pa[4];
    const float* pb[4] = {};
    for (size_t i = 0; i < 4; ++i) {
      pa[i] = fa[i].ptr<float>(y - ra.y) - ra.x;
      if (!fb[i].empty()) pb[i] = fb[i].ptr<float>(y - rb.y) - rb.x;
    }
    for (int x = both.x; x < both.x + both.width; ++x) {
      double v[k] = {pa[0][x], pb[0][x], 1.0, pa[1][x], pa[2][x], pa[3][x], 0.0, 0.0, 0.0};
      if constexpr (Used > 6) {
        v[6] = pb[1][x];
        v[7] = pb[2][x];
        v[8] = pb[3][x];
      }
      double terms[kTriangle + Used];
      int at = 0;
#pragma GCC unroll 16
      for (int i = 0; i < Used; ++i)
#pragma GCC unroll 16
        for (int j = i; j < Used; ++j) terms[at++] = v[i] * v[j];
      const double gx = g[x];
#pragma GCC unroll 16
      for (int i = 0; i < Used; ++i) terms[kTriangle + i] = v[i] * gx;
#pragma GCC unroll 64
      for (int e = 0; e < kTriangle + Used; ++e) sums[e] += terms[e];
    }
  }
  ShareFit fit;
  int at = 0;
  for (int i = 0; i < Used; ++i) {
    for (int j = i; j < Used; ++j) fit.ata(i, j) = sums[at++];
    fit.aty(i) = sums[kTriangle + i];
  }
  return fit;
}

// wb / (wa + wb) of the system's first `used` columns; NaN where it is undetermined.
double fitted_share(const ShareFit& sums, int used) {
  ShareFit fit;
  for (int i = 0; i < used; ++i) {
    fit.aty(i) = sums.aty(i);
    for (int j = 0; j < used; ++j) fit.ata(i, j) = j >= i ? sums.ata(i, j) : sums.ata(j, i);
  }
  cv::Matx<double, kFitTerms, 1> w;
  if (!cv::solve(fit.ata, fit.aty, w, cv::DECOMP_SVD)) return std::nan("");
  if (!(w(0) + w(1) > 0.0)) return std::nan("");
  return w(1) / (w(0) + w(1));
}

// The part both placed templates cover (empty where it is too small or a template is
// not the size of its part).
cv::Rect fit_part(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b, cv::Rect rb) {
  const cv::Rect both = ra & rb & cv::Rect(0, 0, grey.cols, grey.rows);
  if (both.area() < 16 || a.size() != ra.size() || b.size() != rb.size()) return {};
  return both;
}

}  // namespace

// How much of the capture a second template explains beside the first: the capture's
// grey over the part both placed templates cover is fitted by least squares as
//   wa * A + wb * B + c,
// A and B the templates' own grey (`a` and `b`, already resized to the parts `ra` and
// `rb` of `grey` where they matched), together with A's slopes across and down and its
// second differences (and, with `both_move`, B's as well), so that a capture a pixel
// off a template's place or blurred is explained by that template alone. Returns
// wb / (wa + wb): about 0 (or below) for a capture of the first number alone, the
// weaker number's share for two numbers blended. NaN when the fit is undetermined.
double second_share(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b, cv::Rect rb, bool both_move) {
  const cv::Rect both = fit_part(grey, a, ra, b, rb);
  if (both.empty()) return std::nan("");
  std::array<cv::Mat, 4> fa, fb;
  fit_forms(a, fa);
  if (both_move) {
    fit_forms(b, fb);
  } else {
    b.convertTo(fb[0], CV_32F);
  }
  const int used = both_move ? kFitTerms : 6;
  return fitted_share(
      both_move ? fit_sums<kFitTerms>(grey, fa, ra, fb, rb, both) : fit_sums<6>(grey, fa, ra, fb, rb, both), used);
}

std::pair<double, double> second_shares(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b,
                                        cv::Rect rb) {
  const double nan = std::nan("");
  const cv::Rect both = fit_part(grey, a, ra, b, rb);
  if (both.empty()) return {nan, nan};
  std::array<cv::Mat, 4> fa, fb;
  fit_forms(a, fa);
  fit_forms(b, fb);
  const ShareFit sums = fit_sums<kFitTerms>(grey, fa, ra, fb, rb, both);
  return {fitted_share(sums, 6), fitted_share(sums, kFitTerms)};
}

cv::Mat high_passed(const cv::Mat& grey, double sigma) {
  cv::Mat f, low, out;
  grey.convertTo(f, CV_32F);
  cv::GaussianBlur(f, low, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
  cv::addWeighted(f, 0.5, low, -0.5, 128.0, out, CV_8U);
  return out;
}

// How blurred `capture` is against `templ` (both grey, one size): the standard deviation
// of the Gaussian blur of the template that correlates best with the capture, searched
// between 0 and `most` (golden section; the correlation rises to the capture's own blur
// and falls beyond it).
double blur_against(const cv::Mat& capture, const cv::Mat& templ, double most) {
  if (!(most > 0.0)) return 0.0;
  cv::Mat t;
  templ.convertTo(t, CV_32F);
  // Each fit is the Pearson correlation of the capture and a blurred template (0 where
  // either is flat); the capture's side of it is made once.
  cv::Scalar mc, sc;
  cv::meanStdDev(capture, mc, sc);
  cv::Mat dc;
  capture.convertTo(dc, CV_32F, 1.0, -mc[0]);
  auto against = [&](const cv::Mat& b) {
    cv::Scalar mb, sb;
    cv::meanStdDev(b, mb, sb);
    if (!(sc[0] > 1e-6) || !(sb[0] > 1e-6)) return 0.0;
    cv::Mat db;
    b.convertTo(db, CV_32F, 1.0, -mb[0]);
    return dc.dot(db) / (static_cast<double>(capture.total()) * sc[0] * sb[0]);
  };
  auto fit = [&](double sigma) {
    if (sigma <= 0.0) return against(t);
    cv::Mat b;
    gaussian_blur(t, b, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return against(b);
  };
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double lo = 0.0, hi = most;
  double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  double f1 = fit(x1), f2 = fit(x2);
  // Ten steps leave under a hundredth of the range.
  for (int i = 0; i < 10; ++i) {
    if (f1 >= f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - g * (hi - lo);
      f1 = fit(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + g * (hi - lo);
      f2 = fit(x2);
    }
  }
  // A best fit at the far end of the range is no measure of blur: the capture has no
  // strokes of the template's width, and ever more blur fits its shading better.
  if (hi >= most) return 0.0;
  const double best = (lo + hi) / 2.0;
  // The sharp template itself may fit better than any blurred form.
  return fit(0.0) >= fit(best) ? 0.0 : best;
}

// Half the width of the widest stroke of a digit mask (white or black, whichever is the
// smaller part: the digits), in the mask's pixels.
double half_stroke(const cv::Mat& mask) {
  const int white = cv::countNonZero(mask);
  const cv::Mat digits = 2 * white <= static_cast<int>(mask.total()) ? (mask != 0) : (mask == 0);
  if (cv::countNonZero(digits) == 0) return 0.0;
  cv::Mat dist;
  cv::distanceTransform(digits, dist, cv::DIST_L2, 3);
  double mx = 0.0;
  cv::minMaxLoc(dist, nullptr, &mx);
  return mx;
}

// How much of a matched part the read's template leaves unexplained: the capture's
// grey over the part (`grey`, 2 px in from its border) fitted by least squares on the
// template's own grey resized there (`a`), its slopes across and down and its second
// differences (a capture a pixel off its place), and the template blurred at each of
// `blurs` (standard deviations in pixels: a blurred capture), plus a constant. Returns
// the residual's share of the capture's variance there: about 0 for a capture of the
// template's number, the weaker number's strokes and the stronger one's fainter own
// strokes for two numbers blended. NaN when the fit is undetermined.
double unexplained_share(const cv::Mat& grey, const cv::Mat& a, const std::vector<double>& blurs) {
  return UnexplainedFit(a, blurs).left(grey);
}

namespace {
constexpr int kUnexplainedBorder = 2;
// The finest detail of the strokes' band, in pixels (standard deviation): under it lies
// pixel noise and JPEG's ringing.
constexpr double kStrokeFine = 0.7;

// Each form's pixels of image row r.
void rows_at(const std::vector<cv::Mat>& forms, int r, std::vector<const float*>& rows) {
  for (size_t i = 0; i < forms.size(); ++i) rows[i] = forms[i].ptr<float>(r);
}

// The fit's values at column x of those rows: 1 (the level), then each form's pixel.
void values_at(const std::vector<const float*>& rows, int x, std::vector<double>& v) {
  v[0] = 1.0;
  for (size_t i = 0; i < rows.size(); ++i) v[i + 1] = rows[i][x];
}
}  // namespace

// The template's side of the fit: its forms and their products over the part.
UnexplainedFit::UnexplainedFit(const cv::Mat& a, const std::vector<double>& blurs) : size_(a.size()) {
  constexpr int kBorder = kUnexplainedBorder;
  if (a.rows <= 4 * kBorder || a.cols <= 4 * kBorder) return;
  forms_.resize(4);
  a.convertTo(forms_[0], CV_32F);
  cv::Sobel(forms_[0], forms_[1], CV_32F, 1, 0, 3, 0.125);
  cv::Sobel(forms_[0], forms_[2], CV_32F, 0, 1, 3, 0.125);
  cv::Laplacian(forms_[0], forms_[3], CV_32F, 3, 0.25);
  for (double sigma : blurs) {
    cv::Mat g;
    cv::GaussianBlur(forms_[0], g, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    forms_.push_back(g);
  }
  const int k = static_cast<int>(forms_.size()) + 1;
  ata_ = cv::Mat::zeros(k, k, CV_64F);
  // Each product summed pixel by pixel in the same order; the sums kept in one dense
  // block while they are made.
  const auto kk = static_cast<size_t>(k);
  std::vector<double> v(kk), sums(kk * kk, 0.0);
  std::vector<const float*> rows(forms_.size());
  for (int r = kBorder; r < a.rows - kBorder; ++r) {
    rows_at(forms_, r, rows);
    for (int x = kBorder; x < a.cols - kBorder; ++x) {
      values_at(rows, x, v);
      for (size_t i = 0; i < kk; ++i) {
        double* si = &sums[i * kk];
        const double vi = v[i];
        for (size_t j = i; j < kk; ++j) si[j] += vi * v[j];
      }
    }
  }
  for (int i = 0; i < k; ++i)
    for (int j = i; j < k; ++j) ata_.at<double>(i, j) = sums[static_cast<size_t>(i) * kk + static_cast<size_t>(j)];
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < i; ++j) ata_.at<double>(i, j) = ata_.at<double>(j, i);
}

double UnexplainedFit::left(const cv::Mat& grey) const { return parts(grey, 0.0).share; }

UnexplainedFit::Parts UnexplainedFit::parts(const cv::Mat& grey, double width, double smooth, int lag) const {
  constexpr int kBorder = kUnexplainedBorder;
  Parts out;
  if (forms_.empty() || grey.size() != size_) return out;
  cv::Mat y;
  grey.convertTo(y, CV_32F);
  const int k = ata_.rows;
  cv::Mat aty = cv::Mat::zeros(k, 1, CV_64F);
  const auto kk = static_cast<size_t>(k);
  std::vector<double> v(kk);
  std::vector<const float*> rows(forms_.size());
  double* at = aty.ptr<double>(0);
  double sum = 0.0, sum2 = 0.0, n = 0.0;
  for (int r = kBorder; r < y.rows - kBorder; ++r) {
    const float* g = y.ptr<float>(r);
    rows_at(forms_, r, rows);
    for (int x = kBorder; x < y.cols - kBorder; ++x) {
      values_at(rows, x, v);
      for (size_t i = 0; i < kk; ++i) at[i] += v[i] * g[x];
      sum += g[x];
      sum2 += static_cast<double>(g[x]) * g[x];
      n += 1.0;
    }
  }
  const double total = sum2 - sum * sum / n;
  cv::Mat w;
  if (!(total > 0.0) || !cv::solve(ata_, aty, w, cv::DECOMP_SVD)) return out;
  double rest = 0.0;
  cv::Mat left(y.rows - 2 * kBorder, y.cols - 2 * kBorder, CV_32F);
  const double* wi = w.ptr<double>(0);
  for (int r = kBorder; r < y.rows - kBorder; ++r) {
    const float* g = y.ptr<float>(r);
    float* o = left.ptr<float>(r - kBorder);
    rows_at(forms_, r, rows);
    for (int x = kBorder; x < y.cols - kBorder; ++x) {
      values_at(rows, x, v);
      double fit = 0.0;
      for (size_t i = 0; i < kk; ++i) fit += wi[i] * v[i];
      rest += (g[x] - fit) * (g[x] - fit);
      o[x - kBorder] = static_cast<float>(g[x] - fit);
    }
  }
  out.share = rest / total;
  if (width > 0.0) {
    cv::Mat fine, coarse;
    cv::GaussianBlur(left, fine, cv::Size(0, 0), kStrokeFine, kStrokeFine, cv::BORDER_REFLECT);
    cv::GaussianBlur(left, coarse, cv::Size(0, 0), width, width, cv::BORDER_REFLECT);
    const cv::Mat band = fine - coarse;
    if (rest > 0.0) out.strokes = band.dot(band) / rest;
  }
  if (smooth > 0.0) {
    cv::Mat soft;
    cv::GaussianBlur(left, soft, cv::Size(0, 0), smooth, smooth, cv::BORDER_REFLECT);
    out.smooth = soft.dot(soft) / total;
  }
  if (lag > 0 && lag < left.cols && lag < left.rows && rest > 0.0) {
    const int cols = left.cols, height = left.rows;
    const double across = left(cv::Rect(0, 0, cols - lag, height)).dot(left(cv::Rect(lag, 0, cols - lag, height)));
    const double down = left(cv::Rect(0, 0, cols, height - lag)).dot(left(cv::Rect(0, lag, cols, height - lag)));
    out.lagged = std::min(across, down) / left.dot(left);
  }
  return out;
}

// The width of a digit mask's strokes (white: digits): twice its area over its outline;
// 0 where it holds no digits.
double stroke_width(const cv::Mat& mask) {
  const cv::Mat digits = mask != 0;
  const int area = cv::countNonZero(digits);
  if (area == 0) return 0.0;
  cv::Mat inner;
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  cv::erode(digits, inner, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  const int outline = std::max(1, area - cv::countNonZero(inner));
  return 2.0 * area / outline;
}

int stroke_lag(double width) { return std::max(1, static_cast<int>(std::lround(width))); }

// The digits of a placed template and their surroundings: `mask` (white: digits) grown
// by `reach` of its own stroke width.
cv::Mat near_digits(const cv::Mat& mask, double reach) {
  cv::Mat digits = mask != 0;
  if (cv::countNonZero(digits) == 0) return digits;
  const double width = stroke_width(digits);
  const int r = std::max(1, static_cast<int>(std::lround(reach * width)));
  cv::Mat near;
  cv::dilate(digits, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
  return near;
}

// Pearson correlation of `a` and `b` (same size, 8-bit) over the white of `mask`; NaN
// under 16 pixels or where either is flat there.
double masked_correlation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < a.rows; ++y) {
    const uchar* pa = a.ptr<uchar>(y);
    const uchar* pb = b.ptr<uchar>(y);
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < a.cols; ++x) {
      if (!m[x]) continue;
      const double u = pa[x], v = pb[x];
      sa += u;
      sb += v;
      saa += u * u;
      sbb += v * v;
      sab += u * v;
      ++n;
    }
  }
  if (n < 16) return std::nan("");
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (!(va > 1e-6 && vb > 1e-6)) return std::nan("");
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// A template's grey (`grey`, with its digit mask `mask`, one size) on a scale where its
// pocket is 0 and its digits 1 (the digits: the smaller side of the mask); empty where
// the mask is one colour or the digits do not stand out.
cv::Mat ink_levels(const cv::Mat& grey, const cv::Mat& mask) {
  const int white = cv::countNonZero(mask);
  if (white == 0 || white == static_cast<int>(mask.total())) return {};
  const cv::Mat digits = 2 * white <= static_cast<int>(mask.total()) ? (mask != 0) : (mask == 0);
  const double in = cv::mean(grey, digits)[0], out = cv::mean(grey, digits == 0)[0];
  if (!(std::abs(in - out) > 1.0)) return {};
  cv::Mat f;
  grey.convertTo(f, CV_32F, 1.0 / (in - out), -out / (in - out));
  return f;
}

double core_spread(const cv::Mat& capture, const cv::Mat& tmpl, const cv::Mat& mask) {
  const cv::Mat levels = ink_levels(tmpl, mask);
  if (levels.empty() || capture.size() != tmpl.size() || capture.size() != mask.size()) return std::nan("");
  const cv::Mat near = near_digits(mask, 1.0);
  double top = 0.0;
  cv::minMaxLoc(levels, nullptr, &top, nullptr, nullptr, mask);
  const float full = static_cast<float>(kCoreInk * top);
  std::vector<double> core, pocket;
  for (int y = 0; y < capture.rows; ++y) {
    const uchar* c = capture.ptr<uchar>(y);
    const float* l = levels.ptr<float>(y);
    const uchar* m = mask.ptr<uchar>(y);
    const uchar* n = near.ptr<uchar>(y);
    for (int x = 0; x < capture.cols; ++x) {
      if (m[x] && l[x] >= full) core.push_back(c[x]);
      if (!n[x]) pocket.push_back(c[x]);
    }
  }
  if (core.size() < 6 || pocket.size() < 16) return std::nan("");
  auto at = [](std::vector<double>& v, double q) {
    auto k = v.begin() + static_cast<std::ptrdiff_t>(std::lround(q * static_cast<double>(v.size() - 1)));
    std::nth_element(v.begin(), k, v.end());
    return *k;
  };
  const double contrast = std::abs(at(core, 0.5) - at(pocket, 0.5));
  if (!(contrast > 4.0)) return std::nan("");
  return (at(core, 0.9) - at(core, 0.1)) / contrast;
}

// Which of two placed templates the capture is where they differ (kPairCandidates):
// `la` and `lb` are the templates' ink levels (ink_levels) placed at the parts `ra` and
// `rb` of `grey`. side: (d_b - d_a) / (d_a + d_b), where d_t is the mean distance over
// the difference region of the capture, on the pair's common scale (or fitted on t where
// they share too few strokes), from t; fit_a and fit_b are 1 less d_a and d_b. NaN where
// the difference region is under kPairMinShare of the two templates' digits (or 16
// pixels), or a fit fails.
PairSide pair_side(const cv::Mat& grey, const cv::Mat& la, cv::Rect ra, const cv::Mat& lb, cv::Rect rb) {
  PairSide out;
  const cv::Rect both = ra & rb & cv::Rect(0, 0, grey.cols, grey.rows);
  if (both.area() < 64 || la.size() != ra.size() || lb.size() != rb.size()) return out;
  const cv::Mat a = la(both - ra.tl()), b = lb(both - rb.tl());
  cv::Mat c;
  grey(both).convertTo(c, CV_32F);
  cv::Mat gap;
  cv::absdiff(a, b, gap);
  const cv::Mat differ = gap >= kPairLevel;
  const int digits = cv::countNonZero((a >= 0.5) | (b >= 0.5));
  const int n = cv::countNonZero(differ);
  if (n < 16 || n < kPairMinShare * digits) return out;
  // The capture on the two templates' common scale: 0 at the median of the pocket both
  // leave, 1 at the mean of the strokes both have (as blurred or faded as the strokes
  // only one has). Where they share too few strokes, each template's own fit over the
  // whole part (gain and offset) sets its scale.
  const cv::Mat shared = (a >= 0.8) & (b >= 0.8), pocket = (a <= 0.2) & (b <= 0.2);
  cv::Mat grey8 = grey(both);
  const bool common = cv::countNonZero(shared) >= 16 && cv::countNonZero(pocket) >= 16;
  const double base = common ? masked_median(grey8, pocket) : 0.0;
  const double ink = common ? cv::mean(c, shared)[0] - base : 0.0;
  auto distance = [&](const cv::Mat& t) {
    cv::Mat fitted;
    if (common) {
      if (!(std::abs(ink) > 1.0)) return std::nan("");
      fitted = (c - base) / ink;
    } else {
      cv::Scalar mt, st, mc, sc;
      cv::meanStdDev(t, mt, st);
      cv::meanStdDev(c, mc, sc);
      if (!(st[0] > 1e-6)) return std::nan("");
      const double gain = cv::mean((t - mt[0]).mul(c - mc[0]))[0] / (st[0] * st[0]);
      if (!(gain > 1e-6)) return std::nan("");
      fitted = (c - mc[0]) / gain + mt[0];
    }
    cv::Mat d;
    cv::absdiff(fitted, t, d);
    return cv::mean(d, differ)[0];
  };
  const double da = distance(a), db = distance(b);
  if (std::isnan(da) || std::isnan(db) || !(da + db > 1e-9)) return out;
  out.side = (db - da) / (da + db);
  out.fit_a = 1.0 - da;
  out.fit_b = 1.0 - db;
  return out;
}

// Where `ref`'s core (ref less `r` px on each side) sits in `img` (one size, grey), as
// the shift from its own place, within +-r px; none where the core shows no structure.
cv::Point offset_within(const cv::Mat& img, const cv::Mat& ref, int r) {
  if (img.size() != ref.size() || ref.cols <= 2 * r + 4 || ref.rows <= 2 * r + 4) return {0, 0};
  cv::Mat core, grey, res;
  ref(cv::Rect(r, r, ref.cols - 2 * r, ref.rows - 2 * r)).convertTo(core, CV_32F);
  img.convertTo(grey, CV_32F);
  cv::matchTemplate(grey, core, res, cv::TM_CCOEFF_NORMED);
  double top = 0.0;
  cv::Point at;
  cv::minMaxLoc(res, nullptr, &top, nullptr, &at);
  if (!std::isfinite(top) || top <= 0.0) return {0, 0};
  return {at.x - r, at.y - r};
}

// `moving` shifted (whole pixels, up to kPairAlignPx either way, edges repeated) to where
// it correlates best with `fixed` (both grey, one size).
constexpr int kPairAlignPx = 4;
cv::Mat aligned_to(const cv::Mat& moving, const cv::Mat& fixed) {
  const cv::Point off = offset_within(fixed, moving, kPairAlignPx);
  if (off == cv::Point(0, 0)) return moving;
  const cv::Matx23d shift(1, 0, off.x, 0, 1, off.y);
  cv::Mat out;
  cv::warpAffine(moving, out, shift, moving.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  return out;
}

}  // namespace kvaro::matching
