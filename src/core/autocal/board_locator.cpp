#include "core/autocal/board_locator.hpp"

#include <exception>

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/platform/platform.hpp"
#include "core/runtime/logging.hpp"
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

}  // namespace

struct PreparedScreen::Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

PreparedScreen::PreparedScreen(cv::Mat bgr) : bgr_(std::move(bgr)) {}

const cv::Mat& PreparedScreen::grey() const {
  if (grey_.empty()) grey_ = grey_of(bgr_);
  return grey_;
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

BoardLocator::BoardLocator(int min_inliers, LibraryCheck check_libs)
    : min_inliers_(min_inliers), check_libs_(std::move(check_libs)) {}

bool BoardLocator::_ensure_libs() {
  if (loaded_) return true;
  const std::optional<std::string> error = check_libs_ ? check_libs_() : std::nullopt;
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
  return locate_prepared(PreparedScreen(std::move(screen)), reference);
}

std::optional<LocateResult> BoardLocator::locate(const PreparedScreen& screen, const ImageInput& reference_img) {
  if (!_ensure_libs()) return std::nullopt;
  cv::Mat reference = _to_bgr(reference_img);
  if (!converted(reference_img, reference)) return std::nullopt;
  return locate_prepared(screen, reference);
}

std::optional<LocateResult> BoardLocator::locate_by_template(const PreparedScreen& screen,
                                                             const ImageInput& reference_img) {
  if (!_ensure_libs()) return std::nullopt;
  cv::Mat reference = _to_bgr(reference_img);
  if (!converted(reference_img, reference)) return std::nullopt;
  return template_pass(screen, reference, PixelSize{reference.cols, reference.rows}, screen.size());
}

std::optional<LocateResult> BoardLocator::locate_prepared(const PreparedScreen& screen, const cv::Mat& reference) {
  const PixelSize ref_size{reference.cols, reference.rows};
  const PixelSize scr_size = screen.size();
  std::optional<LocateResult> orb = orb_pass(screen, reference, ref_size, scr_size);
  if (orb && orb->confident()) return orb;
  std::optional<LocateResult> tmpl = template_pass(screen, reference, ref_size, scr_size);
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
    cv::BFMatcher(cv::NORM_HAMMING).knnMatch(des1, scr.descriptors, knn, 2);
    std::vector<std::vector<float>> distances;
    distances.reserve(knn.size());
    for (const auto& list : knn) {
      std::vector<float> d;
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
    return r;
  } catch (const std::exception& e) {
    locator_log()->warning("Falha no ORB homography: {}", e.what());
    return std::nullopt;
  }
}

std::optional<LocateResult> BoardLocator::template_pass(const PreparedScreen& screen, const cv::Mat& reference,
                                                        PixelSize ref_size, PixelSize scr_size) {
  try {
    const cv::Mat ref_grey = grey_of(reference);
    const cv::Mat& scr_grey = screen.grey();
    struct Best {
      double score;
      double scale;
      int x, y;
    };
    // Each scale's maximum is computed on OpenCV's worker pool (the scales do not
    // depend on each other); the best is then chosen in list order, so the result is
    // the one a single loop over the list gives.
    struct Match {
      double factor;
      int tw, th;
      double score = 0;
      cv::Point loc;
    };
    std::vector<Match> matches;
    for (double factor : kTemplateScales) {
      // Python's int(): the fraction is dropped.
      const int tw = static_cast<int>(ref_size.first * factor);
      const int th = static_cast<int>(ref_size.second * factor);
      if (tw < kMinTemplateSide || th < kMinTemplateSide || tw > scr_size.first || th > scr_size.second) continue;
      matches.push_back({factor, tw, th, 0.0, {}});
    }
    std::vector<std::string> errors(matches.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(matches.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        Match& m = matches[static_cast<std::size_t>(i)];
        try {
          cv::Mat tmpl, scores;
          cv::resize(ref_grey, tmpl, cv::Size(m.tw, m.th), 0, 0, cv::INTER_AREA);
          cv::matchTemplate(scr_grey, tmpl, scores, cv::TM_CCOEFF_NORMED);
          cv::minMaxLoc(scores, nullptr, &m.score, nullptr, &m.loc);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      }
    });
    for (const std::string& error : errors)
      if (!error.empty()) throw std::runtime_error(error);
    std::optional<Best> best;
    for (const Match& m : matches)
      if (!best || m.score > best->score) best = Best{m.score, m.factor, m.loc.x, m.loc.y};
    if (!best) return std::nullopt;
    LocateResult r;
    r.H = {best->scale, 0.0, static_cast<double>(best->x), 0.0, best->scale, static_cast<double>(best->y), 0.0,
           0.0,         1.0};
    r.inliers = best->score >= kTemplateConf ? min_inliers_ : 0;
    r.good_matches = min_inliers_;
    r.score = best->score;
    r.method = "template";
    r.reference_size = ref_size;
    r.screen_size = scr_size;
    locator_log()->info("Template localize: score={:.2f} scale={:.2f} offset=({},{})", r.score, best->scale, best->x,
                        best->y);
    return r;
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
