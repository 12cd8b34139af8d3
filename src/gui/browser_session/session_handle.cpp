#include "gui/browser_session/session_handle.hpp"

#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::gui::browser_session {

namespace {

using session::SessionStatus;

const SessionStatus* as_status(const std::any& status) { return std::any_cast<SessionStatus>(&status); }

class SessionHandle final : public mission::BrowserSessionHandle {
 public:
  explicit SessionHandle(std::shared_ptr<session::SingleTableSession> session) : session_(std::move(session)) {}
  std::any snapshot_status() override { return session_->snapshot_status(); }
  std::string session_id(const std::any& status) const override {
    const SessionStatus* s = as_status(status);
    return s ? s->session_id : std::string();
  }
  bool same_status(const std::any& a, const std::any& b) const override {
    const SessionStatus* x = as_status(a);
    const SessionStatus* y = as_status(b);
    return x && y && *x == *y;
  }
  std::string attempt_state(const std::any& status) const override {
    const SessionStatus* s = as_status(status);
    return s ? s->attempt_state : std::string();
  }
  void close() override { session_->close(); }
  bool mark_settlement_uncertain(const std::string& attempt_id, std::optional<double> waited_seconds,
                                 double placed_at) override {
    session::MissionValue waited;
    if (waited_seconds) waited = *waited_seconds;
    return session_->mark_settlement_uncertain(attempt_id, waited, placed_at);
  }

 private:
  std::shared_ptr<session::SingleTableSession> session_;
};

}  // namespace

std::shared_ptr<mission::BrowserSessionHandle> make_session_handle(
    std::shared_ptr<session::SingleTableSession> session) {
  return std::make_shared<SessionHandle>(std::move(session));
}

}  // namespace kvaro::gui::browser_session
