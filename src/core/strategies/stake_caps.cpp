#include "core/strategies/stake_caps.hpp"

#include <stdexcept>
#include <string>

namespace kvaro {

Decimal percentage_cap(std::string_view strategy, std::int64_t level) {
  static const std::array<Decimal, STAKE_PERCENT_CAPS.size()> fractions = [] {
    std::array<Decimal, STAKE_PERCENT_CAPS.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Decimal::from_text(STAKE_PERCENT_CAPS[i].fraction);
    return out;
  }();
  for (std::size_t i = 0; i < STAKE_PERCENT_CAPS.size(); ++i)
    if (names_strategy(strategy, STAKE_PERCENT_CAPS[i].strategy) && STAKE_PERCENT_CAPS[i].level == level)
      return fractions[i];
  throw std::out_of_range("sem limite percentual para (" + std::string(strategy) + ", " + std::to_string(level) + ")");
}

}  // namespace kvaro
