#pragma once
// What the one-click panel shows, decided from the flow's state in one place: the guide
// labels with their marks, the note line, the start and stop buttons, the balance
// confirmation button and the bet check. Pure: the window gathers the inputs, asks
// panel_view and sets its widgets from the answer (gui/one_click/panel.cpp). Colours
// are keys of the theme's colour table; "transparent" is the widget set's own.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/one_click/flow.hpp"
#include "mission/browser_snapshot.hpp"
#include "util/decimal.hpp"

namespace kvaro::gui::one_click {

// The warning and the button text (none: no button) for a refused table footer; none
// without a detail or without its balance. The detail's "balance" and "expected" are
// numbers or decimal texts, "confirmable" a flag.
using BalancePrompt = std::pair<std::string, std::optional<std::string>>;
std::optional<BalancePrompt> balance_proof_prompt(const std::optional<nlohmann::ordered_json>& detail);

// The bet whose spin was missed: its total in reais and when it was placed (seconds
// since the epoch), each possibly unknown.
struct MissedSpin {
  std::optional<Decimal> amount;
  std::optional<double> placed_at;
};
// The note for it; the time is local wall-clock "%H:%M".
std::string missed_spin_message(const std::optional<MissedSpin>& detail);

struct PanelInputs {
  std::optional<session::SessionStatus> status;                    // a fresh snapshot; none without a session
  nlohmann::ordered_json live = nlohmann::ordered_json::object();  // the collector's latest status
  std::optional<OneClickStage> stage;
  bool busy = false;     // a browser command runs
  bool running = false;  // a browser mission runs
  // A screen mission runs: the flow's buttons treat it as a mission, but the guide and
  // the note speak of the browser's mission alone.
  bool screen_mission = false;
  std::string note;                                     // the flow's note; empty: none
  std::optional<RefusalCode> refusal;                   // the reason code of the last refused browser bet
  std::optional<session::SessionStatus> window_status;  // the snapshot the window applied last
  std::optional<nlohmann::ordered_json> proof_detail;   // the last refused footer's detail
  bool stop_requested = false;
  // The previous mission is still ending (the window's own check; the panel adds "no
  // stage" itself).
  bool previous_mission_ending = false;
  std::optional<MissedSpin> missed_spin;  // the session's detail, read only when needed
  // The collector's text when the open browser's extension has sent it nothing for
  // too long; empty otherwise.
  std::string extension_silence;
  // A reservation of an ended mission that only the operator's word can close (the
  // journal lost its attempt): the bet check is offered for it.
  bool kept_reservation = false;
  // The bet whose clicks were refused, with the cause to tell (none: no reason given):
  // told beside the bet check while that attempt waits for it.
  struct RefusedClicks {
    std::string attempt_id;
    std::optional<journal::ClickRejection> cause;
  };
  std::optional<RefusedClicks> refused_clicks;
  // The mission's last bet refused at its first click and closed without effect, with
  // its cause (the inner none: no reason given): told on the note line while the
  // mission runs and no check waits.
  std::optional<std::optional<journal::ClickRejection>> first_click_refusal;
};

struct LabelView {
  std::string text;
  std::string color;
  friend bool operator==(const LabelView&, const LabelView&) = default;
};

struct ButtonView {
  std::string state;  // "normal" or "disabled"
  std::string fg_color;
  std::string border_color;  // a theme key (the window puts the hover ring over it)
  bool glow = false;         // the border is the motion's ring when the mouse is over it
  friend bool operator==(const ButtonView&, const ButtonView&) = default;
};

struct PanelView {
  int step = 0;
  std::array<LabelView, 4> guide;
  LabelView note;                       // the text already without its internal codes
  std::optional<BalancePrompt> prompt;  // the balance button is shown when it has a button text
  ButtonView start, stop;
  bool check_shown = false;
  std::string effect_state, effect_text;  // an empty text: left as it is
  std::string no_effect_state;
  bool recheck = false;  // the previous mission is still ending: look again in 250 ms
  bool balance_button_shown() const { return prompt && prompt->second && !prompt->second->empty(); }
};

// Whether the status's attempt waits for the bet check or a settlement.
bool attempt_pending(const session::SessionStatus& status);
// Whether it waits for its settlement (its number, or the conclusion without effect).
bool owes_settlement(const session::SessionStatus& status);

PanelView panel_view(const PanelInputs& in);

}  // namespace kvaro::gui::one_click
