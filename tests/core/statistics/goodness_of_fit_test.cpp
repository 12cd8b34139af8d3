#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/statistics/goodness_of_fit.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using V = std::vector<double>;

TEST(ChiSquareTest, WorkedValues) {
  EXPECT_EQ(chi_square_test(V{10, 10}, V{10, 10}).dump(), R"({"chi2":0.0,"dof":1,"p_value":1.0})");
  const auto skipped = chi_square_test(V{3, 4}, V{0, 7});  // expected 0: skipped, still a cell
  EXPECT_DOUBLE_EQ(skipped["chi2"].get<double>(), 9.0 / 7.0);
  EXPECT_EQ(skipped["dof"], 1);
  const auto single = chi_square_test(V{5}, V{5});
  EXPECT_EQ(single["dof"], 0);
  EXPECT_TRUE(std::isnan(single["p_value"].get<double>()));
  EXPECT_EQ(chi_square_test(V{}, V{})["dof"], -1);
}

TEST(GTest, WorkedValues) {
  const auto g = g_test(V{0, 20}, V{10, 10});
  EXPECT_EQ(g.begin().key(), "g");
  EXPECT_NEAR(g["g"].get<double>(), 2 * 20 * std::log(2.0), 1e-12);
  EXPECT_EQ(g["dof"], 1);
  EXPECT_EQ(g_test(V{10, 10}, V{10, 10}).dump(), R"({"g":0.0,"dof":1,"p_value":1.0})");
  EXPECT_EQ(g_test(V{1, 1}, V{10, 10})["p_value"].get<double>(), 1.0);  // negative g
}

TEST(GoodnessOfFit, RefusesUnequalLengths) {
  for (auto test : {&chi_square_test, &g_test}) {
    test::expect_error<std::invalid_argument>(
        [&] {
          test(V{1, 2}, V{1, 2, 3});
        },
        "observed e expected com tamanhos diferentes");
  }
}

}  // namespace
}  // namespace kvaro
