#pragma once
// Finding a casino table's reference image on a picture of the whole screen: ORB
// features, a ratio test and a RANSAC homography (a confident one then refitted on
// reference patches, refine_homography), with a multi-scale template match when that
// gives no confident answer; and the grab of the whole primary screen.
//
// Thread contract: a BoardLocator and a PreparedScreen belong to the thread that
// runs the calibration; nothing is shared or locked. Logs to "Kvaro.BoardLocator".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "core/autocal/homography.hpp"

namespace kvaro {

inline constexpr int ORB_FEATURES = 2000;
inline constexpr double LOWE_RATIO = 0.75;
inline constexpr double RANSAC_REPROJ_THRESHOLD = 5.0;
inline constexpr int MIN_GOOD_MATCHES = 12;
inline constexpr int MIN_INLIERS = 15;
inline constexpr double MIN_INLIER_RATIO = 0.3;

// (width, height) in pixels.
using PixelSize = std::pair<int, int>;

struct LocateResult {
  Homography H{};
  int inliers = 0;
  int good_matches = 0;
  double score = 0.0;
  std::string method;  // "orb" or "template"
  PixelSize reference_size{};
  PixelSize screen_size{};

  // At least MIN_INLIERS inliers and a score of at least MIN_INLIER_RATIO, always
  // against these two constants.
  bool confident() const { return inliers >= MIN_INLIERS && score >= MIN_INLIER_RATIO; }
  bool operator==(const LocateResult&) const = default;
};

// A picture in the window layer's own form: 8-bit samples, rows top to bottom, no
// padding, 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) samples per pixel.
struct LibraryImage {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;
};

// What locate() accepts: nothing, the path of an image file, a pixel array in BGR
// order (taken unchanged) or a LibraryImage (converted to BGR).
using ImageInput = std::variant<std::monostate, std::filesystem::path, cv::Mat, LibraryImage>;

// The ratio test over the two nearest neighbours of each reference descriptor, in
// order: a list of fewer than two is skipped; the nearest is kept when its distance
// is strictly below LOWE_RATIO times the second's. Answers the indexes kept.
std::vector<std::size_t> ratio_test(const std::vector<std::vector<float>>& neighbour_distances);

// One screen picture with its grey form and, once the first ORB pass needs them, its
// ORB features, so that every fingerprint of a run is matched against the same
// computation. Locating through it gives the same results as locate() with the
// picture itself.
class PreparedScreen {
 public:
  // `bgr`: 8-bit, three channels in BGR order (other forms fail both passes, as
  // they do in locate()).
  explicit PreparedScreen(cv::Mat bgr);
  const cv::Mat& bgr() const { return bgr_; }
  PixelSize size() const { return {bgr_.cols, bgr_.rows}; }
  // The grey picture, made on first use. Throws what cvtColor throws for a picture
  // it refuses.
  const cv::Mat& grey() const;
  // The grey picture shrunk kCoarseShrink times (area interpolation), made on first
  // use: the run's quick test of whether a reference can be on the screen at all.
  const cv::Mat& coarse_grey() const;

 private:
  friend class BoardLocator;
  struct Features;
  const Features& features() const;
  cv::Mat bgr_;
  mutable cv::Mat grey_;
  mutable cv::Mat coarse_grey_;
  mutable std::shared_ptr<Features> features_;
};

// The run's template pass goes through a quick test first. The reference is
// correlated at the pass's scales with the screen, both shrunk kCoarseShrink times
// (a sixteenth of the pixels). A reference whose best score there is under
// kCoarseFloor is not on the screen, and gets no full-size correlation at all (the
// plain full-size pass makes eleven over the whole screen, about two seconds of CPU at 1920 x
// 1080). Otherwise the full-size correlation is made only near the shrunk screen's
// best places of each scale (up to kCoarsePeaks at or above the floor). Measured on
// the accuracy matrix (3 themes x 9 places x 4 scales on a desktop with windows):
// the shrunk score of a table on screen is 0.72 to 1.00, of the textured theme when
// absent 0.16 to 0.20, of ten synthetic textured tables absent 0.28 to 0.42; a
// flat reference correlates with any smooth area (0.58 to 0.86 absent), so it is
// never ruled out and the look of the area decides, as before. A flat table present
// at scales between the pass's factors (0.75, 0.85, 1.15), where the shrunk template
// fits worst, scores 0.97 to 0.99 (the flat theme on the real screen, and synthetic
// flat tables): far above the floor.
inline constexpr int kCoarseShrink = 4;
inline constexpr double kCoarseFloor = 0.5;
inline constexpr int kCoarsePeaks = 3;
// A scale whose shrunk template would be under this many pixels on a side is not
// judged by the quick test: it is correlated at full size over the whole screen.
inline constexpr int kCoarseMinSide = 6;

class BoardLocator {
 public:
  // Answers the error text when the image libraries cannot be used, nullopt when they
  // can. The default asks what really loads: OpenCV's core and its feature and
  // camera-geometry modules (opened on first use, so a program without them still
  // runs); tests may give another.
  using LibraryCheck = std::function<std::optional<std::string>()>;

  explicit BoardLocator(int min_inliers = MIN_INLIERS, LibraryCheck check_libs = {});

  int min_inliers() const { return min_inliers_; }

  // Whether locate() can run; while not, each call logs
  // "cv2/numpy indisponível — localizador desabilitado: %s".
  bool is_available();

  // Locates `reference_img` on `screen_img`: a confident result of the ORB pass, else
  // of the template pass, else the ORB result, else the template result, else none.
  // Never throws for these inputs.
  std::optional<LocateResult> locate(const ImageInput& screen_img, const ImageInput& reference_img);
  // The same against a prepared screen, whose grey picture and features are reused.
  // With `quick_test` (the run's choice), a reference that the quick test rules out
  // gets no template pass: the ORB result, or none, is the answer.
  std::optional<LocateResult> locate(const PreparedScreen& screen, const ImageInput& reference_img,
                                     bool quick_test = false);
  // The template pass alone against a prepared screen: the run asks it when the ORB
  // pass's confident result was passed over as implausible (with `quick_test`, none
  // when the quick test rules the reference out).
  std::optional<LocateResult> locate_by_template(const PreparedScreen& screen, const ImageInput& reference_img,
                                                 bool quick_test = false);
  // The quick test's best score of `reference` (BGR) on the screen, or nullopt when no
  // scale could be judged (or a picture is refused).
  std::optional<double> coarse_template_score(const PreparedScreen& screen, const cv::Mat& reference);

  std::optional<LocateResult> _orb_homography(const cv::Mat& screen, const cv::Mat& reference, PixelSize ref_size,
                                              PixelSize scr_size);
  std::optional<LocateResult> _template_fallback(const cv::Mat& screen, const cv::Mat& reference, PixelSize ref_size,
                                                 PixelSize scr_size);
  // A BGR array, or an empty Mat for none.
  cv::Mat _to_bgr(const ImageInput& img);

 private:
  bool _ensure_libs();
  std::optional<LocateResult> orb_pass(const PreparedScreen& screen, const cv::Mat& reference, PixelSize ref_size,
                                       PixelSize scr_size);
  std::optional<LocateResult> template_pass(const PreparedScreen& screen, const cv::Mat& reference, PixelSize ref_size,
                                            PixelSize scr_size);
  std::optional<LocateResult> locate_prepared(const PreparedScreen& screen, const cv::Mat& reference, bool quick_test);
  // The template pass through the quick test: no result when it rules the reference
  // out; else the full-size correlation only near the places the shrunk screen gave
  // (and at full size for the scales it could not judge).
  std::optional<LocateResult> quick_template_pass(const PreparedScreen& screen, const cv::Mat& reference,
                                                  PixelSize ref_size, PixelSize scr_size);
  LocateResult template_result(double score, double scale, cv::Point at, PixelSize ref_size, PixelSize scr_size) const;

  int min_inliers_;
  LibraryCheck check_libs_;
  bool loaded_ = false;
};

// A confident ORB mapping made exact: reference patches around well-textured corners
// (up to 80, spread over the reference), drawn on the screen where `H` puts them, are
// matched within 12 px of that place (then 3 px, around the first refit) with
// sub-pixel peaks, and the mapping is fitted again to the places found (RANSAC, 1.5
// px). Nullopt, and the ORB mapping stays, when fewer than 12 patches match at 0.85
// or better, or the refit moves a corner of the reference more than 12 px.
std::optional<Homography> refine_homography(const cv::Mat& screen_grey, const cv::Mat& ref_grey, const Homography& H);

// Whether the screen area a template-pass result covers looks like the reference: its
// grey standard deviation is at least half the reference's, and no cell of a 4 x 4
// grid is flat on the screen (deviation under 2 grey levels) where the reference's
// same cell is textured (8 or more). The correlation score alone lets a flat
// reference match a flat patch of wallpaper. Answers false for an area outside the
// screen or a picture cvtColor refuses.
bool template_area_looks_like_reference(const PreparedScreen& screen, const cv::Mat& reference_bgr,
                                        const LocateResult& result);

// The whole primary screen as a BGR array, grabbed from the root window's origin so
// that its pixels are the screen coordinates clicks use; an empty Mat (and the
// warning "grab_fullscreen indisponível: %s") when no grab works.
cv::Mat grab_fullscreen();

}  // namespace kvaro
