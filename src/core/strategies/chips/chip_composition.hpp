#pragma once
// Turning a bet amount into the chips that put it on the table: whole cents, the
// table's denominations, single-chip mode (one denomination per amount, escalating
// to a larger chip past the click limit), greedy mode (largest first), the exactness
// check that refuses any composition that is not the amount to the cent, and the
// coherence check of a bet that puts one amount on several targets.
//
// Pure functions of the chip list given (the screen path passes the calibrated chips,
// a browser plan the page's), so that every way of betting composes amounts alike.
// They keep no state and may run on any thread. Refusals are logged on the
// "core.screen_capture" logger, where the bet paths report them, and returned as
// empty results.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvaro {

// The chips a table offers and how to use them.
struct ChipSet {
  // Each chip's denomination text ("0.5", "5", "2000"), in the caller's order; a text
  // that is no number above 0 cents is left out.
  std::vector<std::string> values;
  // Single-chip mode's chip (surrounding white space ignored); blank: greedy mode.
  std::string base_chip;
  // Most clicks per target in single-chip mode before a larger chip is taken; 0 or
  // less: no limit.
  std::int64_t max_clicks = 0;
};

// (chip denomination text, clicks per target), in clicking order.
using ChipSequence = std::vector<std::pair<std::string, std::int64_t>>;
// (chip denomination text, value in cents).
using ChipDenomination = std::pair<std::string, std::int64_t>;

// Reais to cents: the double product amount * 100 rounded half to even (1.005 -> 100,
// 0.125 -> 12, 0.295 -> 30). Throws std::domain_error for NaN and infinity.
std::int64_t amount_to_cents(double amount);

// A chip name's value in cents (the name read as Python reads a float), or no value when
// the name is no finite number.
std::optional<std::int64_t> chip_name_cents(const std::string& name);

// The chips with a value above 0 cents, largest value first; equal values keep the
// list's order.
std::vector<ChipDenomination> chip_denoms_cents(const ChipSet& chips);

// Single-chip mode: one pair, not necessarily exact; no value when the base chip is
// blank, the amount is 0 cents or less, or the set has no chip.
std::optional<ChipSequence> single_chip_sequence(const ChipSet& chips, std::int64_t target_cents);

// The exact composition of `target_value` reais, or an empty sequence (nothing may be
// clicked). Throws std::domain_error for an amount that is not finite.
ChipSequence calculate_chip_sequence(const ChipSet& chips, double target_value);

// The one-pair form: (chip or no value, count); no exactness check, no log.
std::pair<std::optional<std::string>, std::int64_t> calculate_chip_clicks(const ChipSet& chips, double target_value);

// True when the sequence is empty or adds up to `target_cents` exactly; false, with the
// error logged, otherwise.
bool warn_chip_mismatch(const ChipSequence& sequence, std::int64_t target_cents);

// Whether a bet of `per_target` on each of `count` targets may be clicked, compared
// with the total the loop expects (half a cent of tolerance). Logs each refusal.
bool total_is_coherent(const std::string& name, double per_target, std::int64_t count,
                       std::optional<double> expected_total = std::nullopt);

}  // namespace kvaro
