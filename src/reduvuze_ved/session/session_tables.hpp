#pragma once
// The fixed vocabularies of the single-table session owner: the disarm audit translation, the detection retry
// constants and the capability names the status may show. All of it is built
// once, never changed, and read from any thread without a lock.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/refusal_code.hpp"

namespace kvaro::session {

// What each command and each step of a submission does with a refusal is read
// from the code's sets (in_set, util/refusal_code.hpp).

using ReasonSet = std::set<std::string, std::less<>>;

// The 29 capability names a detection's missing list may show.
const ReasonSet& PUBLIC_CAPABILITIES();

inline constexpr std::string_view DEFAULT_PROFIT_LOCK_STEP = "5";
inline constexpr int STARTUP_AUTO_RESOLVE_LIMIT = 32;
inline constexpr double DETECTION_RETRY_WINDOW_SECONDS = 45.0;
inline constexpr double DETECTION_RETRY_INTERVAL_SECONDS = 0.5;
inline constexpr double PLAN_RESULT_MAX_AGE_SECONDS = 120.0;
inline constexpr std::string_view AUTO_NO_EFFECT_LOG =
    "aposta não colocada (recusa antes do 1º alvo) — resolvida automaticamente como SEM EFEITO";
inline constexpr std::string_view TRANSIENT_DETECTION_MISSING = "chip.5.00";
inline constexpr std::string_view EXECUTION_LEASE_FILENAME = "single_table_execution.lock";
inline constexpr std::string_view BALANCE_SOURCE_DEFAULT = "não comprovado";

// The reason the journal records for a disarm: the five session reasons
// outside the journal's set are translated, any other passes unchanged.
std::string disarm_audit(std::string_view reason);

// A whole-text match of a lower-case, hyphenated version-4 UUID.
bool is_attempt_id(std::string_view text);

// The only retryable missing set: exactly {"chip.5.00"}, repeats allowed.
bool is_transient_missing(const std::vector<std::string>& missing);

// The missing names as the status shows them: a name outside the public set
// becomes "capability_unavailable", repeats dropped, first place kept.
std::vector<std::string> redact_missing(const std::vector<std::string>& missing);

// A whole-text match of "[A-Za-z0-9_.:-]{1,120}" (mission and signal ids).
bool is_safe_token(std::string_view text);

}  // namespace kvaro::session
