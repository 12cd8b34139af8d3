#pragma once
// What the window and its other parts ask of the browser part (gui/browser_session): the
// browser session as the window keeps and shows it. The window holds the part through
// this interface, made by make_browser_block; the part's class implements it in its own
// folder, which this folder does not include.
//
// Thread contract: the Tk thread, except uses_backend(), which the mission thread asks
// too (it reads flags and takes one snapshot under the session's own lock only).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "mission/browser_snapshot.hpp"
#include "mission/mission_events.hpp"

namespace kvaro {
struct ReduvuzeVEDConfig;
}  // namespace kvaro

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::tk {
class Label;
class Variable;
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;

class BrowserPart {
 public:
  // What the rest of the window reads and sets of the browser session.
  struct View {
    std::optional<session::SessionStatus> status;  // the session's last status snapshot
    std::string status_text;                       // the browser status line's text
    bool backend_selected = false;                 // the mission runs through the browser
    bool close_after_stop = false;                 // the browser closes once the mission has ended
    std::shared_ptr<tk::Label> flow_lbl;           // the spin-flow banner of the browser block
    // The mission start's one-time approval of the real-money confirmation: the
    // (session id, mission id) it was given for; the first switch of real bets to ON
    // takes it.
    std::optional<std::pair<std::string, std::string>> mission_confirmation_approved;
    // A session command is running: the event pass keeps running and the
    // demonstration waits while it is.
    bool busy = false;
    // The opening under way (or last made) is the program's own at start, not the user's.
    bool automatic_launch = false;
    // The user has opened or stopped the browser with the block's own button, or
    // started a mission: the program's opening at start, still to come, then leaves
    // the browser to them.
    bool user_acted = false;
    // The program's opening at start has had its turn (opened, or left the choice to
    // the user).
    bool automatic_open_passed = false;
    // The browser configuration of the current browser session and the process ids of
    // its browser (the processes the driver started); the table window is looked for
    // among their windows. Set by the session control; empty before.
    std::shared_ptr<const ReduvuzeVEDConfig> session_config;
    std::set<int> browser_pids;
  };

  virtual ~BrowserPart() = default;

  virtual View& view() = 0;
  virtual const View& view() const = 0;

  // The browser controls of the settings sheet.
  virtual void create_controls(tk::Widget& parent) = 0;
  // A block widget by its name ("reduvuze_ved_btn", "chromium_observation_chk"), null
  // before the block is built.
  virtual std::shared_ptr<tk::Widget> control(const std::string& name) const = 0;
  // The session exists and its browser is not stopped.
  virtual bool is_open() const = 0;
  // The current session (null: none).
  virtual std::shared_ptr<session::SingleTableSession> current_session() const = 0;
  // The mission runs through the browser: chosen, its collector installed, or open.
  virtual bool uses_backend() const = 0;
  // The observation option (null until the block exists) and whether it is ticked (a
  // mission without the box counts as an observation).
  virtual std::shared_ptr<tk::Variable> observation_var() const = 0;
  virtual bool observation_selected() const = 0;
  // Locks the box while an observation mission is registered (ticked and disabled), or
  // frees it again.
  virtual void lock_observation(bool locked) = 0;
  // The status line (its text without internal reason codes).
  virtual void set_operation_status(const std::string& text, const std::string& color) = 0;
  // `status` is the session's snapshot; without one only the error's text is shown.
  virtual void apply_status(const std::optional<session::SessionStatus>& status, const std::string& error) = 0;

  // Opens the browser (the bet address committed and the collector installed first);
  // `automatic`: the program's own opening at start, which the user did not ask for.
  virtual void start(bool automatic = false) = 0;
  // Ends the session's mission and stops the browser; while closing, closes the session.
  virtual void stop() = 0;
  // Runs a session command on the mission's command worker; its result comes back as a
  // BrowserCommandDone event. Silently refused without a session, while closing, and
  // while another command runs unless this one revokes.
  virtual void run_command(const session::SessionCommand& command) = 0;
  virtual void on_status_event(const mission::BrowserCommandDone& done) = 0;
  // Gives the play loop its previous live source back (not while a mission runs).
  virtual void release_live_source() = 0;
  // Whether the session's own extension has delivered a frame to the session's
  // collector; and the collector's text for one that has delivered none though the
  // browser has been open long enough (empty otherwise).
  virtual bool extension_heard() const = 0;
  virtual std::string extension_silence() const = 0;
};

// The browser part of `app` (gui/browser_session).
std::unique_ptr<BrowserPart> make_browser_block(KvaroApp& app);

}  // namespace kvaro::gui
