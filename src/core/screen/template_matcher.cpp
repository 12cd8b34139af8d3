#include "core/screen/template_matcher.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "core/screen/opencv_threads.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_prep.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace fs = std::filesystem;

int TemplateLibrary::total() const {
  int n = 0;
  for (const auto& v : raw) n += static_cast<int>(v.size());
  return n;
}

namespace {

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
  const int inked = cv::countNonZero(mask);
  if (inked == 0 || inked == static_cast<int>(mask.total())) return std::nan("");
  return cv::mean(grey, mask)[0] - cv::mean(grey, mask == 0)[0];
}

// Whether template t of number n finds its digits in the capture where it matched
// (`grey`, before any stretch): under the template's digits (the white of its ink mask)
// the capture must differ from the rest of the matched part the same way round, and at
// least min_ink_ratio as much as the template does. A template whose own core shows no
// digits tells no number apart.
bool shows_its_ink(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey, double min_ink_ratio) {
  const double own = lib.ink[n][t];
  if (!(std::abs(own) >= kMinTemplateInk)) return false;
  cv::Mat mask;
  cv::resize(lib.ink_mask[n][t], mask, grey.size(), 0, 0, cv::INTER_NEAREST);
  return ink_contrast(grey, mask) / own >= min_ink_ratio;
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

// The transforms of one region image for a pass over every template: its integrals,
// and the transform of its search area for each template size the pass meets. Made
// before the pass, then only read (by every thread of the pass).
struct RegionSpectra {
  struct Area {
    cv::Size templ;
    cv::Rect area;
    cv::Size dft;  // empty: correlated by cv::matchTemplate
    cv::Mat spectrum;
  };
  ImageSums sums;
  std::vector<Area> areas;

  RegionSpectra(const cv::Mat& img, const std::vector<cv::Size>& templ_sizes, double max_offset)
      : sums(image_sums(img)) {
    for (const cv::Size t : templ_sizes) {
      if (t.width > img.cols || t.height > img.rows) continue;
      Area a{t, search_area(img.size(), t, max_offset), {}, {}};
      a.dft = correlation_dft_size(a.area.size(), t);
      if (!a.dft.empty()) a.spectrum = area_spectrum(img(a.area), a.dft);
      areas.push_back(std::move(a));
    }
  }
  const Area* find(cv::Size t) const {
    for (const auto& a : areas)
      if (a.templ == t) return &a;
    return nullptr;
  }
};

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
                        const RegionSpectra* region = nullptr, const std::vector<TemplateSpectrum>* spectra = nullptr) {
  double best = 0.0;
  // A template of one grey level (a binarised pocket without its digits, say) matches
  // every flat patch of the image with the full score: it tells no number apart.
  cv::Scalar mean, dev;
  cv::meanStdDev(tpl, mean, dev);
  if (dev[0] < 0.5) return 0.0;
  cv::Mat res;
  for (size_t i = 0; i < scales.size(); ++i) {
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
// pocket's median to the mean grey inside the digits' strokes.
double stray_share(const cv::Mat& grey, const cv::Mat& mask, double level) {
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
  return static_cast<double>(cv::countNonZero((rel > level) & pocket)) / n;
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
                                         cv::Rect rb, double near_divisor = 16.0) {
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
  const double nan = std::nan("");
  const cv::Rect both = ra & rb & cv::Rect(0, 0, grey.cols, grey.rows);
  if (both.area() < 16 || a.size() != ra.size() || b.size() != rb.size()) return nan;
  auto forms = [](const cv::Mat& t, std::array<cv::Mat, 4>& f) {
    t.convertTo(f[0], CV_32F);
    cv::Sobel(f[0], f[1], CV_32F, 1, 0, 3, 0.125);
    cv::Sobel(f[0], f[2], CV_32F, 0, 1, 3, 0.125);
    cv::Laplacian(f[0], f[3], CV_32F, 3, 0.25);
  };
  std::array<cv::Mat, 4> fa, fb;
  forms(a, fa);
  if (both_move) {
    forms(b, fb);
  } else {
    b.convertTo(fb[0], CV_32F);
  }
  // wa, wb, c, then A's three and (both_move) B's three.
  constexpr int k = 9;
  const int used = both_move ? 9 : 6;
  cv::Matx<double, k, k> ata = cv::Matx<double, k, k>::eye();
  cv::Matx<double, k, 1> aty = cv::Matx<double, k, 1>::zeros();
  for (int i = 0; i < used; ++i) ata(i, i) = 0.0;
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
      if (both_move) {
        v[6] = pb[1][x];
        v[7] = pb[2][x];
        v[8] = pb[3][x];
      }
      for (int i = 0; i < used; ++i) {
        aty(i) += v[i] * g[x];
        for (int j = 0; j < used; ++j) ata(i, j) += v[i] * v[j];
      }
    }
  }
  cv::Matx<double, k, 1> w;
  if (!cv::solve(ata, aty, w, cv::DECOMP_SVD)) return nan;
  if (!(w(0) + w(1) > 0.0)) return nan;
  return w(1) / (w(0) + w(1));
}

// Pearson correlation of two images of one size (0 where either is flat).
double correlation(const cv::Mat& a, const cv::Mat& b) {
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(a, ma, sa);
  cv::meanStdDev(b, mb, sb);
  if (!(sa[0] > 1e-6) || !(sb[0] > 1e-6)) return 0.0;
  cv::Mat da, db;
  a.convertTo(da, CV_32F, 1.0, -ma[0]);
  b.convertTo(db, CV_32F, 1.0, -mb[0]);
  return da.dot(db) / (static_cast<double>(a.total()) * sa[0] * sb[0]);
}

// How blurred `capture` is against `templ` (both grey, one size): the standard deviation
// of the Gaussian blur of the template that correlates best with the capture, searched
// between 0 and `most` (golden section; the correlation rises to the capture's own blur
// and falls beyond it).
double blur_against(const cv::Mat& capture, const cv::Mat& templ, double most) {
  if (!(most > 0.0)) return 0.0;
  cv::Mat t;
  templ.convertTo(t, CV_32F);
  auto fit = [&](double sigma) {
    if (sigma <= 0.0) return correlation(capture, t);
    cv::Mat b;
    cv::GaussianBlur(t, b, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return correlation(capture, b);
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

// How much of a matched part the read's template leaves unexplained: the capture's
// grey over the part (`grey`, 2 px in from its border) fitted by least squares on the
// template's own grey resized there (`a`), its slopes across and down and its second
// differences (a capture a pixel off its place), and the template blurred at each of
// `blurs` (standard deviations in pixels: a blurred capture), plus a constant. Returns
// the residual's share of the capture's variance there: about 0 for a capture of the
// template's number, the weaker number's strokes and the stronger one's fainter own
// strokes for two numbers blended. NaN when the fit is undetermined.
double unexplained_share(const cv::Mat& grey, const cv::Mat& a, const std::vector<double>& blurs) {
  constexpr int kBorder = 2;
  if (a.size() != grey.size() || grey.rows <= 4 * kBorder || grey.cols <= 4 * kBorder) return std::nan("");
  cv::Mat y;
  std::vector<cv::Mat> f(4);
  grey.convertTo(y, CV_32F);
  a.convertTo(f[0], CV_32F);
  cv::Sobel(f[0], f[1], CV_32F, 1, 0, 3, 0.125);
  cv::Sobel(f[0], f[2], CV_32F, 0, 1, 3, 0.125);
  cv::Laplacian(f[0], f[3], CV_32F, 3, 0.25);
  for (double sigma : blurs) {
    cv::Mat g;
    cv::GaussianBlur(f[0], g, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    f.push_back(g);
  }
  const int k = static_cast<int>(f.size()) + 1;
  cv::Mat ata = cv::Mat::zeros(k, k, CV_64F), aty = cv::Mat::zeros(k, 1, CV_64F);
  std::vector<double> v(static_cast<size_t>(k));
  double sum = 0.0, sum2 = 0.0, n = 0.0;
  auto row = [&](int r, int x) {
    v[0] = 1.0;
    for (size_t i = 0; i < f.size(); ++i) v[i + 1] = f[i].at<float>(r, x);
  };
  for (int r = kBorder; r < y.rows - kBorder; ++r) {
    const float* g = y.ptr<float>(r);
    for (int x = kBorder; x < y.cols - kBorder; ++x) {
      row(r, x);
      for (int i = 0; i < k; ++i) {
        aty.at<double>(i) += v[static_cast<size_t>(i)] * g[x];
        double* ai = ata.ptr<double>(i);
        for (int j = 0; j < k; ++j) ai[j] += v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
      }
      sum += g[x];
      sum2 += static_cast<double>(g[x]) * g[x];
      n += 1.0;
    }
  }
  const double total = sum2 - sum * sum / n;
  cv::Mat w;
  if (!(total > 0.0) || !cv::solve(ata, aty, w, cv::DECOMP_SVD)) return std::nan("");
  double rest = 0.0;
  for (int r = kBorder; r < y.rows - kBorder; ++r) {
    const float* g = y.ptr<float>(r);
    for (int x = kBorder; x < y.cols - kBorder; ++x) {
      row(r, x);
      double fit = 0.0;
      for (int i = 0; i < k; ++i) fit += w.at<double>(i) * v[static_cast<size_t>(i)];
      rest += (g[x] - fit) * (g[x] - fit);
    }
  }
  return rest / total;
}

// The digits of a placed template and their surroundings: `mask` (white: digits) grown
// by `reach` of its own stroke width (twice its area over its outline).
cv::Mat near_digits(const cv::Mat& mask, double reach) {
  cv::Mat digits = mask != 0;
  const int area = cv::countNonZero(digits);
  if (area == 0) return digits;
  cv::Mat inner;
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  cv::erode(digits, inner, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  const int outline = std::max(1, area - cv::countNonZero(inner));
  const double width = 2.0 * area / outline;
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
bool another_template_passes(BlendTest test, const TemplateLibrary& lib, const cv::Mat& grey, const cv::Mat& clahe,
                             const std::vector<double>& scales, double reach, int n, int t, const cv::Mat& mine,
                             cv::Rect at, const cv::Mat& theirs, const cv::Mat& their_mask, cv::Rect rb, double limit,
                             double gain) {
  const cv::Rect all(0, 0, grey.cols, grey.rows);
  if (t < 0 || clahe.size() != grey.size() || at.empty() || (at & all) != at || mine.size() != at.size() ||
      (test != BlendTest::Unexplained && theirs.empty()))
    return false;
  // The template of the number that explains the capture best, where it matches best (its
  // own place and scale); the read's own template first.
  const double own = unexplained_share(grey(at), mine, kUnexplainedBlurs);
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
    if (!(best_over_scales(clahe, lib.cv2[n][other], clahe.cols, clahe.rows, scales, scaled, reach, &where) > 0.0) ||
        where.empty() || (where & all) != where)
      continue;
    cv::Mat gg;
    cv::resize(lib.grey_core[n][other], gg, where.size(), 0, 0, cv::INTER_LINEAR);
    const double left = unexplained_share(grey(where), gg, kUnexplainedBlurs);
    if (!(left < least)) continue;
    least = left;
    pick = static_cast<int>(other);
    ra = where;
    g = gg;
    cv::resize(lib.ink_mask[n][other], mask, where.size(), 0, 0, cv::INTER_NEAREST);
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
    value = std::min(second_share(grey, g, ra, theirs, rb, false), second_share(grey, g, ra, theirs, rb, true));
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

std::string match_none_or(std::optional<int> n) { return n ? std::to_string(*n) : "None"; }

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

// Which of two placed templates the capture is where they differ (kPairCandidates):
// `la` and `lb` are the templates' ink levels (ink_levels) placed at the parts `ra` and
// `rb` of `grey`. side: (d_b - d_a) / (d_a + d_b), where d_t is the mean distance over
// the difference region of the capture, on the pair's common scale (or fitted on t where
// they share too few strokes), from t; fit_a and fit_b are 1 less d_a and d_b. NaN where
// the difference region is under kPairMinShare of the two templates' digits (or 16
// pixels), or a fit fails.
struct PairSide {
  double side = std::nan("");
  double fit_a = std::nan("");
  double fit_b = std::nan("");
};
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

// The side a capture must reach for template ta of number w against template tl of
// number l (see kPairCandidates): another template of w, and that template blended with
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
  const cv::Mat la = ink_levels(gw[ta], lib.ink_mask[w][ta]), lb = ink_levels(gl[tl], lib.ink_mask[l][tl]);
  if (la.empty() || lb.empty()) return nan;
  auto blurred = [&](const cv::Mat& g) {
    if (!(sigma > 0.0)) return g;
    cv::Mat out;
    cv::GaussianBlur(g, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
  };
  // A table's templates of one number sit a pixel or two apart: each other template is
  // moved onto the one compared, as a capture is compared where each template matched.
  const cv::Mat true_w = aligned_to(gw[other_w], gw[ta]), true_l = aligned_to(gl[other_l], gl[tl]);
  cv::Mat mix;
  cv::addWeighted(true_w, 1.0 - kBlendWeakShare, true_l, kBlendWeakShare, 0.0, mix);
  const cv::Rect all(cv::Point(0, 0), size);
  const double truth = pair_side(blurred(true_w), la, all, lb, all).side;
  const PairSide blend = pair_side(blurred(mix), la, all, lb, all);
  if (std::isnan(truth) || std::isnan(blend.side) || truth - blend.side < min_gap) return nan;
  return {blend.side + between * (truth - blend.side), blend.fit_a};
}

// The pairwise comparison of an unsure read (kPairCandidates): of the best candidates by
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
    cv::Mat g, mask;
    cv::resize(lib.grey_core[m][t], g, at.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(lib.ink_mask[m][t], mask, at.size(), 0, 0, cv::INTER_NEAREST);
    levels.push_back(ink_levels(g, mask));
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

// OpenCV hands the loops of even a small image to its TBB workers; on a busy desktop a
// read then waits for the slowest of them. Each thread of a match runs those loops
// itself (same results: the pieces are the same, only who computes them changes).
template <class Fn>
void on_this_thread_only(Fn fn) {
  const OpenCvOnThisThread scope;
  fn();
}

// Runs fn(n) for every number on up to `threads` threads.
template <class Fn>
void for_each_number(int threads, Fn fn) {
  if (threads <= 1) {
    for (int n = 0; n < kNumbers; ++n) fn(n);
    return;
  }
  std::atomic<int> next{0};
  auto worker = [&] {
    on_this_thread_only([&] {
      for (int n = next++; n < kNumbers; n = next++) fn(n);
    });
  };
  std::vector<std::future<void>> futures;
  for (int t = 1; t < threads; ++t) futures.push_back(std::async(std::launch::async, worker));
  worker();
  for (auto& f : futures) f.get();
}

}  // namespace

cv::Mat MultiScaleTemplateMatcher::clahe_form(const cv::Mat& grey, const MatcherOptions& options) {
  cv::Mat eq = preprocess_cv2(grey);
  if (options.flatten_sigma <= 0.0) return eq;
  // Only what changes within a few pixels (the strokes of the digits) is kept; a
  // smooth gradient or the slow blobs of the table video behind the number go.
  cv::Mat low, out;
  cv::GaussianBlur(eq, low, cv::Size(0, 0), options.flatten_sigma);
  cv::addWeighted(eq, 1.0, low, -1.0, 128.0, out);
  return out;
}

cv::Mat MultiScaleTemplateMatcher::template_core(const cv::Mat& prepared, double margin) {
  if (margin <= 0.0) return prepared;
  const int mx = static_cast<int>(prepared.cols * margin), my = static_cast<int>(prepared.rows * margin);
  if (prepared.cols - 2 * mx < 5 || prepared.rows - 2 * my < 5) return prepared;
  return prepared(cv::Rect(mx, my, prepared.cols - 2 * mx, prepared.rows - 2 * my)).clone();
}

MultiScaleTemplateMatcher::Prepared MultiScaleTemplateMatcher::prepare(const cv::Mat& raw, bool with_cv2,
                                                                       const MatcherOptions& options) {
  Prepared p;
  p.pil = preprocess_pil(smart_upscale(raw).first);
  if (with_cv2) {
    const cv::Mat g = pil_to_cv2_gray(p.pil);
    // The whole template is prepared as a region image is, then its border is cut.
    p.cv2 = template_core(clahe_form(g, options), options.template_margin);
    p.binary = template_core(binarize_cv2(g), options.template_margin);
    const auto& scales = options.scales.empty() ? kScales : options.scales;
    p.cv2_scaled = scaled_forms(p.cv2, scales);
    p.binary_scaled = scaled_forms(p.binary, scales);
    // A region is mostly captured at the size its templates were taken at.
    const double reach = place_reach(options, raw.size());
    p.cv2_spectra = scaled_spectra(p.cv2_scaled, g.size(), reach);
    p.binary_spectra = scaled_spectra(p.binary_scaled, g.size(), reach);
    // The digits are told from the pocket inside the core itself: over the whole
    // template Otsu's threshold may split the pocket from the table instead.
    const cv::Mat core = template_core(pil_grey(smart_upscale(raw).first), options.template_margin);
    p.ink_mask = binarize_cv2(core);
    p.ink = ink_contrast(core, p.ink_mask);
    p.grey_core = core;
  }
  return p;
}

void MultiScaleTemplateMatcher::set_options(const MatcherOptions& o) {
  options_ = o;
  load_templates();
}

MultiScaleTemplateMatcher::MultiScaleTemplateMatcher(fs::path templates_dir, MatcherOptions options)
    : templates_dir_(std::move(templates_dir)), options_(std::move(options)) {
  install_opencv_thread_backend();
  if (options_.upload_templates) {
    uploader_ = std::make_unique<TemplateUploader>(options_.upload_templates);
    uploader_->start();
  } else {
    screen_log()->info("Template cloud sync desativado: uploads em nuvem não serão realizados.");
  }
  fs::create_directories(templates_dir_);
  load_templates();
}

void MultiScaleTemplateMatcher::load_templates() {
  auto lib = std::make_shared<TemplateLibrary>();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(templates_dir_)) names.push_back(e.path().filename().string());
  for (int n = 0; n < kNumbers; ++n) {
    const std::string prefix = "num_" + std::to_string(n) + "_";
    std::vector<std::string> paths;
    for (const auto& name : names) {
      if (name.size() >= prefix.size() + 4 && name.rfind(prefix, 0) == 0 && name.ends_with(".png"))
        paths.push_back((templates_dir_ / name).string());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      try {
        lib->raw[n].push_back(read_image_file(p));
      } catch (const std::exception& e) {
        screen_log()->warning("Erro ao carregar template {}: {}", p, e.what());
      }
    }
    const fs::path old = templates_dir_ / (std::to_string(n) + ".png");
    if (fs::exists(old)) {
      try {
        lib->raw[n].push_back(read_image_file(old.string()));
      } catch (const std::exception& e) {
        screen_log()->warning("Erro ao carregar template antigo {}: {}", old.string(), e.what());
      }
    }
  }
  const bool cv2 = screen_frame().CV2_OK;
  for (int n = 0; n < kNumbers; ++n)
    for (const auto& raw : lib->raw[n]) add_forms(*lib, n, prepare(raw, cv2, options_), cv2);
  derive_limits(*lib);
  const int total = lib->total();
  library_.store(std::move(lib));
  screen_log()->info("Templates carregados: {} (engine: {})", total, cv2 ? "OpenCV" : "PIL/numpy");
}

namespace {

// Per number, the median over the other numbers of the share its first template leaves
// unexplained on itself blended with the other's first template at kBlendWeakShare
// (NaN where a number has no template or no other number one of its size).
std::array<double, kNumbers> blend_unexplained(const TemplateLibrary& lib) {
  std::array<double, kNumbers> out{};
  out.fill(std::nan(""));
  for (size_t n = 0; n < kNumbers; ++n) {
    if (lib.grey_core[n].empty()) continue;
    const cv::Mat& a = lib.grey_core[n][0];
    std::vector<double> left;
    for (size_t m = 0; m < kNumbers; ++m) {
      if (m == n || lib.grey_core[m].empty() || lib.grey_core[m][0].size() != a.size()) continue;
      cv::Mat mix;
      cv::addWeighted(a, 1.0 - kBlendWeakShare, lib.grey_core[m][0], kBlendWeakShare, 0.0, mix);
      const double u = unexplained_share(mix, a, kUnexplainedBlurs);
      if (!std::isnan(u)) left.push_back(u);
    }
    if (left.empty()) continue;
    std::nth_element(left.begin(), left.begin() + static_cast<long>(left.size() / 2), left.end());
    out[n] = left[left.size() / 2];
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

// lib without template t of number n (the prepared forms share their pixels).
TemplateLibrary without_template(const TemplateLibrary& lib, int n, size_t t) {
  TemplateLibrary out = lib;
  auto drop = [&](auto& per_number) {
    if (t < per_number[n].size()) per_number[n].erase(per_number[n].begin() + static_cast<long>(t));
  };
  drop(out.raw);
  drop(out.pil);
  drop(out.cv2);
  drop(out.cv2_binary);
  drop(out.cv2_scaled);
  drop(out.binary_scaled);
  drop(out.cv2_spectra);
  drop(out.binary_spectra);
  drop(out.ink_mask);
  drop(out.ink);
  drop(out.grey_core);
  return out;
}

}  // namespace

namespace {

// The grey of a colour image (RGB as decoded), as doubles.
cv::Mat colour_grey(const cv::Mat& rgb) {
  cv::Mat g, out;
  cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
  g.convertTo(out, CV_64F);
  return out;
}

// The two chroma planes (first channel less second, third less the mean of the first
// two) of `rgb` moved by `off` (border replicated), at kColourGrid x kColourGrid.
cv::Mat chroma_grid(const cv::Mat& rgb, cv::Point off) {
  const int r = std::max(std::abs(off.x), std::abs(off.y));
  cv::Mat padded, small, f;
  cv::copyMakeBorder(rgb, padded, r, r, r, r, cv::BORDER_REPLICATE);
  cv::resize(padded(cv::Rect(r + off.x, r + off.y, rgb.cols, rgb.rows)), small, cv::Size(kColourGrid, kColourGrid), 0,
             0, cv::INTER_AREA);
  small.convertTo(f, CV_64FC3);
  cv::Mat out(kColourGrid, kColourGrid, CV_64FC2);
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x) {
      const auto& p = f.at<cv::Vec3d>(y, x);
      out.at<cv::Vec2d>(y, x) = {p[0] - p[1], p[2] - (p[0] + p[1]) / 2.0};
    }
  return out;
}

std::array<double, 2> weighted_chroma(const cv::Mat& grid, const cv::Mat& weight) {
  double a = 0.0, b = 0.0, w = 0.0;
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x) {
      const double k = weight.at<double>(y, x);
      const auto& c = grid.at<cv::Vec2d>(y, x);
      a += k * c[0];
      b += k * c[1];
      w += k;
    }
  return w > 0.0 ? std::array<double, 2>{a / w, b / w} : std::array<double, 2>{0.0, 0.0};
}

double chroma_distance(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// A colour template resized to `size` (the first template of its number).
cv::Mat colour_at(const cv::Mat& raw, cv::Size size) {
  if (raw.size() == size) return raw;
  cv::Mat out;
  cv::resize(raw, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

void MultiScaleTemplateMatcher::derive_colours(TemplateLibrary& lib, const MatcherOptions& options) {
  TemplateLibrary::Colours c;
  c.group.fill(-1);
  lib.colours = c;
  if (!options.colour_groups) return;
  std::vector<cv::Mat> grids;
  std::vector<int> numbers;
  try {
    for (int n = 0; n < kNumbers; ++n) {
      if (lib.raw[n].empty()) continue;
      const cv::Mat& first = lib.raw[n][0];
      for (const auto& raw : lib.raw[n])
        if (raw.type() != CV_8UC3) return;  // a grey template: no colours to learn
      const cv::Mat ref = colour_grey(first);
      for (const auto& raw : lib.raw[n]) {
        const cv::Mat img = colour_at(raw, first.size());
        grids.push_back(chroma_grid(img, offset_within(colour_grey(img), ref, kColourTemplateShift)));
        numbers.push_back(n);
      }
    }
  } catch (const cv::Exception& e) {
    screen_log()->debug("Erro ao medir as cores dos templates: {}", e.what());
    return;
  }
  const size_t count = grids.size();
  if (count < static_cast<size_t>(std::max(options.min_self_reads, 4))) return;
  // Where the templates differ in colour: each cell's spread over them.
  cv::Mat weight(kColourGrid, kColourGrid, CV_64F, cv::Scalar(0.0));
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x)
      for (int ch = 0; ch < 2; ++ch) {
        double s = 0.0, s2 = 0.0;
        for (const auto& g : grids) {
          const double v = g.at<cv::Vec2d>(y, x)[ch];
          s += v;
          s2 += v * v;
        }
        const double mean = s / static_cast<double>(count);
        weight.at<double>(y, x) += std::sqrt(std::max(0.0, s2 / static_cast<double>(count) - mean * mean));
      }
  std::vector<std::array<double, 2>> sig;
  sig.reserve(count);
  for (const auto& g : grids) sig.push_back(weighted_chroma(g, weight));
  // Single linkage: the minimum spanning tree's links, longest first.
  struct Link {
    double d;
    size_t a, b;
  };
  std::vector<Link> links;
  {
    std::vector<double> near(count, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(count, 0);
    std::vector<bool> in(count, false);
    size_t j = 0;
    for (size_t step = 0; step < count; ++step) {
      in[j] = true;
      if (step > 0) links.push_back({near[j], from[j], j});
      size_t next = count;
      for (size_t i = 0; i < count; ++i) {
        if (in[i]) continue;
        const double d = chroma_distance(sig[i], sig[j]);
        if (d < near[i]) {
          near[i] = d;
          from[i] = j;
        }
        if (next == count || near[i] < near[next]) next = i;
      }
      if (next == count) break;
      j = next;
    }
  }
  std::sort(links.begin(), links.end(), [](const Link& x, const Link& y) { return x.d > y.d; });
  std::vector<size_t> best_label;
  size_t best_groups = 0;
  double best_gap = 0.0;
  for (size_t k = 1; k <= static_cast<size_t>(kColourMaxCuts) && k < links.size(); ++k) {
    if (!(links[k].d > 0.0)) break;
    const double gap = links[k - 1].d / links[k].d;
    if (!(gap > best_gap)) continue;
    std::vector<size_t> parent(count);
    for (size_t i = 0; i < count; ++i) parent[i] = i;
    auto find = [&](size_t x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    for (size_t i = k; i < links.size(); ++i) parent[find(links[i].a)] = find(links[i].b);
    std::vector<size_t> root(count), label(count);
    std::vector<size_t> roots;
    for (size_t i = 0; i < count; ++i) {
      root[i] = find(i);
      const auto it = std::find(roots.begin(), roots.end(), root[i]);
      label[i] = static_cast<size_t>(it - roots.begin());
      if (it == roots.end()) roots.push_back(root[i]);
    }
    // Every number's templates in one group, and two templates or more in each.
    bool ok = true;
    std::array<int, kNumbers> of{};
    of.fill(-1);
    std::vector<int> sizes(roots.size(), 0);
    for (size_t i = 0; i < count; ++i) {
      ++sizes[label[i]];
      int& g = of[static_cast<size_t>(numbers[i])];
      if (g >= 0 && g != static_cast<int>(label[i])) ok = false;
      g = static_cast<int>(label[i]);
    }
    for (int s : sizes) ok = ok && s >= 2;
    if (!ok) continue;
    best_gap = gap;
    best_label = label;
    best_groups = roots.size();
  }
  c.gap = best_gap;
  if (best_groups < 2 || !(best_gap >= options.colour_gap)) {
    lib.colours = c;
    return;
  }
  c.centre.assign(best_groups, {0.0, 0.0});
  std::vector<int> sizes(best_groups, 0);
  for (size_t i = 0; i < count; ++i) {
    c.centre[best_label[i]][0] += sig[i][0];
    c.centre[best_label[i]][1] += sig[i][1];
    ++sizes[best_label[i]];
  }
  for (size_t g = 0; g < best_groups; ++g)
    for (auto& v : c.centre[g]) v /= sizes[g];
  c.separation.assign(best_groups, std::numeric_limits<double>::infinity());
  for (size_t g = 0; g < best_groups; ++g)
    for (size_t h = 0; h < best_groups; ++h)
      if (h != g) c.separation[g] = std::min(c.separation[g], chroma_distance(c.centre[g], c.centre[h]));
  c.spread = 0.0;
  for (size_t i = 0; i < count; ++i)
    c.spread = std::max(c.spread, chroma_distance(sig[i], c.centre[best_label[i]]) / c.separation[best_label[i]]);
  c.margin = options.colour_headroom * c.spread;
  if (c.margin <= kColourMaxMix) {
    c.derived = true;
    c.weight = weight;
    for (size_t i = 0; i < count; ++i) c.group[static_cast<size_t>(numbers[i])] = static_cast<int>(best_label[i]);
  }
  screen_log()->debug("Cores da mesa: {} grupos, salto {:.2f}, dispersão {:.3f}{}", best_groups, best_gap, c.spread,
                      c.derived ? "" : " (larga demais: sem grupos)");
  lib.colours = c;
}

int MultiScaleTemplateMatcher::capture_colour(const TemplateLibrary& lib, const RegionForms& region, int ref) {
  const auto& c = lib.colours;
  if (!c.derived || region.colour.empty() || region.colour.type() != CV_8UC3 || ref < 0 || ref >= kNumbers ||
      lib.raw[ref].empty() || lib.raw[ref][0].type() != CV_8UC3)
    return -1;
  try {
    const cv::Mat& first = lib.raw[ref][0];
    const cv::Mat img = colour_at(region.colour, first.size());
    const auto sig = weighted_chroma(
        chroma_grid(img, offset_within(colour_grey(img), colour_grey(first), kColourCaptureShift)), c.weight);
    int pick = -1;
    double least = std::numeric_limits<double>::infinity();
    for (size_t g = 0; g < c.centre.size(); ++g) {
      const double d = chroma_distance(sig, c.centre[g]) / c.separation[g];
      if (d < least) {
        least = d;
        pick = static_cast<int>(g);
      }
    }
    screen_log()->debug("Cor da captura: grupo {} a {:.3f} (margem {:.3f})", pick, least, c.margin);
    return least <= c.margin ? pick : -1;
  } catch (const cv::Exception& e) {
    screen_log()->debug("Erro ao medir a cor da captura: {}", e.what());
    return -1;
  }
}

void MultiScaleTemplateMatcher::derive_limits(TemplateLibrary& lib) const {
  derive_colours(lib, options_);
  TemplateLibrary::Limits l;
  l.accept = confidence_threshold_;
  l.max_stray_ink = options_.max_stray_ink;
  l.blend_own_ink = options_.blend_own_ink;
  l.blend_share = options_.blend_share;
  l.nested_own_ink = options_.nested_own_ink;
  if (!options_.derive_limits || options_.rule != SearchRule::EveryNumber || !screen_frame().CV2_OK ||
      options_.plain_path) {
    lib.limits = l;
    return;
  }
  // Each template of a number that has others is a capture of that number as this
  // table draws it: read against the rest, what it shows to the refusal tests is what
  // a true number shows here.
  auto fold_max = [](double& into, double v) {
    if (!std::isnan(v) && !(v <= into)) into = v;
  };
  auto fold_min = [](double& into, double v) {
    if (!std::isnan(v) && !(v >= into)) into = v;
  };
  for (int n = 0; n < kNumbers; ++n) {
    if (lib.raw[n].size() < 2 || lib.cv2[n].size() != lib.raw[n].size()) continue;
    for (size_t t = 0; t < lib.raw[n].size(); ++t) {
      try {
        const TemplateLibrary rest = without_template(lib, n, t);
        const cv::Mat& raw = lib.raw[n][t];
        Evidence ev;
        MatchResult r;
        on_this_thread_only(
            [&] { r = search_every_number(region_forms(smart_upscale(raw).first, raw.size()), rest, nullptr, &ev); });
        if (r.best && *r.best == n) {
          fold_min(l.true_score, r.score);
          fold_min(l.true_local, ev.local);
        }
        if (!r.number || *r.number != n) continue;
        ++l.self_reads;
        fold_max(l.true_stray, ev.stray);
        fold_min(l.true_own_ink, ev.own_ink);
        fold_max(l.true_share, ev.share);
        fold_min(l.true_nested_own_ink, ev.nested_own_ink);
      } catch (const std::exception& e) {
        screen_log()->debug("Erro ao medir o template {} do número {}: {}", t, n, e.what());
      }
    }
  }
  if (l.self_reads >= options_.min_self_reads) {
    l.derived = true;
    if (options_.unexplained_of_blend > 0.0) l.blend_unexplained = blend_unexplained(lib);
    if (!std::isnan(l.true_stray))
      l.max_stray_ink = std::max(options_.max_stray_ink, options_.stray_headroom * l.true_stray);
    if (!std::isnan(l.true_own_ink))
      l.blend_own_ink = std::min(options_.blend_own_ink, options_.own_ink_headroom * l.true_own_ink);
    if (!std::isnan(l.true_share))
      l.blend_share = std::max(options_.share_floor, l.true_share + options_.share_headroom);
    if (!std::isnan(l.true_nested_own_ink))
      l.nested_own_ink = std::min(options_.nested_own_ink, options_.own_ink_headroom * l.true_nested_own_ink);
    if (!std::isnan(l.true_score) && options_.accept_floor < confidence_threshold_)
      l.accept = std::clamp(l.true_score - options_.accept_drop, options_.accept_floor, confidence_threshold_);
    if (options_.local_score && !std::isnan(l.true_local))
      l.local_accept = std::max(options_.accept_floor, l.true_local - options_.local_drop);
  }
  screen_log()->debug(
      "Limites da mesa ({} leituras dos templates{}): tinta fora {:.3f}, traços próprios {:.2f}, "
      "ajuste {:.2f}",
      l.self_reads, l.derived ? "" : ", poucas: limites padrão", l.max_stray_ink, l.blend_own_ink, l.blend_share);
  lib.limits = l;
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
  const auto lib = library_.load();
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
    auto next = with_template(*lib, number, copy, std::move(p), cv2);
    derive_limits(*next);
    library_.store(std::move(next));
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
  lib.ink_mask[number].push_back(p.ink_mask);
  lib.grey_core[number].push_back(p.grey_core);
}

void MultiScaleTemplateMatcher::publish_template(int number, const cv::Mat& image) {
  if (number < 0 || number > 36) throw std::out_of_range("número fora de 0-36");
  const bool cv2 = screen_frame().CV2_OK;
  const cv::Mat copy = image.clone();
  Prepared p = prepare(copy, cv2, options_);
  AnnotatedLock lock(save_mutex_);
  auto next = with_template(*library_.load(), number, copy, std::move(p), cv2);
  derive_limits(*next);
  library_.store(std::move(next));
}

std::map<int, int> MultiScaleTemplateMatcher::get_template_count() const {
  const auto lib = library_.load();
  std::map<int, int> out;
  for (int n = 0; n < kNumbers; ++n) out[n] = static_cast<int>(lib->raw[n].size());
  return out;
}

int MultiScaleTemplateMatcher::get_total_templates() const { return library_.load()->total(); }

std::vector<int> MultiScaleTemplateMatcher::get_missing_numbers() const {
  const auto lib = library_.load();
  std::vector<int> out;
  for (int n = 0; n < kNumbers; ++n)
    if (lib->raw[n].empty()) out.push_back(n);
  return out;
}

MatchResult MultiScaleTemplateMatcher::match(const cv::Mat& image) const {
  if (!screen_frame().PIL_OK) return {};
  if (get_total_templates() == 0) {
    screen_log()->warning("Nenhum template disponível para matching");
    return {};
  }
  MatchResult r;
  on_this_thread_only([&] {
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
  return best_over_scales(img, tpl, img_w, img_h, scales, scaled, max_offset, where);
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

MatchResult MultiScaleTemplateMatcher::decide(const std::vector<double>& per_number, std::optional<int> best_number,
                                              double best, const std::vector<double>* competitors,
                                              double threshold) const {
  if (std::isnan(threshold)) threshold = confidence_threshold_;
  if (best_number && options_.rule == SearchRule::EveryNumber && best >= threshold) {
    const std::vector<double>& others = competitors ? *competitors : per_number;
    int runner = -1;
    double runner_score = 0.0;
    for (int n = 0; n < kNumbers; ++n) {
      if (n != *best_number && others[n] > runner_score) {
        runner_score = others[n];
        runner = n;
      }
    }
    MatchResult r{std::nullopt, best, false, best_number};
    r.threshold = threshold;
    set_runner_up(r, per_number, *best_number);
    if (runner >= 0 && best - runner_score < options_.look_alike_margin) {
      screen_log()->debug("Leitura ambígua: {} com {:.3f} e {} com {:.3f}", *best_number, best, runner, runner_score);
      r.look_alike = true;
      return r;
    }
    // Under the matcher's own threshold (a table whose templates lowered it) a read
    // must lead every other number clearly.
    if (best < confidence_threshold_ && runner >= 0 && best - runner_score < options_.accept_lead) {
      screen_log()->debug("Leitura baixa sem folga: {} com {:.3f} e {} com {:.3f}", *best_number, best, runner,
                          runner_score);
      r.look_alike = true;
      return r;
    }
    r.number = best_number;
    return r;
  }
  if (best_number && best >= threshold) return {best_number, best, false, best_number};
  screen_log()->debug("Nenhum match confiável (melhor: {} com {:.3f})", match_none_or(best_number), best);
  MatchResult r{std::nullopt, best, false, best_number};
  r.threshold = threshold;
  if (best_number) set_runner_up(r, per_number, *best_number);
  return r;
}

std::vector<double> MultiScaleTemplateMatcher::number_scores(const cv::Mat& image) const {
  const auto lib = library_.load();
  if (lib->total() == 0) return {};
  std::vector<double> scores;
  search_every_number(region_forms(smart_upscale(image).first, image.size()), *lib, &scores);
  return scores;
}

double MultiScaleTemplateMatcher::place_reach(const MatcherOptions& options, cv::Size original) {
  if (options.max_offset <= 0.0) return 0.0;
  const int side = std::min(original.width, original.height);
  if (side <= 0) return options.max_offset;
  return std::max(options.max_offset, options.min_reach_px / side);
}

MultiScaleTemplateMatcher::RegionForms MultiScaleTemplateMatcher::region_forms(const cv::Mat& upscaled,
                                                                               cv::Size original) const {
  RegionForms r;
  r.reach = place_reach(options_, original);
  if (original.width > 0) r.factor = static_cast<double>(upscaled.cols) / original.width;
  const cv::Mat g = pil_to_cv2_gray(preprocess_pil(upscaled));
  r.clahe = clahe_form(g, options_);
  r.binary = binarize_cv2(g);
  if (options_.min_ink_ratio > 0.0) r.grey = pil_grey(upscaled);
  if (options_.colour_groups && upscaled.type() == CV_8UC3) r.colour = upscaled;
  return r;
}

MultiScaleTemplateMatcher::PassScores MultiScaleTemplateMatcher::score_pass(const TemplateLibrary& lib,
                                                                            bool binary_pass,
                                                                            const RegionForms& region) const {
  const auto& cache = binary_pass ? lib.cv2_binary : lib.cv2;
  const auto& scaled = binary_pass ? lib.binary_scaled : lib.cv2_scaled;
  const cv::Mat& img = binary_pass ? region.binary : region.clahe;
  const char* label = binary_pass ? "binário" : "CLAHE";
  const auto& spectra = binary_pass ? lib.binary_spectra : lib.cv2_spectra;
  const bool ink_test = options_.min_ink_ratio > 0.0 && !region.grey.empty();
  // The region's transform for every size a template is tried at, made once here.
  std::vector<cv::Size> sizes;
  for (int n = 0; n < kNumbers; ++n) {
    for (size_t t = 0; t < cache[n].size(); ++t) {
      if (options_.prepared_scales && t < scaled[n].size()) {
        for (const auto& f : scaled[n][t])
          if (std::find(sizes.begin(), sizes.end(), f.size()) == sizes.end()) sizes.push_back(f.size());
      }
    }
  }
  const RegionSpectra region_spectra(img, sizes, region.reach);
  PassScores out{std::vector<double>(kNumbers, 0.0), std::vector<double>(kNumbers, 0.0),
                 std::vector<cv::Rect>(kNumbers),    std::vector<int>(kNumbers, -1),
                 std::vector<cv::Rect>(kNumbers),    std::vector<int>(kNumbers, -1)};
  for_each_number(options_.threads, [&](int n) {
    for (size_t t = 0; t < cache[n].size(); ++t) {
      try {
        const bool prepared = options_.prepared_scales && t < scaled[n].size();
        const std::vector<cv::Mat>* s = prepared ? &scaled[n][t] : nullptr;
        const std::vector<TemplateSpectrum>* transforms = prepared && t < spectra[n].size() ? &spectra[n][t] : nullptr;
        cv::Rect where;
        double score = best_over_scales(img, cache[n][t], img.cols, img.rows, scales(), s, region.reach, &where,
                                        &region_spectra, transforms);
        if (score > out.before_ink[n]) {
          out.before_ink[n] = score;
          out.where_before[n] = where;
          out.tpl_before[n] = static_cast<int>(t);
        }
        // The stretch and equalisation before matching turn the faint shading of an
        // empty pocket into strokes as strong as a digit's: the capture itself must show
        // the template's digits.
        if (ink_test && score > 0.0 && t < lib.ink[n].size() &&
            !shows_its_ink(lib, n, t, region.grey(where), options_.min_ink_ratio))
          score = 0.0;
        if (score > out.after_tests[n]) {
          out.after_tests[n] = score;
          out.where[n] = where;
          out.tpl[n] = static_cast<int>(t);
        }
      } catch (const std::exception& e) {
        screen_log()->debug("Erro no matching {} do número {}: {}", label, n, e.what());
      }
    }
  });
  return out;
}

MultiScaleTemplateMatcher::PassScores MultiScaleTemplateMatcher::blurred_pass(
    const TemplateLibrary& lib, const RegionForms& region, const std::vector<double>& before_ink,
    const std::vector<cv::Rect>& where, const std::vector<int>& tpl, double* sigma) const {
  PassScores out{std::vector<double>(kNumbers, 0.0), std::vector<double>(kNumbers, 0.0),
                 std::vector<cv::Rect>(kNumbers),    std::vector<int>(kNumbers, -1),
                 std::vector<cv::Rect>(kNumbers),    std::vector<int>(kNumbers, -1)};
  *sigma = 0.0;
  std::vector<int> order;
  for (int n = 0; n < kNumbers; ++n)
    if (before_ink[n] > 0.0) order.push_back(n);
  if (order.empty() || region.grey.empty()) return out;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return before_ink[x] > before_ink[y]; });
  if (order.size() > static_cast<size_t>(options_.blur_candidates))
    order.resize(static_cast<size_t>(options_.blur_candidates));
  // How blurred the capture is, against the best number's template where it matched.
  const int top = order.front();
  const cv::Rect at = where[top];
  const cv::Rect all(0, 0, region.grey.cols, region.grey.rows);
  if (tpl[top] < 0 || static_cast<size_t>(tpl[top]) >= lib.grey_core[top].size() || at.empty() || (at & all) != at)
    return out;
  const auto t0 = static_cast<size_t>(tpl[top]);
  cv::Mat placed_grey, placed_mask;
  cv::resize(lib.grey_core[top][t0], placed_grey, at.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(lib.ink_mask[top][t0], placed_mask, at.size(), 0, 0, cv::INTER_NEAREST);
  const double most = half_stroke(placed_mask);
  const double enlarged = blur_against(region.grey(at), placed_grey, most);
  screen_log()->debug("Borrão da captura contra {}: {:.2f} px (traço {:.2f})", top, enlarged / region.factor,
                      most / region.factor);
  if (!(enlarged > 0.0)) return out;
  *sigma = enlarged / region.factor;
  const bool ink_test = options_.min_ink_ratio > 0.0;
  std::array<bool, kNumbers> candidate{};
  for (int n : order) candidate[static_cast<size_t>(n)] = true;
  // Each candidate's templates are prepared and scored on one of the match's threads.
  for_each_number(options_.threads, [&](int n) {
    if (!candidate[static_cast<size_t>(n)]) return;
    for (size_t t = 0; t < lib.raw[n].size() && t < lib.pil[n].size() && t < lib.ink_mask[n].size(); ++t) {
      try {
        // The template blurred in its own pixels, then prepared as at load.
        const cv::Mat& raw = lib.raw[n][t];
        const double own_factor = static_cast<double>(lib.pil[n][t].cols) / raw.cols;
        cv::Mat blurred;
        cv::GaussianBlur(raw, blurred, cv::Size(0, 0), enlarged / own_factor, enlarged / own_factor,
                         cv::BORDER_REPLICATE);
        const cv::Mat up = smart_upscale(blurred).first;
        const cv::Mat form =
            template_core(clahe_form(pil_to_cv2_gray(preprocess_pil(up)), options_), options_.template_margin);
        cv::Rect found;
        double score = best_over_scales(region.clahe, form, region.clahe.cols, region.clahe.rows, scales(), nullptr,
                                        region.reach, &found);
        if (score > out.before_ink[n]) {
          out.before_ink[n] = score;
          out.where_before[n] = found;
          out.tpl_before[n] = static_cast<int>(t);
        }
        // The ink test of the sharp pass, against the sharp template's contrast: a
        // blurred template asks no less of the capture's strokes.
        if (ink_test && score > 0.0 && !shows_its_ink(lib, n, t, region.grey(found), options_.min_ink_ratio))
          score = 0.0;
        if (score > out.after_tests[n]) {
          out.after_tests[n] = score;
          out.where[n] = found;
          out.tpl[n] = static_cast<int>(t);
        }
      } catch (const std::exception& e) {
        screen_log()->debug("Erro no matching borrado do número {}: {}", n, e.what());
      }
    }
  });
  return out;
}

std::array<std::vector<double>, 2> MultiScaleTemplateMatcher::pass_scores(const cv::Mat& image) const {
  const auto lib = library_.load();
  if (lib->total() == 0) return {};
  const RegionForms region = region_forms(smart_upscale(image).first, image.size());
  return {score_pass(*lib, false, region).after_tests, score_pass(*lib, true, region).after_tests};
}

int MultiScaleTemplateMatcher::keep_colour_group(const TemplateLibrary& lib, const RegionForms& region,
                                                 const Evidence* ev, std::vector<double>& per_number,
                                                 std::vector<double>& competitors, std::vector<double>& blurred_rivals,
                                                 std::optional<int>& best_number, double& best,
                                                 std::vector<double>& sharp_per_number,
                                                 std::vector<double>& sharp_competitors,
                                                 std::optional<int>& sharp_best_number, double& sharp_best) const {
  if (!options_.colour_groups || ev || !lib.colours.derived || !best_number || region.colour.empty()) return -1;
  // Only a read the templates leave unsure (under 0.9, or within kUnconfirmedMargin of
  // another number), or one whose blend tests would ask a rival of another group: one
  // of the kBlendRivals numbers scoring best after it.
  double lead = best;
  for (int n = 0; n < kNumbers; ++n)
    if (n != *best_number) lead = std::min(lead, best - competitors[n]);
  const bool unsure = best < 0.9 || lead < kUnconfirmedMargin;
  std::vector<int> rivals;
  for (int n = 0; n < kNumbers; ++n)
    if (n != *best_number && per_number[static_cast<size_t>(n)] > 0.0) rivals.push_back(n);
  std::sort(rivals.begin(), rivals.end(), [&](int x, int y) { return per_number[x] > per_number[y]; });
  if (rivals.size() > kBlendRivals) rivals.resize(kBlendRivals);
  auto group_of = [&](int n) { return lib.colours.group[static_cast<size_t>(n)]; };
  const bool other_rival =
      std::any_of(rivals.begin(), rivals.end(), [&](int n) { return group_of(n) != group_of(*best_number); });
  if (!unsure && !other_rival) return -1;
  const int group = capture_colour(lib, region, *best_number);
  if (group < 0) return -1;
  // An unsure read competes with the group's numbers only. A sure one, whose blend tests
  // would ask a rival of another group, keeps the read and its best rivals of the group:
  // no number takes the others' places beside it.
  if (!unsure && group != group_of(*best_number)) return -1;
  std::array<bool, kNumbers> kept{};
  for (int n = 0; n < kNumbers; ++n) kept[static_cast<size_t>(n)] = group_of(n) == group && unsure;
  if (!unsure) {
    kept[static_cast<size_t>(*best_number)] = true;
    for (int n : rivals) kept[static_cast<size_t>(n)] = group_of(n) == group;
  }
  // A group none of whose numbers scored leaves the read as it was.
  bool any = false;
  for (int n = 0; n < kNumbers; ++n) any = any || (kept[static_cast<size_t>(n)] && per_number[n] > 0.0);
  if (!any) return -1;
  auto keep = [&](std::vector<double>& scores) {
    for (int n = 0; n < kNumbers; ++n)
      if (!kept[static_cast<size_t>(n)]) scores[static_cast<size_t>(n)] = 0.0;
  };
  auto best_of = [&](const std::vector<double>& scores, std::optional<int>& number, double& score) {
    number.reset();
    score = 0.0;
    for (int n = 0; n < kNumbers; ++n)
      if (scores[static_cast<size_t>(n)] > score) {
        score = scores[static_cast<size_t>(n)];
        number = n;
      }
  };
  for (auto* v : {&per_number, &competitors, &blurred_rivals, &sharp_per_number, &sharp_competitors}) keep(*v);
  best_of(per_number, best_number, best);
  best_of(sharp_per_number, sharp_best_number, sharp_best);
  screen_log()->debug("Leitura incerta: cor do grupo {} → {} ({:.3f})", group, best_number.value_or(-1), best);
  return group;
}

MatchResult MultiScaleTemplateMatcher::search_every_number(const RegionForms& region, const TemplateLibrary& lib,
                                                           std::vector<double>* scores_out, Evidence* ev) const {
  // The refusal limits: this table's own where its templates set them.
  const bool own_limits = options_.derive_limits && lib.limits.derived && !ev;
  auto limit = [&](double option, double derived) { return option > 0.0 && own_limits ? derived : option; };
  const double max_stray_ink = limit(options_.max_stray_ink, lib.limits.max_stray_ink);
  const double blend_own_ink = limit(options_.blend_own_ink, lib.limits.blend_own_ink);
  const double blend_share = limit(options_.blend_share, lib.limits.blend_share);
  const double nested_own_ink = limit(options_.nested_own_ink, lib.limits.nested_own_ink);
  const double accept = own_limits ? lib.limits.accept : confidence_threshold_;
  std::vector<double> per_number(kNumbers, 0.0), competitors(kNumbers, 0.0);
  std::vector<cv::Rect> wheres(kNumbers), wheres_before(kNumbers);
  std::vector<int> tpls(kNumbers, -1), tpls_before(kNumbers, -1);
  std::optional<int> best_number;
  double best = 0.0;
  // Ties keep the lower number; a later pass replaces the best only with a higher score.
  auto merge = [&](const PassScores& pass) {
    for (int n = 0; n < kNumbers; ++n) {
      if (pass.after_tests[n] > per_number[n]) {
        wheres[n] = pass.where[n];
        tpls[n] = pass.tpl[n];
      }
      per_number[n] = std::max(per_number[n], pass.after_tests[n]);
      if (pass.before_ink[n] > competitors[n]) {
        competitors[n] = pass.before_ink[n];
        wheres_before[n] = pass.where_before[n];
        tpls_before[n] = pass.tpl_before[n];
      }
      if (pass.after_tests[n] > best) {
        best = pass.after_tests[n];
        best_number = n;
      }
    }
  };
  merge(score_pass(lib, false, region));
  if (best < 0.9) merge(score_pass(lib, true, region));
  // A read that is not clear may be a blurred capture of sharp templates: its best
  // numbers are scored again against their templates blurred to match, each keeping the
  // better score. (A table's own templates are sharp: their reads at load skip it.)
  // A blurred template makes a read only where it scores as well as the table's own
  // templates score as their own number (the lowest such score): a blend of two sharp
  // numbers fits the stronger one's blurred template less well than that. Under it, the
  // score still competes against the read.
  double blur = 0.0;
  std::vector<double> blurred_rivals(kNumbers, 0.0);
  // Every number's scores and places before the blurred pass, to go back to.
  auto sharp = std::tuple(per_number, competitors, wheres, wheres_before, tpls, tpls_before, best_number, best);
  if (options_.blur_candidates > 0 && !ev && !scores_out && own_limits && !std::isnan(lib.limits.true_score)) {
    double lead = best;
    for (int n = 0; n < kNumbers; ++n)
      if (!best_number || n != *best_number) lead = std::min(lead, best - competitors[n]);
    if (!best_number || best < 0.9 || lead < kUnconfirmedMargin) {
      PassScores blurred = blurred_pass(lib, region, competitors, wheres_before, tpls_before, &blur);
      for (int n = 0; n < kNumbers; ++n) {
        if (blurred.after_tests[n] >= lib.limits.true_score) continue;
        blurred_rivals[n] = blurred.after_tests[n];
        blurred.after_tests[n] = 0.0;
      }
      merge(blurred);
    }
  }
  if (scores_out) {
    *scores_out = per_number;
    return {best_number, best};
  }
  const int colour = keep_colour_group(lib, region, ev, per_number, competitors, blurred_rivals, best_number, best,
                                       std::get<0>(sharp), std::get<1>(sharp), std::get<6>(sharp), std::get<7>(sharp));
  // The ink test keeps a template from reading strokes the capture does not show; it
  // must not also clear the way for another number. Every other number competes with
  // the score it had before that test, so a read that was a look-alike stays refused.
  auto decided = [&] {
    MatchResult d = decide(per_number, best_number, best, &competitors, accept);
    d.no_digits = best <= 0.0 && lib.total() > 0;
    d.blur = blur;
    d.colour_group = colour;
    for (int n = 0; d.best && n < kNumbers; ++n)
      if (n != *d.best && blurred_rivals[n] > d.runner_up) {
        d.runner_up = blurred_rivals[n];
        d.runner_up_number = n;
      }
    return d;
  };
  MatchResult r = decided();
  // A read its blurred template made is never sure on its score: blurring takes off the
  // strokes that tell look-alikes apart (6 and 8, 16 and 18), and on a capture blurred
  // about as much as the templates' strokes are wide the blurred forms of both score
  // high. Unless it leads the next number by kUnconfirmedMargin, whatever its score, and
  // a sharp template of its number also scored (a blurred one raises a number's score but
  // finds none), the read is decided on the sharp templates alone, as if the blurred
  // pass had not run.
  if (best_number && per_number[*best_number] > std::get<0>(sharp)[*best_number] &&
      !(r.number && r.score - r.runner_up >= kUnconfirmedMargin && std::get<0>(sharp)[*best_number] > 0.0)) {
    screen_log()->debug("Leitura borrada {} ({:.3f}) perto de {:.3f} → decide o template nítido",
                        best_number.value_or(-1), best, r.runner_up);
    // The other numbers' blurred scores still compete with the sharp read.
    std::tie(per_number, std::ignore, wheres, std::ignore, tpls, std::ignore, best_number, best) = sharp;
    std::fill(blurred_rivals.begin(), blurred_rivals.end(), 0.0);
    r = decided();
  }
  if (!best_number || region.grey.empty()) return r;
  auto placed = [&](int n) {
    const bool ok = tpls[n] >= 0 && per_number[n] > 0.0 && static_cast<size_t>(tpls[n]) < lib.ink_mask[n].size() &&
                    (wheres[n] & cv::Rect(0, 0, region.grey.cols, region.grey.rows)) == wheres[n] && !wheres[n].empty();
    cv::Mat m;
    if (ok) cv::resize(lib.ink_mask[n][static_cast<size_t>(tpls[n])], m, wheres[n].size(), 0, 0, cv::INTER_NEAREST);
    return m;
  };
  int read = *best_number;
  cv::Mat own = placed(read);
  // A template's own grey resized to its place: where it scored after every test, or
  // (before_ink) where it scored before the ink test.
  auto placed_grey = [&](int n, bool before_ink = false) {
    const int t = before_ink ? tpls_before[n] : tpls[n];
    const cv::Rect at = before_ink ? wheres_before[n] : wheres[n];
    cv::Mat g;
    if (t >= 0 && static_cast<size_t>(t) < lib.grey_core[n].size() && !at.empty())
      cv::resize(lib.grey_core[n][static_cast<size_t>(t)], g, at.size(), 0, 0, cv::INTER_LINEAR);
    return g;
  };
  // The numbers scoring best after `n`, up to kBlendRivals of them.
  auto best_rivals = [&](int n) {
    std::vector<int> order;
    for (int m = 0; m < kNumbers; ++m)
      if (m != n && per_number[m] > 0.0) order.push_back(m);
    std::sort(order.begin(), order.end(), [&](int x, int y) { return per_number[x] > per_number[y]; });
    if (order.size() > kBlendRivals) order.resize(kBlendRivals);
    return order;
  };
  // second_share of rival m beside the read n, at the places where each matched.
  cv::Mat read_grey;
  auto share = [&](int m, bool both_move, bool rival_before_ink = false) {
    if (read_grey.empty()) read_grey = placed_grey(read);
    const cv::Mat theirs = placed_grey(m, rival_before_ink);
    if (read_grey.empty() || theirs.empty()) return std::nan("");
    const double w = second_share(region.grey, read_grey, wheres[read], theirs,
                                  rival_before_ink ? wheres_before[m] : wheres[m], both_move);
    if (!both_move && !std::isnan(w) && !(w <= r.rival_weight)) r.rival_weight = w;
    return w;
  };
  // A blend test's refusal of the read asked again of its number's other templates
  // (MatcherOptions::other_templates), at the limit `at_most`; rival -1: the unexplained
  // share. True: the read is no blend on that test's evidence.
  auto not_a_blend = [&](BlendTest test, int rival, double at_most) {
    if (!options_.other_templates || !own_limits || ev) return false;
    const cv::Mat theirs = rival >= 0 ? placed_grey(rival) : cv::Mat();
    const cv::Mat their_mask = rival >= 0 ? placed(rival) : cv::Mat();
    const cv::Rect rb = rival >= 0 ? wheres[rival] : cv::Rect();
    return another_template_passes(test, lib, region.grey, region.clahe, scales(), region.reach, read, tpls[read],
                                   placed_grey(read), wheres[read], theirs, their_mask, rb, at_most,
                                   options_.other_template_gain);
  };
  // Two look-alikes where one number is the other with a digit or stroke more (1 and
  // 17, 3 and 35, 6 and 16): the capture tells them apart by those strokes alone.
  // When the strokes only one of the two has show as fully inked as the rest of its
  // digits, and the other's own strokes (if it has any) show the pocket, the capture
  // is that one. Every third number must still trail it by the look-alike margin.
  if (r.look_alike && options_.settle_look_alikes && !own.empty()) {
    int rival = -1;
    for (int n = 0; n < kNumbers; ++n) {
      if (n == read || best - competitors[n] >= options_.look_alike_margin) continue;
      rival = rival < 0 ? n : kNumbers;
    }
    const cv::Mat theirs = rival >= 0 && rival < kNumbers ? placed(rival) : cv::Mat();
    if (!theirs.empty()) {
      const auto [mine, other] = exclusive_inks(region.grey, own, wheres[read], theirs, wheres[rival]);
      auto blank = [](double v) { return std::isnan(v) || v <= kSettleBlank; };
      int winner = -1;
      if (mine >= kSettleInk && blank(other)) winner = read;
      if (other >= kSettleInk && blank(mine)) winner = rival;
      const double score = winner >= 0 ? per_number[winner] : 0.0;
      bool clear = winner >= 0 && score >= confidence_threshold_;
      for (int n = 0; clear && n < kNumbers; ++n)
        if (n != read && n != rival && score - competitors[n] < options_.look_alike_margin) clear = false;
      if (clear) {
        screen_log()->debug("Leitura ambígua {}/{} decidida pelos traços próprios: {}", read, rival, winner);
        r.number = winner;
        r.best = winner;
        r.score = score;
        r.look_alike = false;
        set_runner_up(r, per_number, winner);
        if (winner != read) {
          read = winner;
          own = theirs;
        }
      }
    }
  }
  // A look-alike pair (or more) where the read's template alone explains the capture:
  // fitted on the read's and each rival's templates together, the rival takes no
  // more than settle_share. Every number within the look-alike margin is fitted at the
  // place where it scored that close (also one the ink test then removed), and so are
  // the best rivals; one that cannot be fitted keeps the read refused.
  if (r.look_alike && options_.settle_share > 0.0 && per_number[read] >= confidence_threshold_) {
    std::vector<int> rivals = best_rivals(read);
    bool fits = !rivals.empty();
    for (size_t i = 0; fits && i < rivals.size(); ++i)
      if (!(share(rivals[i], false) <= options_.settle_share)) fits = false;
    bool close = false;
    for (int n = 0; fits && n < kNumbers; ++n) {
      if (n == read || best - competitors[n] >= options_.look_alike_margin) continue;
      close = true;
      if (!(share(n, false, true) <= options_.settle_share)) fits = false;
    }
    // The fit only confirms the templates' own best read, and only where that read
    // would stand on its score: at 0.9 or above, or leading every other number by the
    // margin an unconfirmed read needs. Else the refusal stands.
    const bool leads =
        !options_.settle_needs_lead || per_number[read] >= 0.9 || per_number[read] - r.runner_up >= kUnconfirmedMargin;
    if (fits && close && read == *best_number && leads) {
      screen_log()->debug("Leitura ambígua {} decidida pelo ajuste de dois templates", read);
      r.number = read;
      r.look_alike = false;
    }
  }
  // A read the templates leave unsure, compared again near the digits of the best
  // numbers (see kLocalCandidates): the one whose template explains the capture there
  // clearly best is read, and every test below is asked of it.
  const bool local_on =
      options_.local_score && own_limits && !std::isnan(lib.limits.local_accept) && options_.local_candidates > 1;
  double local_best = std::nan(""), local_second = std::nan("");
  if ((local_on && !(r.number && r.score >= 0.9)) || (ev && options_.local_score)) {
    std::vector<int> order;
    for (int m = 0; m < kNumbers; ++m)
      if (competitors[m] > 0.0 && tpls_before[m] >= 0) order.push_back(m);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return competitors[x] > competitors[y]; });
    if (order.size() > static_cast<size_t>(std::max(1, options_.local_candidates)))
      order.resize(static_cast<size_t>(std::max(1, options_.local_candidates)));
    // Each candidate's template grey against the capture's near its digits, where it
    // matched before the ink test; NaN where it cannot be placed.
    const cv::Rect all(0, 0, region.grey.cols, region.grey.rows);
    std::vector<double> local(order.size(), std::nan(""));
    for (size_t i = 0; i < order.size(); ++i) {
      const int m = order[i];
      const cv::Rect at = wheres_before[m];
      const auto t = static_cast<size_t>(tpls_before[m]);
      if ((at & all) != at || at.empty() || t >= lib.grey_core[m].size() || t >= lib.ink_mask[m].size()) continue;
      cv::Mat grey, mask;
      cv::resize(lib.grey_core[m][t], grey, at.size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(lib.ink_mask[m][t], mask, at.size(), 0, 0, cv::INTER_NEAREST);
      local[i] = masked_correlation(region.grey(at), grey, near_digits(mask, options_.local_reach));
    }
    if (ev) {
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == *best_number) ev->local = local[i];
    } else {
      // Every candidate must be measured; the read is the best one among those that
      // passed the ink test, against every other candidate.
      int pick = -1;
      double top = 0.0, second = 0.0;
      bool measured = order.size() > 1;
      for (size_t i = 0; i < order.size(); ++i) {
        if (std::isnan(local[i])) measured = false;
        const int m = order[i];
        if (per_number[m] > 0.0 && tpls[m] >= 0 && (pick < 0 || local[i] > top)) {
          pick = m;
          top = local[i];
        }
      }
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i] != pick) second = std::max(second, local[i]);
      if (measured && pick >= 0 && top >= lib.limits.local_accept && top - second >= options_.local_lead &&
          per_number[pick] >= options_.accept_floor) {
        if (r.number && *r.number != pick) {
          screen_log()->debug("Leitura {} contrariada perto dos dígitos por {} ({:.3f}) → sem leitura", *r.number, pick,
                              top);
          r.number = std::nullopt;
          r.look_alike = true;
          return r;
        }
        screen_log()->debug("Leitura {} decidida perto dos dígitos: {:.3f} contra {:.3f}", pick, top, second);
        if (pick != read) {
          read = pick;
          own = placed(pick);
          read_grey.release();
        }
        r.number = pick;
        r.best = pick;
        r.look_alike = false;
        r.score = per_number[pick];
        r.runner_up = 0.0;
        for (int n = 0; n < kNumbers; ++n)
          if (n != pick) r.runner_up = std::max(r.runner_up, per_number[n]);
        local_best = top;
        local_second = second;
      }
    }
  }
  // An unsure read between look-alikes, compared where their templates differ
  // (kPairCandidates): the number the capture lies decidedly on the side of is read, and
  // every test below is asked of it; a read the comparison gives to another number
  // that cannot be read is refused.
  PairPick pair;
  const bool unsure = r.number ? r.score < 0.9 : r.look_alike;
  if (options_.pair_difference && own_limits && std::isnan(local_best) && unsure && !region.grey.empty()) {
    pair = pair_pick(lib, region.grey, competitors, wheres_before, tpls_before, *best_number, blur * region.factor,
                     options_.pair_between, options_.pair_min_gap);
    const int p = pair.number;
    if (p >= 0 && per_number[p] >= accept && tpls[p] >= 0) {
      screen_log()->debug("Leitura {} decidida onde os templates diferem: lado {:.3f} (pede {:.3f})", p, pair.side,
                          pair.limit);
      if (p != read) {
        read = p;
        own = placed(p);
        read_grey.release();
      }
      if (!r.number || *r.number != p) {
        r.number = p;
        r.look_alike = false;
      }
      if (r.best != p) {
        r.best = p;
        r.score = per_number[p];
        set_runner_up(r, per_number, p);
        for (int n = 0; n < kNumbers; ++n)
          if (n != p && blurred_rivals[n] > r.runner_up) {
            r.runner_up = blurred_rivals[n];
            r.runner_up_number = n;
          }
      }
    } else {
      if (p >= 0 && r.number && *r.number != p) {
        screen_log()->debug("Leitura {} contrariada onde os templates diferem por {} → sem leitura", *r.number, p);
        r.number = std::nullopt;
        r.look_alike = true;
        return r;
      }
      pair = {};
    }
  }
  if (own.empty()) return r;
  // A one-digit read whose digit is one of a close two-digit rival's (the 6 of a 16
  // whose 1 sits off the calibrated place): where the strokes only the rival has show
  // inked in the capture, the capture is more than the read's digit, and no number.
  if (r.number && options_.enclosing_ink > 0.0) {
    for (int m = 0; m < kNumbers; ++m) {
      const bool holds = read < 10 && m >= 10 && (m % 10 == read || m / 10 == read);
      if (!holds || per_number[m] <= 0.0 || r.score - per_number[m] >= kUnconfirmedMargin) continue;
      const cv::Mat theirs = placed(m);
      if (theirs.empty()) continue;
      const double other = exclusive_inks(region.grey, own, wheres[read], theirs, wheres[m]).second;
      if (other >= options_.enclosing_ink) {
        screen_log()->debug("Traços de {} em volta de {}: {:.2f} → sem leitura", m, read, other);
        r.number = std::nullopt;
        r.look_alike = true;
        return r;
      }
    }
  }
  r.stray_ink = stray_share(region.grey(wheres[read]), own, options_.stray_level);
  if (ev) ev->stray = r.stray_ink;
  // Strokes the best template leaves unexplained belong to another number: two
  // numbers' digits blended (a badge mid-change) are no number.
  if (!ev && max_stray_ink > 0.0 && r.stray_ink > max_stray_ink) {
    screen_log()->debug("Tinta fora dos dígitos de {}: {:.3f} → sem leitura", read, r.stray_ink);
    r.number = std::nullopt;
    r.mixed = true;
    return r;
  }
  if (r.number && options_.blend_own_ink > 0.0) {
    // Two numbers blended mid-change where the weaker one's strokes hide under the
    // stronger one's: the stronger one's own strokes (those the weaker lacks) show
    // fainter than the strokes the two share. A near rival whose template explains
    // the capture almost as well, and against which the read's own strokes fall
    // under blend_own_ink of its digits' strength, refuses the read.
    std::vector<std::pair<int, cv::Mat>> rivals;
    std::vector<int> order;
    for (int n = 0; n < kNumbers; ++n)
      if (n != read && per_number[n] > 0.0) order.push_back(n);
    std::sort(order.begin(), order.end(), [&](int x, int y) { return per_number[x] > per_number[y]; });
    for (int n : order) {
      if (rivals.size() == kBlendRivals || per_number[n] < options_.blend_rival_score) break;
      cv::Mat m = placed(n);
      if (!m.empty()) rivals.emplace_back(n, std::move(m));
    }
    for (const auto& [n, theirs] : rivals) {
      const double mine = exclusive_inks(region.grey, own, wheres[read], theirs, wheres[n], kBlendNearDivisor).first;
      if (ev) {
        if (!std::isnan(mine) && !(mine >= ev->own_ink)) ev->own_ink = mine;
        continue;
      }
      if (mine <= blend_own_ink && !not_a_blend(BlendTest::OwnInk, n, blend_own_ink)) {
        screen_log()->debug("Traços de {} fracos frente a {}: {:.2f} → sem leitura", read, n, mine);
        r.number = std::nullopt;
        r.mixed = true;
        return r;
      }
    }
  }
  // Two numbers blended where the weaker one's strokes lie close to the stronger one's:
  // fitted on the read's and a rival's templates together, with either allowed to sit
  // a pixel off or blurred, the rival takes at least blend_share of the digits. When
  // another number scores within kBlendFitLead of the read, their templates are too
  // alike for the fit to split the capture between them, and it is not asked.
  // A rival whose strokes lie inside the read's own is not taken for the other half of
  // a blend on its share alone (a true 18 gives the 8 a good part of the fit): the
  // read's own strokes, those that rival lacks, must also show fainter than
  // nested_own_ink of its digits' strength.
  if (r.number && options_.blend_share > 0.0 && r.score - r.runner_up >= kBlendFitLead) {
    for (int m : best_rivals(read)) {
      // A rival holding one of the read's digits (16 beside 18, 32 beside 31, 6 beside
      // 16) explains that digit of a true capture too: a table's stricter share does
      // not apply to it.
      const bool kin = shares_digit(read, m);
      const double limit_m = kin ? std::max(blend_share, options_.blend_share) : blend_share;
      const double one = share(m, false);
      if (!ev && !(one >= limit_m)) continue;
      const cv::Mat theirs = placed(m);
      const bool nested =
          !theirs.empty() && outside_share(region.grey.size(), own, wheres[read], theirs, wheres[m]) <= kNestedOutside;
      const double two = share(m, true);
      const double mine =
          nested ? exclusive_inks(region.grey, own, wheres[read], theirs, wheres[m], kBlendNearDivisor).first
                 : std::nan("");
      if (ev) {
        const double both = std::min(one, two);
        if (!nested && !std::isnan(both) && !(both <= ev->share)) ev->share = both;
        if (nested && both >= options_.blend_share && !(mine >= ev->nested_own_ink)) ev->nested_own_ink = mine;
        continue;
      }
      if (!(two >= limit_m)) continue;
      if (nested) {
        if (!(mine >= r.nested_own_ink)) r.nested_own_ink = mine;
        if (mine > nested_own_ink) continue;
      }
      if (not_a_blend(BlendTest::Share, m, limit_m)) continue;
      screen_log()->debug("Ajuste de dois templates: {} explica {:.2f} junto a {} → sem leitura", m, std::min(one, two),
                          read);
      r.number = std::nullopt;
      r.mixed = true;
      return r;
    }
  }
  if (r.number && !std::isnan(local_best)) {
    // The read stands on its local score: the hybrid read's lead and floor apply to it.
    r.score = local_best;
    r.runner_up = local_second;
    r.local_score = local_best;
    r.local_runner_up = local_second;
    r.threshold = std::min(confidence_threshold_, lib.limits.local_accept);
  }
  if (r.number && pair.number >= 0) {
    // The read stands on its fit over the difference region.
    r.pair_side = pair.side;
    r.pair_limit = pair.limit;
    r.pair_score = pair.fit;
    r.pair_runner_up = pair.rival_fit;
    r.score = pair.fit;
    r.runner_up = pair.rival_fit;
    r.threshold = std::min(confidence_threshold_, pair.blend_fit);
  }
  // Two numbers blended whose weaker one no template finds (its strokes too faint for
  // the ink test, or its score under the stronger one's look-alikes): the read's
  // template alone leaves a good part of what it leaves on this table's own blends of
  // that number unexplained (only a table's own templates set this limit). Asked of a
  // read that would stand on its score alone (0.9, or the lead an unconfirmed read
  // needs); a weaker one waits for text recognition's confirming read, and a moved,
  // noisy true capture leaves as much unexplained as a blend.
  const double of_blend = own_limits ? options_.unexplained_of_blend : 0.0;
  const double blend_left = lib.limits.blend_unexplained[static_cast<size_t>(read)];
  const bool stands = r.score >= 0.9 || r.score - r.runner_up >= kUnconfirmedMargin;
  if (r.number && stands && of_blend > 0.0 && blend_left > 0.0) {
    const cv::Mat mine = placed_grey(read);
    if (!mine.empty()) r.unexplained = unexplained_share(region.grey(wheres[read]), mine, kUnexplainedBlurs);
    if (r.unexplained > of_blend * blend_left && !not_a_blend(BlendTest::Unexplained, -1, of_blend * blend_left)) {
      screen_log()->debug("O template de {} deixa {:.3f} da imagem sem explicar → sem leitura", read, r.unexplained);
      r.number = std::nullopt;
      r.mixed = true;
      return r;
    }
  }
  return r;
}

MatchResult MultiScaleTemplateMatcher::match_opencv(const cv::Mat& upscaled, cv::Size original) const {
  const auto lib = library_.load();
  const RegionForms region = region_forms(upscaled, original);
  if (options_.rule == SearchRule::EveryNumber) return search_every_number(region, *lib);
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
  if (best >= 0.9) return {best_number, best};
  if (pass(lib->cv2_binary, binary, "binário")) return {best_number, best};
  return decide({}, best_number, best);
}

MatchResult MultiScaleTemplateMatcher::match_pil(const cv::Mat& upscaled) const {
  const auto lib = library_.load();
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
  return decide(per_number, best_number, best);
}

}  // namespace kvaro
