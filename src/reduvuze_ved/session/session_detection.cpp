// Binding exactly one live table (with the bounded retry while only the 5.00
// chip is missing), revalidating it before every command that relies on it,
// invalidating it, and the two side-effect-free table reads.
#include <chrono>
#include <mutex>

#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "reduvuze_ved/table/detection_code.hpp"

namespace kvaro::session {

SessionStatus SingleTableSession::detect_table(const SessionStatus* expected_status) {
  return command({.revoke = true, .expected_status = expected_status},
                 [&](std::int64_t generation) { return detect_leased(generation); });
}

// The retry pause waits on the condition at depth one, which the analysis cannot follow.
SessionStatus SingleTableSession::detect_leased(std::int64_t generation) KVARO_NO_THREAD_SAFETY_ANALYSIS {
  std::shared_ptr<SessionBrowser> browser;
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (closed_) throw SessionError(RefusalCode::session_closed);
  }
  disarm(SessionCause::table_detection);
  {
    AnnotatedRecursiveLock lock(mutex_);
    table_.unbind();
    mission_.end();
    table_.record_detection(RefusalCode::table_detection_failed, {});
    if (!browser_open_) throw SessionError(RefusalCode::browser_not_open);
    browser = controller_;
  }
  const double deadline = monotonic_now() + DETECTION_RETRY_WINDOW_SECONDS;
  for (;;) {
    std::optional<table::TableDetectionResult> result;
    try {
      if (!browser) throw std::runtime_error("no controller");
      result.emplace(browser->detect());
    } catch (const std::exception&) {
      AnnotatedRecursiveLock lock(mutex_);
      if (generation_ != generation) throw SessionError(RefusalCode::session_changed);
      table_.record_detection(RefusalCode::table_detection_failed, {});
      throw SessionError(RefusalCode::table_detection_failed);
    }
    // A result holds one of the detection's codes (its constructor refuses any other).
    const table::DetectionCode code = table::detection_code_from_text(result->reason_code()).value();
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (generation_ != generation) throw SessionError(RefusalCode::session_changed);
      table_.record_detection(code, redact_missing(result->missing_capabilities()), result->tables());
      if (result->ok() && result->capability_map()) {
        table_.bind(*result->capability_map());
        reason_ = RefusalCode::ok;
        return snapshot_locked();
      }
    }
    const bool retryable =
        code == table::DetectionCode::capabilities_missing && is_transient_missing(result->missing_capabilities());
    const double remaining = deadline - monotonic_now();
    if (!retryable || remaining <= 0) throw SessionError(RefusalCode::table_detection_failed);
    std::unique_lock<AnnotatedRecursiveMutex> lock(mutex_);
    if (generation_ != generation) throw SessionError(RefusalCode::session_changed);
    condition_.wait_for(lock, std::chrono::duration<double>(std::min(DETECTION_RETRY_INTERVAL_SECONDS, remaining)));
    if (generation_ != generation) throw SessionError(RefusalCode::session_changed);
  }
}

void SingleTableSession::validate_table() {
  std::optional<providers::SemanticCapabilityMap> bound;
  std::shared_ptr<SessionBrowser> browser;
  {
    AnnotatedRecursiveLock lock(mutex_);
    bound = table_.map();
    if (!bound || !browser_open_) throw SessionError(RefusalCode::table_not_ready);
    browser = controller_;
  }
  RefusalCode failure = RefusalCode::revalidation_failed;
  try {
    if (browser) {
      const table::TableIdentityRevalidation answer = browser->revalidate(*bound);
      if (answer.ok()) return;
      // The answer's code is one of its own six invalidations (never "ok" here).
      failure = answer.code();
    }
  } catch (const std::exception&) {
    failure = RefusalCode::revalidation_failed;
  }
  {
    AnnotatedRecursiveLock lock(mutex_);
    ++generation_;
    completed_submissions_.clear();
    table_.unbind();
    mission_.end();
  }
  disarm(failure);
  throw SessionError(failure);
}

SessionStatus SingleTableSession::invalidate_table(RefusalCode reason) {
  if (!in_set(reason, RefusalSet::INVALIDATIONS)) throw SessionError(RefusalCode::invalid_reason_code);
  return command({.revoke = true}, [&](std::int64_t) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (closed_) throw SessionError(RefusalCode::session_closed);
    }
    // A failed durable disarm leaves the table and the mission as they were.
    disarm(reason);
    AnnotatedRecursiveLock lock(mutex_);
    table_.unbind();
    mission_.end();
    return snapshot_locked();
  });
}

std::optional<SingleTableSession::BoundTable> SingleTableSession::bound_table() const {
  AnnotatedRecursiveLock lock(mutex_);
  if (!browser_open_ || !controller_) return std::nullopt;
  std::optional<providers::SemanticCapabilityMap> map = table_.map();
  if (!map) return std::nullopt;
  return BoundTable{std::move(*map), controller_};
}

std::optional<RoundState> SingleTableSession::table_round_state() const {
  const auto bound = bound_table();
  if (!bound) return std::nullopt;
  try {
    return bound->browser->read_round_state(bound->map);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Decimal> SingleTableSession::table_balance() const {
  const auto bound = bound_table();
  if (!bound) return std::nullopt;
  try {
    std::optional<Decimal> balance = bound->browser->read_table_balance(bound->map);
    if (!balance || !balance->is_finite() || !(*balance > Decimal())) return std::nullopt;
    return balance;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SingleTableSession::bound_table_in_front() const {
  const auto bound = bound_table();
  if (!bound) return false;
  try {
    const std::shared_ptr<SessionBrowser>& browser = bound->browser;
    if (browser->lost() || browser->table_tab_closed()) return false;
    if (!browser->revalidate(bound->map).ok()) return false;
    return browser->table_tab_in_front() == true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string SingleTableSession::bound_table_name() const { return table_.bound_name(); }

std::vector<std::string> SingleTableSession::detection_tables() const { return table_.detection_tables(); }

}  // namespace kvaro::session
