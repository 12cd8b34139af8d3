// Carrying reference pixels to the screen: rounding half to even after the division,
// the degenerate and out-of-range mappings, the bounding box and the mean scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/autocal/homography.hpp"

namespace kvaro {
namespace {

constexpr Homography kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(Homography, MapsPointsDividingFirstAndRoundingHalfToEven) {
  struct Case {
    Homography H;
    double x, y;
    MappedPoint want;
  };
  const Case cases[] = {
      {kIdentity, 10, 20, {10, 20}},
      {{2, 0, 5, 0, 2, 7, 0, 0, 1}, 10, 20, {25, 47}},
      {{2, 0, 0, 0, 2, 0, 0, 0, 2}, 10, 20, {10, 20}},
      {{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}, 5, 7, {2, 4}},
      {{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}, -5, -7, {-2, -4}},
      {{1, 0, 0, 0, 1, 0, 0, 0, -1}, 10, 20, {-10, -20}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1e-9}, 1, 2, {1000000000, 2000000000}},
      {{1, 0, 0.5, 0, 1, 1.5, 0, 0, 1}, 2, 2, {2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_homography_point(c.H, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(Homography, RefusesDegenerateNonFiniteAndOutOfRangeMappings) {
  try {
    apply_homography_point({1, 0, 0, 0, 1, 0, 0, 0, 0}, 3, 4);
    FAIL() << "no error";
  } catch (const DegenerateHomographyError& e) {
    EXPECT_STREQ(e.what(), "Homografia degenerada (w'~0) ao mapear ponto");
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(apply_homography_point({nan, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 1), DegenerateHomographyError);
  EXPECT_THROW(apply_homography_point({inf, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 1), DegenerateHomographyError);
  // 10^10 does not fit a screen coordinate.
  EXPECT_THROW(apply_homography_point({1, 0, 0, 0, 1, 0, 0, 0, 1e-9}, 10, 1), DegenerateHomographyError);
  EXPECT_THROW(transform_rect({1, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 10, 10), DegenerateHomographyError);
}

TEST(Homography, TransformRectGivesTheBoxOfTheIntegralCorners) {
  struct Case {
    Homography H;
    int x, y, w, h;
    MappedRect want;
  };
  const Case cases[] = {
      {kIdentity, 10, 20, 30, 40, {10, 20, 30, 40}},
      {kIdentity, 10, 20, 0, 0, {10, 20, 1, 1}},
      {{-1, 0, 100, 0, 1, 0, 0, 0, 1}, 10, 20, 30, 40, {60, 20, 30, 40}},
      {{0, -1, 0, 1, 0, 0, 0, 0, 1}, 0, 0, 10, 20, {-20, 0, 20, 10}},
      {{1.5, 0, 0, 0, 1.5, 0, 0, 0, 1}, 1, 1, 1, 1, {2, 2, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(transform_rect(c.H, c.x, c.y, c.w, c.h), c.want);
}

TEST(Homography, ScaleIsTheRootOfTheNormalisedDeterminantOrOne) {
  struct Case {
    Homography H;
    double want;
  };
  const Case cases[] = {
      {kIdentity, 1.0},
      {{2, 0, 5, 0, 3, 7, 0, 0, 1}, 2.449489742783178},
      {{2, 0, 0, 0, 2, 0, 0, 0, 2}, 1.0},
      {{2, 0, 0, 0, 2, 0, 0, 0, -1}, 2.0},
      {{2, 0, 0, 0, 2, 0, 0, 0, 0}, 1.0},
      {{1, 1, 0, 1, 1, 0, 0, 0, 1}, 1.0},
      {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
      {{std::numeric_limits<double>::infinity(), 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(homography_scale(c.H), c.want);
  EXPECT_LT(homography_linear_determinant({-1, 0, 0, 0, 1, 0, 0, 0, 1}), 0);
}

}  // namespace
}  // namespace kvaro
