#include "reduvuze_ved/session/session_status.hpp"

#include <array>
#include <utility>

namespace kvaro::session {

namespace {

constexpr std::array<std::pair<SessionState, std::string_view>, 5> kStateTexts = {{
    {SessionState::stopped, "STOPPED"},
    {SessionState::browser_open, "BROWSER_OPEN"},
    {SessionState::table_ready, "TABLE_READY"},
    {SessionState::mission_active, "MISSION_ACTIVE"},
    {SessionState::real_enabled, "REAL_ENABLED"},
}};

// Each cause with its written text, in the order of the enum.
constexpr std::array<std::pair<SessionCause, std::string_view>, 8> kCauseTexts = {{
    {SessionCause::startup_recovery, "startup_recovery"},
    {SessionCause::browser_stopped, "browser_stopped"},
    {SessionCause::table_detection, "table_detection"},
    {SessionCause::settlement_uncertain, "settlement_uncertain"},
    {SessionCause::manual_reconciliation, "manual_reconciliation"},
    {SessionCause::real_enable_blocked, "real_enable_blocked"},
    {SessionCause::storage_in_use, "storage_in_use"},
    {SessionCause::storage_lock_failed, "storage_lock_failed"},
}};

std::string_view cause_text(SessionCause cause) { return kCauseTexts[static_cast<std::size_t>(cause)].second; }

}  // namespace

std::string_view to_text(SessionState state) { return kStateTexts[static_cast<std::size_t>(state)].second; }

std::optional<SessionCause> session_cause_from_text(std::string_view text) {
  for (const auto& [cause, written] : kCauseTexts)
    if (written == text) return cause;
  return std::nullopt;
}

std::optional<RefusalCode> SessionReason::refusal() const {
  if (const RefusalCode* code = std::get_if<RefusalCode>(&value_)) return *code;
  return std::nullopt;
}

std::string_view SessionReason::text() const {
  if (const RefusalCode* code = std::get_if<RefusalCode>(&value_)) return to_text(*code);
  return cause_text(std::get<SessionCause>(value_));
}

std::string_view to_text(const DetectionAnswer& answer) {
  return std::visit([](auto value) { return to_text(value); }, answer);
}

bool is_locked_out(const SessionStatus& status) {
  return status.reason_code == RefusalCode::journal_unavailable || status.reason_code == RefusalCode::disarm_failed;
}

std::string_view provider_text(const SessionStatus& status) {
  return status.provider ? providers::provider_text(*status.provider) : std::string_view();
}

std::string_view detection_code_text(const SessionStatus& status) {
  return status.detection_reason_code ? to_text(*status.detection_reason_code) : std::string_view();
}

}  // namespace kvaro::session
