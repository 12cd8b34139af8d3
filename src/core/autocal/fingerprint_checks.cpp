#include "core/autocal/fingerprint_checks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "core/autocal/record_files.hpp"
#include "core/screen/opencv_threads.hpp"

namespace kvaro {

using autocal_files::number_or;
using autocal_files::require_object;
using nlohmann::ordered_json;

namespace {

struct Box {
  double x, y, w, h;
};

// A region as the application reads it: a missing x or y is 0, a missing w or h 23.
Box region_box(const ordered_json& r) {
  return {number_or(r, "x", 0), number_or(r, "y", 0), number_or(r, "w", 23), number_or(r, "h", 23)};
}

// The regions the application maps: the result region when not empty, the previous
// one when not empty and its x or y is set.
std::optional<Box> mapped_region(const ordered_json& r, bool previous) {
  if (r.is_null() || r.empty()) return std::nullopt;
  require_object(r, previous ? "roi_result_previous" : "roi_result");
  if (previous && number_or(r, "x", 0) == 0 && number_or(r, "y", 0) == 0) return std::nullopt;
  return region_box(r);
}

std::string number_text(double v) { return v == std::floor(v) ? fmt::format("{:.0f}", v) : fmt::format("{}", v); }

std::optional<std::string> region_off(const char* what, const Box& b, cv::Size size) {
  if (b.w >= 1 && b.h >= 1 && b.x >= 0 && b.y >= 0 && b.x + b.w <= size.width && b.y + b.h <= size.height)
    return std::nullopt;
  return fmt::format("{} em ({}, {}) com {}x{} fica fora da imagem de {}x{}", what, number_text(b.x), number_text(b.y),
                     number_text(b.w), number_text(b.h), size.width, size.height);
}

std::optional<std::string> point_off(const std::string& what, const ordered_json& p, cv::Size size) {
  const double x = number_or(p, "x", 0), y = number_or(p, "y", 0);
  if (x >= 0 && y >= 0 && x < size.width && y < size.height) return std::nullopt;
  return fmt::format("{} em ({}, {}) fica fora da imagem de {}x{}", what, number_text(x), number_text(y), size.width,
                     size.height);
}

// One polarity of the region's ink: its whole shapes of the number's height.
struct InkShapes {
  int glyphs = 0;
  double glyph_height = 0;
  double off_centre = 1;
  double solidity = 1;  // the least of the glyphs' (area over their convex hull's)
};

InkShapes ink_shapes(const cv::Mat& ink) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  const int W = ink.cols, H = ink.rows;
  std::vector<std::pair<int, cv::Rect>> whole;
  int tallest = 0;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (r.x == 0 || r.y == 0 || r.x + r.width == W || r.y + r.height == H) continue;  // cut by the edge
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 2) continue;
    whole.emplace_back(i, r);
    tallest = std::max(tallest, r.height);
  }
  InkShapes s;
  cv::Rect joint;
  for (const auto& [label, r] : whole) {
    if (2 * r.height < tallest) continue;
    joint = s.glyphs == 0 ? r : (joint | r);
    ++s.glyphs;
    std::vector<std::vector<cv::Point>> outline;
    const cv::Mat shape = labels(r) == label;
    cv::findContours(shape, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Point> hull;
    if (!outline.empty()) cv::convexHull(outline.front(), hull);
    const double hull_area = hull.size() >= 3 ? cv::contourArea(hull) : 0;
    if (hull_area > 0) s.solidity = std::min(s.solidity, std::min(1.0, cv::countNonZero(shape) / hull_area));
  }
  if (s.glyphs == 0) return s;
  s.glyph_height = static_cast<double>(tallest) / H;
  s.off_centre = std::max(std::fabs(joint.x + joint.width / 2.0 - W / 2.0) / W,
                          std::fabs(joint.y + joint.height / 2.0 - H / 2.0) / H);
  return s;
}

bool shows(const InkShapes& s) {
  return s.glyphs >= 1 && s.glyphs <= kDisplayMaxGlyphs && s.glyph_height >= kDisplayMinGlyphHeight &&
         s.off_centre <= kDisplayMaxOffCentre;
}

}  // namespace

std::optional<std::string> point_off_picture(const Fingerprint& fp, cv::Size size) {
  if (const auto r = mapped_region(fp.roi_result, false))
    if (auto off = region_off("roi_result", *r, size)) return off;
  if (const auto r = mapped_region(fp.roi_result_previous, true))
    if (auto off = region_off("roi_result_previous", *r, size)) return off;
  const ordered_json* tables[] = {&fp.chips, &fp.double_streets, &fp.dozens, &fp.columns};
  for (std::size_t i = 0; i < 4; ++i) {
    const char* table = autocal_files::kPointTables[i].first;
    require_object(*tables[i], table);
    for (const auto& [k, p] : tables[i]->items())
      if (auto off = point_off(fmt::format("{} {}", table, k), p, size)) return off;
  }
  require_object(fp.simple_bets, "simple_bets");
  for (const auto& [bet, key] : autocal_files::kBetToConfig)
    if (fp.simple_bets.contains(bet))
      if (auto off = point_off(fmt::format("simple_bets {}", bet), fp.simple_bets[bet], size)) return off;
  require_object(fp.actions, "actions");
  for (const char* action : {"confirm", "clear"})
    if (fp.actions.contains(action))
      if (auto off = point_off(fmt::format("actions {}", action), fp.actions[action], size)) return off;
  return std::nullopt;
}

cv::Rect result_region_in(const Fingerprint& fp) {
  const auto box = mapped_region(fp.roi_result, false);
  if (!box) return {};
  return {static_cast<int>(box->x), static_cast<int>(box->y), static_cast<int>(box->w), static_cast<int>(box->h)};
}

ResultDisplayReading read_result_display(const cv::Mat& picture_bgr, cv::Rect region) {
  ResultDisplayReading r;
  const OpenCvOnThisThread here;  // a region this small is not worth waking workers for
  cv::Mat grey;
  cv::cvtColor(picture_bgr(region), grey, cv::COLOR_BGR2GRAY);
  cv::Mat light;
  cv::threshold(grey, light, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const cv::Mat dark = 255 - light;
  if (cv::countNonZero(light) > 0 && cv::countNonZero(dark) > 0)
    r.contrast = cv::mean(grey, light)[0] - cv::mean(grey, dark)[0];
  const InkShapes a = ink_shapes(light), b = ink_shapes(dark);
  // The polarity that shows a number; else the one nearer to showing it.
  const InkShapes& best = shows(a) ? a : shows(b) ? b : (a.off_centre <= b.off_centre ? a : b);
  r.glyphs = best.glyphs;
  r.glyph_height = best.glyph_height;
  r.solidity = best.solidity;
  r.off_centre = best.off_centre;
  // Text shows many shapes of a digit's size, in one polarity or the other.
  for (const InkShapes* s : {&a, &b})
    if (s->glyph_height >= kDisplayMinGlyphHeight) r.shapes = std::max(r.shapes, s->glyphs);
  r.blank = r.contrast < kDisplayMinContrast;
  if (r.blank)
    r.why = "não mostra nada (nada se destaca do fundo)";
  else if (r.shapes >= kDisplayTextShapes)
    r.why = fmt::format("mostra {} formas do tamanho de um algarismo, não um número", r.shapes);
  else if (best.glyphs == 0)
    r.why = "não mostra um número inteiro (o que aparece está cortado pela borda)";
  else if (best.glyphs > kDisplayMaxGlyphs)
    r.why = fmt::format("mostra {} formas do tamanho de um algarismo, não um número", best.glyphs);
  else if (best.glyph_height < kDisplayMinGlyphHeight)
    r.why = "não mostra um número (só traços pequenos demais para algarismos)";
  else if (best.off_centre > kDisplayMaxOffCentre)
    r.why = fmt::format("mostra o que aparece fora do meio da região ({:.0f}% do tamanho)", 100 * best.off_centre);
  r.shows_number = r.why.empty();
  return r;
}

std::optional<cv::Point> number_near(const cv::Mat& picture_bgr, cv::Rect region) {
  const cv::Rect picture(0, 0, picture_bgr.cols, picture_bgr.rows);
  std::optional<cv::Point> best;
  double best_off = 0;
  // The place whose number stands nearest to its middle (the nearer place of equals).
  auto consider = [&](cv::Point at) {
    const cv::Rect moved = region + at;
    if (at == cv::Point() || (moved & picture) != moved) return;
    const ResultDisplayReading read = read_result_display(picture_bgr, moved);
    // A solid blob (a diamond of the felt's pattern, a chip) is no evidence of a number.
    if (!read.shows_number || read.solidity >= kNumberMaxSolidity) return;
    if (!best || read.off_centre < best_off || (read.off_centre == best_off && at.dot(at) < best->dot(*best)))
      best = at, best_off = read.off_centre;
  };
  const int step = std::max(2, std::min(region.width, region.height) / 12);
  const int reach_x = region.width / 2, reach_y = region.height / 2;
  for (int dy = -reach_y; dy <= reach_y; dy += step)
    for (int dx = -reach_x; dx <= reach_x; dx += step) consider({dx, dy});
  if (!best) return std::nullopt;
  // Then pixel by pixel towards the number's middle, which may lie past the reach.
  for (int round = 0; round < region.width + region.height; ++round) {
    const cv::Point from = *best;
    for (int dy = -step + 1; dy < step; ++dy)
      for (int dx = -step + 1; dx < step; ++dx) consider(from + cv::Point(dx, dy));
    if (*best == from) break;
  }
  return best;
}

std::optional<std::string> result_region_refusal(const cv::Mat& picture_bgr, cv::Rect region) {
  const ResultDisplayReading read = read_result_display(picture_bgr, region);
  if (read.shows_number) return std::nullopt;
  const std::string where =
      fmt::format("a região do resultado em ({}, {}) com {}x{}", region.x, region.y, region.width, region.height);
  if (!read.blank && read.shapes >= kDisplayTextShapes)
    return fmt::format("{} {}: o recorte não mostra a mesa", where, read.why);
  if (const auto at = number_near(picture_bgr, region))
    return fmt::format(
        "{} não fica sobre o número da mesa, que aparece a ({}, {}) px dela: a calibração foi feita com a mesa em "
        "outro lugar; a captura e a calibração precisam ser da mesma tela no mesmo momento",
        where, at->x, at->y);
  return std::nullopt;  // a pocket showing no number, or no table: the picture cannot tell
}

std::optional<std::string> fingerprint_refusal(const Fingerprint& fp, const cv::Mat& picture_bgr) {
  if (auto off = point_off_picture(fp, picture_bgr.size())) return *off;
  const cv::Rect region = result_region_in(fp);
  if (region.empty()) return std::nullopt;
  return result_region_refusal(picture_bgr, region);
}

}  // namespace kvaro
