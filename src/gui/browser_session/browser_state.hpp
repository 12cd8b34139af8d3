#pragma once
// The window's browser session as its Tk thread keeps it: the session and the link its
// command workers share, the address and configuration it was made with, its live
// collector and the play loop's previous live source, the live-status poll, the last
// status shown, and the browser block's widgets (null until the block is built).
//
// Thread contract: Tk thread only, except the link (see mission/browser_commands.hpp) and the
// worker threads' handles, which the workers never touch.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/tk/interp.hpp"
#include "mission/background_thread.hpp"
#include "mission/browser_commands.hpp"
#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {
class LiveNumberSource;
class LiveNumberFeed;
}  // namespace kvaro

namespace kvaro::tk {
class Button;
class CheckBox;
class Entry;
class Label;
class Variable;
}  // namespace kvaro::tk

namespace kvaro::gui::browser_session {

struct BrowserState {
  std::shared_ptr<mission::WorkerLink> link = std::make_shared<mission::WorkerLink>();
  // The address and a private copy of the configuration the current session was made with.
  std::string session_start_url;
  std::optional<ReduvuzeVEDConfig> session_config;
  // The collector of the current session (kept, stopped, after a release), whether it
  // is installed as the play loop's live source, and the source it replaced.
  std::shared_ptr<LiveNumberSource> live_source;
  bool started_live_source = false;
  std::shared_ptr<LiveNumberFeed> previous_live_source;
  tk::TimerId live_status_poll_id = 0;
  // When the browser was last reported open (monotonic seconds; none while it is not),
  // and how many frames the collector had taken in before that opening began.
  std::optional<double> opened_at;
  std::uint64_t frames_before_open = 0;
  // Whether the panel was last refreshed with the extension's silence.
  bool silence_shown = false;
  // The browser of this opening went away by itself and its stop was asked for (once).
  bool gone_stop_asked = false;
  // The last snapshot shown by the controls.
  std::optional<session::SessionStatus> status;
  // The command workers started (their threads own what they touch).
  std::vector<std::shared_ptr<mission::BackgroundThread>> workers;

  // The browser block, in the order it is built.
  std::shared_ptr<tk::Variable> bet_url_var;
  std::shared_ptr<tk::Entry> bet_url_entry;
  // Beside the address field: why it cannot be edited now, or why an address was refused.
  std::shared_ptr<tk::Label> bet_url_note_lbl;
  // The last refusal of an address or of its page, shown there until an address is applied.
  std::string bet_url_refusal;
  // The check of the start page after an opening, by a worker: 0 while it runs, 1 the
  // page is the bet's, 2 the browser shows its own error page; none when no check is owed.
  std::shared_ptr<std::atomic<int>> start_page_check;
  std::shared_ptr<tk::Button> toggle_btn;
  std::shared_ptr<tk::Button> detect_btn;
  std::shared_ptr<tk::Variable> observation_var;
  std::shared_ptr<tk::CheckBox> observation_chk;
  // True while an observation mission is registered: the value the box is put back to
  // while a mission runs (a real mission puts it back unticked).
  bool observation_locked = false;
  std::shared_ptr<tk::Label> observation_lbl;
  std::shared_ptr<tk::Button> arm_real_btn;
  std::shared_ptr<tk::Label> bet_cap_lbl;
  std::shared_ptr<tk::Label> live_status_lbl;
  std::shared_ptr<tk::Label> status_lbl;
  std::shared_ptr<tk::Button> reconcile_real_btn;

  std::shared_ptr<session::SingleTableSession> session() const { return link->session.load(); }
};

}  // namespace kvaro::gui::browser_session
