#pragma once
// The result of one processed number: which bets it settled and how, the
// signals it raised and whether the mission must stop. The engine fills the
// typed record; `to_json` writes the 21-key map (plus the failure keys) in its
// fixed order.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strategies/original_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

namespace detail {
constexpr std::array<std::string_view, STRATEGY_COUNT> key_texts(const std::array<StrategyKey, STRATEGY_COUNT>& keys) {
  std::array<std::string_view, STRATEGY_COUNT> out{};
  for (std::size_t i = 0; i < STRATEGY_COUNT; ++i) out[i] = to_text(keys[i]);
  return out;
}
}  // namespace detail

// The order of a number's result: the Original first, then the streak strategies.
inline constexpr std::array<std::string_view, 6> ENGINE_ORDER = detail::key_texts(RESULT_ORDER);
// The order of the result's signal flags.
inline constexpr std::array<std::string_view, 6> SIGNAL_ORDER = detail::key_texts(SIGNAL_FLAG_ORDER);

// Position of a key in ENGINE_ORDER; ENGINE_ORDER.size() for any other text.
constexpr std::size_t engine_position(std::string_view key) noexcept {
  const std::optional<StrategyKey> strategy = strategy_key_from_text(key);
  return strategy ? strategy_row(*strategy).result_position : ENGINE_ORDER.size();
}
constexpr std::size_t engine_position(StrategyKey key) noexcept { return strategy_row(key).result_position; }

// Keys added to a result's map only when something went wrong:
// "settlement_failed" true and "settlement_error" (text) when the settlement
// broke off midway (the result then holds what was booked before the failure);
// "settlement_callback_errors" (list of texts) when settlement callbacks failed.
inline constexpr const char* SETTLEMENT_FAILED_KEY = "settlement_failed";
inline constexpr const char* SETTLEMENT_ERROR_KEY = "settlement_error";
inline constexpr const char* CALLBACK_ERRORS_KEY = "settlement_callback_errors";

// A settled bet of a streak strategy ("<key>_result").
struct StreakOutcome {
  bool won = false;
  double profit = 0.0;
  bool was_recovery = false;
  friend bool operator==(const StreakOutcome&, const StreakOutcome&) = default;
};

struct NumberResult {
  int number = 0;
  std::array<bool, 6> had_bet{};                         // by ENGINE_ORDER
  std::array<std::optional<StreakOutcome>, 6> streak{};  // by ENGINE_ORDER; the Original's slot stays empty
  std::optional<OriginalSettlement> original;            // "original_result"
  std::array<bool, 6> signal{};                          // by ENGINE_ORDER
  bool should_stop = false;
  std::string_view stop_reason;  // a terminal stop reason (static storage); empty when none
  bool settlement_failed = false;
  std::string settlement_error;
  std::vector<std::string> callback_errors;

  bool had(std::string_view key) const {
    const std::size_t i = engine_position(key);
    return i < had_bet.size() && had_bet[i];
  }
  // The (strategy key, profit) pairs of the bets the number settled, in the
  // result's order (the profit as the map form writes it).
  std::vector<std::pair<std::string_view, double>> settled() const;

  nlohmann::ordered_json to_json() const;
};

}  // namespace kvaro
