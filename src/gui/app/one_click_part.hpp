#pragma once
// What the window and its other parts ask of the one-click part (gui/one_click): the
// one-click panel of the left rail, its flow (COMEÇAR, PARAR, the bet check, the balance
// proof, the automatic open and table detection) and the limits window. The window holds
// the part through this interface, made by make_one_click; the part's class implements
// it in its own folder, which this folder does not include.
//
// Thread contract: the Tk thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mission/browser_snapshot.hpp"
#include "mission/mission_events.hpp"

namespace kvaro::tk {
class Button;
class Frame;
class Label;
class Variable;
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;

class OneClickPart {
 public:
  // The panel's widgets that the compact view mirrors (null until built).
  struct Panel {
    std::shared_ptr<tk::Button> start_btn, stop_btn, effect_btn, no_effect_btn;
    std::shared_ptr<tk::Button> balance_btn;  // shown only while a footer waits for the user's proof
    std::shared_ptr<tk::Label> msg_lbl;
    std::vector<std::shared_ptr<tk::Label>> guide_lbls;
    std::shared_ptr<tk::Frame> check_frame;
    std::shared_ptr<tk::Variable> original_zero_base_var;
  };

  virtual ~OneClickPart() = default;

  virtual const Panel& panel() const = 0;
  // The panel in the left rail.
  virtual void create_panel(tk::Widget& parent) = 0;
  // Sets every panel widget from the window's current state.
  virtual void refresh() = 0;

  // The panel's actions: COMEÇAR, PARAR, the bet check (the bet had an effect or not) and
  // the balance button (the refused footer's amount proven by the user).
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void reconcile(bool effect) = 0;
  virtual void confirm_balance() = 0;

  // What the window hands the flow: the end of a session command, a tick of the live
  // status poll with the collector's status, the balance read on its worker, and the
  // balance proof the session asks for.
  virtual void on_command(const session::SessionCommand& command, const std::string& error) = 0;
  virtual void auto_detect_tick(const nlohmann::ordered_json& live) = 0;
  virtual void on_balance(const mission::OneClickBalance& balance) = 0;
  virtual void on_balance_proof_prompt(const std::optional<nlohmann::ordered_json>& detail) = 0;
  // A bet whose clicks were refused, left to the bet check: its cause is told beside
  // the check while its attempt waits for it.
  virtual void on_bet_refused(const mission::BetClicksRefused& refused) = 0;
  // The refusals the journal recorded of the attempt a new session holds for the check
  // (mission::recorded_bet_refusals), in their order: told as the run that made them
  // told them, unless this run was told of that attempt already.
  virtual void recall_bet_refusals(const std::vector<mission::BetClicksRefused>& recorded) = 0;
  // A bet refused at its first click, closed without effect while the mission goes on:
  // told on the panel's line (never over a pending check) until the next bet goes out
  // (on_bet_going_out) or the mission ends.
  virtual void on_first_click_refused(const mission::FirstClickRefused& refused) = 0;
  virtual void on_bet_going_out() = 0;
  // Opens the browser after the main screen is shown, unless something runs already.
  virtual void auto_open() = 0;

  // The panel's note: kept, shown and logged.
  virtual void say(const std::string& text) = 0;
  // A browser launch that was refused or failed (a code of CHROMIUM_MESSAGES or
  // the text itself): told in the note and the LOG, with a log line; in the LOG only
  // while a mission runs, and for the program's own opening at start when the note
  // already says something.
  virtual void tell_launch_refusal(const std::string& code_or_text) = 0;
  virtual const std::string& note() const = 0;
  // The note replaced without the log line (the mission's end rewrites its stop note).
  virtual void set_note(const std::string& text) = 0;
  // The run token: grows at every start that passes its first checks and at every stop,
  // so that a late result of an earlier run is stale.
  virtual std::uint64_t run_token() const = 0;
  // A stage of the flow is under way: the event pass keeps running and the demonstration
  // waits.
  virtual bool has_stage() const = 0;
  // The open limits window's widgets by name, null while it is not open: "limits_window",
  // "limits_sl_entry", "limits_sw_entry", "limits_cap_entry", "limits_minutes_entry" and
  // "limits_save_btn".
  virtual std::shared_ptr<tk::Widget> limits_control(const std::string& name) const = 0;
};

// The one-click part of `app` (gui/one_click).
std::unique_ptr<OneClickPart> make_one_click(KvaroApp& app);

}  // namespace kvaro::gui
