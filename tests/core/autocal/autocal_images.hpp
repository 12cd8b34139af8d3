#pragma once
// Synthetic tables for the locator's tests and benchmarks: a textured board (cells,
// numbers, discs) and a flat one (soft gradients, no corners), pasted into a bigger
// screen at a known offset and scale, so where every reference point lands is known.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kvaro::autocaltest {

// A betting-table-like picture of `w` x `h` with a grid of `cols` x `rows` numbered
// cells and a row of discs, its drawing fixed by `seed`.
inline cv::Mat textured_board(int w, int h, std::uint64_t seed, int cols = 12, int rows = 4) {
  cv::RNG rng(seed);
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(30, 90, 30));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const cv::Rect cell(20 + c * (w - 40) / cols, 20 + r * (h - 120) / rows, (w - 40) / cols - 4,
                          (h - 120) / rows - 4);
      const bool red = rng.uniform(0, 2) == 0;
      cv::rectangle(img, cell, red ? cv::Scalar(30, 30, 190) : cv::Scalar(20, 20, 20), cv::FILLED);
      cv::rectangle(img, cell, cv::Scalar(230, 230, 230), 1);
      cv::putText(img, std::to_string(r * cols + c + 1), cell.tl() + cv::Point(4, cell.height / 2 + 6),
                  cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(250, 250, 250), 1, cv::LINE_AA);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const cv::Point centre(40 + i * (w - 80) / 7, h - 50);
    cv::circle(img, centre, 22, cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED);
    cv::circle(img, centre, 22, cv::Scalar(240, 240, 240), 2);
    cv::putText(img, std::to_string(rng.uniform(1, 500)), centre + cv::Point(-14, 5), cv::FONT_HERSHEY_PLAIN, 0.9,
                cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  }
  return img;
}

// `board` with a result pocket over `pocket`: a black face showing `number` in white,
// as a table shows its latest result.
inline cv::Mat with_pocket(cv::Mat board, cv::Rect pocket, int number) {
  cv::rectangle(board, pocket, cv::Scalar(25, 25, 25), cv::FILLED);
  const std::string text = std::to_string(number);
  int base = 0;
  const double scale = pocket.height / 40.0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 2, &base);
  cv::putText(board, text, pocket.tl() + cv::Point((pocket.width - size.width) / 2, (pocket.height + size.height) / 2),
              cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  return board;
}

// A table with few features: smooth gradients and a soft blob, no corners.
inline cv::Mat flat_board(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + 100 * x / w), static_cast<uchar>(120 + 60 * y / h),
                                          static_cast<uchar>(60 + 40 * (x + y) / (w + h)));
  cv::circle(img, cv::Point(w / 3, h / 2), h / 4, cv::Scalar(200, 200, 220), cv::FILLED);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 9);
  return img;
}

// A screen of `w` x `h`: a mid-grey desktop with a few windows, `board` resized by
// `scale` (area interpolation when shrinking) with its top-left corner at `at`.
inline cv::Mat screen_with(const cv::Mat& board, int w, int h, cv::Point at, double scale) {
  cv::Mat screen(h, w, CV_8UC3, cv::Scalar(96, 96, 96));
  cv::rectangle(screen, cv::Rect(0, h - 40, w, 40), cv::Scalar(50, 50, 60), cv::FILLED);
  cv::rectangle(screen, cv::Rect(w - 420, 30, 380, 260), cv::Scalar(235, 235, 235), cv::FILLED);
  for (int i = 0; i < 8; ++i)
    cv::putText(screen, "Kvaro - janela " + std::to_string(i), cv::Point(w - 400, 60 + 28 * i),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
  if (!board.empty()) {
    cv::Mat scaled;
    cv::resize(board, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    scaled.copyTo(screen(cv::Rect(at.x, at.y, scaled.cols, scaled.rows)));
  }
  return screen;
}

}  // namespace kvaro::autocaltest
