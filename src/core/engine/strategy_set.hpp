#pragma once
// A set of strategy keys held as a bit mask over the engine's priority order:
// cheap to copy, to test and to share between threads as one atomic word.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

// Position of a key in STRATEGY_PRIORITY; STRATEGY_PRIORITY.size() for any other text.
// Called on every engine step: one letter picks the candidate, one comparison
// of known length confirms it.
constexpr std::size_t strategy_index(std::string_view key) noexcept {
  std::size_t i = STRATEGY_PRIORITY.size();
  if (key.size() == 4) {
    i = 0;  // divu
  } else if (key.size() == 8) {
    i = 5;  // original
  } else if (key.size() == 6) {
    if (key[0] == 'a')
      i = 3;  // ardelo
    else if (key[1] == 'i')
      i = 1;  // rirudi
    else if (key[3] == 'a')
      i = 2;  // reraza
    else
      i = 4;  // rerive
  }
  if (i == STRATEGY_PRIORITY.size() || STRATEGY_PRIORITY[i].size() != key.size()) return STRATEGY_PRIORITY.size();
  // The engine passes its keys on as views of the very same texts.
  if (!std::is_constant_evaluated() && key.data() == STRATEGY_PRIORITY[i].data()) return i;
  for (std::size_t c = 0; c < key.size(); ++c)
    if (STRATEGY_PRIORITY[i][c] != key[c]) return STRATEGY_PRIORITY.size();
  return i;
}

class StrategySet {
 public:
  constexpr StrategySet() = default;
  // Texts that are not strategy keys are dropped.
  constexpr StrategySet(std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) insert(k);
  }
  template <class Range>
  static StrategySet of(const Range& keys) {
    StrategySet s;
    for (const auto& k : keys) s.insert(std::string_view(k));
    return s;
  }
  static constexpr StrategySet from_mask(std::uint8_t mask) {
    StrategySet s;
    s.mask_ = static_cast<std::uint8_t>(mask & ALL_MASK);
    return s;
  }
  static constexpr StrategySet all() { return from_mask(ALL_MASK); }

  constexpr void insert(std::string_view key) noexcept {
    const std::size_t i = strategy_index(key);
    if (i < STRATEGY_PRIORITY.size()) mask_ = static_cast<std::uint8_t>(mask_ | (1u << i));
  }
  // By position in STRATEGY_PRIORITY.
  constexpr bool contains_index(std::size_t i) const noexcept { return i < 8 && (mask_ & (1u << i)) != 0; }
  constexpr bool contains(std::string_view key) const noexcept {
    const std::size_t i = strategy_index(key);
    return i < STRATEGY_PRIORITY.size() && (mask_ & (1u << i)) != 0;
  }
  constexpr bool empty() const noexcept { return mask_ == 0; }
  constexpr std::size_t size() const noexcept { return static_cast<std::size_t>(__builtin_popcount(mask_)); }
  constexpr std::uint8_t mask() const noexcept { return mask_; }

  // The keys in the engine's priority order.
  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < STRATEGY_PRIORITY.size(); ++i)
      if (mask_ & (1u << i)) out.push_back(STRATEGY_PRIORITY[i]);
    return out;
  }
  // The keys in alphabetical order.
  std::vector<std::string_view> sorted_keys() const {
    std::vector<std::string_view> out = keys();
    std::sort(out.begin(), out.end());
    return out;
  }

  constexpr bool operator==(const StrategySet&) const = default;

 private:
  static constexpr std::uint8_t ALL_MASK = 0x3F;
  std::uint8_t mask_ = 0;
};

}  // namespace kvaro
