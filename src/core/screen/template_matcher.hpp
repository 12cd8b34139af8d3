#pragma once
// The number templates of the result region and the matching against them.
//
// The store: every "num_<n>_<i>.png" (and the older "<n>.png") of the template folder
// is loaded at construction and prepared once into the forms matching compares
// (image-library grey, CLAHE matrix, Otsu matrix, each matrix at the eleven scales,
// and each scaled matrix's transform for correlation: see correlation.hpp). A new
// template is written under the lowest free index with an exclusive create, so no
// stored file is ever overwritten; its prepared forms are computed first and
// published together with it.
//
// Thread contract: the templates and their prepared forms live in an immutable
// TemplateLibrary behind an atomic shared pointer. match() and the counts read one
// snapshot and may run on any thread while save_template() (serialised by its own
// mutex) publishes a new snapshot; no reader ever sees a half-added template.
//
// Matching searches every number and answers the best one, keeping the early stop
// above 0.95 inside one template's scale loop only; when another number scores within
// look_alike_margin of the best, the read is refused as ambiguous (no number), because
// a misread spin would place money on a wrong signal. The other numbers compete with
// their scores before the ink test below, so that test never turns a refusal into an
// answer. A table whose own templates score low as their own number reads from a lower
// score, with a clear lead (TemplateLibrary::Limits::accept). The prepared templates are the
// central part of each template (kTemplateMargin) tried at kMatchScales, and a template
// of one grey level scores nothing. A template scores only near its own place in the
// region and where the capture shows ink of its strength (kMaxOffset, kMinInkRatio),
// so that an empty pocket is read as no number. A read whose best template leaves
// strokes of the capture unexplained in its pocket (kMaxStrayInk) is refused as two
// numbers blended. The capture fitted on the read's and a rival's templates together
// refuses a read where the rival explains a good share of it (a blend whose weaker
// number lies close to the stronger one's strokes), and reads a look-alike refusal
// where no close rival explains any (kBlendShare, kSettleShare). A read whose template
// alone leaves more of the capture unexplained than it leaves on the table's own
// templates of its number blended with the others' is refused too (kUnexplainedOfBlend).
// A read one of those blend tests refuses is asked it again with the template of its
// number that explains the capture clearly best, and stands where that one passes
// (kOtherTemplateGain).
// A read that is not clear is scored again against its best numbers' templates blurred
// as much as the capture looks blurred (kBlurCandidates), and a read the templates leave
// unsure is compared again near the digits of the best numbers only, and read there
// where one clearly explains the capture best (kLocalCandidates, with a threshold from
// the table's own templates). On a table whose templates fall into clear colour groups
// (the pocket drawn in its number's colour), an unsure read whose capture clearly shows
// one group competes with that group's numbers only (TemplateLibrary::Colours).
// SearchRule::FirstAbove095 is the
// older rule that ends the whole match at the first score above 0.95; it is kept for
// comparison and tests, never chosen by the program.
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/correlation.hpp"
#include "core/screen/template_uploader.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

inline constexpr int kNumbers = 37;

struct MatchResult {
  std::optional<int> number;
  double score = 0.0;
  // Templates are loaded and not one of them found its digits in the image: the region
  // shows no number (an empty pocket), so no other reader should find one there.
  bool no_digits = false;
  // The best-scoring number of the search, also when it was not accepted (below the
  // threshold, or refused as a look-alike); empty when nothing scored.
  std::optional<int> best = std::nullopt;
  // Refused because another number scored within the look-alike margin of the best.
  bool look_alike = false;
  // The best score of any other number, after every test (its number: runner_up_number).
  double runner_up = 0.0;
  // Share of the best template's pocket (its core away from the digits) where the
  // capture shows ink of the digits' strength: strokes no part of that template
  // explains, as when two numbers are blended mid-change (see kMaxStrayInk).
  double stray_ink = 0.0;
  // Refused because the capture shows more such ink than kMaxStrayInk.
  bool mixed = false;
  // The largest share a rival takes when the capture is fitted on the read's and that
  // rival's templates together (the look-alike and blend tests; see kBlendShare); NaN
  // when neither test fitted one.
  double rival_weight = std::nan("");
  // The read's own strokes against a rival whose strokes lie inside them and whose
  // share of the fit reached the blend limit (see kNestedOutside); NaN when none did.
  double nested_own_ink = std::nan("");
  // The score this read had to reach: the matcher's threshold, or the lower one this
  // table's own templates set (TemplateLibrary::Limits::accept).
  double threshold = 0.82;
  // How blurred the capture looked against its best template (the Gaussian's standard
  // deviation, in the capture's own pixels) when the best numbers were scored again
  // against their templates blurred as much (MatcherOptions::blur_candidates); 0 when
  // they were not.
  double blur = 0.0;
  // Share of the capture's grey over the read's place that the read's template (a pixel
  // off or blurred) leaves unexplained (see kUnexplainedOfBlend); NaN when not asked.
  double unexplained = std::nan("");
  // The number scoring runner_up (the lower one of a tie); empty when no other number
  // scored.
  std::optional<int> runner_up_number = std::nullopt;
  // The read's local score (MatcherOptions::local_score) where the comparison near the
  // digits decided it, and the best other candidate's; NaN where it did not.
  double local_score = std::nan("");
  double local_runner_up = std::nan("");
  // The colour group of the table's templates the capture clearly showed on an unsure
  // read (MatcherOptions::colour_groups), whose numbers alone competed; -1: none decided.
  int colour_group = -1;
  // Where the pairwise comparison on the pixels two look-alikes' templates differ at
  // decided the read (MatcherOptions::pair_difference): the read's side of it against
  // each other candidate (the least one), the side this table's templates ask there, and
  // the fit of the read's and of the best other candidate's template on those pixels
  // (the score and runner-up the read then stands on); NaN where it did not decide.
  double pair_side = std::nan("");
  double pair_limit = std::nan("");
  double pair_score = std::nan("");
  double pair_runner_up = std::nan("");
};

struct TemplateLibrary {
  template <class T>
  using PerNumber = std::array<std::vector<T>, kNumbers>;
  PerNumber<cv::Mat> raw;         // as decoded / saved (RGB or grey)
  PerNumber<cv::Mat> pil;         // upscaled + preprocess_pil
  PerNumber<cv::Mat> cv2;         // preprocess_cv2 of the grey form
  PerNumber<cv::Mat> cv2_binary;  // binarize_cv2 of the grey form
  // Each cv2 / binary matrix resized (bilinear) at every scale; an empty matrix marks
  // a scale whose size cannot be made.
  PerNumber<std::vector<cv::Mat>> cv2_scaled;
  PerNumber<std::vector<cv::Mat>> binary_scaled;
  // Each scaled form's transform for a region image of the template's own size (the
  // size of the captures it was taken from); an empty spectrum where none is made.
  PerNumber<std::vector<TemplateSpectrum>> cv2_spectra;
  PerNumber<std::vector<TemplateSpectrum>> binary_spectra;
  // Where each template's core has its digits (Otsu's split of the core's own grey,
  // 0 or 255), and how much they stand out before any contrast stretch: the mean grey
  // of the core under the mask's white minus under its black (NaN when the mask is all
  // one colour).
  PerNumber<cv::Mat> ink_mask;
  PerNumber<double> ink;
  // The grey of each template's core before any contrast stretch (what ink_mask splits).
  PerNumber<cv::Mat> grey_core;
  // The refusal limits this table's own templates set (see MatcherOptions::derive_limits):
  // each template of a number with others is read as a capture against the rest, and
  // what a true number shows there, with headroom, sets how much stray ink, how faint
  // own strokes and how large a rival's share of the fit a read may show. A limit is
  // never stricter than the option's; with fewer than min_self_reads such reads, or
  // derive_limits off, the options' limits hold (derived false).
  struct Limits {
    bool derived = false;
    int self_reads = 0;  // templates read as their own number against the others
    // The largest stray ink, the faintest own strokes against a near rival and the
    // largest rival share those reads showed (NaN where none was measured).
    double true_stray = std::nan("");
    double true_own_ink = std::nan("");
    double true_share = std::nan("");
    double true_nested_own_ink = std::nan("");
    // The lowest score a template got as its own number, also under the threshold (NaN
    // where none did).
    double true_score = std::nan("");
    // Per number, the share its first template leaves unexplained on itself blended
    // with each other number's first template at kBlendWeakShare, the median over those
    // numbers (see kUnexplainedOfBlend); NaN where not measured, 0 where the test is off
    // or the templates set no limits.
    std::array<double, kNumbers> blend_unexplained{};
    // The lowest local score (MatcherOptions::local_score) a template got as its own
    // number where it was the best one (NaN where none was measured).
    double true_local = std::nan("");
    double max_stray_ink = 0.0;
    double blend_own_ink = 0.0;
    double blend_share = 0.0;
    double nested_own_ink = 0.0;
    // The score a read must reach (MatcherOptions::derive_accept).
    double accept = 0.82;
    // The local score a read decided near the digits must reach (true_local less
    // MatcherOptions::local_drop); NaN: that comparison is not made on this table.
    double local_accept = std::nan("");
  };
  Limits limits;
  // The colour groups this table's own templates fall into (MatcherOptions::colour_groups):
  // each template's pocket colour is a weighted mean of two chroma planes (red less green,
  // blue less red and green) over the cells where the table's templates differ in colour,
  // each template moved onto its number's first. The templates are grouped by single
  // linkage, cut at the largest jump between successive links (at least colour_gap) where
  // every number's templates stay together and each group holds two templates or more.
  // A capture is of a group when it lies within `margin` of the group's centre, in units
  // of the distance to the nearest other centre: colour_headroom times the largest such
  // distance a template of the table shows, derived only up to kColourMaxMix.
  struct Colours {
    bool derived = false;
    std::array<int, kNumbers> group{};  // per number; -1: none
    std::vector<std::array<double, 2>> centre;
    std::vector<double> separation;  // each centre's distance to the nearest other
    double gap = std::nan("");
    double spread = std::nan("");
    double margin = 0.0;
    cv::Mat weight;  // kColourGrid x kColourGrid, CV_64F
  };
  Colours colours;
  int total() const;
};

enum class SearchRule { EveryNumber, FirstAbove095 };

// The settings below were chosen from measurements on the rendered table set
// (tests/tools/gen_screen_recognition_set.py, bench/screen): four table styles at three
// display scales with JPEG, blur, shifts of up to 2 px, light changes, noise and an edge
// covered by a translucent overlay.
//
// A read whose best other number scores within this margin of the best is refused.
inline constexpr double kLookAlikeMargin = 0.015;
// A template read under 0.9 that text recognition does not confirm must lead the next
// number by this much: on the rendered set such reads with a smaller lead were wrong in
// 2 of 11 (a 9 read as 0 and a 31 as 33 over moving video), and never above 0.9.
inline constexpr double kUnconfirmedMargin = 0.04;
// An empty pocket (the placeholder a table shows between rounds) has no digits, but
// the contrast stretch and equalisation before matching turn its faint shading, noise
// or the video behind it into strokes that a thin digit's template correlates with
// above 0.8: the side of a badge's rim looks like a 1, an arc of it like a 2 or a 7.
// Two tests keep such a template from scoring:
// - its digits must sit where the template holds them, give or take kMaxOffset of the
//   region's width and height (a capture a few pixels off still matches; a rim at the
//   region's edge does not), and
// - they must stand out in the capture itself: before any stretch, the capture's
//   pixels under the template's digits (the white of its binary form) must differ
//   from the rest of the matched part the same way round and at least kMinInkRatio
//   as much as they do in the template.
inline constexpr double kMaxOffset = 0.12;
// On the smallest regions kMaxOffset is under a handful of the capture's own pixels,
// and a shift of 3 or 4 px then moves the true digit out of its place while a part of
// it (the 6 of a 16) stays in: the template's place reaches at least this many pixels
// of the capture.
inline constexpr double kMinReachPx = 4.0;
inline constexpr double kMinInkRatio = 0.5;
// Two numbers blended (a badge caught mid-change) show the weaker number's strokes in
// the pocket of the stronger one's template, at 35 to 65 % of the digits' strength,
// and the contrast stretch lets the stronger read as a number. A capture of one
// number shows its pocket flat: noise, JPEG and the video behind a ring stay under
// kStrayLevel of the way from the pocket's grey to the digits'. A read is refused
// when more than kMaxStrayInk of the best template's pocket lies beyond that level.
// On the rendered set the captures read right show at most 0.039 (a ring capture of
// the committed sample 0.049), the blends that were read up to 0.39; at 0.06, 16 of
// the 50 blends read with text recognition on are refused and no right read. A blend
// whose weaker number's strokes lie under the stronger one's, or below kStrayLevel,
// looks like one dim number and is still read (detection's confirming read settles it).
inline constexpr double kStrayLevel = 0.3;
// A look-alike pair is read as the one of the two whose own strokes show at least
// kSettleInk of its digits' strength while the other's own strokes (where it has
// any) stay under kSettleBlank (see MatcherOptions::settle_look_alikes).
inline constexpr double kSettleInk = 0.95;
inline constexpr double kSettleBlank = 0.25;
// A rival scoring at least kBlendRivalScore against which the read's own strokes show
// at most kBlendOwnInk of its digits' strength is the other half of a blend; the
// kBlendRivals best rivals are asked.
// Strokes count as the read's own where they lie farther than the part's side over
// kBlendNearDivisor from the rival's (a weaker number's strokes often differ from the
// stronger one's by a short stroke only).
inline constexpr double kBlendRivalScore = 0.89;
inline constexpr double kBlendOwnInk = 0.75;
inline constexpr size_t kBlendRivals = 3;
inline constexpr double kBlendNearDivisor = 24.0;
inline constexpr double kMaxStrayInk = 0.06;
// The fit of a capture on two templates together (the read's and a rival's, each where
// it matched): a read is refused as two numbers blended when a rival takes at least
// kBlendShare of the digits, and a look-alike refusal is read after all when every
// rival takes at most kSettleShare. On the rendered set the look-alike refusals of a
// true number gave the rival at most 0.25, those of blends at least 0.28, and 0.35
// refuses 12 of the 19 blends read before and no right read (whose rival, leading by
// kBlendFitLead, took up to 0.33).
inline constexpr double kBlendShare = 0.35;
inline constexpr double kSettleShare = 0.2;
inline constexpr double kBlendFitLead = 0.02;
// A rival whose strokes lie inside the read's own (the 8 of an 18, the 3 of a 13, the
// 1 of a 4 or a 7) explains part of a true capture in the fit above: at most
// kNestedOutside of its strokes lying away from the read's digits, its share alone
// refuses nothing (the read's own strokes are still asked, kBlendOwnInk).
inline constexpr double kNestedOutside = 0.1;
inline constexpr double kNestedOwnInk = 0.85;
// The other way round: a one-digit read with a two-digit rival holding its digit (6 and
// 16) scoring within kUnconfirmedMargin of it is refused where the strokes only that
// rival has show at least kEnclosingInk of the digits' strength in the capture.
inline constexpr double kEnclosingInk = 0.5;
// The limits a table's own templates set (MatcherOptions::derive_limits): the largest
// stray ink a true template shows times kStrayHeadroom, the faintest own strokes times
// kOwnInkHeadroom, the largest rival share plus kShareHeadroom; at least
// kMinSelfReads templates must have been read as their own number. Chosen leaving one
// table style out (bench/screen/leave_one_style_out.py): with each of the nine rendered
// styles held out, the other eight chose x2.0 for the stray ink in eight folds (the
// ninth tied), 0.85 and +0.1 tied with their neighbours.
inline constexpr double kStrayHeadroom = 2.0;
inline constexpr double kOwnInkHeadroom = 0.85;
inline constexpr double kShareHeadroom = 0.1;
// The least blend share a table's own templates may set: their largest true share plus
// kShareHeadroom, at least kShareFloor (stricter than the fixed kBlendShare, which holds
// where the templates set no limits). A rival holding one of the read's digits (16
// beside 18) keeps kBlendShare. Chosen leaving one table style out, by the goals met on
// the other styles (99.5 % right, 99 % of numberless captures as no number): of floors
// from 0.35 to 0.1, eight folds of nine kept 0.15 (the strip's chose 0.2); on the
// rendered set 0.15 refuses 7 of the 20 blends read at 0.35, and 6 right reads.
inline constexpr double kShareFloor = 0.15;
// Two numbers blended where no template finds the weaker one (its strokes under the
// ink test's strength, its score under the stronger one's look-alikes): fitted alone,
// the read's template leaves the weaker number's strokes, and its own strokes the
// weaker lacks at a fraction of their strength, unexplained. What it leaves on a
// blend is measured on the table's own templates: each number's first template
// blended with every other number's first at kBlendWeakShare (the faintest weaker
// number a change shows), the median over the others. A read leaving more than
// kUnexplainedOfBlend of that median for its number is refused where it would stand on
// its score alone (0.9, or a lead of kUnconfirmedMargin): a weaker read waits for text
// recognition's confirming read, since a moved, noisy true capture leaves as much
// unexplained. A table whose templates set no limits has none. The fit lets the
// template sit a pixel off (slopes, second differences) and blurred at kUnexplainedBlurs
// pixels. Chosen leaving one
// table style out: of 0.5 to 1.0, every fold of nine kept 0.7; on the rendered set it
// refuses 12 of the 13 blends read before and 4 right reads (thin, blurred or shifted
// numbers over the video behind a ring).
inline constexpr double kUnexplainedOfBlend = 0.7;
inline const std::vector<double> kUnexplainedBlurs{1.0, 2.0};
inline constexpr double kBlendWeakShare = 0.35;
// A table's templates are its own captures: a fresh number with its halo, one a few
// pixels off, one over another frame of the video behind a ring. A blend test measures
// a read against the template that scored best, which need not be the one that explains
// the capture: a moved, blurred or highlighted true number may then give a rival a share
// of the fit or leave strokes unexplained as a blend does. Where the two-template fit,
// the own-strokes test or the unexplained share refuses a read, the template of its
// number that explains the capture best (each placed where it matches best) is asked
// the same test at the same limit, if it leaves at most kOtherTemplateGain of what the
// read's template leaves unexplained; passing it, the read stands. The stronger
// number's templates explain a blend alike: of the rendered set's blends a blend test
// refused, the best other template left 0.79 to 1.0 of the read's (59 of 61 at least
// 0.95), while the true numbers it read left at most 0.5. Chosen leaving one table style
// out (see bench/screen/leave_one_style_out.py).
inline constexpr double kOtherTemplateGain = 0.75;
inline constexpr int kMinSelfReads = 12;
// A read that is not clear (under 0.9, or within kUnconfirmedMargin of another number)
// scores its kBlurCandidates best numbers again against their templates blurred as much
// as the capture looks blurred against the best one's: the templates come from sharp
// captures, and a blurred capture of the true number falls under the threshold or
// behind a look-alike. How blurred is the capture's own: the blur of that template that
// correlates best with it, at most half the width of the template's strokes (more
// leaves no stroke to tell; a best fit at that end measures nothing, as on a soft glow
// of an empty pocket). Every candidate is blurred the same and keeps the better of its
// two scores, the sharp ink test holds, and a blurred score makes a read only where it
// reaches the lowest score the table's own templates got as their own number
// (TemplateLibrary::Limits::true_score; a blend of two sharp numbers fits the stronger
// one's blurred template less well); under it, it still competes. A read a blurred
// template made is never sure on its score (blurring takes off the strokes that tell
// look-alikes apart): unless it leads the next number by kUnconfirmedMargin and a sharp
// template of its number scored too, the sharp scores decide, the other numbers'
// blurred scores still competing. A table whose templates set no limits is not scored
// again. Chosen leaving one table style out (bench/screen/leave_one_style_out.py): of
// none, 2, 3, 5 and 8 candidates every fold kept 5 (8 reads the same captures). On the
// rendered set, measured without the comparison near the digits and the lead rule
// above, 5 reads 29 true numbers that none refuses (25 of them blurred captures) and
// refuses 3 it read, reads no wrong number and one blend fewer.
inline constexpr int kBlurCandidates = 5;
// The score a read must reach on a table whose own templates score low as their own
// number (a ring over video, a blurred font): the lowest such score less kAcceptDrop,
// between kAcceptFloor and the matcher's 0.82; under 0.82 a read must lead every other
// number by kAcceptLead (kUnconfirmedMargin, the lead an unconfirmed read needs). Chosen
// leaving one table style out: drops of 0.05 to 0.3 and floors of 0.6 and 0.7 gave no
// wrong read on any style (nor fixed thresholds down to 0.55), eight folds of nine kept
// 0.1 (glossy's chose 0.15); the floor never decided and stays at 0.6, under the lowest
// true score a template showed (0.63).
inline constexpr double kAcceptFloor = 0.6;
inline constexpr double kAcceptDrop = 0.1;
inline constexpr double kAcceptLead = kUnconfirmedMargin;
// A thin digit over moving video or a flat tile scores low against its own template
// everywhere (most of the template's core is background that differs from capture to
// capture), and another number's template may score as high. Near the digits the
// capture tells them apart: a read the templates leave unsure (under 0.9, or refused
// by threshold or lead) is compared again on the kLocalCandidates best numbers, each
// template's grey against the capture's over its digits grown by kLocalReach stroke
// widths, at the place where it matched. The best one is read where it reaches the
// lowest such score a template of the table showed as its own number less
// kLocalDrop, leads every other candidate by kLocalLead and scored at least the accept
// floor; every refusal test after that (stray ink, blends) is asked of it, and it then
// stands on its local score (the hybrid read's lead and floor apply to that). A read
// the templates accepted that the comparison gives to another number is refused.
// Chosen leaving one table style out (bench/screen/leave_one_style_out.py): over drops
// of 0 to 0.1, leads of 0.03 to 0.12 and reaches of 0.5 and 1 stroke width, six folds of
// nine kept these (glossy's chose a reach of 1; badge's and strip's other limits). On
// the rendered set, measured without the blurred re-score, it reads 35 more true numbers
// (ring misses 35 to 15, tile 16 to 6, videoring 14 to 11, glossy 9 to 7), no wrong one,
// and one more blend on ring.
inline constexpr int kLocalCandidates = 3;
inline constexpr double kLocalReach = 0.5;
inline constexpr double kLocalDrop = 0.03;
inline constexpr double kLocalLead = 0.08;
// Two look-alikes (a 1 and a 7, a 26 and a 28, a 16 and an 18) share most of their
// strokes, and over the whole template a blurred, moved or dimmed capture of one may
// score as well as the other. The evidence lies where their templates differ: a read
// the templates leave unsure (refused as a look-alike, or under 0.9) compares its
// kPairCandidates best numbers (and the best on the sharp templates) two by two there.
// Each template is placed where it matched, its grey scaled so that its pocket is 0 and
// its digits 1; the difference region is where the two differ by at least kPairLevel.
// The capture is put on the pair's common scale (0 at the pocket both leave, 1 at the
// strokes both have, so that it is as blurred or faded there as where they differ) and
// its mean distance from each template over the difference region gives the side:
// (d_B - d_A) / (d_A + d_B), 1 all for A, -1 all for B. A number is read where its side
// against every other candidate reaches the side this table's own templates ask:
// another template of the number, moved onto the compared one, against the two (its
// true side), and that template blended with the rival's at kBlendWeakShare (a blend's
// side), each blurred as much as the capture looks blurred; the limit lies
// kPairBetween of the way from the blend's side to the true one. No decision where the
// difference region holds under kPairMinShare of the two templates' digits, where the
// number has one template, or where the true side leads the blend's by less than
// kPairMinGap: then the read is as before. Every refusal test after it (ink, stray ink,
// blends) is asked of the read, which stands on its fit over the difference region (1
// less the distance) against the best other candidate's, and must reach the fit its
// template got on the table's blend (MatchResult::threshold). A read under 0.9 the
// comparison gives to another number that cannot be read is refused.
// Chosen leaving one table style out (bench/screen/leave_one_style_out.py): over
// kPairBetween 0.3 to 0.6, kPairMinGap 0.05 to 0.2 and the comparison off, every fold of
// nine kept these (0.3 and 0.4 read one videoring capture more, 0.6 and a gap of 0.2 fewer
// on ring and videoring). On the rendered set it reads 14 more true numbers (ring misses
// 16 to 10, videoring 12 to 7, smallbadge 6 to 4, glossy 4 to 3), no wrong one and no
// numberless capture; on the blurred, shifted and nested stress sets none wrong and 242
// more right.
inline constexpr int kPairCandidates = 3;
inline constexpr double kPairLevel = 0.5;
inline constexpr double kPairMinShare = 0.03;
inline constexpr double kPairMinGap = 0.1;
inline constexpr double kPairBetween = 0.5;
// Grey levels by which a template's digits must stand out in its own core; a template
// of an empty pocket shows none and scores nothing.
inline constexpr double kMinTemplateInk = 8.0;
// Share of each side cut from the prepared templates. A template of the region's own
// size has no room to slide: a capture 2 px off, or with one edge covered, then
// correlates better with another number's template. With a quarter cut from each
// side the digits stay whole and the template slides over +-15 px of the enlarged
// region; most of the moving video around a ring badge is left out as well.
inline constexpr double kTemplateMargin = 0.25;
// Templates and region images both pass through the enlargement to a 60 px smaller
// side, so a template taken from the same calibrated region matches at 1.0; 0.9 and
// 1.1 cover a region recalibrated a little larger or smaller. The far scales (0.5 to
// 0.8) only let a shrunken template of one number fit inside the digits of another.
inline const std::vector<double> kMatchScales{0.9, 1.0, 1.1};

// The colour test of an unsure read (MatcherOptions::colour_groups): its grid, the
// shifts tried when a template is moved onto its number's first and a capture onto its
// best number's first template (in the templates' own pixels), the most cuts tried,
// the least jump between successive links of the templates' grouping, the headroom over
// their largest spread, and the largest margin: two numbers blended mid-change show the
// weaker one at 35 % or more, so its colour moves the capture at least that share of the
// way to the other group.
inline constexpr int kColourGrid = 16;
inline constexpr int kColourTemplateShift = 3;
inline constexpr int kColourCaptureShift = 5;
inline constexpr int kColourMaxCuts = 6;
inline constexpr double kColourGap = 5.0;
inline constexpr double kColourHeadroom = 2.0;
inline constexpr double kColourMaxMix = 0.25;

struct MatcherOptions {
  SearchRule rule = SearchRule::EveryNumber;
  double look_alike_margin = kLookAlikeMargin;
  // Threads that score the numbers of one match (EveryNumber only); 1 = calling thread.
  int threads = 4;
  // Use the templates' scaled forms prepared at load; false resizes them at every
  // match (the same arithmetic, slower).
  bool prepared_scales = true;
  // Match on the image-library path even though OpenCV is present.
  bool plain_path = false;
  // Share of each side cut from the prepared (CLAHE and binary) template forms, so
  // that a template is smaller than a region of the same size and can slide over a
  // capture that sits a few pixels off, or whose border is covered. The file keeps
  // the whole capture. 0 keeps the whole template.
  double template_margin = kTemplateMargin;
  // The scales the prepared templates are tried at, in order; empty: kScales.
  std::vector<double> scales = kMatchScales;
  // Standard deviation of the blur whose result is taken off the CLAHE forms; 0 keeps
  // them as they are.
  double flatten_sigma = 0.0;
  // How far (share of the region's width and height) the centre of a sliding template
  // may sit from the centre of the region; 0 lets it sit anywhere.
  double max_offset = kMaxOffset;
  // ...and at least this many pixels of the capture (when max_offset > 0).
  double min_reach_px = kMinReachPx;
  // A template scores only where the capture, before any contrast stretch, shows its
  // digits at least this share as strongly as the template does; 0 turns the test off.
  double min_ink_ratio = kMinInkRatio;
  // Share of the way from the pocket's grey to the digits' at which a pocket pixel
  // counts as stray ink (MatchResult::stray_ink).
  double stray_level = kStrayLevel;
  // A read whose stray ink exceeds this share is refused; 0 turns the test off.
  double max_stray_ink = kMaxStrayInk;
  // Settle a look-alike pair by the strokes only one of the two has.
  bool settle_look_alikes = true;
  // The blend test against near rivals; blend_own_ink 0 turns it off.
  double blend_rival_score = kBlendRivalScore;
  double blend_own_ink = kBlendOwnInk;
  // The two-template fit's limits; 0 turns each test off.
  double blend_share = kBlendShare;
  double settle_share = kSettleShare;
  // The fit settles a look-alike only where the read scores 0.9 or leads every other
  // number by kUnconfirmedMargin (the rule an unconfirmed read must pass); false lets
  // it settle any read (the earlier rule, for comparison).
  bool settle_needs_lead = true;
  // A nested rival's share refuses only where the read's own strokes show at most this
  // share of its digits' strength; 0: never.
  double nested_own_ink = kNestedOwnInk;
  // kEnclosingInk; 0 turns the test off.
  double enclosing_ink = kEnclosingInk;
  // Set max_stray_ink, blend_own_ink and blend_share per table from its own templates
  // (TemplateLibrary::Limits), with these headrooms; a limit turned off (0) stays off.
  bool derive_limits = true;
  double stray_headroom = kStrayHeadroom;
  double own_ink_headroom = kOwnInkHeadroom;
  double share_headroom = kShareHeadroom;
  // The least blend share a table's own templates may set (blend_share where they set
  // none); under blend_share a derived limit is stricter than the fixed one.
  double share_floor = kShareFloor;
  int min_self_reads = kMinSelfReads;
  // kUnexplainedOfBlend; 0 turns the test off.
  double unexplained_of_blend = kUnexplainedOfBlend;
  // A read the two-template fit, the own-strokes test or the unexplained share refuses is
  // read after all where the template of its number that explains the capture best,
  // leaving at most other_template_gain of what the read's template leaves unexplained,
  // passes that test at the same limit (see kOtherTemplateGain). Only on a table whose
  // templates set its limits; false: the refusal stands.
  bool other_templates = true;
  double other_template_gain = kOtherTemplateGain;
  // The score a read must reach, per table (TemplateLibrary::Limits::accept): the
  // lowest score a template of the table got as its own number less accept_drop, never
  // under accept_floor nor above the matcher's threshold. A read under that threshold
  // must lead every other number (before the ink test) by accept_lead. accept_floor at
  // or above the threshold keeps the threshold on every table.
  double accept_floor = kAcceptFloor;
  double accept_drop = kAcceptDrop;
  double accept_lead = kAcceptLead;
  // The numbers of an unclear read scored again against blurred templates
  // (kBlurCandidates); 0 turns it off.
  int blur_candidates = kBlurCandidates;
  // The comparison near the digits (kLocalCandidates); it is made only on a table whose
  // own templates set its threshold (derive_limits). false: never.
  bool local_score = true;
  int local_candidates = kLocalCandidates;
  double local_reach = kLocalReach;
  double local_drop = kLocalDrop;
  double local_lead = kLocalLead;
  // On a read the templates leave unsure, where the capture's pocket clearly shows one
  // of the colour groups the table's own templates fall into (TemplateLibrary::Colours),
  // the numbers of the other groups leave the competition (as best, runner-up,
  // look-alike and blend rival) and every test is asked of what remains. A table whose
  // templates show no clear groups reads as without it. false: never.
  bool colour_groups = true;
  double colour_gap = kColourGap;
  double colour_headroom = kColourHeadroom;
  // The comparison on the pixels where two look-alikes' templates differ
  // (kPairCandidates); made only on a table whose own templates set its limits
  // (derive_limits). false: never.
  bool pair_difference = true;
  double pair_between = kPairBetween;
  double pair_min_gap = kPairMinGap;
  // Where the upload worker (TemplateUploader) sends every saved template; empty: no
  // worker and no queue, as in this program (ENABLE_CLOUD_TEMPLATE_SYNC is off; the
  // screen reader would set send_template_to_server). Read by the constructor only.
  TemplateUploader::Send upload_templates;

  // The first-built arithmetic: whole templates at the eleven scales, anywhere in the
  // region, without the ink test.
  static MatcherOptions whole_templates() {
    MatcherOptions o;
    o.template_margin = 0.0;
    o.scales.clear();
    o.max_offset = 0.0;
    o.min_ink_ratio = 0.0;
    return o;
  }
};

class MultiScaleTemplateMatcher {
 public:
  static constexpr int MIN_MATCH_SIZE = 60;
  inline static const std::vector<double> kScales{0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.4, 1.6, 1.8};

  // Creates the folder (with parents) and loads it. Throws when the folder cannot be
  // created or a loaded template cannot be prepared.
  explicit MultiScaleTemplateMatcher(std::filesystem::path templates_dir, MatcherOptions options = {});

  const std::filesystem::path& templates_dir() const { return templates_dir_; }
  const std::vector<double>& scales() const { return options_.scales.empty() ? kScales : options_.scales; }
  double confidence_threshold() const { return confidence_threshold_; }
  int max_templates_per_number() const { return max_templates_per_number_; }
  const MatcherOptions& options() const { return options_; }
  // Not synchronised: call before the matcher is shared with another thread. The
  // templates are prepared again for the new options.
  void set_options(const MatcherOptions& o);

  // The current snapshot.
  std::shared_ptr<const TemplateLibrary> library() const { return library_.load(); }

  // Stores `image` as a new template of `number`; false when the number is out of
  // range, already holds 5 templates, the image duplicates one of them (correlation
  // above 0.7 at 60 x 60), or the save failed (logged). confidence and method go
  // only with the saved template to the upload worker, which is switched off.
  bool save_template(int number, const cv::Mat& image, double confidence = 0.0,
                     const std::string& detection_method = "template") KVARO_EXCLUDES(save_mutex_);

  // Publishes `image` as one more template of `number` in a new snapshot, its prepared
  // forms made first, so a match meanwhile sees it whole or not at all. The caller
  // stores its file (the shared templates' pass). Serialised with save_template; throws
  // std::out_of_range for a number outside 0..36 and when preparing fails.
  void publish_template(int number, const cv::Mat& image) KVARO_EXCLUDES(save_mutex_);

  std::map<int, int> get_template_count() const;
  int get_total_templates() const;
  std::vector<int> get_missing_numbers() const;

  // Which number the region image shows. Never changes the matcher.
  MatchResult match(const cv::Mat& image) const;
  // The two paths, on an image already enlarged by smart_upscale.
  // original: the size of the region image before the enlargement (empty: unknown,
  // the place reaches max_offset only).
  MatchResult match_opencv(const cv::Mat& upscaled, cv::Size original = {}) const;
  MatchResult match_pil(const cv::Mat& upscaled) const;

  // For measurements: each number's best score in the full search of match() (the
  // binary pass included only where match() runs it). Empty without templates.
  std::vector<double> number_scores(const cv::Mat& image) const;
  // For measurements: each number's best score in the CLAHE pass and in the binary
  // pass, both always run.
  std::array<std::vector<double>, 2> pass_scores(const cv::Mat& image) const;

  // Best TM_CCOEFF_NORMED score of one template over the scales (the loop stops at a
  // score above 0.95); `scaled` holds the template's prepared scaled forms or is null.
  static double match_at_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h,
                                const std::vector<cv::Mat>* scaled = nullptr);
  // The same over a given scale list (`scaled`, when given, holds tpl at those scales);
  // max_offset > 0 keeps the template's centre within that share of the image's width
  // and height from the image's centre.
  static double match_at_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h,
                                const std::vector<double>& scales, const std::vector<cv::Mat>* scaled,
                                double max_offset = 0.0, cv::Rect* where = nullptr);
  // The central part of a prepared template that matching slides (margin: share of
  // each side left out).
  static cv::Mat template_core(const cv::Mat& prepared, double margin);
  // The CLAHE form of a grey image (templates and region images alike).
  static cv::Mat clahe_form(const cv::Mat& grey, const MatcherOptions& options);
  // How far (share of the width and height) a template's centre may sit from the
  // centre of a region image captured at `original` size; 0: anywhere.
  static double place_reach(const MatcherOptions& options, cv::Size original);
  // Whole-image comparison of the plain path at one scale.
  static double match_at_scale_pil(const cv::Mat& img, const cv::Mat& tpl, double scale);
  // Duplicate test of the store.
  static bool is_similar(const cv::Mat& a, const cv::Mat& b, double threshold);

 private:
  struct Prepared {
    cv::Mat pil, cv2, binary;
    std::vector<cv::Mat> cv2_scaled, binary_scaled;
    std::vector<TemplateSpectrum> cv2_spectra, binary_spectra;
    cv::Mat ink_mask;
    double ink = 0.0;
    cv::Mat grey_core;
  };
  // A region image in the forms one match compares.
  struct RegionForms {
    cv::Mat clahe, binary;
    cv::Mat grey;         // enlarged grey, no contrast stretch: the ink test reads it
    double reach = 0.0;   // place_reach for the captured size
    double factor = 1.0;  // the enlargement: enlarged width over the captured width
    cv::Mat colour;       // the enlarged capture in colour (colour_groups; empty: grey)
  };
  RegionForms region_forms(const cv::Mat& upscaled, cv::Size original) const;
  static Prepared prepare(const cv::Mat& raw, bool with_cv2, const MatcherOptions& options);
  // A copy of `lib` with `raw` and its prepared forms added to `number`.
  static std::shared_ptr<TemplateLibrary> with_template(const TemplateLibrary& lib, int number, const cv::Mat& raw,
                                                        Prepared p, bool with_cv2);
  // Appends a template's prepared forms to `number` (its raw image is the caller's).
  static void add_forms(TemplateLibrary& lib, int number, Prepared p, bool with_cv2);
  void load_templates();
  // competitors (when given): each number's score for the look-alike comparison, in
  // place of per_number.
  // threshold: the score a read must reach (NaN: confidence_threshold()).
  MatchResult decide(const std::vector<double>& per_number, std::optional<int> best_number, double best,
                     const std::vector<double>* competitors = nullptr, double threshold = std::nan("")) const;
  // Each number's best score of one pass, with every test, and before the ink test
  // (the place test applied).
  struct PassScores {
    std::vector<double> after_tests, before_ink;
    // Per number, where its best template (by index) scored after_tests.
    std::vector<cv::Rect> where;
    std::vector<int> tpl;
    // ...and where (by index) it scored before_ink.
    std::vector<cv::Rect> where_before;
    std::vector<int> tpl_before;
  };
  PassScores score_pass(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region) const;
  // The CLAHE pass again for the blur_candidates numbers scoring best in `before_ink`,
  // each template blurred as much as the capture looks blurred against the best
  // number's template (placed at `where`, index `tpl`); every other number scores 0.
  // *sigma: that blur in the capture's pixels (0: none measured, nothing scored).
  PassScores blurred_pass(const TemplateLibrary& lib, const RegionForms& region, const std::vector<double>& before_ink,
                          const std::vector<cv::Rect>& where, const std::vector<int>& tpl, double* sigma) const;
  // What a read showed to the refusal tests, for setting a table's limits: the stray
  // ink, the faintest own strokes against a near rival and the largest share a rival
  // took of the fit (NaN where the test was not asked). With it, those tests refuse
  // nothing.
  struct Evidence {
    double stray = std::nan("");
    double own_ink = std::nan("");
    double share = std::nan("");
    // The faintest own strokes against a nested rival whose share alone would refuse.
    double nested_own_ink = std::nan("");
    // The local score of the best number (MatcherOptions::local_score).
    double local = std::nan("");
  };
  // On a read the templates leave unsure, where the capture clearly shows one of the
  // table's colour groups: every number of the other groups scores 0 in each list (the
  // scores before the blurred pass too), the best numbers found again. The group, or -1
  // where none was decided (nothing changed).
  int keep_colour_group(const TemplateLibrary& lib, const RegionForms& region, const Evidence* ev,
                        std::vector<double>& per_number, std::vector<double>& competitors,
                        std::vector<double>& blurred_rivals, std::optional<int>& best_number, double& best,
                        std::vector<double>& sharp_per_number, std::vector<double>& sharp_competitors,
                        std::optional<int>& sharp_best_number, double& sharp_best) const;
  MatchResult search_every_number(const RegionForms& region, const TemplateLibrary& lib,
                                  std::vector<double>* scores_out = nullptr, Evidence* evidence = nullptr) const;
  // Sets lib.limits from lib's own templates (see TemplateLibrary::Limits).
  void derive_limits(TemplateLibrary& lib) const;
  // Sets lib.colours from lib's own templates (see TemplateLibrary::Colours).
  static void derive_colours(TemplateLibrary& lib, const MatcherOptions& options);
  // The colour group the capture clearly shows, moved onto the first template of `ref`;
  // -1 where none.
  static int capture_colour(const TemplateLibrary& lib, const RegionForms& region, int ref);

  std::filesystem::path templates_dir_;
  MatcherOptions options_;
  double confidence_threshold_ = 0.82;
  int max_templates_per_number_ = 5;
  std::atomic<std::shared_ptr<const TemplateLibrary>> library_;
  // Serialises saves; it guards no field (the library is swapped atomically).
  AnnotatedMutex save_mutex_;
  // The upload worker and its queue; none unless options.upload_templates was set at
  // construction (never in this program).
  std::unique_ptr<TemplateUploader> uploader_;

  // Queues a saved template for upload; returns at once without the worker, and a
  // full queue drops it silently.
  void _enqueue_cloud_upload(int number, std::string png, double confidence, const std::string& method);
};

}  // namespace kvaro
