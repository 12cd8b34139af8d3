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
// decide the read are described in match_stages.hpp, their settings in
// matcher_settings.hpp: a misread spin would place money on a wrong signal, so a read
// that is ambiguous, shows another number's strokes or is unlike the table's own
// captures is refused (no number). A table's own templates set its refusal limits
// (TemplateLibrary::Limits) and its colour groups (TemplateLibrary::Colours).
// SearchRule::FirstAbove095 is the older rule that ends the whole match at the first
// score above 0.95; it is kept for comparison and tests, never chosen by the program.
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
#include "core/screen/match_forms.hpp"
#include "core/screen/template_library.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class MultiScaleTemplateMatcher {
 public:
  static constexpr int MIN_MATCH_SIZE = 60;
  inline static const std::vector<double>& kScales = matching::kMatchScales;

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
    cv::Mat whole_grey, whole_clahe;
  };
  static Prepared prepare(const cv::Mat& raw, bool with_cv2, const MatcherOptions& options);
  // The OpenCV forms of a template from what no option shapes (p.pil, the whole enlarged
  // grey and its CLAHE form: TemplateLibrary::whole_grey, whole_clahe), as prepare makes them.
  static Prepared prepare_cv2(Prepared p, const cv::Size& raw_size, const cv::Mat& whole_grey,
                              const cv::Mat& whole_clahe, const MatcherOptions& options);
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
  // derive_limits in two steps: the table's own templates read against the rest (and
  // everything else the limits are made from that reads the templates alone), then the
  // rest of the limits from those reads; between them, what a derivation has measured
  // so far. A table that may be read flattened reads its templates both ways before it
  // measures the rest for the one form it keeps.
  struct OwnReads;
  OwnReads read_own_templates(TemplateLibrary& lib, const MatcherOptions& options, int threads, DerivationMemo* memo,
                              const TemplateLibrary::Limits* kept) const;
  bool finish_limits(TemplateLibrary& lib, const MatcherOptions& options, int threads, DerivationMemo* memo,
                     OwnReads& own) const;
  // Parts of derive_limits: the colour groups and (with `cores`) the empty faces, which
  // it answers, their cores set on lib; the blends of two templates (blends_left) into l.
  std::vector<cv::Mat> colours_and_empty_faces(TemplateLibrary& lib, const MatcherOptions& options, int threads,
                                               bool cores) const;
  void measure_blends(TemplateLibrary::Limits& l, const TemplateLibrary& lib, const MatcherOptions& options,
                      int threads, DerivationMemo* memo) const;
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
