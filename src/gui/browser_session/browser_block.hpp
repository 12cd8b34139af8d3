#pragma once
// BrowserBlock: the browser session as the window keeps and shows it. It owns the browser
// block of the settings sheet (its widgets, the open/stop toggle, the bet address, the
// observation box, real bets on and off, the caps label and the reconciliation button),
// the session made for the bet address with its collector and command workers, and what
// the rest of the window reads of it (busy, the backend chosen, the last snapshot, the
// browser's processes). The window makes it with itself and holds it as its BrowserPart
// (gui/app/browser_part.hpp); the part reaches the window's shared objects, the mission
// runner and the one-click flow through the window.
//
// Thread contract: the Tk thread, except uses_backend(), which the mission thread asks too
// (it reads flags and takes one snapshot under the session's own lock only).
#include <memory>
#include <optional>
#include <string>

#include "gui/app/browser_part.hpp"
#include "gui/browser_session/browser_state.hpp"
#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {
class LiveNumberSource;
}  // namespace kvaro

namespace kvaro::testing {
struct KvaroAppTestAccess;
}  // namespace kvaro::testing

namespace kvaro::gui {

class KvaroApp;

class BrowserBlock final : public BrowserPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  explicit BrowserBlock(KvaroApp& app) : app_(app) {}
  BrowserBlock(const BrowserBlock&) = delete;
  BrowserBlock& operator=(const BrowserBlock&) = delete;

  View& view() override { return view_; }
  const View& view() const override { return view_; }

  // ---- the block and what the window asks of it ----
  // The browser controls of the settings sheet.
  void create_controls(tk::Widget& parent) override;
  // A block widget by its name ("reduvuze_ved_btn", "chromium_observation_chk"), null
  // before the block is built.
  std::shared_ptr<tk::Widget> control(const std::string& name) const override;
  // The session exists and its browser is not stopped.
  bool is_open() const override;
  // The current session (null: none).
  std::shared_ptr<session::SingleTableSession> current_session() const override { return state_.session(); }
  bool uses_backend() const override;
  // The observation option; null until the block exists.
  std::shared_ptr<tk::Variable> observation_var() const override { return state_.observation_var; }
  bool observation_selected() const override;
  // Locks the box while an observation mission is registered (ticked and disabled), or
  // frees it again.
  void lock_observation(bool locked) override;
  // The status line (its text without internal reason codes).
  void set_operation_status(const std::string& text, const std::string& color) override;
  // `status` is the session's snapshot; without one only the error's text is shown.
  void apply_status(const std::optional<session::SessionStatus>& status, const std::string& error) override;

  // ---- the session's lifetime ----
  void start(bool automatic = false) override;
  // The user's close: after the running mission's stop, or now.
  void end_session();
  void stop() override;
  // Runs a session command on the mission's command worker; its result comes back as a
  // BrowserCommandDone event. Silently refused without a session, while closing, and
  // while another command runs unless this one revokes.
  void run_command(const session::SessionCommand& command) override;
  void on_status_event(const mission::BrowserCommandDone& done) override;
  // The bet address: the commit (true when applied and the session idle) and the idle rule.
  bool commit_bet_address();
  bool bet_address_idle() const;

  // ---- real bets ----
  void toggle_real_bet_arm();
  std::string bet_caps_text() const;
  void reconcile_real_attempt();

  // ---- the live collector ----
  static int collector_port();
  void activate_live_source();
  void release_live_source() override;
  void poll_live_status();
  // Whether the session's own extension has delivered a frame to the session's
  // collector; and the collector's text for one that has delivered none though the
  // browser has been open long enough (empty otherwise).
  bool extension_heard() const override;
  std::string extension_silence() const override;

 private:
  void toggle();
  void detect_table();
  void on_observation_toggle();
  void refresh_bet_address_state();
  // Why the address field cannot be edited now; empty when it can.
  std::string bet_address_lock_reason() const;
  // A refused address or start page: the status line, the note beside the field, the LOG.
  void report_address_problem(const std::string& text);
  // After an opening: whether the browser shows its own error page instead of the bet's.
  void check_start_page(const std::shared_ptr<session::SingleTableSession>& session);
  void report_start_page_failure();
  std::string real_arm_confirmation_text() const;
  // The session's own extension copy pointed at a new collector on the configured port;
  // sets the configuration's extension folder and answers the collector (not started).
  std::shared_ptr<LiveNumberSource> prepare_live_source(ReduvuzeVEDConfig& config);
  void stop_live_status_poll();
  // A browser that went away by itself (killed, crashed) is let go as the user's stop
  // would: now, or at the end of the mission still running or winding down.
  void stop_gone_browser();

  KvaroApp& app_;
  browser_session::BrowserState state_;
  View view_;
};

}  // namespace kvaro::gui
