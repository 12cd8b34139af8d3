#pragma once
// SessionStatus: the immutable snapshot of one browser session, taken in one
// hold of the owner's condition. A command given a status as its expected
// status is refused with "session_changed" when the session id, generation,
// mission id or map hash no longer match.
//
// Its fields are values: the session's state, why it stands there (a refusal
// code or one of the session's own causes), the bound table's provider, the
// last detection's answer and the admission's amounts as Decimal. Their text
// is taken only where a label, a log or a file shows it (the to_text
// functions below), spelled once here, exactly as the program always wrote it.
// Pure and constant apart from the snapshot itself; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "reduvuze_ved/table/detection_code.hpp"
#include "util/decimal.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::session {

// Where the session stands: no browser, a browser without a bound table, a
// bound table, a running mission, a running mission with real bets consented.
enum class SessionState { stopped, browser_open, table_ready, mission_active, real_enabled };

// "STOPPED", "BROWSER_OPEN", "TABLE_READY", "MISSION_ACTIVE", "REAL_ENABLED".
std::string_view to_text(SessionState state);

// The session's own reasons that are no refusal code: the disarms it makes of
// its own accord and the storage lock's refusals at start-up.
enum class SessionCause {
  startup_recovery,
  browser_stopped,
  table_detection,
  settlement_uncertain,
  manual_reconciliation,
  real_enable_blocked,
  storage_in_use,
  storage_lock_failed,
};

// The cause of an exact written text; none for any other text.
std::optional<SessionCause> session_cause_from_text(std::string_view text);

// Why the session stands as it does: a refusal code (RefusalCode::ok once a
// command succeeded) or one of the session's own causes.
class SessionReason {
 public:
  // Implicit: a code or a cause is a reason wherever one is asked for.
  SessionReason(RefusalCode code) : value_(code) {}
  SessionReason(SessionCause cause) : value_(cause) {}

  // The refusal code; none for a cause of the session's own.
  std::optional<RefusalCode> refusal() const;
  // The written text ("journal_unavailable", "browser_stopped", ...).
  std::string_view text() const;

  bool operator==(const SessionReason&) const = default;
  bool operator==(RefusalCode code) const { return refusal() == code; }
  bool operator==(SessionCause cause) const { return value_ == std::variant<RefusalCode, SessionCause>(cause); }

 private:
  std::variant<RefusalCode, SessionCause> value_;
};

// What the last table detection answered: one of the detection's codes, or
// RefusalCode::table_detection_failed when the detection itself failed.
using DetectionAnswer = std::variant<table::DetectionCode, RefusalCode>;
std::string_view to_text(const DetectionAnswer& answer);

struct SessionStatus {
  SessionState state = SessionState::stopped;
  std::int64_t generation = 0;
  std::string session_id;
  std::string mission_id;
  std::string capability_map_sha256;
  bool real_enabled = false;
  bool closed = false;
  SessionReason reason_code = SessionCause::startup_recovery;
  std::string attempt_id;
  std::optional<journal::AttemptState> attempt_state;
  // The bound table's provider; none while no table is bound.
  std::optional<providers::Provider> provider;
  // None while no detection is recorded.
  std::optional<DetectionAnswer> detection_reason_code;
  std::vector<std::string> missing_capabilities;
  bool observation = false;
  // The admission's refusal reserve and the refused plan's total.
  Decimal reserve;
  Decimal plan_total;
  bool auto_no_effect = false;
  bool previous_session_attempt = false;
  bool settlement_uncertain = false;

  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

// Whether the session is shut to real bets until the program starts again: its
// journal could not be opened or a durable disarm was not confirmed. The
// window's arm button and its bet address read this, and nothing else.
bool is_locked_out(const SessionStatus& status);

// The provider's name, empty while no table is bound (the labels' and the
// files' form).
std::string_view provider_text(const SessionStatus& status);
// The detection's written code, empty while none is recorded.
std::string_view detection_code_text(const SessionStatus& status);

// What the journal holds against the number kept for a bet's own round: the numbers
// it keeps for that round when they differ (the bet is then uncertain, and the
// operator's number decides), each once, empty otherwise; and the number kept where the
// program doubted it (SingleTableSession::doubt_round_result).
struct RoundDoubt {
  std::vector<int> disputed;
  std::optional<int> doubted;
};

}  // namespace kvaro::session
