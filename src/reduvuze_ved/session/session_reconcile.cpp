// The operator's reconciliation of the journal's pending attempt.
#include <exception>

#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

namespace {

// One of the three reconciled states, by its stored text.
bool is_resolution(const std::string& resolution) {
  return journal::is_reconciled(journal::attempt_state_from_text(resolution));
}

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

JournalResult SingleTableSession::reconcile_pending(const std::string& attempt_id, const std::string& resolution,
                                                    const SessionStatus* expected_status) {
  return command({.revoke = true, .expected_status = expected_status}, [&](std::int64_t) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (closed_) throw SessionError(RefusalCode::session_closed);
    }
    disarm("manual_reconciliation");
    const JournalResult view = pending();
    if (view.attempt_id.empty() || view.attempt_id != attempt_id)
      throw SessionError(RefusalCode::pending_attempt_mismatch);
    if (!is_resolution(resolution)) throw SessionError(RefusalCode::invalid_reconciliation);
    if (view.state != journal::AttemptState::uncertain)
      journal_write([&] {
        return attempts_.mark_uncertain(attempt_id, std::string(to_text(RefusalCode::execution_interrupted)));
      });
    JournalResult result = journal_write([&] { return attempts_.reconcile(attempt_id, resolution); });
    attempts_.show(result.attempt_id, result.state.attempt());
    return result;
  });
}

}  // namespace kvaro::session
