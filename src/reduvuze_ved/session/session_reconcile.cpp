// The operator's reconciliation of the journal's pending attempt.
#include <exception>
#include <optional>
#include <string_view>

#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

namespace {

// A journal write that did not answer ok, or failed outright, is refused.
template <class Write>
JournalResult journal_write(Write&& write) {
  JournalResult answer;
  try {
    answer = write();
  } catch (const std::exception&) {
    throw SessionError(RefusalCode::reconciliation_failed);
  }
  if (!answer.ok) throw SessionError(RefusalCode::reconciliation_failed);
  return answer;
}

}  // namespace

JournalResult SingleTableSession::reconcile_pending(const std::string& attempt_id, std::string_view resolution,
                                                    const SessionStatus* expected_status) {
  return reconcile_pending(attempt_id, journal::resolution_from_text(resolution), expected_status);
}

JournalResult SingleTableSession::reconcile_pending(const std::string& attempt_id, journal::Resolution resolution,
                                                    const SessionStatus* expected_status) {
  return reconcile_pending(attempt_id, std::optional<journal::Resolution>(resolution), expected_status);
}

JournalResult SingleTableSession::reconcile_pending(const std::string& attempt_id,
                                                    std::optional<journal::Resolution> resolution,
                                                    const SessionStatus* expected_status) {
  return command({.revoke = true, .expected_status = expected_status}, [&](std::int64_t) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (closed_) throw SessionError(RefusalCode::session_closed);
    }
    disarm(SessionCause::manual_reconciliation);
    const JournalResult view = pending();
    if (view.attempt_id.empty() || view.attempt_id != attempt_id)
      throw SessionError(RefusalCode::pending_attempt_mismatch)
          .detailed(view.attempt_id.empty() ? "nenhuma aposta aguarda conferência nesta sessão"
                                            : "a sessão aguarda a conferência de outra aposta");
    if (!resolution) throw SessionError(RefusalCode::invalid_reconciliation);
    if (view.state != journal::AttemptState::uncertain)
      journal_write([&] {
        return attempts_.mark_uncertain(attempt_id, std::string(to_text(RefusalCode::execution_interrupted)));
      });
    JournalResult result = journal_write([&] { return attempts_.reconcile(attempt_id, *resolution); });
    attempts_.show(result.attempt_id, result.state.attempt());
    return result;
  });
}

}  // namespace kvaro::session
