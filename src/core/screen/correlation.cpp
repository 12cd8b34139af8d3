#include "core/screen/correlation.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <emmintrin.h>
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

}  // namespace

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
  s.spectrum = cv::Mat::zeros(dft_size, CV_32F);
  cv::Mat corner = s.spectrum(cv::Rect(cv::Point(0, 0), templ.size()));
  templ.convertTo(corner, CV_32F);
  transform_in_place(s.spectrum, 0, templ.rows);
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

cv::Mat area_spectrum(const cv::Mat& area, cv::Size dft_size) {
  CV_Assert(area.type() == CV_8UC1);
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
  // The product's buffer is kept per thread: a read correlates many pairs of one size.
  thread_local cv::Mat product;
  conj_spectrum_product(area_spec, templ.spectrum, product);
  transform_in_place(product, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE, corr.height);

  const double inv_area = 1.0 / (static_cast<double>(tsize.height) * tsize.width);
  for (int i = 0; i < corr.height; ++i) {
    const float* cross = product.ptr<float>(i);
    float* row = result.ptr<float>(i);
    const double* s0 = sums.sum.ptr<double>(origin.y + i) + origin.x;
    const double* s1 = sums.sum.ptr<double>(origin.y + i + tsize.height) + origin.x;
    const double* q0 = sums.sqsum.ptr<double>(origin.y + i) + origin.x;
    const double* q1 = sums.sqsum.ptr<double>(origin.y + i + tsize.height) + origin.x;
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
      double num = cross[j];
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
      row[j] = static_cast<float>(num);
    }
  }
}

}  // namespace kvaro
