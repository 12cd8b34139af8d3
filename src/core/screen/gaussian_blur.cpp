#include "core/screen/gaussian_blur.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kvaro {

namespace {

// OpenCV's kernel size for an 8-bit image where none is given.
int size_for(double sigma) { return cvRound(sigma * 3 * 2 + 1) | 1; }

// The integer weights (sum 256) cv::GaussianBlur uses for n taps at `sigma`, learnt from
// it; empty where they cannot be told.
std::vector<std::uint16_t> learn_weights(int n, double sigma) {
  const int w = 3 * n;
  cv::Mat row(1, w, CV_8U, cv::Scalar(0)), out;
  row.at<std::uint8_t>(0, w / 2) = 255;
  cv::GaussianBlur(row, out, cv::Size(n, 1), sigma, sigma, cv::BORDER_CONSTANT);
  // 255 x k / 256, rounded half up: k itself for k <= 128, k - 1 above.
  std::vector<std::uint16_t> k(static_cast<size_t>(n));
  int others = 0;
  for (int i = 0; i < n; ++i) {
    k[static_cast<size_t>(i)] = out.at<std::uint8_t>(0, w / 2 - n / 2 + i);
    if (i != n / 2) others += k[static_cast<size_t>(i)];
  }
  const int centre = 256 - others;
  const int shown = k[static_cast<size_t>(n / 2)];
  if (centre < 0 || centre > 256 || (centre <= 128 ? centre : centre - 1) != shown) return {};
  k[static_cast<size_t>(n / 2)] = static_cast<std::uint16_t>(centre);
  return k;
}

std::vector<std::uint16_t> weights(int n, double sigma) {
  struct Kept {
    int n;
    double sigma;
    std::vector<std::uint16_t> k;
  };
  // A read blurs at a handful of sigmas (its regions, its templates at the capture's
  // blur); the oldest go when many more come.
  thread_local std::vector<Kept> kept;
  for (const Kept& e : kept)
    if (e.n == n && e.sigma == sigma) return e.k;
  if (kept.size() >= 64) kept.erase(kept.begin(), kept.begin() + 32);
  kept.push_back({n, sigma, learn_weights(n, sigma)});
  return kept.back().k;
}

void blur_8bit(const cv::Mat& src, cv::Mat& out, const std::vector<std::uint16_t>& kx,
               const std::vector<std::uint16_t>& ky, int border) {
  const int ch = src.channels(), w = src.cols, h = src.rows;
  const int kw = static_cast<int>(kx.size()), kh = static_cast<int>(ky.size());
  const int rx = kw / 2, ry = kh / 2;
  const int row = w * ch;
  thread_local std::vector<std::uint8_t> padded;
  thread_local std::vector<std::uint16_t> rows;
  thread_local std::vector<std::uint32_t> sums;
  thread_local std::vector<int> left, right;
  padded.resize(static_cast<size_t>(w + 2 * rx) * static_cast<size_t>(ch));
  rows.assign(static_cast<size_t>(h) * static_cast<size_t>(row), 0);
  sums.resize(static_cast<size_t>(row));
  left.resize(static_cast<size_t>(rx));
  right.resize(static_cast<size_t>(rx));
  for (int x = 0; x < rx; ++x) {
    left[static_cast<size_t>(x)] = cv::borderInterpolate(x - rx, w, border);
    right[static_cast<size_t>(x)] = cv::borderInterpolate(w + x, w, border);
  }
  // Rows: each image row with its border, then one weighted copy of it per tap (a sum
  // of at most 255 x 256 fits 16 bits).
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = src.ptr<std::uint8_t>(y);
    std::uint8_t* p = padded.data();
    for (int x = 0; x < rx; ++x)
      for (int c = 0; c < ch; ++c) {
        p[x * ch + c] = in[left[static_cast<size_t>(x)] * ch + c];
        p[(rx + w + x) * ch + c] = in[right[static_cast<size_t>(x)] * ch + c];
      }
    std::memcpy(p + rx * ch, in, static_cast<size_t>(row));
    std::uint16_t* __restrict r = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(row);
    for (int i = 0; i < kw; ++i) {
      const std::uint16_t k = kx[static_cast<size_t>(i)];
      const std::uint8_t* __restrict q = p + i * ch;
      for (int x = 0; x < row; ++x) r[x] = static_cast<std::uint16_t>(r[x] + k * q[x]);
    }
  }
  // Columns: the row sums weighted down each column (at most 255 x 256 x 256), rounded
  // half up by 16 bits.
  out.create(h, w, src.type());
  for (int y = 0; y < h; ++y) {
    std::uint32_t* __restrict s = sums.data();
    std::fill(sums.begin(), sums.end(), 0U);
    for (int j = 0; j < kh; ++j) {
      const int at = y + j - ry;
      const int from = at < 0 || at >= h ? cv::borderInterpolate(at, h, border) : at;
      const std::uint16_t* __restrict r = rows.data() + static_cast<size_t>(from) * static_cast<size_t>(row);
      const std::uint32_t k = ky[static_cast<size_t>(j)];
      for (int x = 0; x < row; ++x) s[x] += k * r[x];
    }
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < row; ++x)
      o[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>((s[x] + 0x8000U) >> 16, 255U));
  }
}

}  // namespace

void gaussian_blur(const cv::Mat& src, cv::Mat& dst, cv::Size ksize, double sigma_x, double sigma_y, int border) {
  sigma_x = std::max(sigma_x, 0.0);
  if (sigma_y <= 0.0) sigma_y = sigma_x;
  int kw = ksize.width, kh = ksize.height;
  if (kw <= 0 && sigma_x > 0.0) kw = size_for(sigma_x);
  if (kh <= 0 && sigma_y > 0.0) kh = size_for(sigma_y);
  const bool ours =
      src.depth() == CV_8U && !src.empty() && !src.isSubmatrix() &&
      (border == cv::BORDER_REFLECT_101 || border == cv::BORDER_REPLICATE || border == cv::BORDER_REFLECT) && kw > 0 &&
      kh > 0 && kw % 2 == 1 && kh % 2 == 1 && kw <= kMaxKernel && kh <= kMaxKernel && src.data != dst.data;
  if (ours) {
    const std::vector<std::uint16_t> kx = weights(kw, sigma_x);
    const std::vector<std::uint16_t> ky = weights(kh, sigma_y);
    if (!kx.empty() && !ky.empty()) {
      blur_8bit(src, dst, kx, ky, border);
      return;
    }
  }
  cv::GaussianBlur(src, dst, ksize, sigma_x, sigma_y, border);
}

}  // namespace kvaro
