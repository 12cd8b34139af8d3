#pragma once
// The drawn brand pieces: roulette pockets with their pop and fade frames, the logo and
// symbol pictures, the wordmark and the splash emblem frames.
//
// Thread contract: the Tk thread (the caches have no lock). Pocket images and frame
// lists are cached for the process and shared read-only; a failed build is not cached,
// so a later request tries again.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/picture.hpp"
#include "gui/tk/image.hpp"
#include "gui/tk/value.hpp"

namespace kvaro::tk {
class Frame;
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

// What the brand drawing takes from the window's theme. The defaults are the theme's
// values; the theme replaces them with set_brand_theme when it loads.
struct BrandTheme {
  std::string brand = "#FF0A44";  // pocket rings, the wordmark's second word
  std::string text = "#FFFFFF";   // the wordmark's first word
  // A file's path below the assets folder (default: "assets" beside the program).
  std::function<std::string(const std::string& name)> asset_path;
  // The display font for a size (default: the system sans, bold, at least 12 px).
  std::function<tk::Font(int size)> font_display;
};
void set_brand_theme(BrandTheme theme);
const BrandTheme& brand_theme();

inline constexpr int POCKET_SIZE = 68;
inline constexpr double POP_SCALES[] = {0.82, 0.94, 1.06, 1.03};
inline constexpr double POP_GLOWS[] = {0.55, 0.8, 0.6, 0.3};

using ImagePtr = std::shared_ptr<tk::Image>;

// A round pocket of the fill colour, logical size x size, drawn at 4x and reduced to a
// 2*size picture; with ring, an outer crimson band of 4 logical pixels. Null when the
// fill cannot be drawn.
ImagePtr pocket_image(const std::string& fill, int size = POCKET_SIZE, bool ring = true);
// Four pop frames (logical box x box) then the plain ringed pocket; after a failure only
// the plain pocket.
std::vector<ImagePtr> pocket_pop_frames(const std::string& fill, int size, int box);
// The ringless chip at 25 %, 50 % and 75 % opacity, then the chip; after a failure only
// the chip.
std::vector<ImagePtr> pocket_fade_frames(const std::string& fill, int size);
// Empties the pocket caches (tests).
void clear_pocket_caches();

inline constexpr const char* EMBER_GLOW = "#ff0a44";
inline constexpr int EMBER_PAD = 14;
inline constexpr double IGNITE_STEPS[] = {0.0, 0.25, 0.5, 0.75, 1.0};
inline constexpr double BREATHE_GLOWS[] = {0.55, 0.8, 1.0};

// A brand picture as an image of the logical width, its proportions kept; null when the
// file is missing or unreadable.
ImagePtr load_logo(int width = 250, const std::string& name = "kvaro_logo.png");

// A transparent frame in parent holding "KVARO" in the text colour and "ZEDO" in the
// brand colour, 5 logical pixels apart, in the display font; not yet placed.
std::shared_ptr<tk::Frame> brand_wordmark(tk::Widget& parent, int size = 24);

// The splash emblem frames at physical pixel size: five ignite frames and three breathe
// frames, all of one size; two empty lists when the picture cannot be loaded. A scaling
// of 0 counts as 1.0 and scalings below 0.5 as 0.5.
struct EmberFrames {
  std::vector<Picture> ignite;
  std::vector<Picture> breathe;
};
EmberFrames ember_frames(int width, double scaling = 1.0, const std::string& name = "kvaro_mark_lg.png");

}  // namespace kvaro::gui
