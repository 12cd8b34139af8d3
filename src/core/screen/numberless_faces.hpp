#pragma once
// The faces without a number a table's own templates make, and what the matcher's passes
// and stages measure of them: the other side of the evidence a table's limits are set
// from (TemplateLibrary::Limits). A table's true numbers show how far a true read goes
// (each template read against the rest); its numberless faces show where a read that
// is no number begins:
// - its empty faces: from the templates of different numbers whose pockets share a
//   colour, at each pixel the one ranked kEmptyFaceRank from the dark end (bright
//   digits) or the light end (dark digits), whichever face is the smoother: the face
//   the table shows between rounds, with its body's gradient, bands and rim;
// - blends of two of its templates at kNumberlessWeights (a badge caught mid-change),
//   each number with the rival its own template came closest to and with a number far
//   from it;
// - its thinnest one-digit templates moved off centre by kMovedShare of the region (a
//   badge sliding in).
// Each face is read against every template as a capture, with the refusal tests
// measuring and refusing nothing (as a template's own read). Internal to the matcher.
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/match_evidence.hpp"
#include "core/screen/template_library.hpp"

namespace kvaro::matching {

inline constexpr double kNumberlessWeights[] = {0.35, 0.5, 0.65};
inline constexpr double kMovedShare = 1.0 / 3.0;
// The most blended pairs of closest rivals, and of far numbers, a table reads.
inline constexpr int kNumberlessClosePairs = 12;
inline constexpr int kNumberlessFarPairs = 6;
// The one-digit numbers with the least ink whose templates are moved off centre.
inline constexpr int kMovedNumbers = 4;
// Pockets of one colour group lie within this distance (RGB) of the group's first; a
// group gives an empty face from kEmptyFaceNumbers numbers or more.
inline constexpr double kEmptyFaceColourGap = 48.0;
inline constexpr int kEmptyFaceNumbers = 4;
// At each pixel the face is the template ranked this share from the digits' other end
// (the digits' own halo and outline stay under it).
inline constexpr double kEmptyFaceRank = 0.2;

struct NumberlessFace {
  enum class Kind { empty, blend, moved };
  Kind kind = Kind::empty;
  cv::Mat image;  // as a capture of the region (the templates' own size and form)
};

// The table's empty faces, the largest colour group first (none where no group holds
// kEmptyFaceNumbers numbers with templates of one size).
std::vector<cv::Mat> empty_faces(const TemplateLibrary& lib);

// The table's numberless faces: its empty faces, its blends (each number n with
// closest[n], the rival its template came closest to, -1: none), its moved templates.
// `empties`, where given, is empty_faces(lib), made already.
std::vector<NumberlessFace> numberless_faces(const TemplateLibrary& lib, const std::vector<int>& closest,
                                             const std::vector<cv::Mat>* empties = nullptr);

// What the stages measure of a numberless face (NaN, or an empty figure of its records:
// not measured).
struct NumberlessRead {
  NumberlessFace::Kind kind = NumberlessFace::Kind::empty;
  std::optional<int> number;  // what the opening read gives it at the accept floor
  double score = 0.0, lead = 0.0;
  // What each stage said and measured of it, as of a capture's read (MatchResult::stages):
  // the figures the limits' numberless side reads.
  StageRecords stages;
  std::vector<double> after;  // each number's best score after every test of the passes
  // Each number's ink (ink_ratio) where it scored, for those scoring at the accept floor
  // (an empty face's only: what empty_face compares).
  std::vector<double> inks;
  // And there each number's strokes beyond the empty faces' bands (beyond_empty_faces).
  std::vector<double> beyonds;
  // And there each number's strokes off its glyph's tall columns (side_strokes).
  std::vector<double> sides;
};
// `memo`: the face's pairs from an earlier read of it (gather_evidence).
NumberlessRead read_numberless(const TemplateLibrary& lib, const NumberlessFace& face, const MatcherOptions& options,
                               PairMemo* memo = nullptr);

// Each of the table's numberless faces read (numberless_faces, with `empties`). `memo_of`,
// where given, answers each face's pairs memo (null: none), asked on the calling thread
// before any face is read; no two faces may share one.
std::vector<NumberlessRead> read_faces(const TemplateLibrary& lib, const std::vector<int>& closest,
                                       const MatcherOptions& options,
                                       const std::function<PairMemo*(const cv::Mat& face)>& memo_of = {},
                                       const std::vector<cv::Mat>* empties = nullptr);

// Per number, its best score on the empty faces (0: none).
std::array<double, kNumbers> empty_scores(const std::vector<NumberlessRead>& reads);

// A limit set between the two sides: `today` (the rule of the true side alone) where it
// lies between the true side's figure and `between` of the way to the numberless side's,
// else that point, never stricter than the stricter of `today` and `fixed`; `fixed` where
// the sides do not separate
// (NaN on the numberless side: `today`). `upper`: the test refuses above the limit (else
// at or under it).
struct TwoSided {
  double limit = 0.0;
  bool separated = true;
};
TwoSided between_sides(double true_side, double numberless, double today, double fixed, double between, bool upper);

}  // namespace kvaro::matching
