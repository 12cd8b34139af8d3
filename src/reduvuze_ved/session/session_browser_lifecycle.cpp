// Opening the browser under a new browser session id, the packaged preflight
// that prepares the pinned build outside the lease, and the shared teardown of
// stop_browser and close.
#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

std::pair<std::optional<SessionStatus>, ReduvuzeVEDConfig> SingleTableSession::frozen_browser_config(
    const SessionStatus* expected_status) {
  std::optional<SessionStatus> expected;
  if (expected_status) expected = *expected_status;
  std::int64_t recorded = 0;
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (closed_) throw SessionError(RefusalCode::session_closed);
    if (browser_open_) return {expected, config_};
    if (!expected) expected = snapshot_locked();
    if (revocations_ != 0 || expected->generation != generation_) throw SessionError(RefusalCode::session_changed);
    recorded = generation_;
  }
  SingleTableSession* self = this;
  const std::function<bool()> cancel = [self, recorded] {
    AnnotatedRecursiveLock lock(self->mutex_);
    return self->closed_ || self->revocations_ != 0 || self->generation_ != recorded;
  };
  try {
    return {expected, prepare_config_(config_, cancel)};
  } catch (const pinned::BrowserBootstrapError& e) {
    throw SessionError(e.code());
  }
}

SessionStatus SingleTableSession::open_browser(const SessionStatus* expected_status) {
  ReduvuzeVEDConfig launch = config_;
  std::optional<SessionStatus> expected;
  if (expected_status) expected = *expected_status;
  if (packaged_) {
    auto prepared = frozen_browser_config(expected_status);
    expected = std::move(prepared.first);
    launch = std::move(prepared.second);
  }
  const SessionStatus* checked = expected ? &*expected : nullptr;
  return command({.expected_status = checked},
                 [&](std::int64_t generation) { return open_browser_leased(generation, launch); });
}

SessionStatus SingleTableSession::open_browser_leased(std::int64_t generation, const ReduvuzeVEDConfig& launch) {
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (browser_open_) return snapshot_locked();
  }
  std::shared_ptr<SessionBrowser> created;
  try {
    created = controller_factory_(launch);
    if (!created) throw std::runtime_error("no controller");
    if (live_source_) created->attach_live_source(live_source_, false);
    created->start();
  } catch (const std::exception& failure) {
    bool stopped = !created;
    if (created) {
      try {
        stopped = created->stop();
      } catch (const std::exception&) {
        stopped = false;
      }
    }
    if (!stopped) {
      AnnotatedRecursiveLock lock(mutex_);
      controller_ = created;
      browser_open_ = true;
    }
    if (const auto* bootstrap = dynamic_cast<const pinned::BrowserBootstrapError*>(&failure))
      throw SessionError(bootstrap->code());
    throw SessionError(RefusalCode::browser_start_failed);
  }
  AnnotatedRecursiveLock lock(mutex_);
  controller_ = created;
  browser_open_ = true;
  session_id_ = random_uuid4_hex();
  if (journal_) journal_->set_session_id(session_id_);
  if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
  reason_ = RefusalCode::ok;
  return snapshot_locked();
}

SessionStatus SingleTableSession::stop_browser_impl(bool close) {
  return command({.revoke = true}, [&](std::int64_t) {
    disarm(close ? SessionReason(RefusalCode::session_closed) : SessionReason(SessionCause::browser_stopped));
    std::shared_ptr<SessionBrowser> running;
    {
      AnnotatedRecursiveLock lock(mutex_);
      closed_ = closed_ || close;
      table_.clear();
      mission_.end();
      running = controller_;
    }
    if (running) {
      bool stopped = false;
      try {
        stopped = running->stop();
      } catch (const std::exception&) {
        stopped = false;
      }
      if (!stopped) throw SessionError(RefusalCode::browser_stop_failed);
    }
    AnnotatedRecursiveLock lock(mutex_);
    controller_.reset();
    browser_open_ = false;
    return snapshot_locked();
  });
}

}  // namespace kvaro::session
