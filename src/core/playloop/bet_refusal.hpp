#pragma once
// The text the user sees for a refused or unexecuted bet, the reduction of the window's
// refusal description to a known code, and the release of the daily-ledger reservation
// of a bet none of whose clicks began.
//
// bet_refusal_message keeps no state: any thread. The other two run on the mission
// thread and call the bet's road there.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/engine/recommendation.hpp"
#include "util/decimal.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {

class BetRoad;

// An amount handed to bet_refusal_message: none, a double, an exact decimal, or a text
// (read as a decimal; a word does not read).
class RefusalAmount {
 public:
  RefusalAmount() = default;
  RefusalAmount(std::nullopt_t) {}
  RefusalAmount(double v) : value_(v) {}
  RefusalAmount(int v) : value_(Decimal(v)) {}
  RefusalAmount(const Decimal& v) : value_(v) {}
  RefusalAmount(std::string v) : value_(std::move(v)) {}
  RefusalAmount(const char* v) : value_(std::string(v)) {}
  RefusalAmount(const std::optional<std::string>& v) {
    if (v) value_ = *v;
  }

  bool has_value() const { return !std::holds_alternative<std::monostate>(value_); }
  // The exact decimal of the amount's written form; none when it does not read.
  std::optional<Decimal> read() const;

 private:
  std::variant<std::monostate, double, Decimal, std::string> value_;
};

// "<text of the code> (<code>)"; a code outside BET_REFUSAL_CODES() is shown as
// "execution_blocked". "balance_below_plan" carries the plan and the reserve when they
// read. Never throws.
std::string bet_refusal_message(RefusalCode reason, const RefusalAmount& reserve = {}, const RefusalAmount& total = {});
// The same of a code that arrives as text (the window's status, a road's answer): a text
// that names no bet refusal is shown as "execution_blocked".
std::string bet_refusal_message(std::string_view reason, const RefusalAmount& reserve = {},
                                const RefusalAmount& total = {});
inline std::string bet_refusal_message(const std::string& reason, const RefusalAmount& reserve = {},
                                       const RefusalAmount& total = {}) {
  return bet_refusal_message(std::string_view(reason), reserve, total);
}
inline std::string bet_refusal_message(const char* reason, const RefusalAmount& reserve = {},
                                       const RefusalAmount& total = {}) {
  return bet_refusal_message(std::string_view(reason ? reason : ""), reserve, total);
}
// The same for a reason that may be absent (absent: "execution_blocked").
std::string bet_refusal_message(const std::optional<std::string>& reason, const RefusalAmount& reserve = {},
                                const RefusalAmount& total = {});

// The known code the road's refusal gives; execution_blocked when it throws or
// answers anything else.
RefusalCode refusal_reason(BetRoad& road, const Recommendation& rec);

// Gives the reservation of `rec` back through the road; a failure is logged and goes
// no further.
void release_unclicked(BetRoad& road, const Recommendation& rec);

}  // namespace kvaro
