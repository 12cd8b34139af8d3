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
  double solidest = 0;  // the most of them
  cv::Rect joint;
  double cut = 0;
};

InkShapes ink_shapes(const cv::Mat& ink) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  const int W = ink.cols, H = ink.rows;
  std::vector<std::pair<int, cv::Rect>> whole;
  int tallest = 0, tallest_cut = 0;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 2) continue;
    if (r.x == 0 || r.y == 0 || r.x + r.width == W || r.y + r.height == H) {  // cut by the edge
      if (r.width < W && r.height < H) tallest_cut = std::max(tallest_cut, r.height);
      continue;
    }
    whole.emplace_back(i, r);
    tallest = std::max(tallest, r.height);
  }
  InkShapes s;
  cv::Rect& joint = s.joint;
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
    const double solidity = hull_area > 0 ? std::min(1.0, cv::countNonZero(shape) / hull_area) : 1.0;
    s.solidity = std::min(s.solidity, solidity);
    s.solidest = std::max(s.solidest, solidity);
  }
  if (s.glyphs == 0) return s;
  s.glyph_height = static_cast<double>(tallest) / H;
  s.cut = static_cast<double>(tallest_cut) / tallest;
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

namespace {

cv::Rect pixels_of(const std::optional<Box>& box) {
  if (!box) return {};
  return {static_cast<int>(box->x), static_cast<int>(box->y), static_cast<int>(box->w), static_cast<int>(box->h)};
}

}  // namespace

cv::Rect result_region_in(const Fingerprint& fp) { return pixels_of(mapped_region(fp.roi_result, false)); }

cv::Rect previous_region_in(const Fingerprint& fp) { return pixels_of(mapped_region(fp.roi_result_previous, true)); }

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
  r.number_box = best.joint;
  r.cut = best.cut;
  r.solidest = best.solidest;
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

namespace {

// The offsets from `region`, within `reach` of `around` (`around` itself left out when
// `skip_around`), of the places on the picture that show a number, the one whose
// number stands nearest to its middle first (the nearer place of equals). With
// `strokes`, only those showing strokes: a solid blob (a diamond of the felt's
// pattern, a chip) is no evidence of a number; without, any number-like display (a
// bold 8 is as solid as a blob) counts.
std::vector<cv::Point> number_places(const cv::Mat& picture_bgr, cv::Rect region, cv::Point around, cv::Size reach,
                                     bool skip_around, bool strokes) {
  const cv::Rect picture(0, 0, picture_bgr.cols, picture_bgr.rows);
  std::vector<std::pair<std::pair<double, int>, cv::Point>> found;
  const int step = std::max(2, std::min(region.width, region.height) / 12);
  for (int dy = -reach.height; dy <= reach.height; dy += step)
    for (int dx = -reach.width; dx <= reach.width; dx += step) {
      const cv::Point at = around + cv::Point(dx, dy);
      const cv::Rect moved = region + at;
      if ((skip_around && at == around) || (moved & picture) != moved) continue;
      const ResultDisplayReading read = read_result_display(picture_bgr, moved);
      if (!read.shows_number || (strokes && read.solidity >= kNumberMaxSolidity)) continue;
      found.push_back({{read.off_centre, dx * dx + dy * dy}, at});
    }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<cv::Point> places(found.size());
  std::transform(found.begin(), found.end(), places.begin(), [](const auto& f) { return f.second; });
  return places;
}

// The offset near `from` at which `region` holds the number it shows whole in its
// middle: the region is moved onto the middle of the whole shapes it shows until it
// stays (a digit cut by the edge joins them once the region moves over it). None
// when on the way it leaves the picture or stops showing a number, or does not stay,
// and where it stays with a shape as tall as a digit of it cut by the edge, or with a
// shape that fills its convex hull (see table_number_offset).
std::optional<cv::Point> settled_on_number(const cv::Mat& picture_bgr, cv::Rect region, cv::Point from) {
  const cv::Rect picture(0, 0, picture_bgr.cols, picture_bgr.rows);
  cv::Point at = from;
  for (int moves = 0; moves < 16; ++moves) {
    const cv::Rect moved = region + at;
    if ((moved & picture) != moved) return std::nullopt;
    const ResultDisplayReading read = read_result_display(picture_bgr, moved);
    if (!read.shows_number || read.solidity >= kNumberMaxSolidity) return std::nullopt;
    const cv::Point move(
        static_cast<int>(std::lround(read.number_box.x + read.number_box.width / 2.0 - region.width / 2.0)),
        static_cast<int>(std::lround(read.number_box.y + read.number_box.height / 2.0 - region.height / 2.0)));
    // A pixel either way is the rounding of a middle that falls between two pixels.
    if (std::abs(move.x) <= 1 && std::abs(move.y) <= 1) {
      if (2 * read.cut >= 1 || read.solidest >= 1) return std::nullopt;
      return at;
    }
    at += move;
  }
  return std::nullopt;
}

// Where a number shown from `start` on settles (settled_on_number), when that lies
// within a quarter of the region of `where`: a pocket of the history lies where its
// step leads, give or take how well its region was marked.
std::optional<cv::Point> settled_near(const cv::Mat& picture_bgr, cv::Rect region, cv::Point start, cv::Point where) {
  const std::optional<cv::Point> at = settled_on_number(picture_bgr, region, start);
  if (!at || std::abs(at->x - where.x) > region.width / 4 || std::abs(at->y - where.y) > region.height / 4)
    return std::nullopt;
  return at;
}

// The most results a history strip shows behind the table's own.
constexpr int kMostHistory = 20;

// Where the number settled on at `at` stands first in its history (see
// table_number_offset); none when the history cannot be followed.
std::optional<cv::Point> first_of_history(const cv::Mat& picture_bgr, cv::Rect region, cv::Point step, cv::Point at) {
  // Where a number shows within a quarter of the region of the place a step back, the
  // number at `at` is not the first of the history; a number there that settles
  // farther than that from where the step leads is no pocket of the same history.
  for (int back = 0; back <= kMostHistory; ++back) {
    const cv::Point behind = at - step;
    // Anything like a number there counts: a result the search would not take as
    // evidence (solid digits) still precedes this one.
    const std::vector<cv::Point> shown =
        number_places(picture_bgr, region, behind, {region.width / 4, region.height / 4}, false, false);
    if (shown.empty()) return at;  // no result before this one
    const std::optional<cv::Point> earlier = settled_near(picture_bgr, region, shown.front(), behind);
    if (!earlier) return std::nullopt;
    at = *earlier;
  }
  return std::nullopt;
}

bool same_place(cv::Point a, cv::Point b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; }

// table_number_offset, from `places`, the places near `region` that show a number.
std::optional<cv::Point> table_number_among(const cv::Mat& picture_bgr, cv::Rect region, cv::Rect previous,
                                            const std::vector<cv::Point>& places) {
  const cv::Point step = previous.tl() - region.tl();
  if (previous.empty() || step == cv::Point()) return std::nullopt;
  std::vector<cv::Point> settled, firsts;
  for (const cv::Point start : places) {
    const std::optional<cv::Point> at = settled_on_number(picture_bgr, region, start);
    if (!at || std::any_of(settled.begin(), settled.end(), [&](cv::Point p) { return same_place(p, *at); })) continue;
    settled.push_back(*at);
    const std::optional<cv::Point> first = first_of_history(picture_bgr, region, step, *at);
    if (first && std::none_of(firsts.begin(), firsts.end(), [&](cv::Point p) { return same_place(p, *first); }))
      firsts.push_back(*first);
  }
  // Two numbers that each stand first of a history: which one is the table's is not
  // for the picture to say.
  if (firsts.size() != 1) return std::nullopt;
  const cv::Rect found = region + firsts.front();
  if ((found & previous).area() * 2 > found.area()) return std::nullopt;
  // Where the calibration's previous-result region then lands, the table shows nothing
  // (no result before its own yet) or the previous result, standing where a pocket of
  // the history does: a number first of a line of text, or of anything else that is
  // no history, has something else beside it.
  const cv::Point at = firsts.front();
  const cv::Rect after = previous + at;
  if ((after & cv::Rect(0, 0, picture_bgr.cols, picture_bgr.rows)) != after) return std::nullopt;
  if (read_result_display(picture_bgr, after).blank || settled_near(picture_bgr, previous, at, at)) return at;
  return std::nullopt;
}

std::vector<cv::Point> places_near(const cv::Mat& picture_bgr, cv::Rect region) {
  return number_places(picture_bgr, region, {}, {region.width / 2, region.height / 2}, true, true);
}

}  // namespace

std::optional<cv::Point> table_number_offset(const cv::Mat& picture_bgr, cv::Rect region, cv::Rect previous) {
  return table_number_among(picture_bgr, region, previous, places_near(picture_bgr, region));
}

std::optional<std::string> result_region_refusal(const cv::Mat& picture_bgr, cv::Rect region, cv::Rect previous) {
  const ResultDisplayReading read = read_result_display(picture_bgr, region);
  if (read.shows_number) return std::nullopt;
  const std::string where =
      fmt::format("a região do resultado em ({}, {}) com {}x{}", region.x, region.y, region.width, region.height);
  if (!read.blank && read.shapes >= kDisplayTextShapes)
    return fmt::format("{} {}: o recorte não mostra a mesa", where, read.why);
  const std::vector<cv::Point> places = places_near(picture_bgr, region);
  if (places.empty()) return std::nullopt;  // a pocket showing no number, or no table: the picture cannot tell
  constexpr const char* kRetake =
      "a calibração foi feita com a mesa em outro lugar; a captura e a calibração precisam ser da mesma tela no "
      "mesmo momento";
  if (const auto at = table_number_among(picture_bgr, region, previous, places))
    return fmt::format("{} não fica sobre o número da mesa, que aparece a ({}, {}) px dela: {}", where, at->x, at->y,
                       kRetake);
  return fmt::format(
      "{} não fica sobre o número da mesa: há um número perto dela, mas a captura não mostra se é o da mesa ou um "
      "resultado anterior; {}",
      where, kRetake);
}

std::optional<std::string> fingerprint_refusal(const Fingerprint& fp, const cv::Mat& picture_bgr) {
  if (auto off = point_off_picture(fp, picture_bgr.size())) return *off;
  const cv::Rect region = result_region_in(fp);
  if (region.empty()) return std::nullopt;
  return result_region_refusal(picture_bgr, region, previous_region_in(fp));
}

}  // namespace kvaro
