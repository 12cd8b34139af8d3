#pragma once
// OneClick: the one-click part of the window. It owns the panel in the left rail, the
// flow's state (its stage, run token, note, the balance proof it asks for and the
// automatic table detection) and the limits window "Limites da sessão". The window makes
// it with itself and holds it as its OneClickPart (gui/app/one_click_part.hpp); the part
// reaches the browser block, the mission start and the window's dialogs through the
// window.
//
// Thread contract: the Tk thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/one_click_part.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/tk/interp.hpp"

namespace kvaro::testing {
struct KvaroAppTestAccess;
}  // namespace kvaro::testing

namespace kvaro::tk {
class Entry;
class Window;
}  // namespace kvaro::tk

namespace kvaro::gui {

class OneClick final : public OneClickPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  explicit OneClick(KvaroApp& app) : app_(app) {}
  OneClick(const OneClick&) = delete;
  OneClick& operator=(const OneClick&) = delete;

  const Panel& panel() const override { return panel_; }
  void create_panel(tk::Widget& parent) override;
  void refresh() override;
  void start() override;
  void stop() override;
  void reconcile(bool effect) override;
  void confirm_balance() override;
  void on_command(const session::SessionCommand& command, const std::string& error) override;
  void auto_detect_tick(const nlohmann::ordered_json& live) override;
  void on_balance(const mission::OneClickBalance& balance) override;
  void on_balance_proof_prompt(const std::optional<nlohmann::ordered_json>& detail) override;
  void on_bet_refused(const mission::BetClicksRefused& refused) override;
  void recall_bet_refusals(const std::vector<mission::BetClicksRefused>& recorded) override;
  void on_first_click_refused(const mission::FirstClickRefused& refused) override;
  void on_bet_going_out() override;
  void auto_open() override;
  void say(const std::string& text) override;
  void tell_launch_refusal(const std::string& code_or_text) override;
  const std::string& note() const override { return state_.note; }
  void set_note(const std::string& text) override { state_.note = text; }
  std::uint64_t run_token() const override { return state_.token; }
  bool has_stage() const override { return state_.stage.has_value(); }
  std::shared_ptr<tk::Widget> limits_control(const std::string& name) const override;

 private:
  struct CheckFollowUp {
    std::string attempt_id;
    bool effect = false;
  };
  // The flow: the balance proof it asks for and its last note to the user.
  struct State {
    std::optional<nlohmann::ordered_json> balance_proof_prompt;
    std::string note;
    // The flow's current stage: the event pass keeps running and the demonstration
    // waits while there is one.
    std::optional<one_click::OneClickStage> stage;
    std::uint64_t token = 0;                                         // the run token
    bool auto_detect = false;                                        // the table may be detected without a click
    nlohmann::ordered_json live = nlohmann::ordered_json::object();  // the collector's latest status
    bool balance_btn_shown = false;                                  // the balance button is packed
    tk::TimerId recheck_id = 0;         // the pending look at a mission still ending (0: none)
    std::optional<double> last_detect;  // monotonic seconds of the last automatic detection
    // The bet check's first step sent for an attempt, with the operator's answer.
    std::optional<CheckFollowUp> check_follow_up;
    // The last bet whose clicks were refused: its attempt and every cause told of it,
    // in the order told (the panel tells the first cause).
    struct RefusedBet {
      std::string attempt_id;
      std::vector<std::optional<journal::ClickRejection>> causes;
    };
    std::optional<RefusedBet> refused_bet;
    // The mission's last bet refused at its first click, while no other bet went out
    // since: why (none: no reason given). Never written anywhere.
    std::optional<mission::FirstClickRefused> first_click_refused;
  };
  // The limits window while it is open (all null otherwise).
  struct LimitsWindow {
    std::shared_ptr<tk::Window> window;
    std::shared_ptr<tk::Entry> sl_entry, sw_entry, cap_entry, minutes_entry;
    std::shared_ptr<tk::Button> save_btn;
  };

  // The start sequence: the way out with a message, the balance reading and the rest of
  // the start after it.
  void abort_start(const std::string& text);
  // The table detected for this start ("detect" stage), or the start ended told.
  void detect_for_start();
  // With `confirm_table`, the bound table is first checked to be still the one the
  // user is looking at (else it is detected again).
  void read_balance(bool confirm_table);
  std::optional<double> ask_bankroll();
  // Empty when the profile's saved limits are in the engine, else the problem to show.
  std::string apply_saved_limits();
  std::string confirmation_text(std::optional<double> bankroll, const std::string& source);
  // The limits window; returns at once. `on_save` (may be empty) runs after a save that
  // worked has closed the window, never when it is closed otherwise.
  void open_limits_panel(std::function<void()> on_save);
  // The four texts checked, applied to the engine, stored on the profile, marked saved and
  // copied into the settings sheet's risk fields; false (the user told why) otherwise.
  bool save_limits(const std::string& sl, const std::string& sw, const std::string& cap, const std::string& minutes);
  // After a session command's end: the bet check's first step, once done, goes on to
  // the settlement it leaves owed (the number, or the conclusion without effect).
  void follow_check(const session::SessionCommand& command);
  // A step that waited (a dialog, a worker) may go on: same run, same stage, not closing.
  bool valid(std::uint64_t token, const std::optional<one_click::OneClickStage>& stage) const;
  // A fresh snapshot of the browser session; none without one.
  std::optional<session::SessionStatus> session_status();
  // The previous mission is still ending, judged with the session's status as well.
  bool stopping(const std::optional<session::SessionStatus>& status);

  KvaroApp& app_;
  Panel panel_;
  LimitsWindow limits_;
  State state_;
};

}  // namespace kvaro::gui
