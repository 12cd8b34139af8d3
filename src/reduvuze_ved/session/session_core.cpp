// Construction with the start-up recovery of the journal, the command lease
// with its generations and revocations, the pending-attempt guards and the
// status snapshot.
#include <mutex>

#include "core/runtime/paths.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/pinned_browser/preflight.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "reduvuze_ved/session/submission_executor.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::session {
namespace {

ReduvuzeVEDConfig private_copy(const ReduvuzeVEDConfig& config) {
  ReduvuzeVEDConfig copy = config;
  copy.allow_real_bets = false;
  return copy;
}

bool program_is_packaged() {
  try {
    return paths().frozen;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

SingleTableSession::SingleTableSession(const ReduvuzeVEDConfig& config, SessionOptions options)
    : config_(private_copy(config)),
      controller_factory_(options.controller_factory ? std::move(options.controller_factory)
                                                     : ControllerFactory([](const ReduvuzeVEDConfig& c) {
                                                         return make_controller_browser(c);
                                                       })),
      live_source_(std::move(options.live_source)),
      monotonic_(options.monotonic ? std::move(options.monotonic)
                                   : std::function<double()>([] { return monotonic_seconds(); })),
      packaged_(options.packaged.value_or(program_is_packaged())),
      prepare_config_(options.prepare_config
                          ? std::move(options.prepare_config)
                          : [](const ReduvuzeVEDConfig& c,
                               const std::function<bool()>& cancel) { return pinned::prepare_config(c, cancel); }),
      money_click_noted_(std::move(options.money_click_noted)),
      pipeline_(std::make_unique<SubmissionPipeline>(*this)) {
  {
    AnnotatedRecursiveLock lock(mutex_);
    session_id_ = random_uuid4_hex();
  }
  recover_at_start();
}

SingleTableSession::~SingleTableSession() = default;

double SingleTableSession::monotonic_now() const { return monotonic_(); }

void SingleTableSession::recover_at_start() {
  // When another program holds the storage folder, its lock's own code is the
  // reason shown, not a journal failure.
  std::optional<std::string> storage_refusal;
  try {
    const bool disarmed = disarm_real_bets_arm_file(config_.storage_dir, "startup_recovery");
    if (!disarmed) storage_refusal = hold_real_bets_storage(config_.storage_dir);
    {
      AnnotatedRecursiveLock lock(mutex_);
      recovery_ok_ = disarmed;
    }
    journal_ = _real_bet_journal(config_.storage_dir, false, true, session_id());
    attempts_.attach(journal_);
    const JournalResult recovered = attempts_.recover();
    // A run that died right after its attempt was admitted leaves the pointer
    // of that consumed arm, which no disarm may remove while an attempt could
    // still be running; at start none of this program's can.
    const bool retired = !disarmed && !storage_refusal && recovered.ok &&
                         retire_admitted_arm_pointer(config_.storage_dir, *journal_) &&
                         disarm_real_bets_arm_file(config_.storage_dir, "startup_recovery");
    bool ok = false;
    {
      AnnotatedRecursiveLock lock(mutex_);
      recovery_ok_ = recovered.ok && (disarmed || retired);
      ok = recovery_ok_;
    }
    for (int pass = 0; ok && pass < STARTUP_AUTO_RESOLVE_LIMIT; ++pass) {
      const JournalResult pending_answer = journal_->pending_attempt();
      if (!pending_answer.ok || pending_answer.attempt_id.empty() ||
          pending_answer.state != journal::AttemptState::uncertain ||
          !auto_resolve_pre_target(pending_answer.attempt_id))
        break;
    }
    pending();
  } catch (const std::exception&) {
    AnnotatedRecursiveLock lock(mutex_);
    const std::optional<SessionCause> held = storage_refusal ? session_cause_from_text(*storage_refusal) : std::nullopt;
    reason_ = held ? SessionReason(*held) : SessionReason(RefusalCode::journal_unavailable);
  }
}

// ---------------------------------------------------------------- the lease

std::string SingleTableSession::map_hash() const { return table_.map_hash(); }

bool SingleTableSession::expected_matches(const SessionStatus& status, std::int64_t generation) const {
  return status.session_id == session_id_ && generation == generation_ && status.mission_id == mission_.id() &&
         status.capability_map_sha256 == map_hash();
}

// The waits hand the recursive mutex to the condition, which the analysis cannot follow.
std::int64_t SingleTableSession::enter_lease(const LeaseOptions& options) KVARO_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<AnnotatedRecursiveMutex> lock(mutex_);
  const SessionStatus* expected = options.expected_status;
  if (expected && (revocations_ > 0 || !expected_matches(*expected, expected->generation)))
    throw SessionError(RefusalCode::session_changed);
  if (options.revoke) {
    ++generation_;
    ++revocations_;
    consent_.withdraw();
    completed_submissions_.clear();
    condition_.notify_all();
  }
  const std::int64_t generation = generation_;
  try {
    if (busy_) {
      ++waiters_;
      while (busy_) condition_.wait(lock);
      --waiters_;
    }
    if (expected && !expected_matches(*expected, generation)) throw SessionError(RefusalCode::session_changed);
    if (!options.revoke) {
      if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
      if (closed_ && !options.allow_closed) throw SessionError(RefusalCode::session_closed);
    }
  } catch (...) {
    if (options.revoke) --revocations_;
    condition_.notify_all();
    throw;
  }
  busy_ = true;
  return generation;
}

void SingleTableSession::leave_lease(bool revoke) {
  AnnotatedRecursiveLock lock(mutex_);
  busy_ = false;
  if (revoke) --revocations_;
  condition_.notify_all();
}

void SingleTableSession::check_generation(std::int64_t generation) {
  AnnotatedRecursiveLock lock(mutex_);
  if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
}

// ---------------------------------------------------------------- pending attempts

JournalResult SingleTableSession::pending() {
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (!recovery_ok_ || !journal_) throw SessionError(RefusalCode::journal_unavailable);
  }
  JournalResult answer;
  try {
    answer = journal_->pending_attempt();
  } catch (const std::exception&) {
    throw SessionError(RefusalCode::journal_unavailable);
  }
  if (!answer.ok) throw SessionError(RefusalCode::journal_unavailable);
  std::string id = answer.attempt_id;
  std::optional<journal::AttemptState> state = answer.state.attempt();
  if (id.empty()) {
    const std::string orphan = orphan_attempt();
    if (!orphan.empty()) {
      JournalResult orphan_state;
      try {
        orphan_state = journal_->attempt_state(orphan);
      } catch (const std::exception&) {
        throw SessionError(RefusalCode::journal_unavailable);
      }
      if (orphan_state.state == journal::AttemptState::confirmed) {
        id = orphan;
        state = journal::AttemptState::confirmed;
      }
    }
  }
  AnnotatedRecursiveLock lock(mutex_);
  attempts_.show(id, state);
  previous_session_attempt_id_ = state == journal::AttemptState::confirmed ? id : std::string();
  return answer;
}

void SingleTableSession::require_no_pending() {
  const JournalResult answer = pending();
  if (!answer.attempt_id.empty())
    throw SessionError(RefusalCode::attempt_reconciliation_required, answer.attempt_id, answer.state);
}

std::string SingleTableSession::orphan_attempt() const {
  AnnotatedRecursiveLock lock(mutex_);
  // Both collections are ordered, so the first common id is the smallest.
  for (const std::string& id : orphaned_attempts_)
    if (confirmed_exposure_.contains(id)) return id;
  return {};
}

// ---------------------------------------------------------------- status

SessionStatus SingleTableSession::snapshot_locked() const {
  SessionStatus s;
  if (!browser_open_)
    s.state = SessionState::stopped;
  else if (!table_.bound())
    s.state = SessionState::browser_open;
  else if (!mission_.active())
    s.state = SessionState::table_ready;
  else
    s.state = consent_.given() ? SessionState::real_enabled : SessionState::mission_active;
  s.generation = generation_;
  s.session_id = session_id_;
  s.mission_id = mission_.id();
  s.capability_map_sha256 = map_hash();
  s.real_enabled = consent_.given();
  s.closed = closed_;
  s.reason_code = reason_;
  const BookedAttempt shown = attempts_.current();
  s.attempt_id = shown.id;
  s.attempt_state = shown.state;
  s.provider = table_.provider();
  s.detection_reason_code = table_.detection_reason();
  s.missing_capabilities = table_.missing_capabilities();
  s.observation = mission_.observation();
  s.reserve = admission_refusal_reserve_;
  s.plan_total = admission_refusal_total_;
  s.auto_no_effect = auto_no_effect_attempt_id_ && shown.id == *auto_no_effect_attempt_id_;
  s.previous_session_attempt = !shown.id.empty() && shown.id == previous_session_attempt_id_;
  s.settlement_uncertain = !shown.id.empty() && settlements_.missed(shown.id);
  return s;
}

SessionStatus SingleTableSession::snapshot_status() const {
  AnnotatedRecursiveLock lock(mutex_);
  return snapshot_locked();
}

// ---------------------------------------------------------------- views

bool SingleTableSession::recovery_ok() const {
  AnnotatedRecursiveLock lock(mutex_);
  return recovery_ok_;
}
std::string SingleTableSession::session_id() const {
  AnnotatedRecursiveLock lock(mutex_);
  return session_id_;
}
std::optional<Decimal> SingleTableSession::bankroll() const { return balance_.bankroll(); }
Decimal SingleTableSession::profit() const { return limits_.profit(); }
std::optional<Decimal> SingleTableSession::stop_loss() const { return limits_.stop_loss(); }
std::pair<Decimal, Decimal> SingleTableSession::lock_peak_and_floor() const { return limits_.lock_peak_and_floor(); }
std::map<std::string, Decimal> SingleTableSession::confirmed_exposure() const {
  AnnotatedRecursiveLock lock(mutex_);
  return confirmed_exposure_;
}
std::optional<std::tuple<std::string, std::string, std::string>> SingleTableSession::consent() const {
  AnnotatedRecursiveLock lock(mutex_);
  return consent_.scope();
}
std::shared_ptr<SessionBrowser> SingleTableSession::browser() const {
  AnnotatedRecursiveLock lock(mutex_);
  return controller_;
}
std::size_t SingleTableSession::completed_submissions() const {
  AnnotatedRecursiveLock lock(mutex_);
  return completed_submissions_.size();
}
std::int64_t SingleTableSession::lease_waiters() const {
  AnnotatedRecursiveLock lock(mutex_);
  return waiters_;
}
std::optional<KeptSubmission> SingleTableSession::kept_submission(const std::string& attempt_id) const {
  AnnotatedRecursiveLock lock(mutex_);
  const auto kept = completed_submissions_.find(attempt_id);
  if (kept == completed_submissions_.end()) return std::nullopt;
  return kept->second;
}
void SingleTableSession::remember_completed_submission(const std::string& attempt_id, KeptSubmission kept) {
  AnnotatedRecursiveLock lock(mutex_);
  completed_submissions_.erase(attempt_id);
  completed_submissions_.emplace(attempt_id, std::move(kept));
}

}  // namespace kvaro::session
