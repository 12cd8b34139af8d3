// Our blur of 8-bit images against cv::GaussianBlur itself: the same bytes at every
// size, sigma, kernel, border and channel count a read uses, and the images it hands
// back to OpenCV (views into larger images, other depths and borders, in place) too.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "core/screen/gaussian_blur.hpp"

namespace kvaro {
namespace {

cv::Mat noise(int w, int h, int type, unsigned seed, bool smooth) {
  cv::Mat m(h, w, type);
  cv::theRNG().state = seed;
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  // Smooth content too: a region's shading, where most sums land near a half.
  if (smooth && w > 2 && h > 2) cv::blur(m, m, cv::Size(3, 3));
  return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(GaussianBlur, GivesOpenCvsOwnBytes) {
  struct Kernel {
    cv::Size size;
    double sx, sy;
  };
  const std::vector<Kernel> kernels = {{{0, 0}, 2.0, 0.0},  {{0, 0}, 0.3, 0.0}, {{0, 0}, 0.62, 0.0},
                                       {{0, 0}, 1.37, 0.0}, {{0, 0}, 5.5, 0.0}, {{0, 0}, 1.2, 3.1},
                                       {{3, 3}, 0.0, 0.0},  {{5, 5}, 0.0, 0.0}, {{13, 13}, 2.0, 2.0},
                                       {{7, 3}, 0.0, 0.0},  {{1, 1}, 0.0, 0.0}};
  const std::vector<cv::Size> sizes = {{1, 1}, {1, 9}, {17, 1}, {5, 7}, {40, 40}, {60, 60}, {131, 97}};
  unsigned seed = 1;
  for (const Kernel& k : kernels)
    for (const cv::Size& s : sizes)
      for (int type : {CV_8UC1, CV_8UC3})
        for (int border : {cv::BORDER_REFLECT_101, cv::BORDER_REPLICATE, cv::BORDER_REFLECT}) {
          const cv::Mat img = noise(s.width, s.height, type, ++seed, seed % 2 == 0);
          cv::Mat want, got;
          cv::GaussianBlur(img, want, k.size, k.sx, k.sy, border);
          gaussian_blur(img, got, k.size, k.sx, k.sy, border);
          EXPECT_TRUE(same(want, got)) << fmt::format("{}x{} type {} kernel {}x{} sigma {}/{} border {}", s.width,
                                                      s.height, type, k.size.width, k.size.height, k.sx, k.sy, border);
        }
  // Sigmas a capture's own blur gives, one after another on one thread (each kernel
  // learnt once, then taken from the thread's store).
  std::mt19937 rng(7);
  const cv::Mat tpl = noise(40, 40, CV_8UC3, 99, true);
  for (int i = 0; i < 300; ++i) {
    const double sigma = std::uniform_real_distribution<double>(0.3, 4.0)(rng);
    cv::Mat want, got;
    cv::GaussianBlur(tpl, want, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    gaussian_blur(tpl, got, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    EXPECT_TRUE(same(want, got)) << sigma;
  }
}

TEST(GaussianBlur, LeavesOtherImagesToOpenCv) {
  const cv::Mat big = noise(80, 60, CV_8UC1, 5, true);
  // A view reads its border from the pixels around it.
  const cv::Mat view = big(cv::Rect(10, 10, 40, 30));
  cv::Mat f;
  big.convertTo(f, CV_32F, 1.0 / 255);
  struct Case {
    const char* what;
    cv::Mat img;
    int border;
  };
  for (const Case& c : std::vector<Case>{{"view", view, cv::BORDER_REFLECT_101},
                                         {"float", f, cv::BORDER_REPLICATE},
                                         {"constant border", big, cv::BORDER_CONSTANT}}) {
    cv::Mat want, got;
    cv::GaussianBlur(c.img, want, cv::Size(0, 0), 1.7, 1.7, c.border);
    gaussian_blur(c.img, got, cv::Size(0, 0), 1.7, 1.7, c.border);
    EXPECT_TRUE(same(want, got)) << c.what;
  }
  cv::Mat in_place = big.clone(), want;
  cv::GaussianBlur(big, want, cv::Size(0, 0), 2.0);
  gaussian_blur(in_place, in_place, cv::Size(0, 0), 2.0);
  EXPECT_TRUE(same(want, in_place));
  EXPECT_THROW(gaussian_blur(big, want, cv::Size(4, 4), 0.0), cv::Exception);
}

}  // namespace
}  // namespace kvaro
