#pragma once
// The evidence of one match (what the passes measure of a capture, match_stages.hpp) and
// the read the stages make of it (the stages themselves: match_stages.hpp). Internal to
// the matcher: built and read on the thread of one match (the passes hand numbers to
// the match's own threads), never kept.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/match_measures.hpp"
#include "core/screen/match_threads.hpp"
#include "core/screen/opencv_threads.hpp"
#include "core/screen/template_library.hpp"

namespace kvaro::matching {

// OpenCV hands the loops of even a small image to its TBB workers; on a busy desktop a
// read then waits for the slowest of them. Each thread of a match runs those loops
// itself (same results: the pieces are the same, only who computes them changes).
template <class Fn>
void on_this_thread_only(Fn fn) {
  const OpenCvOnThisThread scope;
  fn();
}

// Runs fn(i) for every i in 0..count-1 on up to `threads` threads: the calling one and
// the match's helpers (match_threads.hpp).
template <class Fn>
void for_each_index(int threads, int count, Fn fn) {
  if (threads <= 1 || count <= 1) {
    for (int i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<int> next{0};
  const std::function<void()> worker = [&] {
    on_this_thread_only([&] {
      for (int i = next++; i < count; i = next++) fn(i);
    });
  };
  share_work(std::min(threads, count) - 1, worker);
}

// Runs fn(n) for every number on up to `threads` threads.
template <class Fn>
void for_each_number(int threads, Fn fn) {
  for_each_index(threads, kNumbers, fn);
}

// The scales the prepared templates are tried at.
const std::vector<double>& scales_of(const MatcherOptions& options);

// A region image in the forms one match compares.
struct RegionForms {
  cv::Mat clahe, binary;
  cv::Mat grey;         // enlarged grey, no contrast stretch (grey_form): the tests read it
  cv::Mat plain_grey;   // the same before grey_form (grey itself where that keeps it): the ink test reads it
  double reach = 0.0;   // place_reach for the captured size
  double factor = 1.0;  // the enlargement: enlarged width over the captured width
  cv::Mat colour;       // the enlarged capture in colour (colour_groups; empty: grey)
};
RegionForms region_forms(const cv::Mat& upscaled, cv::Size original, const MatcherOptions& options);

// What one template scored in a pass, before any test, where it scored, and the scaled
// forms it was tried at (null: resized at each scale); measured: false where the pass
// did not score it (its measure failed).
struct Placement {
  bool measured = false;
  double score = 0.0;
  cv::Rect where;
  const std::vector<cv::Mat>* scaled = nullptr;
};

// Each number's best score of one pass, with every test, and before the ink test (the
// place test applied), with where (by template index) each scored; `each`: every
// template's placement, by number, then index.
struct PassScores {
  std::vector<double> after_tests, before_ink;
  std::vector<cv::Rect> where;
  std::vector<int> tpl;
  std::vector<cv::Rect> where_before;
  std::vector<int> tpl_before;
  std::vector<std::vector<Placement>> each;
  PassScores();
};

// What the passes measured of one region image against each template, kept from one of
// a table's derivations to the next (the table's own reads, TemplateLibrary::Limits): a
// pair's score is a function of the region image, the template's prepared forms and the
// options alone, so filing a template leaves every other pair as it was, and a read
// takes those from here and computes only the pairs with templates it has not met.
// A template is known by the address of its prepared form's pixels, which the memo holds
// (so no other template can take that address while it is kept). The caller keeps one
// memo per region image and options; a memo is read and written by one pass at a time,
// each number's pairs by the one thread that scores that number.
class PairMemo {
 public:
  struct Pair {
    double score = 0.0;
    cv::Rect where;
    bool inked = false;  // the ink test's answer (asked only of a score above 0)
  };
  // The pair of `form` (a template of number n in the pass) where measured.
  const Pair* find(bool binary_pass, int n, const cv::Mat& form) const;
  void add(bool binary_pass, int n, const cv::Mat& form, const Pair& pair);
  // Whether every template of `lib` in the pass has its pair here.
  bool holds_all(const TemplateLibrary& lib, bool binary_pass) const;

 private:
  struct Kept {
    cv::Mat form;
    Pair pair;
  };
  std::array<std::array<std::vector<Kept>, kNumbers>, 2> pairs_;
};

// The region's transforms (the CLAHE or binary form) for every size a prepared template
// of that pass is tried at.
RegionSpectra pass_spectra(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                           const MatcherOptions& options);
// One pass (CLAHE, or binary) over every template of every number; `region_spectra`, when
// given, is pass_spectra of the same pass (made here else). With `memo` (the region's),
// the pairs it holds are taken from it and those it lacks are measured and added.
PassScores score_pass(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                      const MatcherOptions& options, PairMemo* memo = nullptr);
PassScores score_pass(const TemplateLibrary& lib, bool binary_pass, const RegionForms& region,
                      const MatcherOptions& options, const RegionSpectra& region_spectra, PairMemo* memo = nullptr);

// The scores that compete for a read: each number's best after every test of the passes
// (`after`, where and with which template it scored) and before the ink test (`before`,
// its competing score: the ink test keeps a template from reading strokes the capture
// does not show, and must not also clear the way for another number), the best number,
// and the blurred scores under the table's true score, which compete only as runner-up.
struct Scores {
  std::vector<double> after, before;
  std::vector<cv::Rect> where, where_before;
  std::vector<int> tpl, tpl_before;
  std::optional<int> best_number;
  double best = 0.0;
  std::vector<double> blurred_rivals;
  Scores();
  // Merges a later pass: a number takes its higher score; ties keep the lower number,
  // and a later pass replaces the best only with a higher score.
  void merge(const PassScores& pass);
  // The best's lead over every other number's competing score (the best itself where none).
  double lead() const;
};

// What the passes measured of one capture, with the limits in force on its table; read
// only, once gathered. See match_stages.hpp.
struct Evidence {
  Evidence(const TemplateLibrary& l, const RegionForms& r, const MatcherOptions& o, double threshold)
      : lib(l), region(r), options(o), confidence_threshold(threshold) {}
  const TemplateLibrary& lib;
  const RegionForms& region;
  const MatcherOptions& options;
  double confidence_threshold = 0.82;
  // A template of the table read as its own number (the table's limits): the refusal
  // tests measure and refuse nothing.
  bool self_read = false;
  // Of those, a numberless face's read (numberless_faces.hpp): where a measure has a
  // template's side and a face's, only the face's is taken.
  bool numberless_face = false;
  // The table's own limits hold (derive_limits, and its templates set them).
  bool own_limits = false;
  double max_stray_ink = 0.0, blend_own_ink = 0.0, blend_share = 0.0, nested_own_ink = 0.0;
  double accept = 0.82;  // the score to reach
  Scores sharp;          // the CLAHE pass, and the binary pass where it ran
  Scores with_blurred;   // the sharp merged with the blurred pass (the sharp where it did not run)
  double blur = 0.0;     // the blurred pass's measure (MatchResult::blur)
  // Every template's placement in the CLAHE pass (PassScores::each): a blend test asking
  // the read's other templates where they match takes it from here.
  std::vector<std::vector<Placement>> clahe_placed;
};
// What the passes are gathered for: a read, the scores only (no blurred pass), a self
// read of a template, or the read of a numberless face (a self read too).
enum class Gather { read, scores_only, self_read, numberless_face };
// `memo`: the region's pairs (score_pass).
Evidence gather_evidence(const TemplateLibrary& lib, const RegionForms& region, const MatcherOptions& options,
                         double confidence_threshold, Gather gather, PairMemo* memo = nullptr);

// The opening read (and the plain path's and older rule's read): the best number where
// it reaches `threshold` (NaN: the matcher's), refused as a look-alike where another
// number's `competitors` score (per_number where null) comes within the look-alike
// margin, or under the matcher's threshold within accept_lead. *why: the refusal.
MatchResult decide(const MatcherOptions& options, double confidence_threshold, const std::vector<double>& per_number,
                   std::optional<int> best_number, double best, const std::vector<double>* competitors = nullptr,
                   double threshold = std::nan(""), Refusal* why = nullptr);

// Sets r's runner-up: the best score of a number other than `read` and that number (the
// lower one of a tie).
void set_runner_up(MatchResult& r, const std::vector<double>& per_number, int read);

// Template t of number n's digit mask (ink_mask) and core grey (grey_core) resized to
// `size` (nearest, bilinear), as placed where it matched: its prepared form where `size`
// is one of its scaled forms' sizes (shared: read only), else resized here.
cv::Mat placed_mask(const TemplateLibrary& lib, int n, size_t t, cv::Size size);
cv::Mat placed_core(const TemplateLibrary& lib, int n, size_t t, cv::Size size);

// How strongly the capture part `grey` (plain: RegionForms::plain_grey) shows template t
// of number n's digits, as a share of how strongly the template's plain grey shows them
// (NaN where the template shows none).
double ink_ratio(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey);
// How strongly the capture (`grey`, the whole region) shows template t of number n's
// strokes that lie off the bands of the table's empty faces, where the template matched
// (`at`): the least over the faces (beyond_face); NaN where the table made no face or no
// face leaves enough of the strokes.
double beyond_empty_faces(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey, cv::Rect at);
// How strongly the capture part `grey` shows template t of number n's strokes off its
// tall columns (side_stroke_contrast), as a share of the template's digit contrast (NaN
// where the template shows none or has no such strokes).
double side_strokes(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey);
// Whether template t of number n finds its digits in the capture where it matched.
bool shows_its_ink(const TemplateLibrary& lib, int n, size_t t, const cv::Mat& grey, double min_ink_ratio);

// The table's colour groups (TemplateLibrary::Colours) from its own templates, and the
// group a capture clearly shows, moved onto the first template of `ref` (-1: none).
void derive_colours(TemplateLibrary& lib, const MatcherOptions& options);
int capture_colour(const TemplateLibrary& lib, const RegionForms& region, int ref);

}  // namespace kvaro::matching
