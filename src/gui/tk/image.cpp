#include "gui/tk/image.hpp"

#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <stdexcept>

#include "gui/tk/interp.hpp"

namespace kvaro::tk {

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
  std::string name = interp.call({"image", "create", "photo"}).str();
  put_photo(interp, name, sized);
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
