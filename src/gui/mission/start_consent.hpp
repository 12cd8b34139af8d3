#pragma once
// The one confirmation of a real-money browser mission: the start dialog "Apostas
// reais" and the consent that lets the one-click flow's own confirmation stand in for
// it, used at most once and only while nothing the user confirmed has changed. Window
// thread; the dialogs are the window's modal boxes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/admission/setting_value.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/mission/mission_handover.hpp"
#include "mission/browser_snapshot.hpp"

namespace kvaro::gui::mission_texts {

inline constexpr const char* SESSION_CHANGED_TEXT =
    "Sessão Chromium mudou durante o início; confira a mesa e inicie novamente.";

// What the start dialog reads of the window, each at the time of the call.
struct StartDialogWindow {
  // The window's browser session, by identity; null: none.
  std::function<const void*()> session;
  // That session's status snapshot now.
  std::function<session::SessionStatus()> snapshot;
  std::function<MissionEngine()> engine;
  // The one-click run token; none when the window has none.
  std::function<std::optional<std::int64_t>()> token;
  std::function<bool()> closing;
  // The confirmation text for `balance` (no source, not current); stores its settings
  // as the new preview; throws MissionPolicyError for a configuration outside policy.
  std::function<std::string(const SettingValue& balance)> confirmation;
  // The warning question with yes and no; true for yes.
  std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
  std::function<void(const std::string&title, const std::string&text)> show_error, show_warning;
  std::function<void(const std::string& text)> log_action;
};

// The active strategies sorted by key.
std::vector<std::string> sorted_active(const MissionEngine& engine);

// Records the one-click flow's consent: the session, its status, the preview, the
// token and the active strategies as they are now.
void remember_start_consent(const StartDialogWindow& window, MissionHandOver& fields);

// True when the start is confirmed: a remembered consent still holding, or a yes to
// the question while the session stayed as it was. The consent is gone after any call
// that finds a session. Sets the approval true on a confirmed start.
bool confirm_mission_start(const StartDialogWindow& window, MissionHandOver& fields, const SettingValue& balance);

}  // namespace kvaro::gui::mission_texts
