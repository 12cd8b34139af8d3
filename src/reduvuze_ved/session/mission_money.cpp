#include "reduvuze_ved/session/mission_money.hpp"

#include "reduvuze_ved/session/session_error.hpp"
#include "util/overloaded.hpp"

namespace kvaro::session {

Decimal mission_money(const MissionValue& value) {
  const auto refuse = [] { return SessionError(RefusalCode::invalid_mission_limits); };
  std::optional<Decimal> amount;
  try {
    amount = std::visit(Overloaded{[](std::monostate) -> std::optional<Decimal> { return std::nullopt; },
                                   [](bool) -> std::optional<Decimal> { return std::nullopt; },
                                   [](std::int64_t v) -> std::optional<Decimal> { return Decimal(v); },
                                   [](double v) -> std::optional<Decimal> { return Decimal::from_double(v); },
                                   [](const Decimal& v) -> std::optional<Decimal> { return v; },
                                   [](const std::string& v) { return Decimal::parse(v); }},
                        value);
    if (!amount || !amount->is_finite() || *amount < Decimal() ||
        !(amount->quantize_exponent(-2, ROUND_HALF_EVEN) == *amount))
      throw refuse();
  } catch (const SessionError&) {
    throw;
  } catch (const std::exception&) {
    throw refuse();
  }
  return *amount;
}

}  // namespace kvaro::session
