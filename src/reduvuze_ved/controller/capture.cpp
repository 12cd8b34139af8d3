#include "reduvuze_ved/controller/capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kvaro {
namespace {

// Python int() of a text: blanks around, an optional sign, decimal digits with
// single underscores between them.
std::optional<std::int64_t> int_of_text(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return std::nullopt;
  bool negative = false;
  if (text[b] == '+' || text[b] == '-') negative = text[b++] == '-';
  if (b == e) return std::nullopt;
  __int128 value = 0;
  bool last_digit = false;
  for (std::size_t i = b; i < e; ++i) {
    const char c = text[i];
    if (c == '_') {
      if (!last_digit || i + 1 == e) return std::nullopt;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    last_digit = true;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> int_of(const ROIBox::Element& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return *i;
  if (const auto* b = std::get_if<bool>(&e)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&e)) {
    if (!std::isfinite(*d)) return std::nullopt;
    const double t = std::trunc(*d);
    if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  return int_of_text(std::get<std::string>(e));
}

}  // namespace

std::optional<ROIBox> ROIBox::from_tuple(const std::optional<std::vector<Element>>& roi) {
  if (!roi || roi->size() < 4) return std::nullopt;
  std::int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    const auto n = int_of((*roi)[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return from_tuple(v[0], v[1], v[2], v[3]);
}

std::optional<ROIBox> ROIBox::from_tuple(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  const ROIBox box{x, y, width, height};
  if (!box.is_valid()) return std::nullopt;
  return box;
}

cv::Mat decode_png_bytes(std::span<const std::uint8_t> data) {
  if (data.empty()) throw std::runtime_error("imagem vazia");
  const cv::Mat raw(1, static_cast<int>(data.size()), CV_8UC1, const_cast<std::uint8_t*>(data.data()));
  // IMREAD_COLOR turns grey and palette images into three channels and drops alpha.
  cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
  if (bgr.empty() || bgr.type() != CV_8UC3) throw std::runtime_error("imagem nao decodificavel");
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

cv::Mat crop_frame(const cv::Mat& frame, const std::optional<ROIBox>& roi) {
  if (!roi) return frame;
  const std::int64_t H = frame.rows, W = frame.cols;
  const std::int64_t x1 = std::max<std::int64_t>(0, std::min(W, roi->x));
  const std::int64_t y1 = std::max<std::int64_t>(0, std::min(H, roi->y));
  const std::int64_t x2 = std::max(x1, std::min(W, roi->x + roi->width));
  const std::int64_t y2 = std::max(y1, std::min(H, roi->y + roi->height));
  return frame(cv::Range(static_cast<int>(y1), static_cast<int>(y2)),
               cv::Range(static_cast<int>(x1), static_cast<int>(x2)));
}

}  // namespace kvaro
