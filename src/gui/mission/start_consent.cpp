#include "gui/mission/start_consent.hpp"

#include <algorithm>
#include <utility>

#include "core/admission/strategy_policy.hpp"

namespace kvaro::gui::mission_texts {

namespace {

bool units_equal(const BaseUnits& a, const BaseUnits& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !numeric_equal(a[i].second, b[i].second)) return false;
  return true;
}

bool session_changed(const StartDialogWindow& window) {
  window.log_action(SESSION_CHANGED_TEXT);
  window.show_warning("Missão não iniciada", SESSION_CHANGED_TEXT);
  return false;
}

}  // namespace

std::vector<std::string> sorted_active(const MissionEngine& engine) {
  std::vector<std::string> keys;
  for (std::string_view k : engine.active.keys()) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void remember_start_consent(const StartDialogWindow& window, MissionHandOver& fields) {
  StartConsent consent;
  consent.session = window.session();
  consent.status = window.snapshot();
  consent.settings = fields.admission_preview;
  consent.token = window.token();
  consent.active = sorted_active(window.engine());
  fields.start_consent = std::move(consent);
}

bool confirm_mission_start(const StartDialogWindow& window, MissionHandOver& fields, const SettingValue& balance) {
  const void* session = window.session();
  // Without a session a remembered consent stays for a later start.
  if (session == nullptr) return session_changed(window);
  const session::SessionStatus expected = window.snapshot();
  const std::optional<StartConsent> consent = std::exchange(fields.start_consent, std::nullopt);
  if (consent && consent->session == session && consent->status == expected &&
      consent->settings == fields.admission_preview && consent->settings) {
    const MissionEngine engine = window.engine();
    if (consent->token == window.token() && consent->active == sorted_active(engine) &&
        units_equal((*consent->settings)->base_units, configured_units(engine))) {
      fields.approval = true;
      return true;
    }
  }
  std::string text;
  try {
    text = window.confirmation(balance);
  } catch (const MissionPolicyError& e) {
    window.show_error("Configuração", e.what());
    return false;
  }
  if (!window.ask_yes_no("Apostas reais", text)) return false;
  // The question was modal, but the browser session may have moved meanwhile.
  if (window.closing() || window.session() != session || window.snapshot() != expected) {
    return session_changed(window);
  }
  fields.approval = true;
  return true;
}

}  // namespace kvaro::gui::mission_texts
