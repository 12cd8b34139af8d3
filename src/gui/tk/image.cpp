#include "gui/tk/image.hpp"

#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "gui/tk/interp.hpp"

namespace kvaro::tk {
namespace {

// ---- Pictures with partly transparent pixels on a 24-bit TrueColor screen ----
//
// A Tk photo first shown in a window makes its colour table: on a TrueColor visual one
// XAllocColor round trip to the X server for each of the 256 levels, some 25 ms at every
// start. A photo with partly transparent pixels never uses that table there: each time
// it is drawn it reads the background back from the drawable, blends its pixels over it
// and puts the result (TkImgPhotoDisplay and BlendComplexAlpha). The image type below
// draws such pictures exactly that way, with the same integer blend, and has no colour
// table; every other picture stays a photo.

constexpr const char* kBlendedType = "kvaroblend";

struct BlendedModel {
  Tk_ImageMaster handle = nullptr;
  cv::Mat pixels;  // RGBA, continuous
};

struct BlendedInstance {
  BlendedModel* model = nullptr;
  Tk_Window tkwin = nullptr;
  GC gc = nullptr;
};

int blended_create(Tcl_Interp* interp, CONST86 char*, int objc, Tcl_Obj* const[], CONST86 Tk_ImageType*,
                   Tk_ImageMaster handle, ClientData* model_out) {
  if (objc != 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("a imagem não aceita opções", -1));
    return TCL_ERROR;
  }
  auto* model = new BlendedModel;
  model->handle = handle;
  *model_out = model;
  Tk_ImageChanged(handle, 0, 0, 0, 0, 0, 0);
  return TCL_OK;
}

ClientData blended_get(Tk_Window tkwin, ClientData model) {
  auto* instance = new BlendedInstance;
  instance->model = static_cast<BlendedModel*>(model);
  instance->tkwin = tkwin;
  XGCValues values;
  values.graphics_exposures = False;
  instance->gc = Tk_GetGC(tkwin, GCGraphicsExposures, &values);
  return instance;
}

unsigned shift_of(unsigned long mask) {
  unsigned shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Where the background cannot be read, the pixels that are not fully transparent are put
// as they are, the others left alone (the photo's own fallback).
void put_unblended(Display* display, Drawable drawable, GC gc, const cv::Mat& pixels, Visual* visual, int depth,
                   int image_x, int image_y, int width, int height, int drawable_x, int drawable_y) {
  XImage* out = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!out) return;
  std::vector<char> data(static_cast<std::size_t>(out->bytes_per_line) * static_cast<std::size_t>(height));
  out->data = data.data();
  const int bytes_per_row = (width + 7) / 8;
  std::vector<char> mask(static_cast<std::size_t>(bytes_per_row) * static_cast<std::size_t>(height), 0);
  const unsigned rs = shift_of(visual->red_mask), gs = shift_of(visual->green_mask), bs = shift_of(visual->blue_mask);
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = pixels.ptr<unsigned char>(image_y + y) + static_cast<std::size_t>(image_x) * 4;
    for (int x = 0; x < width; ++x, src += 4) {
      if (src[3] == 0) continue;
      XPutPixel(out, x, y,
                (static_cast<unsigned long>(src[0]) << rs) | (static_cast<unsigned long>(src[1]) << gs) |
                    (static_cast<unsigned long>(src[2]) << bs));
      mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(bytes_per_row) + static_cast<std::size_t>(x / 8)] |=
          static_cast<char>(1 << (x % 8));
    }
  }
  Pixmap clip = XCreateBitmapFromData(display, drawable, mask.data(), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height));
  XSetClipMask(display, gc, clip);
  XSetClipOrigin(display, gc, drawable_x, drawable_y);
  XPutImage(display, drawable, gc, out, 0, 0, drawable_x, drawable_y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XSetClipMask(display, gc, None);
  XSetClipOrigin(display, gc, 0, 0);
  XFreePixmap(display, clip);
  out->data = nullptr;
  XDestroyImage(out);
}

void blended_display(ClientData data, Display* display, Drawable drawable, int image_x, int image_y, int width,
                     int height, int drawable_x, int drawable_y) {
  auto* instance = static_cast<BlendedInstance*>(data);
  const cv::Mat& pixels = instance->model->pixels;
  if (pixels.empty() || width <= 0 || height <= 0) return;
  Visual* visual = Tk_Visual(instance->tkwin);
  Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, nullptr, nullptr);
  XImage* bg = XGetImage(display, drawable, drawable_x, drawable_y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!bg) {
    Tk_DeleteErrorHandler(handler);
    put_unblended(display, drawable, instance->gc, pixels, visual, Tk_Depth(instance->tkwin), image_x, image_y, width,
                  height, drawable_x, drawable_y);
    XFlush(display);
    return;
  }
  const unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
  const unsigned rs = shift_of(rm), gs = shift_of(gm), bs = shift_of(bm);
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = pixels.ptr<unsigned char>(image_y + y) + static_cast<std::size_t>(image_x) * 4;
    for (int x = 0; x < width; ++x, src += 4) {
      const unsigned alpha = src[3];
      if (alpha == 0) continue;
      unsigned r = src[0], g = src[1], b = src[2];
      if (alpha != 255) {
        const unsigned long pixel = XGetPixel(bg, x, y);
        const unsigned unalpha = 255 - alpha;
        r = ((static_cast<unsigned>((pixel & rm) >> rs) & 0xff) * unalpha + r * alpha) / 255;
        g = ((static_cast<unsigned>((pixel & gm) >> gs) & 0xff) * unalpha + g * alpha) / 255;
        b = ((static_cast<unsigned>((pixel & bm) >> bs) & 0xff) * unalpha + b * alpha) / 255;
      }
      XPutPixel(bg, x, y,
                (static_cast<unsigned long>(r & 0xff) << rs) | (static_cast<unsigned long>(g & 0xff) << gs) |
                    (static_cast<unsigned long>(b & 0xff) << bs));
    }
  }
  XPutImage(display, drawable, instance->gc, bg, 0, 0, drawable_x, drawable_y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XDestroyImage(bg);
  Tk_DeleteErrorHandler(handler);
  XFlush(display);
}

void blended_free(ClientData data, Display* display) {
  auto* instance = static_cast<BlendedInstance*>(data);
  if (instance->gc) Tk_FreeGC(display, instance->gc);
  delete instance;
}

void blended_delete(ClientData model) { delete static_cast<BlendedModel*>(model); }

// Tk keeps its image types per thread, for as long as the thread's Tcl lives.
void register_blended_type(Interp& interp) {
  thread_local std::uint64_t checked = 0;
  if (checked == interp.generation()) return;
  for (const Obj& name : interp.call({"image", "types"}).elements()) {
    if (name.str() == kBlendedType) {
      checked = interp.generation();
      return;
    }
  }
  static Tk_ImageType type = {const_cast<char*>(kBlendedType),
                              blended_create,
                              blended_get,
                              blended_display,
                              blended_free,
                              blended_delete,
                              nullptr,
                              nullptr,
                              nullptr};
  Tk_CreateImageType(&type);
  checked = interp.generation();
}

// Whether the pictures drawn in the interpreter's windows blend as above: TrueColor,
// 24 bits or more (the photo's own condition for blending, at the depths it draws
// without narrowing the colours).
bool blends_itself(Interp& interp) {
  Tk_Window main = reinterpret_cast<Tk_Window>(interp.main_window());
  if (!main) return false;
  return Tk_Visual(main)->c_class == TrueColor && Tk_Depth(main) >= 24;
}

bool partly_transparent(const cv::Mat& rgba) {
  for (int y = 0; y < rgba.rows; ++y) {
    const unsigned char* p = rgba.ptr<unsigned char>(y);
    for (int x = 0; x < rgba.cols; ++x) {
      const unsigned char a = p[4 * x + 3];
      if (a != 0 && a != 255) return true;
    }
  }
  return false;
}

}  // namespace

Image::Image(gui::Picture light, gui::Picture dark, int width, int height)
    : light_(std::move(light)), dark_(std::move(dark)), width_(width), height_(height) {
  if (light_.type() != CV_8UC4 || dark_.type() != CV_8UC4) {
    throw std::invalid_argument("imagem precisa de figuras RGBA");
  }
}

Image::~Image() {
  Interp* interp = Interp::current();
  if (!interp || interp->generation() != generation_) return;
  for (auto& [key, name] : photos_) interp->try_call({"image", "delete", name});
}

std::string Image::photo(Interp& interp, double scaling, bool dark_mode) {
  if (generation_ != interp.generation()) {
    photos_.clear();  // photos of an earlier interpreter are gone with it
    generation_ = interp.generation();
  }
  int w = std::max(1, static_cast<int>(std::nearbyint(width_ * scaling)));
  int h = std::max(1, static_cast<int>(std::nearbyint(height_ * scaling)));
  auto key = std::make_tuple(w, h, dark_mode);
  auto it = photos_.find(key);
  if (it != photos_.end()) return it->second;
  const gui::Picture& src = dark_mode ? dark_ : light_;
  gui::Picture sized = (src.cols == w && src.rows == h) ? src : gui::resize_rgba(src, w, h);
  std::string name;
  if (sized.type() == CV_8UC4 && blends_itself(interp) && partly_transparent(sized)) {
    register_blended_type(interp);
    name = interp.call({"image", "create", kBlendedType}).str();
    CONST86 Tk_ImageType* type = nullptr;
    auto* model = static_cast<BlendedModel*>(Tk_GetImageMasterData(interp.raw(), name.c_str(), &type));
    if (!model) throw TclError("imagem Tk inexistente: " + name);
    model->pixels = sized.clone();
    Tk_ImageChanged(model->handle, 0, 0, sized.cols, sized.rows, sized.cols, sized.rows);
  } else {
    name = interp.call({"image", "create", "photo"}).str();
    put_photo(interp, name, sized);
  }
  photos_.emplace(key, name);
  return name;
}

void put_photo(Interp& interp, const std::string& photo_name, const gui::Picture& picture) {
  if (picture.type() != CV_8UC4) throw std::invalid_argument("imagem precisa ser RGBA");
  Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), photo_name.c_str());
  if (!handle) throw TclError("imagem Tk inexistente: " + photo_name);
  cv::Mat pixels = picture.isContinuous() ? picture : picture.clone();
  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char*>(pixels.ptr<unsigned char>(0));
  block.width = pixels.cols;
  block.height = pixels.rows;
  block.pitch = static_cast<int>(pixels.step[0]);
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoSetSize(interp.raw(), handle, pixels.cols, pixels.rows) != TCL_OK ||
      Tk_PhotoPutBlock(interp.raw(), handle, &block, 0, 0, pixels.cols, pixels.rows, TK_PHOTO_COMPOSITE_SET) !=
          TCL_OK) {
    throw TclError("falha ao preencher a imagem Tk " + photo_name);
  }
}

}  // namespace kvaro::tk
