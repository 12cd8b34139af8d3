#pragma once
// Mid-mission restriction of a mission's frozen admission settings.
//
// "Mudança durante a missão só pode restringir; ampliação exige novo início."
// A configuration edited during a mission can only make admission stricter;
// anything wider needs a new mission start. Pure: no state, no lock; the result
// is never stored back, so each assembly starts again from the frozen record and
// nothing can go beyond what was frozen at the start.
#include "core/admission/admission_settings.hpp"
#include "core/admission/admission_sources.hpp"

namespace kvaro {

// `frozen` with four fields replaced by the stricter of the frozen and the
// configured value; every other field is the frozen one:
// - strategy_level_caps: per frozen key, the smaller cap element by element
//   against the configured policy (computed with the frozen base units); an
//   unusable pair on either side, or a key the configuration lacks, gives (0, 0);
//   keys only the configuration has are not added.
// - cap_override: without a frozen override the configured one as it is; with
//   one, the frozen override unless the configuration has one too, then the
//   smaller ceiling element by element (no value is no ceiling), or (0, 0) when
//   either is unusable. A ceiling once frozen stays.
// - reserve: the larger of the two, or no value when either is unusable.
// - percent_caps: per frozen key the smaller fraction, or no value when either is
//   unusable or the configuration lacks the key.
// The restriction never refuses: the attempt admission refuses what its zero
// caps and absent values leave unusable. Throws std::invalid_argument when the
// configuration has no bankroll_reserve field, and configured_policy's errors.
AdmissionSettings restrict_admission_settings(const AdmissionSettings& frozen, const AdmissionConfig& config);

}  // namespace kvaro
