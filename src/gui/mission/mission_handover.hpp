#pragma once
// What the confirmations of a browser mission hand over to its start on the window:
// the settings of the last confirmation text, the bankroll's source, the one-click
// flow's consent and the start dialog's approval. Window thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "mission/browser_snapshot.hpp"

namespace kvaro::gui::mission_texts {

// The real-money approval of the start dialog: none, the boolean the dialog set, or the
// (session id, mission id) of the mission it was spent on.
using MissionApproval = std::variant<std::monostate, bool, std::pair<std::string, std::string>>;

// Whether the approval is the dialog's boolean true itself (a spent pair is not).
inline bool approval_is_true(const MissionApproval& approval) {
  const bool* value = std::get_if<bool>(&approval);
  return value && *value;
}

// A confirmation given in the one-click flow, standing in for the start dialog while
// nothing the user confirmed has changed.
struct StartConsent {
  const void* session = nullptr;                      // the browser session, by identity
  session::SessionStatus status;                      // its status snapshot then
  std::shared_ptr<const AdmissionSettings> settings;  // the confirmed text's settings, by identity
  std::optional<std::int64_t> token;                  // the one-click run token then
  std::vector<std::string> active;                    // the active strategies, sorted
};

struct MissionHandOver {
  // The settings the last confirmation text was built from; a new text, a new object.
  std::shared_ptr<const AdmissionSettings> admission_preview;
  std::optional<std::string> bankroll_source;
  std::optional<StartConsent> start_consent;
  MissionApproval approval;
};

}  // namespace kvaro::gui::mission_texts
