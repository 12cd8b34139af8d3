#pragma once
// The fixed number tables of the single-zero wheel that the strategies bet on.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kvaro {

// A constant set of winning numbers (0 to 36), stored as a bit mask.
class NumberSet {
 public:
  constexpr NumberSet() = default;
  constexpr NumberSet(std::initializer_list<int> members) {
    for (int n : members) mask_ |= bit(n);
  }
  static constexpr NumberSet range(int first, int last) {
    NumberSet s{};
    for (int n = first; n <= last; ++n) s.mask_ |= bit(n);
    return s;
  }
  static constexpr NumberSet every_from(int first, int last, int step) {
    NumberSet s{};
    for (int n = first; n <= last; n += step) s.mask_ |= bit(n);
    return s;
  }

  // Any value outside 0..36 is a member of no table.
  constexpr bool contains(int n) const noexcept { return n >= 0 && n <= 36 && (mask_ & bit(n)) != 0; }
  constexpr int size() const noexcept { return __builtin_popcountll(mask_); }
  // The members in ascending order.
  std::vector<int> members() const;
  // Appends the members in ascending order.
  void append_members(std::vector<int>& out) const;

  constexpr bool operator==(const NumberSet&) const = default;
  // Members of either set.
  friend constexpr NumberSet operator|(NumberSet a, NumberSet b) noexcept {
    a.mask_ |= b.mask_;
    return a;
  }

 private:
  static constexpr std::uint64_t bit(int n) { return std::uint64_t{1} << n; }
  std::uint64_t mask_ = 0;
};

inline constexpr NumberSet RED_NUMBERS{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
inline constexpr NumberSet BLACK_NUMBERS{2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};
inline constexpr NumberSet LOW_NUMBERS = NumberSet::range(1, 18);
inline constexpr NumberSet HIGH_NUMBERS = NumberSet::range(19, 36);
inline constexpr NumberSet EVEN_NUMBERS = NumberSet::every_from(2, 36, 2);
inline constexpr NumberSet ODD_NUMBERS = NumberSet::every_from(1, 35, 2);
inline constexpr NumberSet DOZEN_1 = NumberSet::range(1, 12);
inline constexpr NumberSet DOZEN_2 = NumberSet::range(13, 24);
inline constexpr NumberSet DOZEN_3 = NumberSet::range(25, 36);
inline constexpr NumberSet COLUMN_1 = NumberSet::every_from(1, 34, 3);
inline constexpr NumberSet COLUMN_2 = NumberSet::every_from(2, 35, 3);
inline constexpr NumberSet COLUMN_3 = NumberSet::every_from(3, 36, 3);

// The Original strategy's five double streets cover 4 to 33; every other result loses its bet.
inline constexpr NumberSet COVERED_NUMBERS = NumberSet::range(4, 33);
inline constexpr NumberSet LOSS_NUMBERS{0, 1, 2, 3, 34, 35, 36};
// Sixteen neighbouring pockets of the wheel (8 ... 7) after which an Original bet may become due.
inline constexpr NumberSet ENABLED_REGION{1, 5, 7, 8, 9, 10, 14, 16, 18, 20, 22, 23, 24, 29, 31, 33};

}  // namespace kvaro
