#pragma once
// The image measures the matcher's passes and stages take of a capture: correlation over
// the scales, the ink of a template's digits, and the fits and shares the refusal tests
// compare (each described where it is defined, match_measures.cpp). Pure functions of
// their arguments; the structs are values, read-only once made, safe to share between
// threads. Internal to the matcher.
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/correlation.hpp"

namespace kvaro::matching {

// Each of `tpl`'s forms at `scales` (bilinear, sides at least 5 px).
std::vector<cv::Mat> scaled_forms(const cv::Mat& tpl, const std::vector<double>& scales);
// Mean grey under the mask's white less under its black; NaN where the mask is one colour.
double ink_contrast(const cv::Mat& grey, const cv::Mat& mask);
// The median grey of the mask's white pixels (NaN: none).
double masked_median(const cv::Mat& grey, const cv::Mat& mask);
// The mask's strokes off its tall columns (the flag of a 1 beside its stem: the columns
// holding fewer than half the mask's height of it) against the capture's other pixels in
// those columns and the mask's rows: mean grey under the first less under the second.
// A band or a streak standing where a stem would leaves those columns as flat as the
// pocket. NaN where the mask has no such column, or they hold only mask.
double side_stroke_contrast(const cv::Mat& grey, const cv::Mat& mask);
// Where a template of size `templ` slides over an image of size `image` (max_offset 0:
// everywhere).
cv::Rect search_area(cv::Size image, cv::Size templ, double max_offset);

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

  // None: every pair is correlated by cv::matchTemplate.
  RegionSpectra() = default;
  RegionSpectra(const cv::Mat& img, const std::vector<cv::Size>& templ_sizes, double max_offset);
  const Area* find(cv::Size t) const;
};
// The transform of each scaled form for a region image of `image` size.
std::vector<TemplateSpectrum> scaled_spectra(const std::vector<cv::Mat>& scaled, cv::Size image, double max_offset);
// Best TM_CCOEFF_NORMED score of `tpl` over the scales, and where (`where`).
double best_over_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h, const std::vector<double>& scales,
                        const std::vector<cv::Mat>* scaled, double max_offset, cv::Rect* where,
                        const RegionSpectra* region = nullptr, const std::vector<TemplateSpectrum>* spectra = nullptr);

// The stray ink's share of a matched part's pocket (stray_ink); ink within `gap` px of
// the pocket's inner edge is not counted.
double stray_share(const cv::Mat& grey, const cv::Mat& mask, double level, int gap);
// The strokes only one of two placed templates has, as the capture shows them: (a's,
// b's); NaN where one has too few of its own.
std::pair<double, double> exclusive_inks(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b,
                                         cv::Rect rb, double near_divisor = 16.0);
// The strokes of placed template `a` (its digit mask at `ra`) that an empty face placed
// alike (`face`, its core grey at ra's size) does not already show, as the capture shows
// them (exclusive_inks); `ink`: the template's own digit contrast. NaN where too few
// strokes lie off the face's bands.
double beyond_face(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& face, double ink);
// Share of placed template b's strokes away from placed template a's digits.
double outside_share(cv::Size size, const cv::Mat& a, cv::Rect ra, const cv::Mat& b, cv::Rect rb);
// The second template's share of the fit of the capture on two placed templates.
double second_share(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b, cv::Rect rb, bool both_move);
// second_share without and with both_move, from one pass over the pixels (the same two
// figures).
std::pair<double, double> second_shares(const cv::Mat& grey, const cv::Mat& a, cv::Rect ra, const cv::Mat& b,
                                        cv::Rect rb);
// The grey with its smooth light taken off: each pixel less its Gaussian blur of
// `sigma` pixels, halved and set on mid-grey (8 bits; second_share's constant takes the
// offset and its shares do not see the scale).
cv::Mat high_passed(const cv::Mat& grey, double sigma);
// How blurred `capture` is against `templ` (0: not measured), up to `most`.
double blur_against(const cv::Mat& capture, const cv::Mat& templ, double most);
// Half the width of a digit mask's widest stroke.
double half_stroke(const cv::Mat& mask);
// The share of a matched part its template alone leaves unexplained.
double unexplained_share(const cv::Mat& grey, const cv::Mat& a, const std::vector<double>& blurs);
// The same, the template's side (its forms and their products) made once for every part
// it is asked of: left(grey) is unexplained_share(grey, a, blurs).
class UnexplainedFit {
 public:
  UnexplainedFit(const cv::Mat& a, const std::vector<double>& blurs);
  double left(const cv::Mat& grey) const;
  // What it leaves (share, as left) and how much of that lies in the band of strokes
  // `width` pixels wide (strokes: the residual less its blur at that width, its finest
  // pixel noise left out, as a share of the residual): a second number's digits lie
  // there, the soft, wide light of the video behind a translucent badge mostly below it.
  // NaN where not measured (width 0: strokes not measured). With `smooth` > 0, also the
  // share of the capture's variance the residual keeps once blurred at that standard
  // deviation (smooth): a second number's strokes keep much of theirs, the pixel-fine
  // speckle and ringing of a compressed capture little. With `lag` > 0, also how alike
  // the residual stays `lag` pixels away (lagged: its correlation with itself moved by
  // that much across and down, the lesser of the two, since a stroke stays alike along
  // itself): the soft patches of video behind a translucent ring are wider than a stroke
  // every way and stay alike a stroke's width away, where a second number's strokes have
  // ended by then, or been crossed, across them.
  struct Parts {
    double share = std::nan("");
    double strokes = std::nan("");
    double smooth = std::nan("");
    double lagged = std::nan("");
  };
  Parts parts(const cv::Mat& grey, double width, double smooth = 0.0, int lag = 0) const;

 private:
  cv::Size size_;
  std::vector<cv::Mat> forms_;  // empty: the template is too small to fit on
  cv::Mat ata_;
};
// The width of a digit mask's strokes.
double stroke_width(const cv::Mat& mask);
// A stroke width in whole pixels, at least 1 (UnexplainedFit::Parts::lagged's lag).
int stroke_lag(double width);
// A placed template's digits grown by `reach` of their stroke width.
cv::Mat near_digits(const cv::Mat& mask, double reach);
// Pearson correlation of two 8-bit images over a mask (NaN under 16 pixels or flat).
double masked_correlation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);
// How evenly a capture shows a placed template's full strokes: over the pixels of the
// template's digits (`mask`'s white) whose ink (ink_levels of `tmpl`) reaches kCoreInk of
// its strongest, the spread of the capture's grey between its tenth and ninetieth
// percentiles, as a share of how far its median there lies from its median over the
// pocket (off the digits grown by a stroke width). A true number's strokes are one colour
// drawn over whatever lies behind them; through a blend's the other frame shows, its
// pocket and strokes crossing them. `capture` and `tmpl` are 8-bit grey before any
// flattening, of `mask`'s size. NaN under 6 stroke or 16 pocket pixels, or where the
// capture shows no contrast between them. At 0.8 of the strongest ink the antialiased
// edges a pixel off count too (the moving ring's templates then show up to 0.51 read as
// their own number, against 0.27 at 0.9).
inline constexpr double kCoreInk = 0.9;
double core_spread(const cv::Mat& capture, const cv::Mat& tmpl, const cv::Mat& mask);
// A template's grey on the scale pocket 0, digits 1 (empty where it shows no digits).
cv::Mat ink_levels(const cv::Mat& grey, const cv::Mat& mask);
// Which of two placed templates the capture is where they differ (where_templates_differ,
// match_stages.hpp): the difference region is where the two templates' ink levels
// differ by at least kPairLevel, and it must hold kPairMinShare of their digits.
inline constexpr double kPairLevel = 0.5;
inline constexpr double kPairMinShare = 0.03;
struct PairSide {
  double side = std::nan("");
  double fit_a = std::nan("");
  double fit_b = std::nan("");
};
PairSide pair_side(const cv::Mat& grey, const cv::Mat& la, cv::Rect ra, const cv::Mat& lb, cv::Rect rb);
// Where `ref`'s core sits in `img`, as a shift within +-r px.
cv::Point offset_within(const cv::Mat& img, const cv::Mat& ref, int r);
// `moving` shifted to where it correlates best with `fixed`.
cv::Mat aligned_to(const cv::Mat& moving, const cv::Mat& fixed);

}  // namespace kvaro::matching
