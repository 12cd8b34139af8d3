// The widget set's pictures on the X server: a picture with partly transparent pixels
// is drawn by the widget set's own image type, pixel for pixel as a Tk photo draws it,
// and every other picture stays a photo.
#include <X11/Xutil.h>
#include <tk.h>

#include <string>
#include <vector>

#include "gui/picture.hpp"
#include "gui/tk/image.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::tk;

class Images : public TkTest {
 protected:
  // The name of the image a label shows.
  std::string shown(const Widget& label) {
    return interp->call({label.event_path(), "itemcget", "image", "-image"}).str();
  }
  // The pixels of an image drawn by Tk over a plain background, in a pixmap of the
  // server (off screen, so no other window can cover it).
  std::vector<unsigned long> drawn(const std::string& image_name, const char* background, int w, int h) {
    auto main = reinterpret_cast<Tk_Window>(interp->main_window());
    Display* display = Tk_Display(main);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(main), w, h, Tk_Depth(main));
    XColor* colour = Tk_GetColor(interp->raw(), main, background);
    XGCValues values;
    values.foreground = colour->pixel;
    GC gc = XCreateGC(display, pixmap, GCForeground, &values);
    XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    Tk_Image image = Tk_GetImage(
        interp->raw(), main, image_name.c_str(), [](ClientData, int, int, int, int, int, int) {}, nullptr);
    Tk_RedrawImage(image, 0, 0, w, h, pixmap, 0, 0);
    XImage* got =
        XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    for (int y = 0; got && y < h; ++y) {
      for (int x = 0; x < w; ++x) out.push_back(XGetPixel(got, x, y));
    }
    if (got) XDestroyImage(got);
    Tk_FreeImage(image);
    XFreeGC(display, gc);
    Tk_FreeColor(colour);
    Tk_FreePixmap(display, pixmap);
    return out;
  }
};

// Every alpha from 0 to 255 across, each row in other colours.
gui::Picture alpha_ramp(int rows) {
  gui::Picture p = gui::new_picture(256, rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 256; ++x) {
      unsigned char* px = p.ptr<unsigned char>(y) + 4 * x;
      px[0] = static_cast<unsigned char>((x * 7 + y * 31) % 256);
      px[1] = static_cast<unsigned char>((x * 3 + y * 57) % 256);
      px[2] = static_cast<unsigned char>((255 - x + y * 11) % 256);
      px[3] = static_cast<unsigned char>(x);
    }
  }
  return p;
}

TEST_F(Images, PartlyTransparentPictureLooksAsAPhotoDrawsIt) {
  const gui::Picture ramp = alpha_ramp(24);
  auto image = Image::make(ramp, 256, 24);
  const std::string own = image->photo(*interp, 1.0, true);
  EXPECT_EQ(interp->call({"image", "type", own}).str(), "kvaroblend");
  const std::string photo = interp->call({"image", "create", "photo"}).str();
  put_photo(*interp, photo, ramp);
  const std::vector<unsigned long> mine = drawn(own, "#3a5f8c", 256, 24);
  ASSERT_EQ(mine.size(), 256u * 24u);
  EXPECT_EQ(mine, drawn(photo, "#3a5f8c", 256, 24));
  // Not the bare background on both sides: the ramp's opaque end is drawn.
  EXPECT_NE(mine, std::vector<unsigned long>(mine.size(), mine.front()));
  interp->call({"image", "delete", photo});
}

TEST_F(Images, OpaqueOrCutOutPicturesStayPhotos) {
  gui::Picture cut_out = gui::new_picture(20, 10, {255, 0, 0, 255});
  for (int x = 0; x < 10; ++x) cut_out.ptr<unsigned char>(0)[4 * x + 3] = 0;
  for (const gui::Picture& picture : {gui::new_picture(20, 10, {255, 0, 0, 255}), cut_out}) {
    auto label = make<Label>(*root, {{"image", Image::make(picture, 20, 10)}, {"text", ""}});
    EXPECT_EQ(interp->call({"image", "type", shown(*label)}).str(), "photo");
  }
}

}  // namespace
}  // namespace kvaro::testing
