#include "core/autocal/board_locator.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/platform/features_module.hpp"
#include "core/platform/platform.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/optional_libs.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace {

Logger* locator_log() { return get_logger("Kvaro.BoardLocator"); }

constexpr double kTemplateScales[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
constexpr int kMinTemplateSide = 20;
constexpr double kTemplateConf = 0.6;

// Whether _to_bgr gave a picture for `input` (an empty Mat means none, except for a
// pixel array, which is handed through as it is).
bool converted(const ImageInput& input, const cv::Mat& result) {
  return !result.empty() || std::holds_alternative<cv::Mat>(input);
}

cv::Mat grey_of(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The peak's place between its neighbours, from the parabola through the three
// scores (0 when they give none).
double parabola_offset(float left, float centre, float right) {
  const double denominator = static_cast<double>(left) - 2.0 * centre + right;
  if (!(std::fabs(denominator) > 1e-12)) return 0.0;
  return std::clamp(0.5 * (static_cast<double>(left) - right) / denominator, -0.5, 0.5);
}

cv::Point2d map_point(const Homography& m, cv::Point2d p) {
  const double d = m[6] * p.x + m[7] * p.y + m[8];
  return {(m[0] * p.x + m[1] * p.y + m[2]) / d, (m[3] * p.x + m[4] * p.y + m[5]) / d};
}

cv::Mat as_matrix(const Homography& H) {
  cv::Mat m(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = H[static_cast<std::size_t>(i)];
  return m;
}

}  // namespace

std::optional<Homography> refine_homography(const cv::Mat& screen_grey, const cv::Mat& ref_grey, const Homography& H) {
  constexpr int kAnchors = 80;
  constexpr int kHalfPatch = 10;
  constexpr double kMinPatchScore = 0.85;
  constexpr int kMinAnchors = 12;
  constexpr double kFitThreshold = 1.5;
  constexpr double kMaxMove = 12.0;
  try {
    if (screen_grey.type() != CV_8UC1 || ref_grey.type() != CV_8UC1) return std::nullopt;
    // Well-textured places spread over the whole reference.
    std::vector<cv::Point2f> anchors;
    cv::goodFeaturesToTrack(ref_grey, anchors, kAnchors, 0.01, std::min(ref_grey.cols, ref_grey.rows) / 12.0);
    if (static_cast<int>(anchors.size()) < kMinAnchors) return std::nullopt;
    const cv::Rect screen_rect(0, 0, screen_grey.cols, screen_grey.rows);
    Homography current = H;
    const int side = 2 * kHalfPatch + 1;
    for (const int search : {12, 3}) {
      const cv::Mat h = as_matrix(current);
      const cv::Mat back = h.inv();
      std::vector<cv::Point2f> mapped;
      cv::perspectiveTransform(anchors, mapped, h);
      // Each anchor on OpenCV's workers (each writes only its own place), gathered in
      // order. The wide first round only has to bring the mapping within the second
      // round's reach: every other anchor does.
      const std::size_t stride = search > 3 ? 2 : 1;
      std::vector<std::optional<cv::Point2f>> found_at(anchors.size());
      cv::parallel_for_(
          cv::Range(0, static_cast<int>((anchors.size() + stride - 1) / stride)), [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
              const auto i = static_cast<std::size_t>(k) * stride;
              // The patch around the anchor's rounded place on the screen, drawn from the
              // reference through the mapping; it must come wholly from the reference.
              const cv::Point centre(cvRound(mapped[i].x), cvRound(mapped[i].y));
              const cv::Rect patch(centre.x - kHalfPatch, centre.y - kHalfPatch, side, side);
              const cv::Rect on_screen = patch + cv::Size(2 * search, 2 * search) - cv::Point(search, search);
              if ((on_screen & screen_rect) != on_screen) continue;
              std::vector<cv::Point2f> patch_corners{
                  cv::Point2f(static_cast<float>(patch.x), static_cast<float>(patch.y)),
                  cv::Point2f(static_cast<float>(patch.x + side), static_cast<float>(patch.y)),
                  cv::Point2f(static_cast<float>(patch.x + side), static_cast<float>(patch.y + side)),
                  cv::Point2f(static_cast<float>(patch.x), static_cast<float>(patch.y + side))},
                  in_reference;
              cv::perspectiveTransform(patch_corners, in_reference, back);
              bool inside = true;
              const double last_x = ref_grey.cols - 1, last_y = ref_grey.rows - 1;
              for (const cv::Point2f& c : in_reference)
                inside = inside && c.x >= 0 && c.y >= 0 && c.x <= last_x && c.y <= last_y;
              if (!inside) continue;
              const cv::Mat to_patch = (cv::Mat_<double>(3, 3) << 1, 0, -patch.x, 0, 1, -patch.y, 0, 0, 1);
              cv::Mat drawn, scores;
              cv::warpPerspective(ref_grey, drawn, to_patch * h, patch.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
              cv::matchTemplate(screen_grey(on_screen), drawn, scores, cv::TM_CCOEFF_NORMED);
              double best = 0;
              cv::Point at;
              cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
              // A peak on the window's edge may lie beyond it; a weak one is not the patch.
              if (best < kMinPatchScore || at.x == 0 || at.y == 0 || at.x == scores.cols - 1 || at.y == scores.rows - 1)
                continue;
              const double dx = parabola_offset(scores.at<float>(at.y, at.x - 1), scores.at<float>(at.y, at.x),
                                                scores.at<float>(at.y, at.x + 1));
              const double dy = parabola_offset(scores.at<float>(at.y - 1, at.x), scores.at<float>(at.y, at.x),
                                                scores.at<float>(at.y + 1, at.x));
              // Where the patch's centre lies on the screen; the anchor was drawn at its
              // rounded place, so the rounding is carried over.
              const cv::Point2f found(static_cast<float>(on_screen.x + at.x + dx + kHalfPatch),
                                      static_cast<float>(on_screen.y + at.y + dy + kHalfPatch));
              found_at[i] =
                  found + (mapped[i] - cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)));
            }
          });
      std::vector<cv::Point2f> from, to;
      for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (!found_at[i]) continue;
        from.push_back(anchors[i]);
        to.push_back(*found_at[i]);
      }
      if (static_cast<int>(from.size()) < kMinAnchors) return std::nullopt;
      cv::Mat inliers;
      const cv::Mat fitted = cv::findHomography(from, to, cv::RANSAC, kFitThreshold, inliers);
      if (fitted.empty() || cv::countNonZero(inliers) < kMinAnchors) return std::nullopt;
      for (int i = 0; i < 9; ++i) current[static_cast<std::size_t>(i)] = fitted.at<double>(i / 3, i % 3);
    }
    // The refined mapping stays near the matched one at every corner of the reference.
    const double w = ref_grey.cols, hgt = ref_grey.rows;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(w, hgt), cv::Point2d(0, hgt)})
      if (!(cv::norm(map_point(current, corner) - map_point(H, corner)) <= kMaxMove)) return std::nullopt;
    return current;
  } catch (const cv::Exception& e) {
    locator_log()->debug("Refinamento do ORB indisponível: {}", e.what());
    return std::nullopt;
  }
}

struct PreparedScreen::Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

PreparedScreen::PreparedScreen(cv::Mat bgr) : bgr_(std::move(bgr)) {}

const cv::Mat& PreparedScreen::grey() const {
  if (grey_.empty()) grey_ = grey_of(bgr_);
  return grey_;
}

const cv::Mat& PreparedScreen::coarse_grey() const {
  if (coarse_grey_.empty()) {
    const cv::Mat& g = grey();
    cv::resize(g, coarse_grey_, cv::Size(std::max(1, g.cols / kCoarseShrink), std::max(1, g.rows / kCoarseShrink)), 0,
               0, cv::INTER_AREA);
  }
  return coarse_grey_;
}

const PreparedScreen::Features& PreparedScreen::features() const {
  if (!features_) {
    auto f = std::make_shared<Features>();
    cv::ORB::create(ORB_FEATURES)->detectAndCompute(grey(), cv::noArray(), f->keypoints, f->descriptors);
    features_ = std::move(f);
  }
  return *features_;
}

std::vector<std::size_t> ratio_test(const std::vector<std::vector<float>>& neighbour_distances) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < neighbour_distances.size(); ++i) {
    const auto& d = neighbour_distances[i];
    if (d.size() < 2) continue;
    if (static_cast<double>(d[0]) < LOWE_RATIO * static_cast<double>(d[1])) kept.push_back(i);
  }
  return kept;
}

namespace {

// What the locator needs of OpenCV, as it really loads here: its core (linked,
// but switched off through the optional libraries' list) and the feature and
// camera-geometry modules, which are opened on first use and may be missing
// while the rest of the program runs.
std::optional<std::string> opencv_for_locator_missing() {
  if (!opencv_library().available()) return std::string("opencv indisponível");
  return opencv_features_missing();
}

}  // namespace

BoardLocator::BoardLocator(int min_inliers, LibraryCheck check_libs)
    : min_inliers_(min_inliers), check_libs_(std::move(check_libs)) {}

bool BoardLocator::_ensure_libs() {
  if (loaded_) return true;
  const std::optional<std::string> error = check_libs_ ? check_libs_() : opencv_for_locator_missing();
  if (error) {
    locator_log()->info("cv2/numpy indisponível — localizador desabilitado: {}", *error);
    return false;
  }
  loaded_ = true;
  return true;
}

bool BoardLocator::is_available() { return _ensure_libs(); }

cv::Mat BoardLocator::_to_bgr(const ImageInput& img) {
  if (std::holds_alternative<std::monostate>(img)) return {};
  if (const auto* path = std::get_if<std::filesystem::path>(&img)) {
    cv::Mat decoded;
    try {
      const std::string bytes = read_file(*path);
      const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
      if (!bytes.empty()) decoded = cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const std::exception&) {
      // A file that cannot be read is reported below like one that does not decode.
    }
    if (decoded.empty()) locator_log()->warning("Não foi possível ler imagem: {}", path->string());
    return decoded;
  }
  if (const auto* mat = std::get_if<cv::Mat>(&img)) return *mat;
  const auto& lib = std::get<LibraryImage>(img);
  try {
    if (lib.width <= 0 || lib.height <= 0 || lib.channels < 1 ||
        lib.pixels.size() != static_cast<std::size_t>(lib.width) * static_cast<std::size_t>(lib.height) *
                                 static_cast<std::size_t>(lib.channels))
      return {};
    const cv::Mat wrapped(lib.height, lib.width, CV_8UC(lib.channels), const_cast<std::uint8_t*>(lib.pixels.data()));
    cv::Mat bgr;
    if (lib.channels >= 3) {
      cv::Mat rgb;
      if (lib.channels == 3) {
        rgb = wrapped;
      } else {
        std::vector<cv::Mat> planes;
        cv::split(wrapped, planes);
        planes.resize(3);
        cv::merge(planes, rgb);
      }
      cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    } else {
      // A grey-and-alpha picture has no conversion: GRAY2BGR refuses two channels.
      cv::cvtColor(wrapped, bgr, cv::COLOR_GRAY2BGR);
    }
    return bgr;
  } catch (const cv::Exception&) {
    // The conversion refuses the picture: no BGR form, and no log line for it.
    return {};
  }
}

std::optional<LocateResult> BoardLocator::locate(const ImageInput& screen_img, const ImageInput& reference_img) {
  if (!_ensure_libs()) return std::nullopt;
  cv::Mat screen = _to_bgr(screen_img);
  cv::Mat reference = _to_bgr(reference_img);
  // A pixel array passes unchanged, an empty one too: the passes refuse it (and say so).
  if (!converted(screen_img, screen) || !converted(reference_img, reference)) return std::nullopt;
  return locate_prepared(PreparedScreen(std::move(screen)), reference, false);
}

std::optional<LocateResult> BoardLocator::locate(const PreparedScreen& screen, const ImageInput& reference_img,
                                                 bool quick_test) {
  if (!_ensure_libs()) return std::nullopt;
  cv::Mat reference = _to_bgr(reference_img);
  if (!converted(reference_img, reference)) return std::nullopt;
  return locate_prepared(screen, reference, quick_test);
}

std::optional<LocateResult> BoardLocator::locate_by_template(const PreparedScreen& screen,
                                                             const ImageInput& reference_img, bool quick_test) {
  if (!_ensure_libs()) return std::nullopt;
  cv::Mat reference = _to_bgr(reference_img);
  if (!converted(reference_img, reference)) return std::nullopt;
  const PixelSize ref_size{reference.cols, reference.rows};
  return quick_test ? quick_template_pass(screen, reference, ref_size, screen.size())
                    : template_pass(screen, reference, ref_size, screen.size());
}

namespace {

// The template pass's scales for a reference of `ref_size` on a screen of `scr_size`:
// Python's int() of each size (the fraction dropped), too small and too large ones
// skipped.
struct TemplateScale {
  double factor;
  int tw, th;
};
std::vector<TemplateScale> template_scales(PixelSize ref_size, PixelSize scr_size) {
  std::vector<TemplateScale> out;
  for (double factor : kTemplateScales) {
    const int tw = static_cast<int>(ref_size.first * factor);
    const int th = static_cast<int>(ref_size.second * factor);
    if (tw < kMinTemplateSide || th < kMinTemplateSide || tw > scr_size.first || th > scr_size.second) continue;
    out.push_back({factor, tw, th});
  }
  return out;
}

// The quick test on the shrunk screen: for each scale that can be judged there, its
// best places (up to kCoarsePeaks, each at least kCoarseFloor, apart by half the
// shrunk template); scales too small to be judged are listed apart.
struct CoarseSearch {
  struct Place {
    std::size_t scale;  // index into scales
    cv::Point at;       // top-left corner on the shrunk screen
  };
  std::vector<TemplateScale> scales;
  std::vector<std::size_t> unjudged;
  std::vector<Place> places;
  std::optional<double> best;
};

CoarseSearch coarse_search(const PreparedScreen& screen, const cv::Mat& ref_grey, PixelSize ref_size) {
  CoarseSearch c;
  c.scales = template_scales(ref_size, screen.size());
  const cv::Mat& coarse = screen.coarse_grey();
  std::vector<std::size_t> judged;
  for (std::size_t i = 0; i < c.scales.size(); ++i) {
    const int cw = c.scales[i].tw / kCoarseShrink, ch = c.scales[i].th / kCoarseShrink;
    if (cw < kCoarseMinSide || ch < kCoarseMinSide || cw > coarse.cols || ch > coarse.rows)
      c.unjudged.push_back(i);
    else
      judged.push_back(i);
  }
  std::vector<double> best(judged.size(), 0.0);
  std::vector<std::vector<cv::Point>> peaks(judged.size());
  // The scales on OpenCV's workers, as in the full pass.
  cv::parallel_for_(cv::Range(0, static_cast<int>(judged.size())), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      const TemplateScale& sc = c.scales[judged[static_cast<std::size_t>(k)]];
      const cv::Size small(sc.tw / kCoarseShrink, sc.th / kCoarseShrink);
      cv::Mat tmpl, result;
      cv::resize(ref_grey, tmpl, small, 0, 0, cv::INTER_AREA);
      cv::matchTemplate(coarse, tmpl, result, cv::TM_CCOEFF_NORMED);
      for (int n = 0; n < kCoarsePeaks; ++n) {
        double score = 0;
        cv::Point at;
        cv::minMaxLoc(result, nullptr, &score, nullptr, &at);
        if (n == 0) best[static_cast<std::size_t>(k)] = score;
        if (!(score >= kCoarseFloor)) break;
        peaks[static_cast<std::size_t>(k)].push_back(at);
        const cv::Rect around(at.x - small.width / 2, at.y - small.height / 2, small.width + 1, small.height + 1);
        result(around & cv::Rect(0, 0, result.cols, result.rows)) = -1.0f;
      }
    }
  });
  for (std::size_t k = 0; k < judged.size(); ++k) {
    if (!c.best || best[k] > *c.best) c.best = best[k];
    for (const cv::Point& at : peaks[k]) c.places.push_back({judged[k], at});
  }
  return c;
}

}  // namespace

std::optional<double> BoardLocator::coarse_template_score(const PreparedScreen& screen, const cv::Mat& reference) {
  try {
    return coarse_search(screen, grey_of(reference), PixelSize{reference.cols, reference.rows}).best;
  } catch (const std::exception& e) {
    locator_log()->debug("Busca reduzida indisponível: {}", e.what());
    return std::nullopt;
  }
}

std::optional<LocateResult> BoardLocator::locate_prepared(const PreparedScreen& screen, const cv::Mat& reference,
                                                          bool quick_test) {
  const PixelSize ref_size{reference.cols, reference.rows};
  const PixelSize scr_size = screen.size();
  std::optional<LocateResult> orb = orb_pass(screen, reference, ref_size, scr_size);
  if (orb && orb->confident()) return orb;
  std::optional<LocateResult> tmpl = quick_test ? quick_template_pass(screen, reference, ref_size, scr_size)
                                                : template_pass(screen, reference, ref_size, scr_size);
  if (tmpl && tmpl->confident()) return tmpl;
  return orb ? orb : tmpl;
}

std::optional<LocateResult> BoardLocator::_orb_homography(const cv::Mat& screen, const cv::Mat& reference,
                                                          PixelSize ref_size, PixelSize scr_size) {
  return orb_pass(PreparedScreen(screen), reference, ref_size, scr_size);
}

std::optional<LocateResult> BoardLocator::_template_fallback(const cv::Mat& screen, const cv::Mat& reference,
                                                             PixelSize ref_size, PixelSize scr_size) {
  return template_pass(PreparedScreen(screen), reference, ref_size, scr_size);
}

std::optional<LocateResult> BoardLocator::orb_pass(const PreparedScreen& screen, const cv::Mat& reference,
                                                   PixelSize ref_size, PixelSize scr_size) {
  try {
    const cv::Mat ref_grey = grey_of(reference);
    (void)screen.grey();
    std::vector<cv::KeyPoint> kp1;
    cv::Mat des1;
    cv::ORB::create(ORB_FEATURES)->detectAndCompute(ref_grey, cv::noArray(), kp1, des1);
    const PreparedScreen::Features& scr = screen.features();
    if (des1.empty() || scr.descriptors.empty() || static_cast<int>(kp1.size()) < MIN_GOOD_MATCHES) return std::nullopt;

    std::vector<std::vector<cv::DMatch>> knn;
    // The brute-force Hamming matcher (cv::BFMatcher(cv::NORM_HAMMING)), made by the
    // module that is loaded on first use (core/platform/features_module.cpp).
    cv::DescriptorMatcher::create(cv::DescriptorMatcher::BRUTEFORCE_HAMMING)->knnMatch(des1, scr.descriptors, knn, 2);
    std::vector<std::vector<float>> distances;
    distances.reserve(knn.size());
    for (const auto& list : knn) {
      std::vector<float> d;
      d.reserve(list.size());
      for (const auto& m : list) d.push_back(m.distance);
      distances.push_back(std::move(d));
    }
    const std::vector<std::size_t> kept = ratio_test(distances);
    const int good = static_cast<int>(kept.size());
    if (good < MIN_GOOD_MATCHES) {
      locator_log()->debug("ORB: poucos matches bons ({})", good);
      return std::nullopt;
    }
    std::vector<cv::Point2f> src, dst;
    src.reserve(kept.size());
    dst.reserve(kept.size());
    for (std::size_t i : kept) {
      const cv::DMatch& m = knn[i][0];
      src.push_back(kp1[static_cast<std::size_t>(m.queryIdx)].pt);
      dst.push_back(scr.keypoints[static_cast<std::size_t>(m.trainIdx)].pt);
    }
    cv::Mat mask;
    const cv::Mat H = cv::findHomography(src, dst, cv::RANSAC, RANSAC_REPROJ_THRESHOLD, mask);
    if (H.empty() || mask.empty()) return std::nullopt;
    const int inliers = cv::countNonZero(mask);
    LocateResult r;
    for (int i = 0; i < 9; ++i) r.H[static_cast<std::size_t>(i)] = H.at<double>(i / 3, i % 3);
    r.inliers = inliers;
    r.good_matches = good;
    r.score = static_cast<double>(inliers) / std::max(1, good);
    r.method = "orb";
    r.reference_size = ref_size;
    r.screen_size = scr_size;
    locator_log()->info("ORB localize: inliers={} good={} score={:.2f}", r.inliers, r.good_matches, r.score);
    if (r.confident()) {
      // Keypoints found at the pyramid's coarser levels place a table a few pixels off;
      // the patches around the reference's corners, matched where the mapping puts
      // them, place it to a fraction of a pixel.
      if (const std::optional<Homography> refined = refine_homography(screen.grey(), ref_grey, r.H)) r.H = *refined;
    }
    return r;
  } catch (const std::exception& e) {
    locator_log()->warning("Falha no ORB homography: {}", e.what());
    return std::nullopt;
  }
}

LocateResult BoardLocator::template_result(double score, double scale, cv::Point at, PixelSize ref_size,
                                           PixelSize scr_size) const {
  LocateResult r;
  r.H = {scale, 0.0, static_cast<double>(at.x), 0.0, scale, static_cast<double>(at.y), 0.0, 0.0, 1.0};
  r.inliers = score >= kTemplateConf ? min_inliers_ : 0;
  r.good_matches = min_inliers_;
  r.score = score;
  r.method = "template";
  r.reference_size = ref_size;
  r.screen_size = scr_size;
  locator_log()->info("Template localize: score={:.2f} scale={:.2f} offset=({},{})", r.score, scale, at.x, at.y);
  return r;
}

std::optional<LocateResult> BoardLocator::template_pass(const PreparedScreen& screen, const cv::Mat& reference,
                                                        PixelSize ref_size, PixelSize scr_size) {
  try {
    const cv::Mat ref_grey = grey_of(reference);
    const cv::Mat& scr_grey = screen.grey();
    // Each scale's maximum is computed on OpenCV's worker pool (the scales do not
    // depend on each other); the best is then chosen in list order, so the result is
    // the one a single loop over the list gives.
    struct Match {
      TemplateScale scale;
      double score = 0;
      cv::Point loc;
    };
    std::vector<Match> matches;
    for (const TemplateScale& sc : template_scales(ref_size, scr_size)) matches.push_back({sc, 0.0, {}});
    std::vector<std::string> errors(matches.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(matches.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        Match& m = matches[static_cast<std::size_t>(i)];
        try {
          cv::Mat tmpl, scores;
          cv::resize(ref_grey, tmpl, cv::Size(m.scale.tw, m.scale.th), 0, 0, cv::INTER_AREA);
          cv::matchTemplate(scr_grey, tmpl, scores, cv::TM_CCOEFF_NORMED);
          cv::minMaxLoc(scores, nullptr, &m.score, nullptr, &m.loc);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      }
    });
    for (const std::string& error : errors)
      if (!error.empty()) throw std::runtime_error(error);
    const Match* best = nullptr;
    for (const Match& m : matches)
      if (!best || m.score > best->score) best = &m;
    if (!best) return std::nullopt;
    return template_result(best->score, best->scale.factor, best->loc, ref_size, scr_size);
  } catch (const std::exception& e) {
    locator_log()->warning("Falha no template fallback: {}", e.what());
    return std::nullopt;
  }
}

std::optional<LocateResult> BoardLocator::quick_template_pass(const PreparedScreen& screen, const cv::Mat& reference,
                                                              PixelSize ref_size, PixelSize scr_size) {
  try {
    const cv::Mat ref_grey = grey_of(reference);
    const CoarseSearch coarse = coarse_search(screen, ref_grey, ref_size);
    if (coarse.places.empty() && coarse.unjudged.empty()) {
      if (coarse.best)
        locator_log()->debug("Template localize: busca reduzida score={:.2f} — referência fora da tela", *coarse.best);
      return std::nullopt;
    }
    const cv::Mat& scr_grey = screen.grey();
    // The full-size correlation near each place the shrunk screen gave (a window of
    // kCoarseShrink * 2 pixels each way), and over the whole screen for the scales the
    // shrunk screen could not judge.
    struct Match {
      std::size_t scale;
      cv::Rect window;  // where the template's top-left corner may sit
      double score = -1;
      cv::Point loc;
    };
    std::vector<Match> matches;
    const int reach = 2 * kCoarseShrink;
    for (const std::size_t i : coarse.unjudged)
      matches.push_back(
          {i,
           cv::Rect(0, 0, scr_size.first - coarse.scales[i].tw + 1, scr_size.second - coarse.scales[i].th + 1),
           -1,
           {}});
    for (const auto& place : coarse.places) {
      const TemplateScale& sc = coarse.scales[place.scale];
      const cv::Rect corners(0, 0, scr_size.first - sc.tw + 1, scr_size.second - sc.th + 1);
      const cv::Rect window = cv::Rect(place.at.x * kCoarseShrink - reach, place.at.y * kCoarseShrink - reach,
                                       2 * reach + 1, 2 * reach + 1) &
                              corners;
      if (!window.empty()) matches.push_back({place.scale, window, -1, {}});
    }
    std::vector<std::string> errors(matches.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(matches.size())), [&](const cv::Range& range) {
      for (int k = range.start; k < range.end; ++k) {
        Match& m = matches[static_cast<std::size_t>(k)];
        try {
          const TemplateScale& sc = coarse.scales[m.scale];
          cv::Mat tmpl, scores;
          cv::resize(ref_grey, tmpl, cv::Size(sc.tw, sc.th), 0, 0, cv::INTER_AREA);
          const cv::Mat area = scr_grey(cv::Rect(m.window.tl(), m.window.size() + cv::Size(sc.tw - 1, sc.th - 1)));
          cv::matchTemplate(area, tmpl, scores, cv::TM_CCOEFF_NORMED);
          cv::minMaxLoc(scores, nullptr, &m.score, nullptr, &m.loc);
          m.loc += m.window.tl();
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(k)] = e.what();
        }
      }
    });
    for (const std::string& error : errors)
      if (!error.empty()) throw std::runtime_error(error);
    // In scale order, as the full pass chooses: a later equal score never replaces.
    const Match* best = nullptr;
    for (std::size_t i = 0; i < coarse.scales.size(); ++i)
      for (const Match& m : matches)
        if (m.scale == i && (!best || m.score > best->score)) best = &m;
    if (!best) return std::nullopt;
    return template_result(best->score, coarse.scales[best->scale].factor, best->loc, ref_size, scr_size);
  } catch (const std::exception& e) {
    locator_log()->warning("Falha no template fallback: {}", e.what());
    return std::nullopt;
  }
}

bool template_area_looks_like_reference(const PreparedScreen& screen, const cv::Mat& reference_bgr,
                                        const LocateResult& result) {
  constexpr int kCells = 4;
  constexpr double kFlat = 2.0;
  constexpr double kTextured = 8.0;
  try {
    const double scale = result.H[0];
    const int w = static_cast<int>(result.reference_size.first * scale);
    const int h = static_cast<int>(result.reference_size.second * scale);
    const cv::Rect area(static_cast<int>(result.H[2]), static_cast<int>(result.H[5]), w, h);
    const cv::Mat& scr_grey = screen.grey();
    if (w < 1 || h < 1 || (area & cv::Rect(0, 0, scr_grey.cols, scr_grey.rows)) != area) return false;
    // The reference at the matched size, as the template pass compared it.
    cv::Mat ref_grey;
    cv::resize(grey_of(reference_bgr), ref_grey, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    const cv::Mat scr_area = scr_grey(area);
    auto deviation = [](const cv::Mat& m) {
      cv::Scalar mean, stddev;
      cv::meanStdDev(m, mean, stddev);
      return stddev[0];
    };
    if (deviation(scr_area) < 0.5 * deviation(ref_grey)) return false;
    for (int cy = 0; cy < kCells; ++cy) {
      for (int cx = 0; cx < kCells; ++cx) {
        const cv::Rect cell(cx * w / kCells, cy * h / kCells, (cx + 1) * w / kCells - cx * w / kCells,
                            (cy + 1) * h / kCells - cy * h / kCells);
        if (cell.width < 1 || cell.height < 1) continue;
        if (deviation(ref_grey(cell)) >= kTextured && deviation(scr_area(cell)) < kFlat) return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    locator_log()->warning("Falha ao comparar a área do template: {}", e.what());
    return false;
  }
}

cv::Mat grab_fullscreen() {
  try {
    Platform& p = platform();
    const std::optional<ScreenSize> size = p.screen_size();
    if (!size || size->width <= 0 || size->height <= 0) throw PlatformError("nenhum display X disponível");
    RgbImage img = p.grab_rect(0, 0, size->width, size->height);
    const cv::Mat rgb(img.height, img.width, CV_8UC3, img.pixels.data());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
  } catch (const std::exception& e) {
    locator_log()->warning("grab_fullscreen indisponível: {}", e.what());
    return {};
  }
}

}  // namespace kvaro
