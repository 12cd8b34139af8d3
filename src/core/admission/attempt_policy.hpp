#pragma once
// Stake caps per strategy level: the default caps table derived from the
// strategies' base units, the percentage caps of the dozens and columns
// strategies, and the Original strategy's highest recovery level outside
// continuous mode. The stake preparation and the attempt admission both read
// these, so a stake is judged against the same numbers on both sides.
//
// Pure values; the only state is the memo of configured_strategy_level_caps,
// which is safe for concurrent callers.
#include <cstdint>
#include <string_view>

#include "core/admission/setting_value.hpp"
#include "core/strategies/stake_caps.hpp"

namespace kvaro {

// Outside continuous mode an Original attempt is at most at level 1.
inline constexpr std::int64_t MAX_ORIGINAL_RECOVERIES = 1;

// The twelve-entry caps table (per-target cap, total cap) for the given units, in
// the order divu 0/1, rirudi 0/1, reraza 0/1, ardelo 0/1, rerive 0/1,
// original 0/1; every cap an exact decimal. A strategy without a unit takes 5;
// units of keys other than the five streak strategies are ignored. Products are
// exact (a unit of 2.5 gives 7.5 and 15.0 for ardelo level 1). A new table each
// call, owned by the caller. Throws DecimalInvalidOperation for a unit whose
// text is no number (a word, a truth value, no value).
CapsTable default_strategy_level_caps(const BaseUnits& base_units = {});

// The default table for `units`, shared read-only. Memoised: equal unit sequences
// give the very same table; at most 64 sequences are kept, the least recently
// used dropped first.
CapsTablePtr configured_strategy_level_caps(const BaseUnits& units);

// The percentage caps of STAKE_PERCENT_CAPS (core/strategies/stake_caps.hpp,
// which also gives percentage_cap) as an admission table. Shared and never changed.
const PercentCapsPtr& PERCENT_CAPS();

}  // namespace kvaro
