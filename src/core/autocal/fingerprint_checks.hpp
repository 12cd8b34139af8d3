#pragma once
// What a table fingerprint's own picture must show before its points are trusted with
// clicks. The same checks refuse a fingerprint where it is written (authoring) and
// where it is read (the auto-calibration run): a file written by hand, by an older
// build or on another machine is held to what a freshly authored one is.
//
//  - Every point and region lies on the picture (with the defaults the application
//    reads for a missing member: x and y 0, w and h 23).
//  - What the result region shows, when anything stands out in it, is the table's
//    result: one number, whole, in the middle of the region. A crop with no table in
//    it (desktop windows) shows text or window pieces there, and a calibration made
//    while the table stood elsewhere puts the region beside the number, which then
//    shows cut by the region's edge or off its middle.
//
// What the picture cannot tell, and so does not refuse: a chip or bet spot moved onto
// another part of the board (nothing in the picture says what a chip looks like); a
// blank result region (an empty pocket, shown before the table's first result, looks
// like felt or a window's background); a region over one short word, centred.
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
  // ...the shapes at least that tall cut by the region's edge (other than the largest
  // shape, the face or the background)...
  int cut = 0;
  // ...the tallest of them as a share of the region's height...
  double glyph_height = 0;
  // ...and how far their joint box's middle lies from the region's middle, as a share
  // of the region's width or height, whichever is farther (1 when none).
  double off_centre = 1;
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
// - glyphs: two digits, or a digit and the ring around it; text shows many.
inline constexpr double kDisplayMinContrast = 25;  // grey levels, of 255
inline constexpr double kDisplayMinGlyphHeight = 0.125;
inline constexpr double kDisplayMaxOffCentre = 0.2;
inline constexpr int kDisplayMaxGlyphs = 3;

// The result region of `fp` in its picture's pixels (x and y truncated), as the
// application reads it; empty when it has none.
cv::Rect result_region_in(const Fingerprint& fp);

// The reading of `region` (which must lie on `picture_bgr`, 3 channels).
ResultDisplayReading read_result_display(const cv::Mat& picture_bgr, cv::Rect region);

// Why `fp` with its picture `picture_bgr` must not be used, in Portuguese; none when
// it may (a blank result region included). The checks of the top of this file, in
// that order. Throws std::invalid_argument for a record of the wrong shape.
std::optional<std::string> fingerprint_refusal(const Fingerprint& fp, const cv::Mat& picture_bgr);

}  // namespace kvaro
