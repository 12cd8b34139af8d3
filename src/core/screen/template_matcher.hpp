#pragma once
// The number templates of the result region and the matching against them.
//
// The store: every "num_<n>_<i>.png" (and the older "<n>.png") of the template folder
// is loaded at construction and prepared once into the forms matching compares
// (image-library grey, CLAHE matrix, Otsu matrix, and each matrix at the eleven
// scales). A new template is written under the lowest free index with an exclusive
// create, so no stored file is ever overwritten; its prepared forms are computed first
// and published together with it.
//
// Thread contract: the templates and their prepared forms live in an immutable
// TemplateLibrary behind an atomic shared pointer. match() and the counts read one
// snapshot and may run on any thread while save_template() (serialised by its own
// mutex) publishes a new snapshot; no reader ever sees a half-added template.
//
// Matching searches every number and answers the best one, keeping the early stop
// above 0.95 inside one template's scale loop only; when another number scores within
// look_alike_margin of the best, the read is refused as ambiguous (no number), because
// a misread spin would place money on a wrong signal. SearchRule::FirstAbove095 is the
// older rule that ends the whole match at the first score above 0.95; it is kept for
// comparison and tests, never chosen by the program.
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kvaro {

inline constexpr int kNumbers = 37;

struct MatchResult {
  std::optional<int> number;
  double score = 0.0;
};

struct TemplateLibrary {
  template <class T>
  using PerNumber = std::array<std::vector<T>, kNumbers>;
  PerNumber<cv::Mat> raw;        // as decoded / saved (RGB or grey)
  PerNumber<cv::Mat> pil;        // upscaled + preprocess_pil
  PerNumber<cv::Mat> cv2;        // preprocess_cv2 of the grey form
  PerNumber<cv::Mat> cv2_binary;  // binarize_cv2 of the grey form
  // Each cv2 / binary matrix resized (bilinear) at every scale; an empty matrix marks
  // a scale whose size cannot be made.
  PerNumber<std::vector<cv::Mat>> cv2_scaled;
  PerNumber<std::vector<cv::Mat>> binary_scaled;
  int total() const;
};

enum class SearchRule { EveryNumber, FirstAbove095 };

// Chosen from the measurements on the rendered table set (see bench/screen).
inline constexpr double kLookAlikeMargin = 0.02;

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
};

class MultiScaleTemplateMatcher {
 public:
  static constexpr int MIN_MATCH_SIZE = 60;
  inline static const std::vector<double> kScales{0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.4, 1.6, 1.8};

  // Creates the folder (with parents) and loads it. Throws when the folder cannot be
  // created or a loaded template cannot be prepared.
  explicit MultiScaleTemplateMatcher(std::filesystem::path templates_dir, MatcherOptions options = {});

  const std::filesystem::path& templates_dir() const { return templates_dir_; }
  const std::vector<double>& scales() const { return kScales; }
  double confidence_threshold() const { return confidence_threshold_; }
  int max_templates_per_number() const { return max_templates_per_number_; }
  const MatcherOptions& options() const { return options_; }
  // Not synchronised: call before the matcher is shared with another thread.
  void set_options(const MatcherOptions& o) { options_ = o; }

  // The current snapshot.
  std::shared_ptr<const TemplateLibrary> library() const { return library_.load(); }

  // Stores `image` as a new template of `number`; false when the number is out of
  // range, already holds 5 templates, the image duplicates one of them (correlation
  // above 0.7 at 60 x 60), or the save failed (logged). confidence and method are
  // for the template upload, which is switched off.
  bool save_template(int number, const cv::Mat& image, double confidence = 0.0,
                     const std::string& detection_method = "template");

  std::map<int, int> get_template_count() const;
  int get_total_templates() const;
  std::vector<int> get_missing_numbers() const;

  // Which number the region image shows. Never changes the matcher.
  MatchResult match(const cv::Mat& image) const;
  // The two paths, on an image already enlarged by smart_upscale.
  MatchResult match_opencv(const cv::Mat& upscaled) const;
  MatchResult match_pil(const cv::Mat& upscaled) const;

  // For measurements: each number's best score in the full search of match() (the
  // binary pass included only where match() runs it). Empty without templates.
  std::vector<double> number_scores(const cv::Mat& image) const;

  // Best TM_CCOEFF_NORMED score of one template over the scales (the loop stops at a
  // score above 0.95); `scaled` holds the template's prepared scaled forms or is null.
  static double match_at_scales(const cv::Mat& img, const cv::Mat& tpl, int img_w, int img_h,
                                const std::vector<cv::Mat>* scaled = nullptr);
  // Whole-image comparison of the plain path at one scale.
  static double match_at_scale_pil(const cv::Mat& img, const cv::Mat& tpl, double scale);
  // Duplicate test of the store.
  static bool is_similar(const cv::Mat& a, const cv::Mat& b, double threshold);

 private:
  struct Prepared {
    cv::Mat pil, cv2, binary;
    std::vector<cv::Mat> cv2_scaled, binary_scaled;
  };
  static Prepared prepare(const cv::Mat& raw, bool with_cv2);
  void load_templates();
  MatchResult decide(const std::vector<double>& per_number, std::optional<int> best_number, double best) const;
  MatchResult search_every_number(const cv::Mat& clahe, const cv::Mat& binary, const TemplateLibrary& lib,
                                  std::vector<double>* scores_out = nullptr) const;

  std::filesystem::path templates_dir_;
  MatcherOptions options_;
  double confidence_threshold_ = 0.82;
  int max_templates_per_number_ = 5;
  std::atomic<std::shared_ptr<const TemplateLibrary>> library_;
  std::mutex save_mutex_;
};

}  // namespace kvaro
