#pragma once
// The mission policy: the one place that turns the configuration and the
// strategies' base units into a mission's nominal plans and configured
// envelopes. It serves the real mission start and the confirmation preview
// alike, so both judge a mission by the same numbers. Pure: no I/O, no state, no
// lock.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/admission/admission_settings.hpp"
#include "core/admission/admission_sources.hpp"
#include "core/admission/setting_value.hpp"

namespace kvaro {

// The five streak strategies, whose stakes follow from a base unit.

// A mission whose configuration is outside the policy; the text is shown to the
// user and the mission does not start.
class MissionPolicyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A value of the wrong kind met while building the policy: a nominal plan
// component that is no positive amount where an explicit restriction must be
// compared with it. Callers that treat every bad configuration alike catch
// std::invalid_argument.
class PolicyTypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The base units the five streak strategies hold now, one pair per key of
// STREAK_STRATEGIES in that order, each unit as the strategy holds it.
BaseUnits configured_units(const AdmissionEngine& manager);

struct ConfiguredPolicy {
  CapsTable plans;  // the nominal plan of every strategy level
  CapsTable caps;   // the configured cap pair (envelope) of every strategy level
};

// The nominal plans for `units` (empty: the default units) and the configured
// caps: an entry left at its default takes the nominal plan; an explicit entry
// of two positive amounts narrows the plan (it never widens it, and it survives
// a change of units); an explicit bare number becomes (0, 0); any other
// explicit value stays as configured, and a missing entry has no value; these
// last three never read as an envelope. Throws DecimalInvalidOperation for a
// unit that is no number and PolicyTypeError when an explicit entry meets a
// nominal plan of zero or below.
ConfiguredPolicy configured_policy(const AdmissionConfig& config, const BaseUnits& units);

// How many targets one bet of the strategy covers (its row's count); 1 for a
// text that is no strategy key.
std::int64_t target_count(std::string_view name);

// The envelope of one strategy level of a mission: the configured cap pair,
// narrowed by the cap override (an unusable override element closes its side at
// 0) and, where the level has a percentage, by that fraction of a known balance
// (the per-target cap then at most the total over the target count, exactly).
// No value when the level has no valid envelope.
std::optional<CapPair> effective_caps(const AdmissionSettings& settings, std::string_view name, std::int64_t level,
                                      const std::optional<Decimal>& balance = std::nullopt);

// Whether every level of every active strategy may bet its nominal plan within
// its envelope (levels 0 and 1; Original 0 to `original_recoveries`). Strategies
// are checked in the engine's priority order (divu, rirudi, reraza, ardelo,
// rerive, original; unknown keys after them in sorted order), so the message is
// deterministic. Throws MissionPolicyError for the first failing strategy:
// "<Strategy>: configuração fora da política; missão não iniciada."
void validate_mission_policy(const AdmissionSettings& settings, const std::set<std::string>& active);

}  // namespace kvaro
