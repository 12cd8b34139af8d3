#include "gui/picture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kvaro::gui {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ignore_png_warning(png_structp, png_const_charp) {}
// An error leaves for read_plain_png's setjmp without a line on stderr: OpenCV
// then reads the file and reports what it finds.
[[noreturn]] void quiet_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Reads an 8-bit RGB or RGBA PNG file without a transparency chunk (the
// program's own pictures are such files) with libpng, straight into `out` as
// RGBA: the pixels OpenCV's reader gives for such a file, without loading its
// codec module. False, with `out` to be ignored, for any other file and on any
// error: OpenCV then reads the file. No object with a destructor lives in this
// frame, as libpng leaves it by longjmp on an error.
bool read_plain_png(std::FILE* file, Picture& out, std::vector<png_bytep>& rows) {
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file) != sizeof signature) return false;
  if (png_sig_cmp(signature, 0, sizeof signature) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_png_error, ignore_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, sizeof signature);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) != 8 || (color_type != PNG_COLOR_TYPE_RGB && color_type != PNG_COLOR_TYPE_RGBA) ||
      png_get_valid(png, info, PNG_INFO_tRNS) != 0 || width == 0 || height == 0 || width > 1u << 15 ||
      height > 1u << 15) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (color_type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.create(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.ptr<png_byte>(static_cast<int>(y));
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void check_rgba(const Picture& pic) {
  if (pic.type() != CV_8UC4) throw std::invalid_argument("imagem não é RGBA de 8 bits");
}

cv::Mat premultiplied(const Picture& src) {
  cv::Mat f;
  src.convertTo(f, CV_32FC4);
  for (int y = 0; y < f.rows; ++y) {
    auto* p = f.ptr<cv::Vec4f>(y);
    for (int x = 0; x < f.cols; ++x) {
      float a = p[x][3] / 255.0f;
      p[x][0] *= a;
      p[x][1] *= a;
      p[x][2] *= a;
    }
  }
  return f;
}

Picture unpremultiplied(const cv::Mat& f) {
  Picture out(f.rows, f.cols, CV_8UC4);
  for (int y = 0; y < f.rows; ++y) {
    const auto* p = f.ptr<cv::Vec4f>(y);
    auto* o = out.ptr<cv::Vec4b>(y);
    for (int x = 0; x < f.cols; ++x) {
      float a = std::clamp(p[x][3], 0.0f, 255.0f);
      for (int c = 0; c < 3; ++c) {
        float v = a > 0 ? p[x][c] * 255.0f / a : 0.0f;
        o[x][c] = cv::saturate_cast<uchar>(v);
      }
      o[x][3] = cv::saturate_cast<uchar>(a);
    }
  }
  return out;
}

}  // namespace

Rgba parse_hex_color(const std::string& text, std::uint8_t alpha) {
  std::string s = text;
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() == 3) s = std::string{s[0], s[0], s[1], s[1], s[2], s[2]};
  if (s.size() != 6) throw std::invalid_argument("cor inválida: " + text);
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = hex_digit(s[i]);
    if (v[i] < 0) throw std::invalid_argument("cor inválida: " + text);
  }
  return Rgba{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
              static_cast<std::uint8_t>(v[4] * 16 + v[5]), alpha};
}

Picture new_picture(int width, int height, Rgba fill) {
  return Picture(height, width, CV_8UC4, cv::Scalar(fill.r, fill.g, fill.b, fill.a));
}

void fill_ellipse(Picture& pic, double x0, double y0, double x1, double y1, Rgba color) {
  check_rgba(pic);
  if (x1 < x0 || y1 < y0) return;
  // The box spans pixels x0..x1: the ellipse reaches the outer edges of those pixels.
  double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  double a = (x1 - x0 + 1.0) / 2.0, b = (y1 - y0 + 1.0) / 2.0;
  int ylo = std::max(0, static_cast<int>(std::ceil(cy - b)));
  int yhi = std::min(pic.rows - 1, static_cast<int>(std::floor(cy + b)));
  cv::Vec4b c(color.r, color.g, color.b, color.a);
  for (int y = ylo; y <= yhi; ++y) {
    double dy = (y - cy) / b;
    double rest = 1.0 - dy * dy;
    if (rest < 0) continue;
    double half = a * std::sqrt(rest);
    int xlo = std::max(0, static_cast<int>(std::ceil(cx - half - 1e-9)));
    int xhi = std::min(pic.cols - 1, static_cast<int>(std::floor(cx + half + 1e-9)));
    auto* row = pic.ptr<cv::Vec4b>(y);
    for (int x = xlo; x <= xhi; ++x) row[x] = c;
  }
}

Picture resize_rgba(const Picture& src, int width, int height) {
  check_rgba(src);
  if (width <= 0 || height <= 0) throw std::invalid_argument("tamanho inválido");
  if (src.cols == width && src.rows == height) return src.clone();
  cv::Mat pre = premultiplied(src), out;
  bool reduce = width <= src.cols && height <= src.rows;
  cv::resize(pre, out, cv::Size(width, height), 0, 0, reduce ? cv::INTER_AREA : cv::INTER_LANCZOS4);
  return unpremultiplied(out);
}

Picture gaussian_blur(const Picture& src, double sigma) {
  cv::Mat out;
  cv::GaussianBlur(src, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
  return out;
}

void composite_over(Picture& dst, const Picture& src, int ox, int oy) {
  check_rgba(dst);
  check_rgba(src);
  for (int y = 0; y < src.rows; ++y) {
    int dy = y + oy;
    if (dy < 0 || dy >= dst.rows) continue;
    const auto* s = src.ptr<cv::Vec4b>(y);
    auto* d = dst.ptr<cv::Vec4b>(dy);
    for (int x = 0; x < src.cols; ++x) {
      int dx = x + ox;
      if (dx < 0 || dx >= dst.cols) continue;
      if (s[x][3] == 0) continue;
      // Over a fully transparent pixel, or as a fully opaque one, the formula below gives
      // the source pixel itself (exactly, for every value): copied as it is.
      if (s[x][3] == 255 || d[dx][3] == 0) {
        d[dx] = s[x];
        continue;
      }
      double sa = s[x][3] / 255.0;
      double da = d[dx][3] / 255.0;
      double oa = sa + da * (1.0 - sa);
      for (int c = 0; c < 3; ++c) {
        double v = (s[x][c] * sa + d[dx][c] * da * (1.0 - sa)) / oa;
        d[dx][c] = cv::saturate_cast<uchar>(std::nearbyint(v));
      }
      d[dx][3] = cv::saturate_cast<uchar>(std::nearbyint(oa * 255.0));
    }
  }
}

Picture blend(const Picture& first, const Picture& second, double t) {
  Picture out;
  cv::addWeighted(first, 1.0 - t, second, t, 0.0, out);
  return out;
}

cv::Mat alpha_of(const Picture& pic) {
  check_rgba(pic);
  cv::Mat a;
  cv::extractChannel(pic, a, 3);
  return a;
}

void set_alpha(Picture& pic, const cv::Mat& mask) {
  check_rgba(pic);
  cv::insertChannel(mask, pic, 3);
}

cv::Mat map_values(const cv::Mat& mask, const std::function<std::uint8_t(int)>& fn) {
  cv::Mat lut(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = fn(i);
  cv::Mat out;
  cv::LUT(mask, lut, out);
  return out;
}

Picture to_grey(const Picture& pic) {
  check_rgba(pic);
  Picture out = pic.clone();
  for (int y = 0; y < out.rows; ++y) {
    auto* p = out.ptr<cv::Vec4b>(y);
    for (int x = 0; x < out.cols; ++x) {
      // Integer luma with rounding, as image libraries commonly do for "L".
      int l = (p[x][0] * 19595 + p[x][1] * 38470 + p[x][2] * 7471 + 0x8000) >> 16;
      p[x][0] = p[x][1] = p[x][2] = static_cast<uchar>(l);
    }
  }
  return out;
}

Picture brightness(const Picture& pic, double factor) {
  check_rgba(pic);
  Picture out = pic.clone();
  for (int y = 0; y < out.rows; ++y) {
    auto* p = out.ptr<cv::Vec4b>(y);
    for (int x = 0; x < out.cols; ++x) {
      for (int c = 0; c < 3; ++c) p[x][c] = cv::saturate_cast<uchar>(std::nearbyint(p[x][c] * factor));
    }
  }
  return out;
}

Picture load_picture(const std::string& path) {
  if (std::FILE* file = std::fopen(path.c_str(), "rbe")) {
    Picture plain;
    std::vector<png_bytep> rows;
    const bool read = read_plain_png(file, plain, rows);
    std::fclose(file);
    if (read) return plain;
  }
  cv::Mat raw = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (raw.empty()) return {};
  if (raw.depth() != CV_8U) {
    cv::Mat eight;
    raw.convertTo(eight, CV_8U, raw.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    raw = eight;
  }
  Picture out;
  switch (raw.channels()) {
    case 1:
      cv::cvtColor(raw, out, cv::COLOR_GRAY2RGBA);
      break;
    case 3:
      cv::cvtColor(raw, out, cv::COLOR_BGR2RGBA);
      break;
    case 4:
      cv::cvtColor(raw, out, cv::COLOR_BGRA2RGBA);
      break;
    default:
      return {};
  }
  return out;
}

bool save_png(const Picture& pic, const std::string& path) {
  check_rgba(pic);
  cv::Mat bgra;
  cv::cvtColor(pic, bgra, cv::COLOR_RGBA2BGRA);
  try {
    return cv::imwrite(path, bgra);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace kvaro::gui
