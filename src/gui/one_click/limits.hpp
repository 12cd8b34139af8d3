#pragma once
// The one-click flow's four mission limits as the user types them: the number
// reader shared with the typed bankroll, the rules of the four fields in their
// order, and the texts the settings sheet's risk fields show. Pure.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kvaro::gui::one_click {

// A text the reader refuses.
class NumberError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The typed number: Python's white space removed at both ends, every comma read
// as the decimal point, then an optional sign, digits with at most one point and
// an optional exponent, all of it. Throws NumberError for any other text and for
// a value that is not finite. ("1.234,56" is refused: two points.)
double _number(std::string_view text);

// The bankroll typed after a failed table reading: `_number` of the text, kept
// only when greater than zero; no value for a cancelled dialog or any other text.
std::optional<double> parse_bankroll(const std::optional<std::string>& text);

// The limits, under the names of the profile's fields and the engine's settings.
struct Limits {
  double stop_loss_pct = 0.0;  // percent of the bankroll: (0, 100]
  double stop_win_amount = 0.0;
  std::optional<double> daily_loss_cap;  // none: off
  std::int64_t max_session_minutes = 0;  // 0: no limit
  friend bool operator==(const Limits&, const Limits&) = default;
};

// A field as given: no value, a text, or a number (taken as its Python text).
using LimitField = std::variant<std::monostate, std::string, double, std::int64_t>;

// The limits, or the text of the first rule that fails (stop-loss, goal, daily
// cap, minutes in that order).
std::variant<Limits, std::string> parse_limits(const LimitField& sl, const LimitField& sw, const LimitField& cap,
                                               const LimitField& minutes);

// The texts of the settings sheet's risk fields, in the order stop-loss, goal,
// cap, minutes: shortest round-trip decimals with at least one decimal ("10.0",
// "0.005"), the empty text for no cap, the minutes in digits.
std::array<std::string, 4> limit_field_texts(const Limits& limits);

// The engine's settings for these limits and a profit-lock step, for one configure call.
nlohmann::json limits_engine_settings(const Limits& limits, double profit_lock_step);

}  // namespace kvaro::gui::one_click
