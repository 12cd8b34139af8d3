#include "core/autocal/homography.hpp"

#include <cmath>
#include <limits>

namespace kvaro {

namespace {

constexpr double kDegenerate = 1e-9;

int to_screen_int(double q) {
  // Half to even, as the reference pixels were authored with.
  const double r = std::nearbyint(q);
  if (!std::isfinite(r) || r < static_cast<double>(std::numeric_limits<int>::min()) ||
      r > static_cast<double>(std::numeric_limits<int>::max()))
    throw DegenerateHomographyError("Homografia leva o ponto para fora do alcance da tela");
  return static_cast<int>(r);
}

}  // namespace

MappedPoint apply_homography_point(const Homography& H, double x, double y) {
  const double xp = H[0] * x + H[1] * y + H[2];
  const double yp = H[3] * x + H[4] * y + H[5];
  const double wp = H[6] * x + H[7] * y + H[8];
  if (std::fabs(wp) < kDegenerate) throw DegenerateHomographyError("Homografia degenerada (w'~0) ao mapear ponto");
  return {to_screen_int(xp / wp), to_screen_int(yp / wp)};
}

MappedRect transform_rect(const Homography& H, int x, int y, int w, int h) {
  const double x0 = x, y0 = y, x1 = static_cast<double>(x) + w, y1 = static_cast<double>(y) + h;
  const MappedPoint corners[4] = {apply_homography_point(H, x0, y0), apply_homography_point(H, x1, y0),
                                  apply_homography_point(H, x1, y1), apply_homography_point(H, x0, y1)};
  long long min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
  for (const auto& c : corners) {
    min_x = std::min<long long>(min_x, c.x);
    max_x = std::max<long long>(max_x, c.x);
    min_y = std::min<long long>(min_y, c.y);
    max_y = std::max<long long>(max_y, c.y);
  }
  const long long w_out = std::max<long long>(1, max_x - min_x);
  const long long h_out = std::max<long long>(1, max_y - min_y);
  if (w_out > std::numeric_limits<int>::max() || h_out > std::numeric_limits<int>::max())
    throw DegenerateHomographyError("Homografia leva o retângulo para fora do alcance da tela");
  return {static_cast<int>(min_x), static_cast<int>(min_y), static_cast<int>(w_out), static_cast<int>(h_out)};
}

double homography_linear_determinant(const Homography& H) {
  const double i = H[8];
  if (std::fabs(i) < kDegenerate) return 0.0;
  const double a = H[0] / i, b = H[1] / i, d = H[3] / i, e = H[4] / i;
  return a * e - b * d;
}

double homography_scale(const Homography& H) {
  if (std::fabs(H[8]) < kDegenerate) return 1.0;
  const double det = std::fabs(homography_linear_determinant(H));
  // A singular, NaN or infinite block has no scale to give.
  if (std::isfinite(det) && det > 0) return std::sqrt(det);
  return 1.0;
}

}  // namespace kvaro
