#pragma once
// The types the matcher, its stages and the evidence they read share: a read
// (MatchResult), a table's templates with their prepared forms and the limits its own
// evidence sets (TemplateLibrary), and every knob (MatcherOptions). Below the matcher
// (template_matcher.hpp) and its stages (match_stages.hpp), so that nothing inside the
// screen reader reaches up to either for them.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/correlation.hpp"
#include "core/screen/matcher_settings.hpp"
#include "core/screen/stage_records.hpp"
#include "core/screen/table_limits.hpp"
#include "core/screen/template_uploader.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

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
  // Which stages ran and what each said, in run order (see match_stages.hpp and
  // stage_records.hpp).
  StageRecords stages{};

  const StageRecord& said(Stage s) const { return stages[s]; }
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
  // The whole enlarged template's plain grey and its preprocess_cv2 form, before any
  // flattening or cut: no option shapes them, so the table's forms under another
  // flattening are made from them without enlarging the template again.
  PerNumber<cv::Mat> whole_grey;
  PerNumber<cv::Mat> whole_clahe;
  // The limits this table's own evidence sets (table_limits.hpp; the rows that set them: match_limits.hpp).
  using Limits = TableLimits;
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
// matcher_settings.hpp, with the default and the documentation its row gives. A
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
// The tables in the order of matcher_settings.hpp.
std::span<const MatcherSettingsTable> matcher_settings();

}  // namespace kvaro
