#pragma once
// What the browser block of the settings sheet shows, worked out without the window:
// the status line's text for a session snapshot and an error code, the look and the
// state of every browser control, the per-bet caps line, the collector's port setting,
// the reconciliation words, the progress texts of the session commands the window
// runs, and the removal of internal reason codes from a text the operator reads.
//
// Plain functions without state over the window's read-only message tables; any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/admission/setting_value.hpp"
#include "mission/browser_snapshot.hpp"
#include "util/decimal.hpp"

namespace kvaro::gui::browser_session {

using session::SessionStatus;

// The observation check box's text and the note shown during an observation mission.
inline constexpr const char* OBSERVATION_LABEL = "Missão em observação (sem apostas)";
inline constexpr const char* OBSERVATION_BANNER = "OBSERVAÇÃO — sem apostas";

// The attempt states of a real attempt whose outcome is not settled yet.
bool is_pending_attempt_state(const std::optional<journal::AttemptState>& state);
// Whether the snapshot's latest attempt waits for its settled result.
bool status_needs_settlement(const SessionStatus& status);

// The status line's text for a snapshot and the error code that came with it (empty:
// none); the first of the display rules that matches.
std::string chromium_status_message(const SessionStatus& status, const std::string& error = {});

// The browser controls as one snapshot shows them. Colours are keys of the theme table.
struct ControlsLook {
  bool opened = false, pending = false, blocked = false, ready = false;
  std::string toggle_text, toggle_fill, toggle_text_color;
  bool detect_enabled = false;
  std::string arm_text, arm_text_color, arm_border_color;
  bool arm_enabled = false;
  bool observation_note_shown = false;
  bool reconcile_shown = false, reconcile_enabled = false;
  std::string status_text, status_color;
  bool operator==(const ControlsLook&) const = default;
};
// `busy`: a session command is running; `observation_selected`: the observation box is ticked.
ControlsLook controls_look(const SessionStatus& status, const std::string& error, bool busy, bool observation_selected);

// An amount with two decimals, "," between thousands and "." before the decimals
// ("1,250.00"); the form of the caps line, not the window's money form.
std::string grouped_amount(const Decimal& value);

// The caps line of a fixed per-bet cap (per target, total), or of no valid cap.
std::string bet_caps_text(const std::optional<std::pair<Decimal, Decimal>>& caps);

// What the caps label reads of the window and the session, in the order of its cases.
struct CapsLabelFacts {
  bool session = false;
  bool engine = false;
  bool mission = false;  // the snapshot has a mission id
  bool observation = false;
  bool continuous = false;
  bool provider_reads_balance = true;
  std::optional<CapEntry> cap_override;  // none: no explicit cap
  // The envelope lines of the engine, the session and the balance (case 6 only).
  std::function<std::vector<std::string>()> envelope_lines;
};
std::string chromium_bet_caps_text(const CapsLabelFacts& facts);

// The collector's port from the REDUVUZE_VED_COLLECTOR_PORT setting (null: unset),
// read as a decimal integer the way Python's int() reads a text (blanks around it, a
// sign, single underscores between digits); 8780 unless the number is 1 to 65535.
inline constexpr int DEFAULT_COLLECTOR_PORT = 8780;
int chromium_collector_port(const char* value);

// The resolution of the operator's typed reconciliation word; none for any other text.
std::optional<journal::Resolution> reconciliation_resolution(const std::string& typed);

// The progress text of a session command the window runs (`packaged`: the program's
// first opening may download the browser).
std::string command_progress_text(const session::SessionCommand& command, bool packaged);

// The text without its parenthesised internal reason codes ("(mission_not_active)").
std::string user_text(const std::string& text);

}  // namespace kvaro::gui::browser_session
