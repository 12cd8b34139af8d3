#include "core/strategies/percentage_cap.hpp"

#include <stdexcept>
#include <string>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

Decimal percentage_cap(std::string_view strategy, int level) {
  static const Decimal entry = Decimal::from_text("0.02");
  static const Decimal recovery = Decimal::from_text("0.05");
  if ((strategy == KEY_ARDELO || strategy == KEY_RERIVE) && (level == 0 || level == 1))
    return level == 0 ? entry : recovery;
  throw std::out_of_range("no percentage cap for (" + std::string(strategy) + ", " + std::to_string(level) + ")");
}

}  // namespace kvaro
