#pragma once
// What a table fingerprint's own picture must show before its points are trusted with
// clicks. The same checks refuse a fingerprint where it is written (authoring) and
// where it is read (the auto-calibration run): a file written by hand, by an older
// build or on another machine is held to what a freshly authored one is.
//
//  - Every point and region lies on the picture (with the defaults the application
//    reads for a missing member: x and y 0, w and h 23).
//  - The result region lies on the table's number: a region that shows no number
//    while one shows within half the region's size of it (a calibration made while the
//    table stood elsewhere: the region beside the pocket) is refused, and so is one
//    showing text (a crop of desktop windows).
//
// What the picture cannot tell, and so does not refuse: a result region showing no
// number with none near it (an empty pocket or a placeholder, shown between rounds,
// or a blank part of a window); a chip or bet spot moved onto another part of the
// board (nothing in the picture says what a chip looks like); a region over one short
// word, centred.
// Pure functions; any thread.
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/autocal/fingerprint.hpp"

namespace kvaro {

// The first point or region of `fp` that does not lie wholly on a picture of `size`,
// as a Portuguese text ("chips 5 em (670, 360) fica fora da imagem de 640x420"); none
// when all do. Throws std::invalid_argument for a coordinate that is not a number.
std::optional<std::string> point_off_picture(const Fingerprint& fp, cv::Size size);

// What the result region of a picture shows, measured on its grey levels split at
// Otsu's level, in both polarities (light ink on a dark face and dark on light).
struct ResultDisplayReading {
  // Grey distance between the two halves Otsu splits the region into: a blank region
  // (felt, an empty pocket, a window's background) has next to none.
  double contrast = 0;
  // In the polarity that shows the number best: the whole ink shapes (not touching
  // the region's edge) at least half as tall as the tallest whole one...
  int glyphs = 0;
  // ...the tallest of them as a share of the region's height...
  double glyph_height = 0;
  // ...and how far their joint box's middle lies from the region's middle, as a share
  // of the region's width or height, whichever is farther (1 when none).
  double off_centre = 1;
  // ...and the least solidity of them (area over the convex hull's): strokes of
  // digits show less than 1, a diamond or a disc about 1; and the most...
  double solidity = 1;
  double solidest = 0;
  // ...and their joint box, in the region's pixels (empty when none)...
  cv::Rect number_box;
  // ...and the tallest shape the region's edge cuts (not one spanning the whole
  // region, a face or a background), as a share of the tallest whole one: a digit cut
  // by the edge shows half and more.
  double cut = 0;
  // The most such shapes either polarity shows, counting a polarity only when its
  // tallest reaches kDisplayMinGlyphHeight: text shows many.
  int shapes = 0;
  // Nothing stands out of the region: an empty pocket, felt or a window's background,
  // which the picture cannot tell apart.
  bool blank = false;
  bool shows_number = false;
  // Why not, in Portuguese; empty when it shows a number.
  std::string why;
};

// The limits the reading is held to, each between what result displays show (the
// committed captures of every style and the fixture table's three themes at three
// scales) and what regions beside them or on no table show:
// - contrast: displays 50 and more (the thin strip; most above 100), a blank region 0;
//   half the displays' least;
// - glyph height: displays 0.25 and more, half that, so that specks of noise are no
//   number;
// - off centre: displays 0.14 at most (a number drawn a few pixels aside), a region
//   30 px beside a 48 px pocket 0.26 and more where it shows a whole shape at all;
//   between the two;
// - glyphs: a number shows two at most (two digits; a digit and the ring around it),
//   three allowed;
// - text: a display shows five shapes at most (specks of noise on an empty strip),
//   text from four to dozens; where the sides meet, the display's side is kept, and a
//   region showing six or more is text.
inline constexpr double kDisplayMinContrast = 25;  // grey levels, of 255
inline constexpr double kDisplayMinGlyphHeight = 0.125;
inline constexpr double kDisplayMaxOffCentre = 0.2;
inline constexpr int kDisplayMaxGlyphs = 3;
inline constexpr int kDisplayTextShapes = 6;
// Where the number taken as evidence beside a region must show strokes:
inline constexpr double kNumberMaxSolidity = 0.9;

// The result region of `fp` in its picture's pixels (x and y truncated), as the
// application reads it; empty when it has none.
cv::Rect result_region_in(const Fingerprint& fp);
// The same of its previous-result region; empty when it has none.
cv::Rect previous_region_in(const Fingerprint& fp);

// The reading of `region` (which must lie on `picture_bgr`, 3 channels).
ResultDisplayReading read_result_display(const cv::Mat& picture_bgr, cv::Rect region);

// The offset from `region` at which the table shows its own number; none when the
// picture cannot tell which number near the region is the table's. Nothing here is a
// limit learnt from captures: each rule is what a roulette table's history is.
// - Each place within half the region's width and height of `region` that shows a
//   number with strokes (read_result_display's shows_number) is moved until the
//   number stands whole in the middle of the region. It settles there only where no
//   shape the edge cuts is as tall as a digit of it (a place showing one digit of
//   two, the other cut, or a pocket's corner, is none) and no shape of it fills its
//   convex hull (no digit does; a diamond of the felt beside a digit does).
// - From each place settled on, the history is walked back, one step being the
//   offset of the previous-result region `previous` from `region`, for as long as a
//   number shows within a quarter of the region of the place a step back and
//   settles within that quarter: the table's own number is the one no other result
//   precedes. A number a step back that settles farther is no pocket of the history.
// - Named only where every place settled on leads to the same first number; where
//   that number does not lie on the previous-result region itself (the calibration's
//   previous region is then where it belongs, and the number is not the table's);
//   and where the previous-result region, moved by the same offset, shows nothing or
//   a number settling within a quarter of it, as the previous result does (a number
//   first in a line of text has other text beside it).
// None without a previous-result region: nothing tells which way the history runs.
std::optional<cv::Point> table_number_offset(const cv::Mat& picture_bgr, cv::Rect region, cv::Rect previous);

// Why the result region `region` of `picture_bgr` is not where the table shows its
// number, in Portuguese; none when it shows a number there, or when the picture
// cannot tell. Refused: a region showing many shapes of a digit's size (text, not a
// number), and one showing no number while a number shows within half its size of
// it. The number near may be the table's own or a neighbour's (the previous result, a
// history strip): either way the region is off. The refusal names how far the table's
// own number lies (table_number_offset, with `previous`, the previous-result region,
// empty when the fingerprint has none) only where it is found; otherwise it says the
// region is off without a figure, since a figure leading to the previous result would
// make a fingerprint that reads the wrong pocket.
std::optional<std::string> result_region_refusal(const cv::Mat& picture_bgr, cv::Rect region, cv::Rect previous = {});

// Why `fp` with its picture `picture_bgr` must not be used, in Portuguese; none when
// it may. The checks of the top of this file, in that order. Throws
// std::invalid_argument for a record of the wrong shape.
std::optional<std::string> fingerprint_refusal(const Fingerprint& fp, const cv::Mat& picture_bgr);

}  // namespace kvaro
