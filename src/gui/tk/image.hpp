#pragma once
// An image of the themed widget set: a picture for the light and one for the dark
// appearance, and a logical size in unscaled pixels. It is shown at the logical size
// times the widget scaling: the picture is resampled once per (scaling, appearance) into
// a Tk image, kept as long as the Image. That image is a Tk photo, except for a picture
// with partly transparent pixels on a TrueColor screen of 24 bits or more: there it is
// of the widget set's own type, which draws it as the photo would, pixel for pixel,
// without the colour table a photo makes (one X round trip per colour level) when it is
// first shown.
//
// An Image is plain data until it is shown, so it can be made on any thread and before
// Tk exists; photo() must run on the Tk thread. Share it by shared_ptr (read-only).
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "gui/picture.hpp"

namespace kvaro::tk {

class Interp;

class Image {
 public:
  Image(gui::Picture light, gui::Picture dark, int width, int height);
  static std::shared_ptr<Image> make(gui::Picture light, gui::Picture dark, int width, int height) {
    return std::make_shared<Image>(std::move(light), std::move(dark), width, height);
  }
  // The same picture for both appearances.
  static std::shared_ptr<Image> make(gui::Picture picture, int width, int height) {
    gui::Picture copy = picture;
    return make(std::move(picture), std::move(copy), width, height);
  }
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const gui::Picture& light() const { return light_; }
  const gui::Picture& dark() const { return dark_; }
  int width() const { return width_; }    // logical
  int height() const { return height_; }  // logical

  // The name of the Tk image (see above) holding the picture for the appearance at the
  // scaling (physical size round(width * scaling) x round(height * scaling)).
  std::string photo(Interp& interp, double scaling, bool dark_mode);

 private:
  gui::Picture light_, dark_;
  int width_, height_;
  std::uint64_t generation_ = 0;  // interpreter that holds the photos
  std::map<std::tuple<int, int, bool>, std::string> photos_;
};

// Puts an RGBA picture into an existing Tk photo (resizing the photo to it).
void put_photo(Interp& interp, const std::string& photo_name, const gui::Picture& picture);

}  // namespace kvaro::tk
