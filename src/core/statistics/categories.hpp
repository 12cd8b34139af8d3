#pragma once
// Classes of the single-zero wheel for the five families of outside bets.
// Pure functions over constant tables; callable from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// A class of one category: a text ("red", "even", "low", "zero", ...) for
// color, parity and highlow, an integer (0 to 3) for dozen and column.
using CategoryValue = std::variant<int, std::string>;
using CategoryFunction = CategoryValue (*)(int n);

inline constexpr std::array<int, 18> RED_NUMBER_LIST = {1,  3,  5,  7,  9,  12, 14, 16, 18,
                                                        19, 21, 23, 25, 27, 30, 32, 34, 36};

// Each accepts any integer and checks no range; 0 always gives the zero class.
CategoryValue color(int n);
CategoryValue dozen(int n);
CategoryValue column(int n);
CategoryValue parity(int n);
CategoryValue highlow(int n);

struct CategoryEntry {
  std::string_view name;
  CategoryFunction function;
};

// The categories in the order every report walks them.
inline constexpr std::array<CategoryEntry, 5> CATEGORY_FUNCS = {{
    {"color", &color},
    {"dozen", &dozen},
    {"column", &column},
    {"parity", &parity},
    {"highlow", &highlow},
}};

// The function of a category name (case-sensitive); std::out_of_range whose
// what() is the unknown name otherwise.
CategoryFunction category_function(std::string_view name);

// Every non-zero class of a category, ascending by text form.
std::vector<CategoryValue> nonzero_classes(std::string_view name);

// The text "zero" or the integer 0: what 0 becomes in every category.
bool is_zero_class(const CategoryValue& v);

// The text form of a class: the text itself, or the integer in decimal.
std::string category_text(const CategoryValue& v);

// The class as a JSON value, keeping its kind (string or number).
nlohmann::ordered_json category_json(const CategoryValue& v);

// A number of the wheel: 0 to 36.
constexpr bool is_valid_number(int n) { return 0 <= n && n <= 36; }

}  // namespace kvaro
