#include "core/screen/correlation.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kvaro {

namespace {

// OpenCV's block layout for a correlation: blocks of 4.5 template sizes, at least 256
// pixels with the template, transformed at the next size its DFT handles well.
constexpr double kBlockScale = 4.5;
constexpr int kMinBlockSize = 256;
// A window's correlation a little past its norm is rounding: up to this many times the
// norm it is taken as +1 or -1, beyond it as no correlation.
constexpr double kRoundingReach = 1.125;

void transform_in_place(cv::Mat& m, int flags, int nonzero_rows) {
  // A plan is made for every size, direction and row count; a thread keeps the few it
  // meets (a plan is used by one thread at a time).
  struct Plan {
    int cols, rows, flags, nonzero_rows;
    cv::Ptr<cv::hal::DFT2D> dft;
  };
  thread_local std::vector<Plan> plans;
  flags |= CV_HAL_DFT_IS_INPLACE;
  cv::hal::DFT2D* dft = nullptr;
  for (const auto& p : plans)
    if (p.cols == m.cols && p.rows == m.rows && p.flags == flags && p.nonzero_rows == nonzero_rows) dft = p.dft.get();
  if (!dft) {
    if (plans.size() >= 64) plans.clear();
    plans.push_back({m.cols, m.rows, flags, nonzero_rows,
                     cv::hal::DFT2D::create(m.cols, m.rows, CV_32F, 1, 1, flags, nonzero_rows)});
    dft = plans.back().dft.get();
  }
  dft->apply(m.data, m.step, m.data, m.step);
}

// At most this many positions of a transform are correlated by sums over the pixels.
// Measured on one core against the transform's inverse and product: a template 27-33 px
// wide slid over 15 x 15 positions, as the matcher slides them, is summed in 1.3-1.9 us
// (AVX-512 VNNI), 3.0-4.3 us (AVX2) and 5.5-8 us (SSE2), against 10 us through the
// transform; at 32 x 32 positions AVX2 and the transform are even.
constexpr int kMaxSummedPositions = 32 * 32;

// The sums are made in blocks of this many positions across a row (the widest
// kernel's lanes) and down the rows: the pixel forms are padded so that a block reads
// inside them.
constexpr int kSumLanes = 16;
constexpr int kSumRows = 4;
// Extra zero cells after each row of an area's pixels, and extra zero rows.
constexpr int kRowPad = kSumLanes + 8;
constexpr int kExtraRows = kSumRows;

// The pixel layouts the kernels read, told apart by their element type:
// - quads (CV_8UC4): cell x of a row holds the area's bytes x..x+3; the template in
//   groups of four columns, each less 128 (CV_8SC4), its missing columns 0;
// - pairs (CV_16SC2): cell x holds the bytes x and x+1 as 16-bit numbers; the template
//   in pairs of columns (CV_16SC2), its missing column 0.
enum class Kernel { vnni, avx2, sse2, plain };

bool has(Kernel k) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  switch (k) {
    case Kernel::vnni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vnni");
    case Kernel::avx2:
      return __builtin_cpu_supports("avx2");
    case Kernel::sse2:
    case Kernel::plain:
      return true;
  }
  return false;
#else
  return k == Kernel::plain;
#endif
}

constexpr std::pair<Kernel, const char*> kKernels[] = {
    {Kernel::vnni, "avx512-vnni"}, {Kernel::avx2, "avx2"}, {Kernel::sse2, "sse2"}, {Kernel::plain, "plain"}};

std::atomic<int>& chosen_kernel() {
  static std::atomic<int> k = [] {
    for (const auto& [kernel, name] : kKernels)
      if (has(kernel)) return static_cast<int>(kernel);
    return static_cast<int>(Kernel::plain);
  }();
  return k;
}

Kernel kernel_in_use() { return static_cast<Kernel>(chosen_kernel().load(std::memory_order_relaxed)); }

bool quads_layout() { return kernel_in_use() == Kernel::vnni; }

cv::Mat area_cells(const cv::Mat& area) {
  const int stride = area.cols + kRowPad;
  cv::Mat bytes = cv::Mat::zeros(area.rows + kExtraRows, stride + 4, CV_8U);
  area.copyTo(bytes(cv::Rect(0, 0, area.cols, area.rows)));
  if (quads_layout()) {
    cv::Mat cells(area.rows + kExtraRows, stride, CV_8UC4);
    for (int y = 0; y < cells.rows; ++y) {
      const uchar* in = bytes.ptr<uchar>(y);
      auto* out = cells.ptr<uchar>(y);
      for (int x = 0; x < stride; ++x) std::memcpy(out + 4 * x, in + x, 4);
    }
    return cells;
  }
  cv::Mat cells(area.rows + kExtraRows, stride, CV_16SC2);
  for (int y = 0; y < cells.rows; ++y) {
    const uchar* in = bytes.ptr<uchar>(y);
    auto* out = cells.ptr<int16_t>(y);
    for (int x = 0; x < stride; ++x) {
      out[2 * x] = in[x];
      out[2 * x + 1] = in[x + 1];
    }
  }
  return cells;
}

cv::Mat template_cells(const cv::Mat& templ) {
  auto at = [&templ](int r, int c) { return c < templ.cols ? static_cast<int>(templ.at<uchar>(r, c)) : -1; };
  if (quads_layout()) {
    cv::Mat cells(templ.rows, (templ.cols + 3) / 4, CV_8SC4);
    for (int r = 0; r < cells.rows; ++r)
      for (int g = 0; g < cells.cols; ++g)
        for (int k = 0; k < 4; ++k) {
          const int v = at(r, 4 * g + k);
          cells.ptr<int8_t>(r)[4 * g + k] = static_cast<int8_t>(v < 0 ? 0 : v - 128);
        }
    return cells;
  }
  cv::Mat cells(templ.rows, (templ.cols + 1) / 2, CV_16SC2);
  for (int r = 0; r < cells.rows; ++r)
    for (int p = 0; p < 2 * cells.cols; ++p) cells.ptr<int16_t>(r)[p] = static_cast<int16_t>(std::max(0, at(r, p)));
  return cells;
}

// Cell k of a row of a template's cells (four bytes: a group or a pair), as one number.
int32_t cell(const uchar* row, int k) {
  int32_t v;
  std::memcpy(&v, row + 4 * k, sizeof v);
  return v;
}

// The sums of the template over each position of a `corr`-sized block of the area,
// kept in `out` at `out_step` int32 a row (a multiple of kSumLanes wide, a multiple of
// kSumRows high). The quads' sums are less 128 times each window's sum.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx512f,avx512vnni"))) void sums_vnni(const cv::Mat& area, const cv::Mat& templ, cv::Size corr,
                                                             int32_t* out, int out_step) {
  const int groups = templ.cols;
  const size_t step = area.step1(0) / 4;
  for (int dy = 0; dy < corr.height; dy += kSumRows) {
    for (int dx = 0; dx < corr.width; dx += kSumLanes) {
      auto a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
      auto a2 = _mm512_setzero_si512(), a3 = _mm512_setzero_si512();
      for (int r = 0; r < templ.rows; ++r) {
        const auto* row = reinterpret_cast<const int32_t*>(area.ptr<uchar>(dy + r)) + dx;
        const uchar* t = templ.ptr<uchar>(r);
        for (int g = 0; g < groups; ++g) {
          const auto w = _mm512_set1_epi32(cell(t, g));
          const int32_t* at = row + 4 * g;
          a0 = _mm512_dpbusd_epi32(a0, _mm512_loadu_si512(at), w);
          a1 = _mm512_dpbusd_epi32(a1, _mm512_loadu_si512(at + step), w);
          a2 = _mm512_dpbusd_epi32(a2, _mm512_loadu_si512(at + 2 * step), w);
          a3 = _mm512_dpbusd_epi32(a3, _mm512_loadu_si512(at + 3 * step), w);
        }
      }
      int32_t* o = out + static_cast<std::ptrdiff_t>(dy) * out_step + dx;
      _mm512_storeu_si512(o, a0);
      _mm512_storeu_si512(o + out_step, a1);
      _mm512_storeu_si512(o + 2 * out_step, a2);
      _mm512_storeu_si512(o + 3 * out_step, a3);
    }
  }
}

// The AVX2 register of eight 32-bit sums.
using Avx2Vec = decltype(_mm256_setzero_si256());

// Adds the pairs' products of 16 positions of a row of the area (lo, hi) by one pair of
// the template's (w).
__attribute__((target("avx2"), always_inline)) inline void add_pair_products(Avx2Vec& a, Avx2Vec& b, Avx2Vec lo,
                                                                             Avx2Vec hi, Avx2Vec w) {
  a = _mm256_add_epi32(a, _mm256_madd_epi16(lo, w));
  b = _mm256_add_epi32(b, _mm256_madd_epi16(hi, w));
}

// Four rows of positions a block: each row of the area is read once for the four rows
// of the template that meet it there (the block's row k takes the template's row y - k
// of the area's row y).
__attribute__((target("avx2"))) void sums_avx2(const cv::Mat& area, const cv::Mat& templ, cv::Size corr, int32_t* out,
                                               int out_step) {
  using Vec = Avx2Vec;
  static_assert(kSumRows == 4);
  const int pairs = templ.cols, rows = templ.rows;
  const auto step = static_cast<std::ptrdiff_t>(area.step1(0) / 2);
  auto row_of = [&templ, rows](int r) { return r >= 0 && r < rows ? templ.ptr<uchar>(r) : nullptr; };
  for (int dy = 0; dy < corr.height; dy += kSumRows) {
    for (int dx = 0; dx < corr.width; dx += kSumLanes) {
      Vec a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
      const int32_t* block = reinterpret_cast<const int32_t*>(area.ptr<int16_t>(dy)) + dx;
      for (int y = 0; y < rows + kSumRows - 1; ++y) {
        const int32_t* row = block + y * step;
        const uchar *t0 = row_of(y), *t1 = row_of(y - 1), *t2 = row_of(y - 2), *t3 = row_of(y - 3);
        if (t0 && t3) {
          for (int p = 0; p < pairs; ++p) {
            const auto* c = reinterpret_cast<const Vec*>(row + 2 * p);
            const Vec lo = _mm256_loadu_si256(c), hi = _mm256_loadu_si256(c + 1);
            add_pair_products(a0, b0, lo, hi, _mm256_set1_epi32(cell(t0, p)));
            add_pair_products(a1, b1, lo, hi, _mm256_set1_epi32(cell(t1, p)));
            add_pair_products(a2, b2, lo, hi, _mm256_set1_epi32(cell(t2, p)));
            add_pair_products(a3, b3, lo, hi, _mm256_set1_epi32(cell(t3, p)));
          }
          continue;
        }
        // The area's first and last rows of the block meet fewer of the template's rows.
        for (int p = 0; p < pairs; ++p) {
          const auto* c = reinterpret_cast<const Vec*>(row + 2 * p);
          const Vec lo = _mm256_loadu_si256(c), hi = _mm256_loadu_si256(c + 1);
          if (t0) add_pair_products(a0, b0, lo, hi, _mm256_set1_epi32(cell(t0, p)));
          if (t1) add_pair_products(a1, b1, lo, hi, _mm256_set1_epi32(cell(t1, p)));
          if (t2) add_pair_products(a2, b2, lo, hi, _mm256_set1_epi32(cell(t2, p)));
          if (t3) add_pair_products(a3, b3, lo, hi, _mm256_set1_epi32(cell(t3, p)));
        }
      }
      const Vec sums[kSumRows][2] = {{a0, b0}, {a1, b1}, {a2, b2}, {a3, b3}};
      for (int k = 0; k < kSumRows; ++k) {
        auto* o = reinterpret_cast<Vec*>(out + static_cast<std::ptrdiff_t>(dy + k) * out_step + dx);
        _mm256_storeu_si256(o, sums[k][0]);
        _mm256_storeu_si256(o + 1, sums[k][1]);
      }
    }
  }
}

// Every x86-64 has these.
void sums_sse2(const cv::Mat& area, const cv::Mat& templ, cv::Size corr, int32_t* out, int out_step) {
  using Vec = decltype(_mm_setzero_si128());
  const int pairs = templ.cols;
  for (int dy = 0; dy < corr.height; ++dy) {
    for (int dx = 0; dx < corr.width; dx += kSumLanes) {
      Vec a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128(), a3 = _mm_setzero_si128();
      for (int r = 0; r < templ.rows; ++r) {
        const auto* row = reinterpret_cast<const int32_t*>(area.ptr<int16_t>(dy + r)) + dx;
        const uchar* t = templ.ptr<uchar>(r);
        for (int p = 0; p < pairs; ++p) {
          const Vec w = _mm_set1_epi32(cell(t, p));
          const auto* c = reinterpret_cast<const Vec*>(row + 2 * p);
          a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(c), w));
          a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(c + 1), w));
          a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_loadu_si128(c + 2), w));
          a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_loadu_si128(c + 3), w));
        }
      }
      auto* o = reinterpret_cast<Vec*>(out + static_cast<std::ptrdiff_t>(dy) * out_step + dx);
      _mm_storeu_si128(o, a0);
      _mm_storeu_si128(o + 1, a1);
      _mm_storeu_si128(o + 2, a2);
      _mm_storeu_si128(o + 3, a3);
    }
  }
}
#endif

void sums_plain(const cv::Mat& area, const cv::Mat& templ, cv::Size corr, int32_t* out, int out_step) {
  const int pairs = templ.cols;
  for (int dy = 0; dy < corr.height; ++dy)
    for (int dx = 0; dx < corr.width; ++dx) {
      int32_t sum = 0;
      for (int r = 0; r < templ.rows; ++r) {
        const int16_t* a = area.ptr<int16_t>(dy + r) + 2 * dx;
        const int16_t* t = templ.ptr<int16_t>(r);
        for (int p = 0; p < pairs; ++p) sum += a[4 * p] * t[2 * p] + a[4 * p + 1] * t[2 * p + 1];
      }
      out[static_cast<std::ptrdiff_t>(dy) * out_step + dx] = sum;
    }
}

// The sums of the template at every position of `corr` (see the kernels), kept per
// thread: `step` int32 a row. The quads' sums are less 128 times each window's sum.
const int32_t* raw_sums(const cv::Mat& area, const cv::Mat& templ, cv::Size corr, int& step) {
  if (area.type() != CV_8UC4 && area.type() != CV_16SC2)
    throw std::invalid_argument("correlate_normed: the area's pixels have no layout for the sums");
  if ((area.type() == CV_8UC4) != (templ.type() == CV_8SC4))
    throw std::invalid_argument("correlate_normed: the area and the template are laid out for different sums");
  step = (corr.width + kSumLanes - 1) / kSumLanes * kSumLanes;
  thread_local std::vector<int32_t> raw;
  raw.assign(static_cast<size_t>(step) * static_cast<size_t>(corr.height + kSumRows), 0);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (area.type() == CV_8UC4)
    sums_vnni(area, templ, corr, raw.data(), step);
  else if (kernel_in_use() == Kernel::avx2)
    sums_avx2(area, templ, corr, raw.data(), step);
  else if (kernel_in_use() == Kernel::sse2)
    sums_sse2(area, templ, corr, raw.data(), step);
  else
    sums_plain(area, templ, corr, raw.data(), step);
#else
  sums_plain(area, templ, corr, raw.data(), step);
#endif
  return raw.data();
}

// The pairs' cross sums in double (exact).
void cross_sums(const int32_t* raw, int step, cv::Size corr, cv::Mat& cross) {
  cross.create(corr, CV_64F);
  for (int i = 0; i < corr.height; ++i) {
    const int32_t* in = raw + static_cast<std::ptrdiff_t>(i) * step;
    double* row = cross.ptr<double>(i);
    for (int j = 0; j < corr.width; ++j) row[j] = in[j];
  }
}

// The integrals' rows at the top and below the bottom of the windows of row i of the
// positions: sums (s0, s1) and squared sums (q0, q1), from the area's left edge.
struct WindowRows {
  const double *s0, *s1, *q0, *q1;
};
WindowRows window_rows(const ImageSums& sums, cv::Point origin, int i, int height) {
  return {sums.sum.ptr<double>(origin.y + i) + origin.x, sums.sum.ptr<double>(origin.y + i + height) + origin.x,
          sums.sqsum.ptr<double>(origin.y + i) + origin.x, sums.sqsum.ptr<double>(origin.y + i + height) + origin.x};
}

// One position's score from its cross sum and its window's sum and squared sum, as
// OpenCV makes it.
float coefficient(double cross, double t, double wnd_sum2, const TemplateSpectrum& templ, double inv_area) {
  double num = cross;
  num -= t * templ.mean;
  const double wnd_mean2 = t * t * inv_area;
  const double diff2 = std::max(wnd_sum2 - wnd_mean2, 0.0);
  const double norm = diff2 <= std::min(0.5, 10 * FLT_EPSILON * wnd_sum2) ? 0.0 : std::sqrt(diff2) * templ.norm;
  if (std::fabs(num) < norm)
    num /= norm;
  else if (std::fabs(num) < norm * kRoundingReach)
    num = num > 0 ? 1 : -1;
  else
    num = 0;
  return static_cast<float>(num);
}

// TM_CCOEFF_NORMED from the cross sums (`cross`, a row at a time: float from the
// transform, or double from the sums), the image's integrals and the template's mean
// and norm, as OpenCV makes it.
template <typename Cross>
void normalise(const cv::Mat& cross_rows, cv::Point origin, const ImageSums& sums, const TemplateSpectrum& templ,
               cv::Mat& result) {
  const cv::Size tsize = templ.templ_size;
  const cv::Size corr = result.size();
  const double inv_area = 1.0 / (static_cast<double>(tsize.height) * tsize.width);
  for (int i = 0; i < corr.height; ++i) {
    const Cross* cross = cross_rows.ptr<Cross>(i);
    float* row = result.ptr<float>(i);
    const auto [s0, s1, q0, q1] = window_rows(sums, origin, i, tsize.height);
    int j = 0;
#if defined(__x86_64__)
    // Two positions at a time in double lanes, each step the loop's below (the min and
    // max as std::min and std::max pick, the three outcomes selected by their tests).
    const auto mean = _mm_set1_pd(templ.mean), tnorm = _mm_set1_pd(templ.norm), area = _mm_set1_pd(inv_area);
    const auto zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5), eps = _mm_set1_pd(10 * FLT_EPSILON);
    const auto one = _mm_set1_pd(1.0), minus_one = _mm_set1_pd(-1.0), reach = _mm_set1_pd(kRoundingReach);
    const auto magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const int w = tsize.width;
    // A window's sum from its four corners, in the order the loop below adds them.
    auto window = [w](const double* top, const double* bottom, int at) {
      const auto left = _mm_sub_pd(_mm_loadu_pd(top + at), _mm_loadu_pd(top + at + w));
      return _mm_add_pd(_mm_sub_pd(left, _mm_loadu_pd(bottom + at)), _mm_loadu_pd(bottom + at + w));
    };
    for (; j + 1 < corr.width; j += 2) {
      const auto t = window(s0, s1, j);
      const auto wnd_sum2 = window(q0, q1, j);
      const auto num = _mm_sub_pd(_mm_set_pd(cross[j + 1], cross[j]), _mm_mul_pd(t, mean));
      const auto wnd_mean2 = _mm_mul_pd(_mm_mul_pd(t, t), area);
      const auto diff2 = _mm_max_pd(zero, _mm_sub_pd(wnd_sum2, wnd_mean2));
      const auto floor = _mm_min_pd(_mm_mul_pd(eps, wnd_sum2), half);
      const auto norm = _mm_andnot_pd(_mm_cmple_pd(diff2, floor), _mm_mul_pd(_mm_sqrt_pd(diff2), tnorm));
      const auto size = _mm_and_pd(num, magnitude);
      const auto inside = _mm_cmplt_pd(size, norm);
      const auto near = _mm_andnot_pd(inside, _mm_cmplt_pd(size, _mm_mul_pd(norm, reach)));
      const auto gt = _mm_cmpgt_pd(num, zero);
      const auto sign = _mm_or_pd(_mm_and_pd(gt, one), _mm_andnot_pd(gt, minus_one));
      const auto v = _mm_or_pd(_mm_and_pd(inside, _mm_div_pd(num, norm)), _mm_and_pd(near, sign));
      const auto f = _mm_cvtpd_ps(v);
      _mm_store_ss(row + j, f);
      _mm_store_ss(row + j + 1, _mm_shuffle_ps(f, f, 1));
    }
#endif
    for (; j < corr.width; ++j) {
      // The window sums are whole numbers, exact in a double whichever corners give them.
      const double t = s0[j] - s0[j + tsize.width] - s1[j] + s1[j + tsize.width];
      const double wnd_sum2 = q0[j] - q0[j + tsize.width] - q1[j] + q1[j + tsize.width];
      row[j] = coefficient(cross[j], t, wnd_sum2, templ, inv_area);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The comparisons of _mm256_cmp_pd, by their numbers (ordered, quiet): the same answers
// as the SSE2 comparisons of normalise.
constexpr int kLess = 0x11, kLessOrEqual = 0x12, kGreater = 0x1e;

// cross_sums and normalise<double> in one pass, four positions at a time: each step
// theirs, in their order, so the scores are theirs bit for bit. For quads, 128 times
// each window's sum is added back to its sums first.
__attribute__((target("avx2"))) void normalise_sums_avx2(const int32_t* raw, int step, bool quads, cv::Point origin,
                                                         const ImageSums& sums, const TemplateSpectrum& templ,
                                                         cv::Mat& result) {
  const cv::Size tsize = templ.templ_size;
  const cv::Size corr = result.size();
  const double inv_area = 1.0 / (static_cast<double>(tsize.height) * tsize.width);
  const auto mean = _mm256_set1_pd(templ.mean), tnorm = _mm256_set1_pd(templ.norm), area = _mm256_set1_pd(inv_area);
  const auto zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), eps = _mm256_set1_pd(10 * FLT_EPSILON);
  const auto one = _mm256_set1_pd(1.0), minus_one = _mm256_set1_pd(-1.0), reach = _mm256_set1_pd(kRoundingReach);
  const auto magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const auto bias = _mm256_set1_pd(quads ? 128.0 : 0.0);
  const int w = tsize.width;
  for (int i = 0; i < corr.height; ++i) {
    const int32_t* in = raw + static_cast<std::ptrdiff_t>(i) * step;
    float* row = result.ptr<float>(i);
    const auto [s0, s1, q0, q1] = window_rows(sums, origin, i, tsize.height);
    int j = 0;
    for (; j + 3 < corr.width; j += 4) {
      // A window's sum from its four corners, in the order the scalar loop adds them
      // (a lambda would not take this function's instruction set).
      const auto t = _mm256_add_pd(
          _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(s0 + j), _mm256_loadu_pd(s0 + j + w)), _mm256_loadu_pd(s1 + j)),
          _mm256_loadu_pd(s1 + j + w));
      const auto wnd_sum2 = _mm256_add_pd(
          _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(q0 + j), _mm256_loadu_pd(q0 + j + w)), _mm256_loadu_pd(q1 + j)),
          _mm256_loadu_pd(q1 + j + w));
      auto cross = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const decltype(_mm_setzero_si128())*>(in + j)));
      // Adding 0 times the window's sum leaves the pairs' sums as they are.
      if (quads) cross = _mm256_add_pd(cross, _mm256_mul_pd(bias, t));
      const auto num = _mm256_sub_pd(cross, _mm256_mul_pd(t, mean));
      const auto wnd_mean2 = _mm256_mul_pd(_mm256_mul_pd(t, t), area);
      const auto diff2 = _mm256_max_pd(zero, _mm256_sub_pd(wnd_sum2, wnd_mean2));
      const auto floor = _mm256_min_pd(_mm256_mul_pd(eps, wnd_sum2), half);
      const auto norm =
          _mm256_andnot_pd(_mm256_cmp_pd(diff2, floor, kLessOrEqual), _mm256_mul_pd(_mm256_sqrt_pd(diff2), tnorm));
      const auto size = _mm256_and_pd(num, magnitude);
      const auto inside = _mm256_cmp_pd(size, norm, kLess);
      const auto near = _mm256_andnot_pd(inside, _mm256_cmp_pd(size, _mm256_mul_pd(norm, reach), kLess));
      const auto gt = _mm256_cmp_pd(num, zero, kGreater);
      const auto sign = _mm256_or_pd(_mm256_and_pd(gt, one), _mm256_andnot_pd(gt, minus_one));
      const auto v = _mm256_or_pd(_mm256_and_pd(inside, _mm256_div_pd(num, norm)), _mm256_and_pd(near, sign));
      _mm_storeu_ps(row + j, _mm256_cvtpd_ps(v));
    }
    for (; j < corr.width; ++j) {
      const double t = s0[j] - s0[j + w] - s1[j] + s1[j + w];
      const double wnd_sum2 = q0[j] - q0[j + w] - q1[j] + q1[j + w];
      row[j] = coefficient(quads ? in[j] + 128.0 * t : in[j], t, wnd_sum2, templ, inv_area);
    }
  }
}
#endif

}  // namespace

bool correlated_by_sums(cv::Size dft_size, cv::Size templ) {
  return !dft_size.empty() &&
         (dft_size.width - templ.width + 1) * (dft_size.height - templ.height + 1) <= kMaxSummedPositions;
}

std::vector<const char*> correlation_sum_kernels() {
  std::vector<const char*> out;
  for (const auto& [kernel, name] : kKernels)
    if (has(kernel)) out.push_back(name);
  return out;
}

const char* correlation_sum_kernel() {
  for (const auto& [kernel, name] : kKernels)
    if (kernel == kernel_in_use()) return name;
  return "plain";
}

void use_correlation_sum_kernel(const char* kernel) {
  for (const auto& [k, name] : kKernels)
    if (std::string_view(name) == kernel && has(k)) {
      chosen_kernel().store(static_cast<int>(k), std::memory_order_relaxed);
      return;
    }
  throw std::invalid_argument(std::string("correlation: no such kernel here: ") + kernel);
}

void conj_spectrum_product(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  const int rows = a.rows, cols = a.cols;
  if (rows < 2 || cols < 2 || a.type() != CV_32FC1 || b.type() != CV_32FC1 || b.size() != a.size() ||
      out.data == a.data || out.data == b.data) {
    cv::mulSpectrums(a, b, out, 0, true);
    return;
  }
  out.create(a.size(), CV_32F);
  // Each element as OpenCV's mulSpectrums makes it: a real one as a float product, a
  // complex pair from exact products summed in double, then rounded to float.
  // The first column, and the last one of an even width, are spectra of their own down
  // the rows: real at the top (and at the bottom of an even height), pairs between.
  for (int k = 0; k < (cols % 2 ? 1 : 2); ++k) {
    const int c = k == 0 ? 0 : cols - 1;
    auto at = [c](const cv::Mat& m, int r) { return m.ptr<float>(r)[c]; };
    out.ptr<float>(0)[c] = at(a, 0) * at(b, 0);
    if (rows % 2 == 0) out.ptr<float>(rows - 1)[c] = at(a, rows - 1) * at(b, rows - 1);
    for (int j = 1; j <= rows - 2; j += 2) {
      const double re = static_cast<double>(at(a, j)) * at(b, j) + static_cast<double>(at(a, j + 1)) * at(b, j + 1);
      const double im = static_cast<double>(at(b, j)) * at(a, j + 1) - static_cast<double>(at(b, j + 1)) * at(a, j);
      out.ptr<float>(j)[c] = static_cast<float>(re);
      out.ptr<float>(j + 1)[c] = static_cast<float>(im);
    }
  }
  // The other columns hold (re, im) pairs along each row.
  const int end = cols - (cols % 2 == 0 ? 1 : 0);
  for (int i = 0; i < rows; ++i) {
    const float* pa = a.ptr<float>(i);
    const float* pb = b.ptr<float>(i);
    float* po = out.ptr<float>(i);
    int j = 1;
#if defined(__x86_64__)
    // Two pairs at a time in double lanes: the same products, sums and roundings.
    for (; j + 3 < end; j += 4) {
      const auto fa = _mm_loadu_ps(pa + j), fb = _mm_loadu_ps(pb + j);
      const auto a0 = _mm_cvtps_pd(fa), a1 = _mm_cvtps_pd(_mm_movehl_ps(fa, fa));
      const auto b0 = _mm_cvtps_pd(fb), b1 = _mm_cvtps_pd(_mm_movehl_ps(fb, fb));
      // (re·re, im·im) and (re·im', im·re') of each pair.
      const auto p0 = _mm_mul_pd(a0, b0), p1 = _mm_mul_pd(a1, b1);
      const auto q0 = _mm_mul_pd(a0, _mm_shuffle_pd(b0, b0, 1)), q1 = _mm_mul_pd(a1, _mm_shuffle_pd(b1, b1, 1));
      const auto re = _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1));
      const auto im = _mm_sub_pd(_mm_unpackhi_pd(q0, q1), _mm_unpacklo_pd(q0, q1));
      _mm_storeu_ps(po + j, _mm_unpacklo_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)));
    }
#endif
    for (; j < end; j += 2) {
      const double re = static_cast<double>(pa[j]) * pb[j] + static_cast<double>(pa[j + 1]) * pb[j + 1];
      const double im = static_cast<double>(pa[j + 1]) * pb[j] - static_cast<double>(pa[j]) * pb[j + 1];
      po[j] = static_cast<float>(re);
      po[j + 1] = static_cast<float>(im);
    }
  }
}

cv::Size correlation_dft_size(cv::Size image, cv::Size templ) {
  if (templ.width < 1 || templ.height < 1 || templ.width > image.width || templ.height > image.height) return {};
  const cv::Size corr(image.width - templ.width + 1, image.height - templ.height + 1);
  auto side = [](int tside, int cside) {
    int block = cvRound(tside * kBlockScale);
    block = std::max(block, kMinBlockSize - tside + 1);
    block = std::min(block, cside);
    return cv::getOptimalDFTSize(block + tside - 1);
  };
  const cv::Size dft(std::max(side(templ.width, corr.width), 2), side(templ.height, corr.height));
  // One block covers the whole correlation only when the transform holds it.
  if (dft.width - templ.width + 1 < corr.width || dft.height - templ.height + 1 < corr.height) return {};
  return dft;
}

TemplateSpectrum template_spectrum(const cv::Mat& templ, cv::Size dft_size) {
  CV_Assert(templ.type() == CV_8UC1);
  TemplateSpectrum s;
  s.templ_size = templ.size();
  s.dft_size = dft_size;
  if (correlated_by_sums(dft_size, templ.size())) {
    s.spectrum = template_cells(templ);
  } else {
    s.spectrum = cv::Mat::zeros(dft_size, CV_32F);
    cv::Mat corner = s.spectrum(cv::Rect(cv::Point(0, 0), templ.size()));
    templ.convertTo(corner, CV_32F);
    transform_in_place(s.spectrum, 0, templ.rows);
  }
  cv::Scalar mean, dev;
  cv::meanStdDev(templ, mean, dev);
  const double inv_area = 1.0 / (static_cast<double>(templ.rows) * templ.cols);
  const double var = dev[0] * dev[0];
  s.flat = var < DBL_EPSILON;
  s.mean = mean[0];
  s.norm = std::sqrt(var) / std::sqrt(inv_area);
  return s;
}

ImageSums image_sums(const cv::Mat& image) {
  ImageSums s;
  cv::integral(image, s.sum, s.sqsum, CV_64F);
  return s;
}

cv::Mat area_spectrum(const cv::Mat& area, cv::Size dft_size, cv::Size templ) {
  CV_Assert(area.type() == CV_8UC1);
  if (correlated_by_sums(dft_size, templ)) return area_cells(area);
  cv::Mat spec = cv::Mat::zeros(dft_size, CV_32F);
  cv::Mat corner = spec(cv::Rect(cv::Point(0, 0), area.size()));
  area.convertTo(corner, CV_32F);
  transform_in_place(spec, 0, area.rows);
  return spec;
}

void correlate_normed(const cv::Mat& area_spec, cv::Size area_size, cv::Point origin, const ImageSums& sums,
                      const TemplateSpectrum& templ, cv::Mat& result) {
  const cv::Size tsize = templ.templ_size;
  const cv::Size corr(area_size.width - tsize.width + 1, area_size.height - tsize.height + 1);
  result.create(corr, CV_32F);
  if (templ.flat) {
    result = cv::Scalar::all(1);
    return;
  }
  // The buffers are kept per thread: a read correlates many pairs of one size.
  if (area_spec.type() != CV_32FC1) {
    int step = 0;
    const int32_t* raw = raw_sums(area_spec, templ.spectrum, corr, step);
    const bool quads = area_spec.type() == CV_8UC4;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Quads are made only where VNNI is, and with it AVX2.
    if (quads || kernel_in_use() == Kernel::avx2) {
      normalise_sums_avx2(raw, step, quads, origin, sums, templ, result);
      return;
    }
#endif
    thread_local cv::Mat cross;
    cross_sums(raw, step, corr, cross);
    normalise<double>(cross, origin, sums, templ, result);
    return;
  }
  thread_local cv::Mat product;
  conj_spectrum_product(area_spec, templ.spectrum, product);
  transform_in_place(product, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE, corr.height);
  normalise<float>(product, origin, sums, templ, result);
}

}  // namespace kvaro
