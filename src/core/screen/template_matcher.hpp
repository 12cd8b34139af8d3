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
// A table's limits (TemplateLibrary::Limits) come from reading each of its templates
// against the rest, a second or more of work; it is done on the matcher's own worker,
// so that loading a table or filing a template (automatic collection, on the detection
// path) returns once the templates are prepared and stored. The worker keeps what each
// pair of a region image read there and a template scored (matching::PairMemo), so that
// after a filing only the pairs with the new template, and the faces it changed, are
// measured again. A filed template joins the
// snapshot reads use (library()) together with the limits derived with it, never
// before: meanwhile reads use the last snapshot whose limits were derived from exactly
// its own templates (a template without its table's limits could read captures the
// limits were never measured against; without it a capture is at worst unread). Right
// after loading, the first read waits for the loaded table's limits. filed() and the
// counts already show every filed template; wait_for_limits() waits for their limits.
//
// Matching searches every number and answers the best one, keeping the early stop
// above 0.95 inside one template's scale loop only; the passes and the stages that then
// decide the read, each with its settings, are described in match_stages.hpp: a misread
// spin would place money on a wrong signal, so a read that is ambiguous, shows another
// number's strokes or is unlike the table's own captures is refused (no number). A
// table's own templates set its refusal limits (TemplateLibrary::Limits) and its colour
// groups (TemplateLibrary::Colours). SearchRule::FirstAbove095 is the older rule that ends
// the whole match at the first score above 0.95; it is kept for comparison and tests,
// never chosen by the program.
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/correlation.hpp"
#include "core/screen/match_stages.hpp"
#include "core/screen/template_uploader.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

inline constexpr int kNumbers = 37;

// A read of the result region (also the pair the classifier and text recognition answer:
// their number and confidence).
struct MatchResult {
  std::optional<int> number;
  double score = 0.0;
  // Templates are loaded and not one of them found its digits in the image: the region
  // shows no number (an empty pocket), so no other reader should find one there.
  bool no_digits = false;
  // The best-scoring number of the search, also when it was not accepted (below the
  // threshold, or refused as a look-alike); empty when nothing scored.
  std::optional<int> best = std::nullopt;
  // Refused as look-alikes: another number scored as close, or a second look gave the
  // capture to another number (see Refusal).
  bool look_alike = false;
  // The best score of any other number, after every test (its number: runner_up_number,
  // the lower one of a tie; empty when no other number scored).
  double runner_up = 0.0;
  std::optional<int> runner_up_number = std::nullopt;
  // Refused as two numbers blended (see Refusal).
  bool mixed = false;
  // The score this read had to reach: the matcher's threshold, or the lower one this
  // table's own templates set (TemplateLibrary::Limits::accept), or the threshold of the
  // comparison it stands on.
  double threshold = 0.82;
  // How blurred the capture looked against its best template (the Gaussian's standard
  // deviation, in the capture's own pixels) where the blurred pass ran; 0 where it did
  // not, or measured none.
  double blur = 0.0;
  // Which stages ran and what each said, in run order (see match_stages.hpp).
  StageRecords stages{};

  const StageRecord& said(Stage s) const { return stages[index_of(s)]; }
  // The comparison the read stands on (near_digits or where_templates_differ) where
  // stands_on_comparison decided; empty: it stands on the templates' scores.
  std::optional<Stage> stands_on() const;
  // The largest share a rival took of a two-template fit (two_template_settle and
  // blend_share); empty where none was fitted.
  std::optional<double> rival_weight() const;
};

struct MatcherOptions;

// A template of the blurred pass (blurred as much as a capture looks blurred, then
// prepared as at load: enlarged, the image-library forms, CLAHE, its core): the form, it
// at each scale, and the scaled forms' transforms for the region size it was first
// scored on (an empty one where none was made; another size makes its own at the read).
struct BlurredForm {
  cv::Mat form;
  std::vector<cv::Mat> scaled;
  std::vector<TemplateSpectrum> spectra;
};

// The blurred pass's forms of a library's templates, kept so that a table's later reads
// take a form from here where their blur gives the template the same pixels. A form is a
// function of the blurred template's pixels and the options that shape it
// (template_margin, flatten_sigma, scales) alone, and is known by exactly those, so a
// form taken from here is the one the read would have made. Each template keeps its
// kPerTemplate forms last used (the least recently used one goes): at most kPerTemplate
// x (the blurred template + its form at every scale + their transforms) bytes a
// template, about 34 KB a form for a template of 48 x 48 pixels, so at most about 15 MB
// for a table of three such templates a number. On the rendered set, read one capture
// after another, 33 % of the forms were found here (27 % keeping 2 a template, 37 %
// keeping 8). A copy starts empty (the copy's templates may differ); any thread may use
// it.
class BlurredForms {
 public:
  static constexpr size_t kPerTemplate = 4;
  struct Counts {
    std::uint64_t found = 0, made = 0;
    std::size_t forms = 0, bytes = 0;  // kept now, and their pixels' and transforms' bytes
  };
  BlurredForms() = default;
  BlurredForms(const BlurredForms& /*other*/) {}
  BlurredForms& operator=(const BlurredForms& other) KVARO_EXCLUDES(mutex_);
  BlurredForms(BlurredForms&&) = delete;
  BlurredForms& operator=(BlurredForms&&) = delete;
  ~BlurredForms() = default;
  // The form of template t of number n blurred to `blurred` (with `options`' shaping);
  // null where not kept. With `raw` (the template's pixels `blurred` was blurred from, at
  // `sigma`), a form found is also known by them (find_made).
  std::shared_ptr<const BlurredForm> find(int n, size_t t, const cv::Mat& blurred, const MatcherOptions& options,
                                          const cv::Mat& raw = cv::Mat(), double sigma = std::nan(""))
      KVARO_EXCLUDES(mutex_);
  // The kept form of template t of number n that the last read making or finding it
  // blurred from the very pixels of `raw` (the same matrix) at exactly `sigma`: the same
  // blur of the same pixels gives the same blurred template, so its form is found without
  // blurring it again. Null where not kept.
  std::shared_ptr<const BlurredForm> find_made(int n, size_t t, const cv::Mat& raw, double sigma,
                                               const MatcherOptions& options) KVARO_EXCLUDES(mutex_);
  void add(int n, size_t t, const cv::Mat& blurred, const MatcherOptions& options,
           std::shared_ptr<const BlurredForm> form, const cv::Mat& raw = cv::Mat(), double sigma = std::nan(""))
      KVARO_EXCLUDES(mutex_);
  // How many forms were found here and how many were made since the library was built
  // (or cleared).
  Counts counts() const KVARO_EXCLUDES(mutex_);
  void clear() KVARO_EXCLUDES(mutex_);

 private:
  struct Kept {
    cv::Mat blurred;
    double margin = 0.0, flatten = 0.0;
    std::vector<double> scales;
    std::shared_ptr<const BlurredForm> form;
    // What the last read blurred to `blurred`: the template's pixels (null: not known)
    // and size, and the blur.
    const uchar* from = nullptr;
    cv::Size from_size;
    double sigma = std::nan("");
    bool shaped_by(const MatcherOptions& options) const;
    bool of(const cv::Mat& b, const MatcherOptions& options) const;
    void made_from(const cv::Mat& raw, double s);
  };
  mutable AnnotatedMutex mutex_;
  // By number, then template; each template's forms, the last used first.
  std::array<std::vector<std::vector<Kept>>, kNumbers> kept_ KVARO_GUARDED_BY(mutex_);
  Counts counts_ KVARO_GUARDED_BY(mutex_);
};

// What the comparison where templates differ (match_stages.cpp, pair_limit) makes of a
// template whatever the capture: its ink levels and the number's other template moved
// onto it. A function of the library's templates alone, made at a template's first
// comparison and kept for the later ones. A copy starts empty (the copy's templates may
// differ); any thread may use it.
struct PairForm {
  cv::Mat levels;   // ink_levels of the template's core grey
  cv::Mat aligned;  // the number's other template (or this one, where it has one) moved onto it
};
class PairForms {
 public:
  PairForms() = default;
  PairForms(const PairForms& /*other*/) {}
  PairForms& operator=(const PairForms& other) KVARO_EXCLUDES(mutex_);
  PairForms(PairForms&&) = delete;
  PairForms& operator=(PairForms&&) = delete;
  ~PairForms() = default;
  // Template t of number n's form: the one kept, else make()'s, then kept.
  std::shared_ptr<const PairForm> get(int n, size_t t, const std::function<PairForm()>& make) KVARO_EXCLUDES(mutex_);
  void clear() KVARO_EXCLUDES(mutex_);

 private:
  mutable AnnotatedMutex mutex_;
  std::array<std::vector<std::shared_ptr<const PairForm>>, kNumbers> kept_ KVARO_GUARDED_BY(mutex_);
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
  // The same of the core's plain grey, where grey_core is flattened (grey_form): what
  // the ink test asks of a capture's plain grey (ink everywhere else).
  PerNumber<double> plain_ink;
  // The grey of each template's core before any contrast stretch, less its blur on a
  // flattened table (grey_form): what ink_mask splits.
  PerNumber<cv::Mat> grey_core;
  // The same core's plain grey (grey_core itself where that is not flattened): how the
  // template draws its digits, which core_spread asks a capture.
  PerNumber<cv::Mat> plain_core;
  // Each ink_mask and grey_core resized (nearest, bilinear) to the size of each of the
  // template's scaled forms: the sizes it is placed at where it matched a capture.
  PerNumber<std::vector<cv::Mat>> ink_mask_scaled;
  PerNumber<std::vector<cv::Mat>> grey_core_scaled;
  // The refusal limits this table's own templates set (MatcherOptions::derive_limits):
  // each template of a number with others is read as a capture against the rest, and
  // what a true number shows there, with headroom, sets how much stray ink, how faint
  // own strokes and how large a rival's share of the fit a read may show (each rule in
  // its stage's settings, match_stages.hpp), no farther than its table's numberless faces
  // allow (numberless_limits). A limit is never stricter than the option's (which holds
  // where the two sides do not separate); with fewer than min_self_reads such reads, or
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
    // numbers (see unexplained_share); NaN where not measured, 0 where the test is off
    // or the templates set no limits.
    std::array<double, kNumbers> blend_unexplained{};
    // The unexplained share from both sides, each as a share of blend_unexplained for the
    // number read: the most a template read as its own number left (a true number over
    // another frame of the video behind it), and the least a blend face read as a number
    // left that the other blend tests let through (NaN where none was measured). Where the
    // first is not under the second (unexplained_apart false) this table's evidence does
    // not tell a true read over new video from a blend by that share, and the test keeps
    // the option's share (the figures go to the log at load).
    double true_unexplained = std::nan("");
    double numberless_unexplained = std::nan("");
    bool unexplained_apart = true;
    // What the unexplained part is made of: its share in the band of the read's own
    // strokes (UnexplainedFit::Parts::strokes). The most a template read as its own
    // number showed where its unexplained share exceeded MatcherOptions::
    // unexplained_of_blend (a true number over another frame of the video: wide, soft
    // light), and the least a numberless face read as a number showed that no test
    // before the unexplained share refuses (a second number's strokes). Where the first
    // lies under the second (unexplained_strokes_apart), a read whose part is at most
    // unexplained_strokes, between the two, is no blend to that test; else
    // unexplained_strokes is 0 and the share alone refuses (the figures go to the log
    // where both sides were measured).
    double true_unexplained_strokes = std::nan("");
    double numberless_unexplained_strokes = std::nan("");
    bool unexplained_strokes_apart = false;
    double unexplained_strokes = 0.0;
    // What is left once blurred (MatcherOptions::unexplained_smooth): per number, the
    // median over the same blends as blend_unexplained of the share of the blend's
    // variance the residual keeps blurred at kUnexplainedSmooth (NaN where not measured).
    // Then, as shares of it for the number read: the most a template read as its own
    // number kept where its share alone would refuse it (measured only), and the least
    // kept by a blend the share refuses (those blends, and the faces read as a number
    // that no other blend test refuses). Where unexplained_smooth lies under the
    // second (smooth_apart) a read the share refuses is spared where it keeps at most
    // smooth_limit, that share; else smooth_limit is 0 and none is.
    std::array<double, kNumbers> blend_smooth{};
    double true_smooth = std::nan("");
    double numberless_smooth = std::nan("");
    bool smooth_apart = false;
    double smooth_limit = 0.0;
    // How evenly a read shows its template's full strokes (MatcherOptions::core_spread;
    // matching::core_spread): the most a template read as its own number shows, and the
    // least a numberless face shows that the table reads as a number, no other blend test
    // refuses and the share does. Where the first lies under the second (core_spread_apart)
    // a read the share refuses is spared where it shows at most core_spread, between them
    // (numberless_between of the way); else core_spread is 0 and none is.
    double true_core_spread = std::nan("");
    double numberless_core_spread = std::nan("");
    bool core_spread_apart = false;
    double core_spread = 0.0;
    // The same against the faces the stray-ink test refuses (read as a number, no empty
    // face): on a flattened table a read that test refuses is spared where it shows at
    // most core_spread_stray.
    double numberless_core_spread_stray = std::nan("");
    bool core_spread_stray_apart = false;
    double core_spread_stray = 0.0;
    // How alike the unexplained part stays a stroke's width away (MatcherOptions::
    // unexplained_lagged; UnexplainedFit::Parts::lagged), where the share alone would
    // refuse: the most a template read as its own number showed, and per number the most
    // a numberless face read as it showed (its blends of blend_unexplained the share
    // refuses, and the faces read as it that no other blend test refuses). Where the
    // first lies above a number's second, a read of it the share refuses is spared where
    // it shows at least its lagged_limit, between the two; else that limit is NaN and
    // none is. lagged_apart: the first lies above every number's second.
    double true_lagged = std::nan("");
    std::array<double, kNumbers> numberless_lagged{};
    bool lagged_apart = false;
    std::array<double, kNumbers> lagged_limit{};
    // The same per number from its own templates (MatcherOptions::lagged_own): the most
    // that number's templates read as it showed where the share alone would refuse
    // them, and, where that lies above the number's faces and lagged_apart holds, the
    // limit that fraction of the way between the two; else NaN. A read is spared at the
    // lower of the two limits.
    std::array<double, kNumbers> own_lagged{};
    std::array<double, kNumbers> own_lagged_limit{};
    // The rival's share of the two-template fit on high-passed images (MatcherOptions::
    // high_pass_share) from both sides: the most a template read as its own number showed
    // (over its best rivals that are not nested), and the least a blend face read as a
    // number showed that the plain share refuses. Where the first lies under the second
    // (high_share_apart) a share refusal whose high-passed fit gives every such rival at
    // most high_share, between the two, is spared; else none is.
    double true_high_share = std::nan("");
    double numberless_high_share = std::nan("");
    bool high_share_apart = false;
    double high_share = 0.0;
    // The share the comparison's number takes of the high-passed two-template fit where
    // the comparison near the digits gives a read to another number (MatcherOptions::
    // contradiction_high_pass), from both sides: the least a template read as its own
    // number took against each other candidate put first, and the most a numberless face
    // gave another candidate against its best number. Where the first lies above the
    // second (pick_share_apart) such a read is given to the comparison's number where it
    // takes at least pick_share, between the two; else it is refused.
    double true_pick_share = std::nan("");
    double numberless_pick_share = std::nan("");
    bool pick_share_apart = false;
    double pick_share = 0.0;
    // The lowest local score (near_digits) a template got as its own number where it was
    // the best one (NaN where none was measured).
    double true_local = std::nan("");
    double max_stray_ink = 0.0;
    double blend_own_ink = 0.0;
    double blend_share = 0.0;
    double nested_own_ink = 0.0;
    // The score a read must reach (MatcherOptions::accept_floor).
    double accept = 0.82;
    // The local score a read decided near the digits must reach (true_local less
    // MatcherOptions::local_drop); NaN: that comparison is not made on this table.
    double local_accept = std::nan("");
    // The other side (MatcherOptions::numberless_limits): what this table's numberless
    // faces show read against its templates (numberless_faces.hpp), NaN where none was
    // measured. Each limit above lies between its true_ figure and its numberless_ one;
    // where the two do not separate it is the option's constant (the figures go to the
    // log at load).
    int numberless_reads = 0;
    // Of the faces read as a number that empty_face lets through: the most stray ink, the
    // largest rival share, the faintest own ink and nested own ink (blends only for the
    // last three).
    double numberless_stray = std::nan("");
    double numberless_share = std::nan("");
    double numberless_own_ink = std::nan("");
    double numberless_nested_own_ink = std::nan("");
    // The highest score an empty or moved face got.
    double numberless_score = std::nan("");
    // The highest score and lead a blend of two of the table's templates that its
    // limits refuse got: a read beyond both is no blend of this table (blend_share,
    // unexplained_share).
    double blend_score = std::nan("");
    double blend_lead = std::nan("");
    // Which limits the two sides separated (the others hold the option's constant).
    bool stray_apart = true, own_ink_apart = true, share_apart = true, nested_apart = true, accept_apart = true;
    // Per number: the lowest score a template got as its own number and the faintest ink
    // it showed there (NaN where none), its templates' best score on the table's empty
    // faces (0: none) and the most ink an empty face showed where it scored (NaN: none), and
    // the score and ink a read of it must reach to beat the empty face (empty_face; NaN:
    // not asked).
    std::array<double, kNumbers> true_number_score{};
    std::array<double, kNumbers> true_number_ink{};
    std::array<double, kNumbers> empty_score{};
    std::array<double, kNumbers> empty_ink{};
    std::array<double, kNumbers> empty_need{};
    std::array<double, kNumbers> empty_ink_need{};
    // Per number: the faintest strokes beyond the empty faces' bands (empty_face) a
    // template showed as its own number, the most an empty face showed where it scored for
    // the number, and what a read of it must show (NaN: not measured; the need NaN: that
    // figure does not separate, and the score and ink above decide).
    std::array<double, kNumbers> true_beyond{};
    std::array<double, kNumbers> empty_beyond{};
    std::array<double, kNumbers> beyond_need{};
    // Per number: the strokes off its tall columns (side_strokes; empty_face, where the
    // figure above does not separate) its templates showed at the least as their own
    // number, the most an empty face showed where it scored for the number, and what a
    // read of it must show (NaN: not measured; the need NaN: it does not separate either,
    // and the score and ink decide).
    std::array<double, kNumbers> true_side{};
    std::array<double, kNumbers> empty_side{};
    std::array<double, kNumbers> side_need{};
    // Per number: its templates' best score on the table's empty and moved faces (0:
    // none scored) and the score a read of it must reach where that lies under the
    // table's (NaN: the table's; see number_accept_floor).
    std::array<double, kNumbers> number_face_score{};
    std::array<double, kNumbers> number_accept{};
    // The self reads made, those whose best number was their own, leading every other
    // by the look-alike margin, with this table's forms, and as many with the forms
    // flattened the other way where those were read too (-1: not read); the blur taken
    // off this table's CLAHE forms (0: none; video_flatten).
    int template_reads = 0;
    int leading_reads = 0;
    int other_leading_reads = -1;
    double flatten = 0.0;
    // The templates read as their own number with the forms flattened the other way, and
    // of those read so one way, the ones the other way does not (lost: read plain, not
    // flattened; gained: the reverse; -1: not read that way).
    int other_self_reads = -1;
    int lost_self_reads = -1;
    int gained_self_reads = -1;
  };
  Limits limits;
  // Which of the templates self_read_templates names were read as their own number when
  // the limits were derived (empty where they were kept).
  std::vector<bool> own_reads;
  // The blur taken off this table's CLAHE forms, and off every capture read against them
  // (MatcherOptions::flatten_sigma, or the table's own: Limits::flatten).
  double flatten = 0.0;
  // The core grey (as grey_core) of each of the table's empty faces (numberless_faces.hpp),
  // made where its limits are derived with numberless_limits and empty_face: what a read's
  // strokes are measured beyond (empty_face).
  std::vector<cv::Mat> empty_cores;
  // The colour groups this table's own templates fall into (colour_group,
  // match_stages.hpp). A capture is of a group when it lies within `margin` of the
  // group's centre, in units of the distance to the nearest other centre.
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
  // What the blurred pass prepared (BlurredForms): filled by reads, emptied in a copy.
  mutable BlurredForms blurred_forms;
  // What the comparison where templates differ made of each template (PairForms).
  mutable PairForms pair_forms;
  int total() const;
};

enum class SearchRule { EveryNumber, FirstAbove095 };

// Every knob of the matcher: one field per row of the settings tables in
// match_stages.hpp, with the default and the documentation its row gives. A
// default-built MatcherOptions is the program's.
struct MatcherOptions {
#define KVARO_OPTION_FIELD(type, name, value, flag, grid, doc) type name = value;
#define KVARO_OPTION_FIELDS(table, ROWS) ROWS(KVARO_OPTION_FIELD)
  KVARO_MATCHER_SETTINGS_TABLES(KVARO_OPTION_FIELDS)
#undef KVARO_OPTION_FIELDS
#undef KVARO_OPTION_FIELD
  // The search (not a knob of the tables): EveryNumber, or the older rule.
  SearchRule rule = SearchRule::EveryNumber;
  // Where the upload worker (TemplateUploader) sends every saved template; empty: no
  // worker and no queue, as in this program (ENABLE_CLOUD_TEMPLATE_SYNC is off; the
  // screen reader would set send_template_to_server). Read by the constructor only.
  TemplateUploader::Send upload_templates;
  // The file the table's derived limits are kept in for its next load, and taken from
  // where they were derived from the very same templates, knobs and code (limits_store.hpp);
  // never inside the templates' folder. Empty: none, every load measures them. The key
  // of those limits holds every row of the settings tables and `rule`: a field added
  // here outside the tables that the derivation reads goes into matching::limits_key.
  std::filesystem::path limits_store;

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

// One row of the settings tables, for the tools that set or list the knobs by name (the
// probe's flags, the leave-one-style-out grid).
struct MatcherSetting {
  std::string_view field, flag, grid, doc;
  // Sets the knob from a flag's text (a switch: "0" is off, anything else on; a list:
  // comma-separated); throws std::invalid_argument or std::out_of_range on text that is
  // no number.
  void (*set)(MatcherOptions& options, const std::string& text);
  // The knob's value, as the flag takes it.
  std::string (*text)(const MatcherOptions& options);
};
struct MatcherSettingsTable {
  std::string_view name;  // the stage, "passes", "limits" or "another template"
  std::span<const MatcherSetting> rows;
};
// The tables in the order of match_stages.hpp.
std::span<const MatcherSettingsTable> matcher_settings();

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

  // Waits for the limits being derived (see the thread contract).
  ~MultiScaleTemplateMatcher();
  MultiScaleTemplateMatcher(const MultiScaleTemplateMatcher&) = delete;
  MultiScaleTemplateMatcher& operator=(const MultiScaleTemplateMatcher&) = delete;

  // The snapshot reads use: the templates whose table limits are in force. Right after
  // loading it waits until the loaded table's are.
  std::shared_ptr<const TemplateLibrary> library() const;
  // Every template filed so far, its table's limits in force or not yet (the cap, the
  // duplicate test and the file names go by it).
  std::shared_ptr<const TemplateLibrary> filed() const { return filed_.load(); }
  // Waits until the limits of every template filed so far are in force.
  void wait_for_limits() const KVARO_EXCLUDES(limits_mutex_);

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

  // The counts are of the filed templates (filed()).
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
  // The binary form (Otsu's split) of a grey image, alike: of that grey less its blur on
  // a flattened table (flatten_binary).
  static cv::Mat binary_form(const cv::Mat& grey, const MatcherOptions& options);
  // The grey the tests after the scores read (templates and region images alike): the
  // plain grey, or on a flattened table (flatten_grey) that grey less its blur.
  static cv::Mat grey_form(const cv::Mat& grey, const MatcherOptions& options);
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
    double ink = 0.0, plain_ink = 0.0;
    cv::Mat grey_core, plain_core;
    std::vector<cv::Mat> ink_mask_scaled, grey_core_scaled;
  };
  static Prepared prepare(const cv::Mat& raw, bool with_cv2, const MatcherOptions& options);
  // A copy of `lib` with `raw` and its prepared forms added to `number`.
  static std::shared_ptr<TemplateLibrary> with_template(const TemplateLibrary& lib, int number, const cv::Mat& raw,
                                                        Prepared p, bool with_cv2);
  // Appends a template's prepared forms to `number` (its raw image is the caller's).
  static void add_forms(TemplateLibrary& lib, int number, Prepared p, bool with_cv2);
  void load_templates();
  // What the worker's derivations measured of each region image they read (a template
  // read against the rest, a numberless face) against each template: the next derivation
  // measures only the pairs it has not met (a filed template's). Defined in the .cpp.
  struct DerivationMemo;
  // Sets lib.limits (and lib.colours) from lib's own templates (see TemplateLibrary::Limits),
  // its reads on up to `threads` threads (the same limits on any number); with `memo`, the
  // pairs it holds are taken from it and those measured are added. With `kept` (limits a
  // derivation of the same table set) those are taken and nothing is read. True where the
  // limits are whole (measured or taken): false where the options' limits hold without
  // reading any template (derive_limits off and alike) or a part could not be measured.
  // `options`: the matcher's, with the table's flattening (flatten_sigma).
  bool derive_limits(TemplateLibrary& lib, const MatcherOptions& options, int threads, DerivationMemo* memo,
                     const TemplateLibrary::Limits* kept = nullptr) const;
  // The limits of `next` (a copy of a filed table), and whether the table flattens its
  // forms (video_flatten): where it does, `next` becomes the table prepared flattened.
  // `kept`, `memo` and the result as derive_limits'.
  bool derive_table(std::shared_ptr<TemplateLibrary>& next, int threads, DerivationMemo* memo,
                    const std::optional<TemplateLibrary::Limits>& kept) const;
  // lib's templates prepared again, their CLAHE forms flattened by `sigma` (no limits).
  static std::shared_ptr<TemplateLibrary> flattened(const TemplateLibrary& lib, const MatcherOptions& options,
                                                    double sigma);
  // The options a table's reads use: the matcher's, with the table's flattening.
  const MatcherOptions& read_options(const TemplateLibrary& lib, std::optional<MatcherOptions>& scratch) const;

  std::filesystem::path templates_dir_;
  MatcherOptions options_;
  double confidence_threshold_ = 0.82;
  int max_templates_per_number_ = 5;
  // In force (what reads use; empty until the loaded table's limits are), and filed.
  std::atomic<std::shared_ptr<const TemplateLibrary>> library_;
  std::atomic<std::shared_ptr<const TemplateLibrary>> filed_;
  // Serialises saves; it guards no field (the library is swapped atomically).
  AnnotatedMutex save_mutex_ KVARO_ACQUIRED_BEFORE(limits_mutex_);
  // The worker that derives the limits of the filed templates and puts them in force.
  mutable AnnotatedMutex limits_mutex_;
  mutable std::condition_variable_any limits_changed_;
  std::uint64_t filed_generation_ KVARO_GUARDED_BY(limits_mutex_) = 0;
  std::uint64_t in_force_generation_ KVARO_GUARDED_BY(limits_mutex_) = 0;
  bool stopping_ KVARO_GUARDED_BY(limits_mutex_) = false;
  // Counts the changes of options; the worker drops its memo where it moved.
  std::uint64_t options_generation_ KVARO_GUARDED_BY(limits_mutex_) = 0;
  // The worker's alone (read and written on its thread only).
  std::unique_ptr<DerivationMemo> memo_;
  // Set when the matcher goes: a derivation under way leaves its remaining reads.
  std::atomic<bool> abandon_{false};
  std::thread limits_worker_;
  // Makes `next` the filed snapshot and wakes the worker.
  void file(std::shared_ptr<const TemplateLibrary> next) KVARO_EXCLUDES(limits_mutex_);
  void derive_in_turn() KVARO_EXCLUDES(limits_mutex_);
  // The upload worker and its queue; none unless options.upload_templates was set at
  // construction (never in this program).
  std::unique_ptr<TemplateUploader> uploader_;

  // Queues a saved template for upload; returns at once without the worker, and a
  // full queue drops it silently.
  void _enqueue_cloud_upload(int number, std::string png, double confidence, const std::string& method);
};

}  // namespace kvaro
