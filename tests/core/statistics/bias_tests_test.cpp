#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/statistics/bias_tests.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;

std::vector<int> repeat(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (auto [number, times] : runs) out.insert(out.end(), static_cast<std::size_t>(times), number);
  return out;
}

std::string keys(const J& j) {
  std::string out;
  for (const auto& [k, v] : j.items()) out += k + " ";
  return out;
}

TEST(NumberBias, EmptyAndTinyHistories) {
  const auto empty = test_number_bias(std::vector<int>{});
  EXPECT_EQ(empty.dump(),
            R"({"n":0,"chi2":0.0,"dof":36,"p_value":1.0,"alpha":0.05,"significant":false,"reliable":false,)"
            R"("hottest":null,"coldest":null,"note":"amostra pequena (n=0<370); resultado não confiável"})");
  const auto one = test_number_bias(std::vector<int>{5, 37, -1, 40});
  EXPECT_EQ(one["n"], 1);
  EXPECT_EQ(one["hottest"], 5);
  EXPECT_EQ(one["coldest"], 0);
  std::vector<int> each;
  for (int i = 0; i <= 36; ++i) each.push_back(i);
  const auto flat = test_number_bias(each);
  EXPECT_EQ(flat["chi2"].get<double>(), 0.0);
  EXPECT_EQ(flat["p_value"].get<double>(), 1.0);
  EXPECT_EQ(flat["hottest"], 0);
  EXPECT_EQ(flat["coldest"], 0);
}

TEST(NumberBias, SampleMinimumGatesSignificance) {
  std::vector<int> even;
  for (int r = 0; r < 10; ++r)
    for (int i = 0; i <= 36; ++i) even.push_back(i);
  const auto fair = test_number_bias(even);
  EXPECT_TRUE(fair["reliable"].get<bool>());
  EXPECT_FALSE(fair["significant"].get<bool>());
  EXPECT_EQ(fair["note"], "amostra suficiente");

  const auto sevens = test_number_bias(repeat({{7, 370}}));
  EXPECT_EQ(sevens["chi2"].get<double>(), 13320.0);
  EXPECT_EQ(sevens["dof"], 36);
  EXPECT_TRUE(sevens["significant"].get<bool>());
  EXPECT_EQ(sevens["hottest"], 7);
  EXPECT_EQ(sevens["coldest"], 0);

  const auto short_of = test_number_bias(repeat({{7, 369}}));
  EXPECT_LT(short_of["p_value"].get<double>(), 1e-100);
  EXPECT_FALSE(short_of["reliable"].get<bool>());
  EXPECT_FALSE(short_of["significant"].get<bool>());
  EXPECT_EQ(short_of["note"], "amostra pequena (n=369<370); resultado não confiável");

  // Equality with alpha is not significant.
  const double p = fair["p_value"].get<double>();
  EXPECT_FALSE(test_number_bias(even, p)["significant"].get<bool>());
}

TEST(CategoryBias, ColourWorkedValue) {
  const auto r = test_category_bias(repeat({{1, 30}, {2, 20}, {0, 7}}), "color");
  EXPECT_EQ(keys(r), "n category classes counts chi2 dof p_value alpha significant reliable note ");
  EXPECT_EQ(r["n"], 50);
  EXPECT_EQ(r["classes"], (J{"black", "red"}));
  EXPECT_EQ(r["counts"], (J{{"black", 20}, {"red", 30}}));
  EXPECT_EQ(r["chi2"].get<double>(), 2.0);
  EXPECT_EQ(r["dof"], 1);
  EXPECT_NEAR(r["p_value"].get<double>(), 0.1572992070502851, 1e-12);
  EXPECT_TRUE(r["reliable"].get<bool>());
  EXPECT_FALSE(r["significant"].get<bool>());
  EXPECT_EQ(r["note"], "amostra suficiente");
}

TEST(CategoryBias, EveryCategoryTestsAllItsClasses) {
  const std::vector<int> one_each = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  struct Case {
    const char* category;
    J classes;
    J count_keys;
  };
  const std::vector<Case> cases = {
      {"color", {"black", "red"}, {"black", "red"}}, {"dozen", {1, 2, 3}, {"1", "2", "3"}},
      {"column", {1, 2, 3}, {"1", "2", "3"}},        {"parity", {"even", "odd"}, {"even", "odd"}},
      {"highlow", {"high", "low"}, {"high", "low"}},
  };
  for (const auto& c : cases) {
    const auto r = test_category_bias(one_each, c.category);
    EXPECT_EQ(r["classes"], c.classes) << c.category;
    J count_keys = J::array();
    for (const auto& [k, v] : r["counts"].items()) count_keys.push_back(k);
    EXPECT_EQ(count_keys, c.count_keys) << c.category;
    EXPECT_EQ(r["dof"].get<int>(), static_cast<int>(c.classes.size()) - 1);
    EXPECT_EQ(r["chi2"].get<double>(), 0.0);
    EXPECT_EQ(r["n"], 36);
    EXPECT_EQ(r["note"], "amostra pequena (n=36<50)");
  }
}

// A class that never came up is a cell with count 0: 100 reds and no black is
// the strongest colour bias there is, not "too few classes".
TEST(CategoryBias, AbsentClassesAreZeroCells) {
  const auto reds = test_category_bias(repeat({{1, 100}}), "color");
  EXPECT_EQ(reds["classes"], (J{"black", "red"}));
  EXPECT_EQ(reds["counts"], (J{{"black", 0}, {"red", 100}}));
  EXPECT_EQ(reds["chi2"].get<double>(), 100.0);
  EXPECT_EQ(reds["dof"], 1);
  EXPECT_TRUE(reds["significant"].get<bool>());

  const auto three = test_category_bias(std::vector<int>{1, 3, 5, 0}, "color");
  EXPECT_EQ(three["n"], 3);
  EXPECT_EQ(three["counts"], (J{{"black", 0}, {"red", 3}}));
  EXPECT_FALSE(three["significant"].get<bool>());

  // Two dozens seen: the third is tested at its expected share total / 3.
  const auto dozens = test_category_bias(repeat({{1, 30}, {13, 30}}), "dozen");
  EXPECT_EQ(dozens["counts"], (J{{"1", 30}, {"2", 30}, {"3", 0}}));
  EXPECT_EQ(dozens["dof"], 2);
  EXPECT_DOUBLE_EQ(dozens["chi2"].get<double>(), 30.0);
}

TEST(CategoryBias, ShortFormOnlyWithoutNonZeroSpins) {
  for (const auto& history : {std::vector<int>{}, std::vector<int>{0, 0, 40, -1}}) {
    EXPECT_EQ(test_category_bias(history, "parity").dump(),
              R"({"n":0,"classes":[],"p_value":1.0,"significant":false,"reliable":false,)"
              R"("note":"categoria sem classes suficientes"})");
  }
  const auto few = test_category_bias(repeat({{2, 25}, {1, 24}}), "parity");
  EXPECT_FALSE(few["reliable"].get<bool>());
  EXPECT_EQ(few["note"], "amostra pequena (n=49<50)");
}

TEST(CategoryBias, UnknownCategoryFailsWithItsName) {
  test::expect_error<std::out_of_range>([] { test_category_bias(std::vector<int>{}, "colr"); }, "colr");
}

}  // namespace
}  // namespace kvaro
