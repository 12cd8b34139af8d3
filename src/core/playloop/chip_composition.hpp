#pragma once
// Turning a bet amount into the chips that put it on the table: whole cents, the
// calibrated denominations, single-chip mode (one denomination per amount, escalating
// to a larger chip past the click limit), greedy mode (largest first), the exactness
// check that refuses any composition that is not the amount to the cent, and the
// coherence check of a bet that puts one amount on several targets.
//
// Pure functions of the calibration record given; they keep no state and may run on
// any thread. Refusals are logged on the screen logger and returned as empty results.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/screen/calibration.hpp"

namespace kvaro {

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

// The calibrated chips (a valid point and a value above 0 cents), largest value first;
// equal values keep the map's order.
std::vector<ChipDenomination> chip_denoms_cents(const CalibrationConfig& config);

// Single-chip mode: one pair, not necessarily exact; no value when the base chip is
// empty, the amount is 0 cents or less, or no chip is calibrated.
std::optional<ChipSequence> single_chip_sequence(const CalibrationConfig& config, std::int64_t target_cents);

// The exact composition of `target_value` reais, or an empty sequence (nothing may be
// clicked). Throws std::domain_error for an amount that is not finite.
ChipSequence calculate_chip_sequence(const CalibrationConfig& config, double target_value);

// The one-pair form: (chip or no value, count); no exactness check, no log.
std::pair<std::optional<std::string>, std::int64_t> calculate_chip_clicks(const CalibrationConfig& config,
                                                                          double target_value);

// True when the sequence is empty or adds up to `target_cents` exactly; false, with the
// error logged, otherwise.
bool warn_chip_mismatch(const ChipSequence& sequence, std::int64_t target_cents);

// Whether a bet of `per_target` on each of `count` targets may be clicked, compared
// with the total the loop expects (half a cent of tolerance). Logs each refusal.
bool total_is_coherent(const std::string& name, double per_target, std::int64_t count,
                       std::optional<double> expected_total = std::nullopt);

}  // namespace kvaro
