// Real-bet consent of one mission, its withdrawal and the audited durable disarm.
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

void SingleTableSession::set_strict_footer(bool required) {
  if (controller_) controller_->set_original_zero_financial_required(required);
}

void SingleTableSession::disarm(const SessionReason& reason) {
  {
    AnnotatedRecursiveLock lock(mutex_);
    consent_.withdraw();
    set_strict_footer(false);
    reason_ = reason;
  }
  bool ok = false;
  try {
    ok = disarm_real_bets_arm_file(config_.storage_dir, disarm_audit(reason.text()));
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    AnnotatedRecursiveLock lock(mutex_);
    recovery_ok_ = false;
    reason_ = RefusalCode::disarm_failed;
    throw SessionError(RefusalCode::disarm_failed);
  }
}

SessionStatus SingleTableSession::enable_real(const SessionStatus* expected_status) {
  return command({.expected_status = expected_status}, [&](std::int64_t generation) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (mission_.observation()) throw SessionError(RefusalCode::observation_mission);
      if (mission_.original_zero_unconsented()) throw SessionError(RefusalCode::original_zero_consent_required);
    }
    try {
      require_no_pending();
    } catch (const SessionError&) {
      try {
        disarm(SessionCause::real_enable_blocked);
      } catch (const SessionError&) {
        // A failed disarm leaves the session without consent and unable to bet
        // again; the pending check's own reason is the one reported.
      }
      throw;
    }
    validate_table();
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (!mission_.active()) throw SessionError(RefusalCode::mission_not_active);
    }
    try {
      check_risk();
    } catch (const SessionError&) {
      disarm(SessionCause::real_enable_blocked);
      throw;
    }
    AnnotatedRecursiveLock lock(mutex_);
    if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
    consent_.grant(session_id_, map_hash(), mission_.id());
    set_strict_footer(mission_.original_zero());
    reason_ = RefusalCode::ok;
    return snapshot_locked();
  });
}

SessionStatus SingleTableSession::disable_real(RefusalCode reason, const SessionStatus* expected_status) {
  if (!in_set(reason, RefusalSet::OFF_REASONS)) throw SessionError(RefusalCode::invalid_reason_code);
  return command({.revoke = true, .expected_status = expected_status}, [&](std::int64_t) {
    disarm(reason);
    return snapshot_status();
  });
}

}  // namespace kvaro::session
