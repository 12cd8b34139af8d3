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

  static constexpr StrategySet of_keys(std::initializer_list<StrategyKey> keys) {
    StrategySet s;
    for (StrategyKey k : keys) s.insert(k);
    return s;
  }
  constexpr void insert(StrategyKey key) noexcept {
    mask_ = static_cast<std::uint8_t>(mask_ | (1u << priority_of(key)));
  }
  constexpr bool contains(StrategyKey key) const noexcept { return (mask_ & (1u << priority_of(key))) != 0; }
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
