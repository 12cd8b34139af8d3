#include "core/screen/pil_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/annotated_mutex.hpp"

namespace kvaro {

namespace {

constexpr int kPrecisionBits = 32 - 8 - 2;

double bilinear_filter(double x) {
  if (x < 0.0) x = -x;
  if (x < 1.0) return 1.0 - x;
  return 0.0;
}

double bicubic_filter(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
  if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
  return 0.0;
}

double sinc_filter(double x) {
  if (x == 0.0) return 1.0;
  x = x * M_PI;
  return std::sin(x) / x;
}

double lanczos_filter(double x) {
  if (-3.0 <= x && x < 3.0) return sinc_filter(x) * sinc_filter(x / 3);
  return 0.0;
}

struct Coeffs {
  int ksize = 0;
  std::vector<int> bounds;  // xmin, count per output pixel
  std::vector<std::int32_t> k;
};

Coeffs precompute(int in_size, int out_size, Resample f) {
  double (*filter)(double) = bicubic_filter;
  double support_base = 2.0;
  if (f == Resample::Bilinear) {
    filter = bilinear_filter;
    support_base = 1.0;
  } else if (f == Resample::Lanczos) {
    filter = lanczos_filter;
    support_base = 3.0;
  }
  const double scale = static_cast<double>(in_size) / out_size;
  const double filterscale = scale < 1.0 ? 1.0 : scale;
  const double support = support_base * filterscale;
  Coeffs c;
  c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.bounds.resize(static_cast<size_t>(out_size) * 2);
  c.k.assign(static_cast<size_t>(out_size) * c.ksize, 0);
  std::vector<double> kd(c.ksize);
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = (xx + 0.5) * scale;
    const double ss = 1.0 / filterscale;
    // The kernel bounds truncate after adding one half, as PIL's resampler does; a
    // rounded bound would move the window by one pixel and change the output.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): PIL's own bound, truncated on purpose
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): PIL's own bound, truncated on purpose
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    xmax -= xmin;
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double w = filter((x + xmin - center + 0.5) * ss);
      kd[x] = w;
      ww += w;
    }
    for (int x = 0; x < xmax; ++x) {
      double v = ww != 0.0 ? kd[x] / ww : kd[x];
      // PIL's fixed-point coefficients: one half away from zero, then truncated.
      // NOLINTBEGIN(bugprone-incorrect-roundings): the coefficients must equal PIL's bit for bit
      c.k[static_cast<size_t>(xx) * c.ksize + x] = v < 0 ? static_cast<std::int32_t>(-0.5 + v * (1 << kPrecisionBits))
                                                         : static_cast<std::int32_t>(0.5 + v * (1 << kPrecisionBits));
      // NOLINTEND(bugprone-incorrect-roundings)
    }
    c.bounds[xx * 2] = xmin;
    c.bounds[xx * 2 + 1] = xmax;
  }
  return c;
}

// The coefficients of a resize, made once for each (input size, output size, filter) the
// program meets: a region or template image comes in a few sizes, and every read enlarges
// several of them. Shared between threads, read-only once made.
std::shared_ptr<const Coeffs> coefficients(int in_size, int out_size, Resample f) {
  struct Kept {
    int in_size, out_size;
    Resample f;
    std::shared_ptr<const Coeffs> c;
  };
  struct Store {
    AnnotatedMutex mutex;
    std::vector<Kept> kept KVARO_GUARDED_BY(mutex);
  };
  static Store store;
  {
    AnnotatedLock lock(store.mutex);
    for (const Kept& k : store.kept)
      if (k.in_size == in_size && k.out_size == out_size && k.f == f) return k.c;
  }
  auto c = std::make_shared<const Coeffs>(precompute(in_size, out_size, f));
  AnnotatedLock lock(store.mutex);
  if (store.kept.size() >= 256) store.kept.clear();
  store.kept.push_back({in_size, out_size, f, c});
  return c;
}

inline std::uint8_t clip8(std::int32_t in) {
  if (in >= (1 << kPrecisionBits << 8)) return 255;
  if (in <= 0) return 0;
  return static_cast<std::uint8_t>(in >> kPrecisionBits);
}

// Horizontal pass over rows [row0, row0 + rows) of src.
cv::Mat resample_h(const cv::Mat& src, int row0, int rows, int out_w, const Coeffs& c) {
  const int ch = src.channels();
  cv::Mat out(rows, out_w, src.type());
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = src.ptr<std::uint8_t>(row0 + y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int xx = 0; xx < out_w; ++xx) {
      const int xmin = c.bounds[xx * 2], xmax = c.bounds[xx * 2 + 1];
      const std::int32_t* k = &c.k[static_cast<size_t>(xx) * c.ksize];
      if (ch == 3) {
        // The three channels in one walk over the window (each sum's terms in the same order).
        std::int32_t s0 = 1 << (kPrecisionBits - 1), s1 = s0, s2 = s0;
        const std::uint8_t* p = in + xmin * 3;
        for (int x = 0; x < xmax; ++x, p += 3) {
          s0 += p[0] * k[x];
          s1 += p[1] * k[x];
          s2 += p[2] * k[x];
        }
        o[xx * 3] = clip8(s0);
        o[xx * 3 + 1] = clip8(s1);
        o[xx * 3 + 2] = clip8(s2);
        continue;
      }
      for (int b = 0; b < ch; ++b) {
        std::int32_t ss = 1 << (kPrecisionBits - 1);
        for (int x = 0; x < xmax; ++x) ss += in[(x + xmin) * ch + b] * k[x];
        o[xx * ch + b] = clip8(ss);
      }
    }
  }
  return out;
}

cv::Mat resample_v(const cv::Mat& src, int out_h, const Coeffs& c, int shift) {
  const int ch = src.channels();
  const int w = src.cols;
  cv::Mat out(out_h, w, src.type());
  thread_local std::vector<std::int32_t> acc;
  for (int yy = 0; yy < out_h; ++yy) {
    const int ymin = c.bounds[yy * 2] - shift, ymax = c.bounds[yy * 2 + 1];
    const std::int32_t* k = &c.k[static_cast<size_t>(yy) * c.ksize];
    std::uint8_t* o = out.ptr<std::uint8_t>(yy);
    // Row by row into one sum per pixel (each sum's terms in the same order as down a
    // column): whole rows at a time, which the compiler vectorises.
    acc.assign(static_cast<size_t>(w) * static_cast<size_t>(ch), 1 << (kPrecisionBits - 1));
    for (int y = 0; y < ymax; ++y) {
      const std::uint8_t* in = src.ptr<std::uint8_t>(y + ymin);
      const std::int32_t ky = k[y];
      for (int x = 0; x < w * ch; ++x) acc[static_cast<size_t>(x)] += in[x] * ky;
    }
    for (int x = 0; x < w * ch; ++x) o[x] = clip8(acc[static_cast<size_t>(x)]);
  }
  return out;
}

void check_8bit(const cv::Mat& m) {
  if (m.empty()) throw std::invalid_argument("imagem vazia");
  if (m.depth() != CV_8U || (m.channels() != 1 && m.channels() != 3))
    throw std::invalid_argument("imagem deve ter 8 bits, cinza ou RGB");
}

}  // namespace

cv::Mat pil_resize(const cv::Mat& src, int width, int height, Resample filter) {
  check_8bit(src);
  if (width < 1 || height < 1) throw std::invalid_argument("tamanho de destino inválido");
  if (width == src.cols && height == src.rows) return src.clone();
  const auto horizontal = coefficients(src.cols, width, filter);
  const auto vertical = coefficients(src.rows, height, filter);
  const Coeffs& ch = *horizontal;
  const Coeffs& cv = *vertical;
  const bool need_h = width != src.cols;
  const bool need_v = height != src.rows;
  cv::Mat cur = src;
  int shift = 0;
  if (need_h) {
    const int first = cv.bounds[0];
    const int last = cv.bounds[height * 2 - 2] + cv.bounds[height * 2 - 1];
    if (need_v) {
      cur = resample_h(src, first, last - first, width, ch);
      shift = first;
    } else {
      cur = resample_h(src, 0, src.rows, width, ch);
    }
  }
  if (need_v) cur = resample_v(cur, height, cv, shift);
  return cur.data == src.data ? cur.clone() : cur;
}

cv::Mat pil_grey(const cv::Mat& src) {
  check_8bit(src);
  if (src.channels() == 1) return src.clone();
  cv::Mat out(src.rows, src.cols, CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    const std::uint8_t* p = src.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < src.cols; ++x, p += 3)
      o[x] = static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return out;
}

cv::Mat pil_autocontrast(const cv::Mat& grey_in, int cutoff) {
  const cv::Mat grey = grey_in.channels() == 1 ? grey_in : pil_grey(grey_in);
  check_8bit(grey);
  std::array<long long, 256> h{};
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* p = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) ++h[p[x]];
  }
  long long n = 0;
  for (auto v : h) n += v;
  if (cutoff) {
    long long cut = n * cutoff / 100;
    for (int lo = 0; lo < 256; ++lo) {
      if (cut > h[lo]) {
        cut -= h[lo];
        h[lo] = 0;
      } else {
        h[lo] -= cut;
        cut = 0;
      }
      if (cut <= 0) break;
    }
    cut = n * cutoff / 100;
    for (int hi = 255; hi >= 0; --hi) {
      if (cut > h[hi]) {
        cut -= h[hi];
        h[hi] = 0;
      } else {
        h[hi] -= cut;
        cut = 0;
      }
      if (cut <= 0) break;
    }
  }
  int lo = 0, hi = 255;
  for (lo = 0; lo < 255 && !h[lo]; ++lo) {
  }
  for (hi = 255; hi > 0 && !h[hi]; --hi) {
  }
  std::array<std::uint8_t, 256> lut{};
  if (hi <= lo) {
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(i);
  } else {
    const double scale = 255.0 / (hi - lo);
    const double offset = -lo * scale;
    for (int i = 0; i < 256; ++i) {
      int v = static_cast<int>(i * scale + offset);  // int() truncates toward zero
      lut[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  cv::Mat out(grey.rows, grey.cols, CV_8UC1);
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* p = grey.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) o[x] = lut[p[x]];
  }
  return out;
}

namespace {

float box_radius_for_gaussian(float radius, int passes) {
  const float sigma2 = radius * radius / static_cast<float>(passes);
  const float L = std::sqrt(12.0f * sigma2 + 1.0f);
  const float l = std::floor((L - 1.0f) / 2.0f);
  float a = (2 * l + 1) * (l * (l + 1) - 3 * sigma2);
  a /= 6 * (sigma2 - (l + 1) * (l + 1));
  return l + a;
}

// One box-blur pass along a line of `n` samples spaced `stride` apart.
void line_box_blur(std::uint8_t* out, const std::uint8_t* in, int n, int stride, int radius, std::uint32_t ww,
                   std::uint32_t fw) {
  const int lastx = n - 1;
  const int edgeA = std::min(radius + 1, n);
  const int edgeB = std::max(n - radius - 1, 0);
  auto at = [&](int i) -> std::uint32_t { return in[i * stride]; };
  std::uint32_t acc = at(0) * (radius + 1);
  for (int x = 0; x < edgeA - 1; ++x) acc += at(x);
  acc += at(lastx) * (radius - edgeA + 1);
  auto step = [&](int x, int sub, int add, int left, int right) {
    acc += at(add) - at(sub);
    const std::uint32_t bulk = acc * ww + (at(left) + at(right)) * fw;
    out[x] = static_cast<std::uint8_t>((bulk + (1u << 23)) >> 24);
  };
  if (edgeA <= edgeB) {
    for (int x = 0; x < edgeA; ++x) step(x, 0, x + radius, 0, x + radius + 1);
    for (int x = edgeA; x < edgeB; ++x) step(x, x - radius - 1, x + radius, x - radius - 1, x + radius + 1);
    for (int x = edgeB; x <= lastx; ++x) step(x, x - radius - 1, lastx, x - radius - 1, lastx);
  } else {
    for (int x = 0; x < edgeB; ++x) step(x, 0, x + radius, 0, x + radius + 1);
    for (int x = edgeB; x < edgeA; ++x) step(x, 0, lastx, 0, lastx);
    for (int x = edgeA; x <= lastx; ++x) step(x, x - radius - 1, lastx, x - radius - 1, lastx);
  }
}

// The passes of a box radius under one pixel (r 0): each takes a pixel at ww and its two
// neighbours at fw (a line's end pixel standing in for the one beyond it), what
// line_box_blur makes of such a line; whole rows at a time, the vertical passes too.
void three_tap_passes(cv::Mat& img, int passes, std::uint32_t ww, std::uint32_t fw) {
  const int ch = img.channels(), w = img.cols, h = img.rows, n = w * ch;
  // The two weighted terms of every grey level (and sum of two), the rounding half in the first.
  std::array<std::uint32_t, 256> centre{};
  std::array<std::uint32_t, 511> sides{};
  for (std::uint32_t v = 0; v < centre.size(); ++v) centre[v] = v * ww + (1u << 23);
  for (std::uint32_t v = 0; v < sides.size(); ++v) sides[v] = v * fw;
  auto tap = [&](std::uint32_t left, std::uint32_t mid, std::uint32_t right) {
    return static_cast<std::uint8_t>((centre[mid] + sides[left + right]) >> 24);
  };
  std::vector<std::uint8_t> line(static_cast<size_t>(n));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = img.ptr<std::uint8_t>(y);
    for (int p = 0; p < passes; ++p) {
      std::copy(row, row + n, line.begin());
      const std::uint8_t* l = line.data();
      if (w == 1) {
        for (int b = 0; b < ch; ++b) row[b] = tap(l[b], l[b], l[b]);
        continue;
      }
      for (int b = 0; b < ch; ++b) {
        row[b] = tap(l[b], l[b], l[ch + b]);
        row[n - ch + b] = tap(l[n - 2 * ch + b], l[n - ch + b], l[n - ch + b]);
      }
      for (int i = ch; i < n - ch; ++i) row[i] = tap(l[i - ch], l[i], l[i + ch]);
    }
  }
  cv::Mat before(img.size(), img.type());
  for (int p = 0; p < passes; ++p) {
    img.copyTo(before);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* up = before.ptr<std::uint8_t>(y > 0 ? y - 1 : y);
      const std::uint8_t* mid = before.ptr<std::uint8_t>(y);
      const std::uint8_t* down = before.ptr<std::uint8_t>(y + 1 < h ? y + 1 : y);
      std::uint8_t* o = img.ptr<std::uint8_t>(y);
      for (int i = 0; i < n; ++i) o[i] = tap(up[i], mid[i], down[i]);
    }
  }
}

}  // namespace

cv::Mat pil_gaussian_blur(const cv::Mat& src, float radius) {
  check_8bit(src);
  cv::Mat img = src.clone();
  if (radius == 0) return img;
  constexpr int passes = 3;
  const float fr = box_radius_for_gaussian(radius, passes);
  const int r = static_cast<int>(fr);
  const auto ww = static_cast<std::uint32_t>(static_cast<float>(1 << 24) / (fr * 2 + 1));
  const auto fw = static_cast<std::uint32_t>(((1 << 24) - (r * 2 + 1) * ww) / 2);
  if (r == 0) {
    three_tap_passes(img, passes, ww, fw);
    return img;
  }
  const int ch = img.channels();
  std::vector<std::uint8_t> line(static_cast<size_t>(std::max(img.cols, img.rows)));
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < img.rows; ++y) {
      std::uint8_t* row = img.ptr<std::uint8_t>(y);
      for (int b = 0; b < ch; ++b) {
        line_box_blur(line.data(), row + b, img.cols, ch, r, ww, fw);
        for (int x = 0; x < img.cols; ++x) row[x * ch + b] = line[x];
      }
    }
  }
  for (int p = 0; p < passes; ++p) {
    for (int x = 0; x < img.cols; ++x) {
      for (int b = 0; b < ch; ++b) {
        std::uint8_t* col = img.ptr<std::uint8_t>(0) + x * ch + b;
        const int stride = static_cast<int>(img.step[0]);
        line_box_blur(line.data(), col, img.rows, stride, r, ww, fw);
        for (int y = 0; y < img.rows; ++y) col[y * stride] = line[y];
      }
    }
  }
  return img;
}

cv::Mat pil_sharpen(const cv::Mat& src) {
  check_8bit(src);
  cv::Mat out = src.clone();
  if (src.rows < 3 || src.cols < 3) return out;
  const int ch = src.channels();
  for (int y = 1; y < src.rows - 1; ++y) {
    const std::uint8_t* a = src.ptr<std::uint8_t>(y - 1);
    const std::uint8_t* m = src.ptr<std::uint8_t>(y);
    const std::uint8_t* b = src.ptr<std::uint8_t>(y + 1);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 1; x < src.cols - 1; ++x) {
      for (int c = 0; c < ch; ++c) {
        const int i = x * ch + c;
        const int s =
            32 * m[i] - 2 * (a[i - ch] + a[i] + a[i + ch] + m[i - ch] + m[i + ch] + b[i - ch] + b[i] + b[i + ch]);
        const float v = static_cast<float>(s) / 16.0f;
        // NOLINTNEXTLINE(bugprone-incorrect-roundings): PIL's clip rounds half up; v is in (0, 255) here
        o[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v + 0.5f);
      }
    }
  }
  return out;
}

namespace {

// A decoded picture as the templates hold it: 8-bit RGB or grey.
cv::Mat rgb_or_grey(cv::Mat m, const std::string& what) {
  if (m.empty()) throw std::runtime_error("não foi possível ler a imagem " + what);
  if (m.depth() != CV_8U) m.convertTo(m, CV_8U, m.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
  cv::Mat out;
  if (m.channels() == 1) return m;
  if (m.channels() == 3)
    cv::cvtColor(m, out, cv::COLOR_BGR2RGB);
  else if (m.channels() == 4)
    cv::cvtColor(m, out, cv::COLOR_BGRA2RGB);
  else
    throw std::runtime_error("formato de imagem não suportado: " + what);
  return out;
}

}  // namespace

cv::Mat read_image_file(const std::string& path) { return rgb_or_grey(cv::imread(path, cv::IMREAD_UNCHANGED), path); }

cv::Mat decode_image(std::string_view bytes) {
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  return rgb_or_grey(bytes.empty() ? cv::Mat() : cv::imdecode(buffer, cv::IMREAD_UNCHANGED), "recebida");
}

std::vector<unsigned char> encode_png(const cv::Mat& image) {
  cv::Mat bgr;
  if (image.channels() == 3)
    cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
  else
    bgr = image;
  std::vector<unsigned char> buf;
  if (!cv::imencode(".png", bgr, buf)) throw std::runtime_error("falha ao codificar PNG");
  return buf;
}

void write_png_file(const std::string& path, const cv::Mat& image) {
  const auto buf = encode_png(image);
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) throw std::runtime_error("não foi possível criar " + path);
  const bool ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("falha ao gravar " + path);
}

}  // namespace kvaro
