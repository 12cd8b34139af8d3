#include "core/screen/denoise.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kvaro {

namespace {

// OpenCV's weights: for every distance, rounded down to a power-of-two share of the
// template's area, exp(-distance / h^2) in fixed point, 0 below a thousandth.
struct WeightTable {
  std::vector<int> weight;  // cut after the first of the zeros that run to the end
  int shift = 0;            // the sum of squared differences >> shift indexes it
  int fixed_point = 0;
};

WeightTable weight_table(float h, int template_size, int search_size) {
  WeightTable t;
  const int max_estimate = search_size * search_size * 255;
  t.fixed_point = std::min(INT_MAX / max_estimate, INT_MAX);
  const int template_sq = template_size * template_size;
  while (1 << t.shift < template_sq) ++t.shift;
  const double almost_to_actual = static_cast<double>(1 << t.shift) / template_sq;
  const int max_dist = 255 * 255;
  const int almost_max = static_cast<int>(max_dist / almost_to_actual + 1);
  t.weight.resize(static_cast<size_t>(almost_max));
  for (int a = 0; a < almost_max; ++a) {
    const double dist = a * almost_to_actual;
    double w = std::exp(-dist / (h * h * 1));
    if (std::isnan(w)) w = 1.0;
    int weight = cvRound(t.fixed_point * w);
    if (weight < 0.001 * t.fixed_point) weight = 0;
    t.weight[static_cast<size_t>(a)] = weight;
  }
  size_t end = t.weight.size();
  while (end > 1 && t.weight[end - 1] == 0 && t.weight[end - 2] == 0) --end;
  t.weight.resize(end);
  return t;
}

// The work of one offset d = (dy, dx) and of its opposite -d together: the distance
// between the windows around p and p + d is the one between the windows around q and
// q - d for q = p + d, so one set of distances weighs both. For every p whose own or
// whose moved pixel lies in the image, the squared differences between the image and
// itself moved by d are summed over the template window (column sums moved down row by
// row, then the window's columns added), turned into a weight, and added to p's
// estimate (with the pixel at p + d) and to p + d's (with the pixel at p). `ext` is the
// image with its mirrored border of `border` = search half + template half pixels. The
// sanitized builds take one version: a clone resolver runs before the sanitizer is up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default"), optimize("O3")))
#endif
void add_offset_pair(const cv::Mat& ext, int rows, int cols, int search_half, int template_half, int dy, int dx,
                     const int* __restrict weights, int last_index, int shift, std::int32_t* __restrict sq,
                     std::int32_t* __restrict col_sum, std::int32_t* __restrict weight_row,
                     std::int32_t* __restrict estimate, std::int32_t* __restrict weight_sum) {
  const int tsize = 2 * template_half + 1;
  const int border = search_half + template_half;
  // The p of either kind, in image coordinates: rows r0 .. r1 - 1, columns c0 .. c1 - 1.
  const int r0 = std::min(0, -dy), r1 = std::max(rows, rows - dy);
  const int c0 = std::min(0, -dx), c1 = std::max(cols, cols - dx);
  const int prow = r1 - r0, pcol = c1 - c0;
  const int sq_cols = pcol + 2 * template_half, sq_rows = prow + 2 * template_half;
  for (int r = 0; r < sq_rows; ++r) {
    const std::uint8_t* a = ext.ptr<std::uint8_t>(r0 + r + search_half) + c0 + search_half;
    const std::uint8_t* b = ext.ptr<std::uint8_t>(r0 + r + search_half + dy) + c0 + search_half + dx;
    std::int32_t* out = sq + static_cast<ptrdiff_t>(r) * sq_cols;
    for (int c = 0; c < sq_cols; ++c) {
      const std::int32_t d = static_cast<std::int32_t>(a[c]) - static_cast<std::int32_t>(b[c]);
      out[c] = d * d;
    }
  }
  for (int c = 0; c < sq_cols; ++c) col_sum[c] = 0;
  for (int k = 0; k < tsize; ++k) {
    const std::int32_t* in = sq + static_cast<ptrdiff_t>(k) * sq_cols;
    for (int c = 0; c < sq_cols; ++c) col_sum[c] += in[c];
  }
  for (int pr = 0; pr < prow; ++pr) {
    if (pr > 0) {
      const std::int32_t* add = sq + static_cast<ptrdiff_t>(pr + tsize - 1) * sq_cols;
      const std::int32_t* sub = sq + static_cast<ptrdiff_t>(pr - 1) * sq_cols;
      for (int c = 0; c < sq_cols; ++c) col_sum[c] += add[c] - sub[c];
    }
    for (int c = 0; c < pcol; ++c) weight_row[c] = col_sum[c];
    for (int k = 1; k < tsize; ++k)
      for (int c = 0; c < pcol; ++c) weight_row[c] += col_sum[c + k];
    for (int c = 0; c < pcol; ++c) weight_row[c] = weights[std::min(weight_row[c] >> shift, last_index)];
    const int i = r0 + pr;
    if (i >= 0 && i < rows) {
      // p in the image, weighed with the pixel at p + d.
      const std::int32_t* w = weight_row - c0;
      const std::uint8_t* moved = ext.ptr<std::uint8_t>(i + border + dy) + border + dx;
      std::int32_t* est = estimate + static_cast<ptrdiff_t>(i) * cols;
      std::int32_t* wsum = weight_sum + static_cast<ptrdiff_t>(i) * cols;
      for (int j = 0; j < cols; ++j) {
        est[j] += w[j] * static_cast<std::int32_t>(moved[j]);
        wsum[j] += w[j];
      }
    }
    const int q = i + dy;
    if ((dy != 0 || dx != 0) && q >= 0 && q < rows) {
      // q = p + d in the image, weighed with the pixel at q - d = p.
      const std::int32_t* w = weight_row - c0 - dx;
      const std::uint8_t* moved = ext.ptr<std::uint8_t>(i + border) + border - dx;
      std::int32_t* est = estimate + static_cast<ptrdiff_t>(q) * cols;
      std::int32_t* wsum = weight_sum + static_cast<ptrdiff_t>(q) * cols;
      for (int j = 0; j < cols; ++j) {
        est[j] += w[j] * static_cast<std::int32_t>(moved[j]);
        wsum[j] += w[j];
      }
    }
  }
}

}  // namespace

cv::Mat fast_nl_means_grey(const cv::Mat& grey, float h, int template_window, int search_window) {
  if (grey.empty() || grey.type() != CV_8UC1) throw std::invalid_argument("imagem cinza de 8 bits esperada");
  const int template_half = template_window / 2, search_half = search_window / 2;
  const int template_size = 2 * template_half + 1, search_size = 2 * search_half + 1;
  const WeightTable table = weight_table(h, template_size, search_size);
  const int border = search_half + template_half;
  cv::Mat ext;
  cv::copyMakeBorder(grey, ext, border, border, border, border, cv::BORDER_DEFAULT);
  const int rows = grey.rows, cols = grey.cols;
  const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  std::vector<std::int32_t> estimate(pixels, 0), weight_sum(pixels, 0);
  // Room for the largest set of p: the image grown by the search half on two sides.
  const size_t sq_cols =
      static_cast<size_t>(cols) + static_cast<size_t>(search_half) + 2 * static_cast<size_t>(template_half);
  std::vector<std::int32_t> sq(static_cast<size_t>(rows + search_half + 2 * template_half) * sq_cols);
  std::vector<std::int32_t> col_sum(sq_cols), weight_row(sq_cols);
  const int last_index = static_cast<int>(table.weight.size()) - 1;
  // Each offset with its opposite: (0, 0) alone, then every (dy, dx) after it in
  // row order.
  for (int dy = 0; dy <= search_half; ++dy)
    for (int dx = dy == 0 ? 0 : -search_half; dx <= search_half; ++dx)
      add_offset_pair(ext, rows, cols, search_half, template_half, dy, dx, table.weight.data(), last_index, table.shift,
                      sq.data(), col_sum.data(), weight_row.data(), estimate.data(), weight_sum.data());
  cv::Mat out(rows, cols, CV_8UC1);
  for (int i = 0; i < rows; ++i) {
    std::uint8_t* o = out.ptr<std::uint8_t>(i);
    for (int j = 0; j < cols; ++j) {
      const size_t at = static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j);
      const auto e = static_cast<unsigned>(estimate[at]);
      const std::int32_t w = weight_sum[at];
      o[j] = cv::saturate_cast<std::uint8_t>(
          static_cast<int>((e + static_cast<unsigned>(w / 2)) / static_cast<unsigned>(w)));
    }
  }
  return out;
}

}  // namespace kvaro
