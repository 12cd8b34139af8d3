#pragma once
// Mapping reference-image pixels to screen pixels through a located homography:
// nine doubles, a 3x3 matrix in row-major order, [x', y', w'] = H . [x, y, 1] and the
// screen point (x'/w', y'/w'). Plain arithmetic with no image library; pure
// functions, safe on any thread.
#include <array>
#include <stdexcept>

namespace kvaro {

using Homography = std::array<double, 9>;

// A mapping that cannot give a screen point: |w'| below 1e-9 ("Homografia degenerada
// (w'~0) ao mapear ponto"), a quotient that is not finite or lies outside int.
class DegenerateHomographyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct MappedPoint {
  int x = 0;
  int y = 0;
  bool operator==(const MappedPoint&) const = default;
};

struct MappedRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  bool operator==(const MappedRect&) const = default;
};

// Divides first, then rounds half to even. Throws DegenerateHomographyError.
MappedPoint apply_homography_point(const Homography& H, double x, double y);

// The axis-aligned box of the four mapped corners (x, y), (x + w, y), (x + w, y + h),
// (x, y + h), each made integral first; width and height at least 1. Throws
// DegenerateHomographyError at the first corner that cannot be mapped.
MappedRect transform_rect(const Homography& H, int x, int y, int w, int h);

// The mean linear scale: the square root of |det| of the linear block normalised by
// H[8]; 1.0 when H[8] vanishes or the block is singular or not finite.
double homography_scale(const Homography& H);

// The determinant of the linear block after dividing by H[8] (signed: negative for a
// mirrored mapping); 0 when H[8] vanishes.
double homography_linear_determinant(const Homography& H);

}  // namespace kvaro
