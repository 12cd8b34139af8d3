#include "gui/one_click/session_calls.hpp"

#include <stdexcept>

#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui::one_click {

std::optional<session::SessionStatus> status_of(const std::any& status) {
  if (const auto* s = std::any_cast<session::SessionStatus>(&status)) return *s;
  return std::nullopt;
}

std::optional<session::SessionStatus> session_snapshot(KvaroApp& app) {
  const std::shared_ptr<mission::BrowserSessionHandle> session = app.runner().browser_session();
  if (!session) return std::nullopt;
  return status_of(session->snapshot_status());
}

const void* session_identity(KvaroApp& app) { return app.runner().browser_session().get(); }

bool confirm_user_balance(KvaroApp& app, const Decimal& amount) {
  (void)amount;
  if (!app.runner().browser_session()) return false;
  // The mission runner's handle offers no balance proof: the confirmation is refused.
  throw std::runtime_error("the browser session takes no balance proof through the window");
}

std::optional<MissedSpin> missed_spin_detail(KvaroApp& app) {
  (void)app;
  return std::nullopt;  // the handle offers no detail: the note reads without amount and time
}

void stop_session_mission(KvaroApp& app, const std::string& reason) {
  (void)reason;
  const std::shared_ptr<mission::BrowserSessionHandle> session = app.runner().browser_session();
  if (!session) return;
  const std::optional<session::SessionStatus> status = status_of(session->snapshot_status());
  if (status && status->mission_id.empty() && !status->real_enabled) return;
  session->close();
}

bool reconcile_settlement(KvaroApp& app, const session::SessionStatus& status, bool effect) {
  (void)app;
  (void)status;
  (void)effect;
  return false;  // the round's number cannot be asked through the window yet
}

const mission_texts::MissionSessionView* session_view(KvaroApp& app) {
  (void)app;
  return nullptr;  // no browser session on the window: the confirmation previews the engine's settings
}

bool open_browser(KvaroApp& app) {
  (void)app;
  return false;  // no browser session control on the window yet
}

bool run_session_command(KvaroApp& app, const std::string& command) {
  (void)app;
  (void)command;
  return false;  // no session-command worker on the window yet
}

std::optional<Decimal> read_table_balance(const std::shared_ptr<mission::BrowserSessionHandle>& session) {
  (void)session;
  return std::nullopt;  // the handle reads no footer: the user types the bankroll
}

void hand_over_start(KvaroApp& app, std::optional<double> bankroll, const std::string& source, std::uint64_t token) {
  // The window's mission start takes no bankroll or consent from the flow yet; the
  // engine already holds the confirmed bankroll (set before the confirmation).
  (void)app;
  (void)bankroll;
  (void)source;
  (void)token;
}

void clear_hand_over(KvaroApp& app) { (void)app; }

bool run_reconcile_pending(KvaroApp& app, const std::string& attempt_id, const std::string& resolution) {
  (void)app;
  (void)attempt_id;
  (void)resolution;
  return false;  // no session-command worker on the window yet
}

}  // namespace kvaro::gui::one_click
