#include "reduvuze_ved/session/session_tables.hpp"

#include <algorithm>

namespace kvaro::session {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

const ReasonSet& PUBLIC_CAPABILITIES() {
  static const ReasonSet s{"color.red",    "color.black",      "parity.even",      "parity.odd",      "range.low",
                           "range.high",   "dozen.1",          "dozen.2",          "dozen.3",         "column.1",
                           "column.2",     "column.3",         "street.4-9",       "street.10-15",    "street.16-21",
                           "street.22-27", "street.28-33",     "amount.5.00",      "amount.30.00",    "amount.180.00",
                           "chip.5",       "chip.5.00",        "chip.25",          "chip.25.00",      "chip.125",
                           "chip.125.00",  "original.level.0", "original.level.1", "original.level.2"};
  return s;
}

std::string disarm_audit(std::string_view reason) {
  if (reason == "per_bet_cap_exceeded" || reason == "repeat_target_unsupported" ||
      reason == "strategy_level_cap_exceeded")
    return "execution_failed";
  if (reason == "settlement_uncertain") return "attempt_reconciliation_required";
  if (reason == "insufficient_balance") return "bankroll_limit";
  return std::string(reason);
}

bool is_attempt_id(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

bool is_transient_missing(const std::vector<std::string>& missing) {
  return !missing.empty() && std::all_of(missing.begin(), missing.end(),
                                         [](const std::string& m) { return m == TRANSIENT_DETECTION_MISSING; });
}

std::vector<std::string> redact_missing(const std::vector<std::string>& missing) {
  std::vector<std::string> out;
  for (const std::string& name : missing) {
    std::string shown = PUBLIC_CAPABILITIES().contains(name) ? name : std::string("capability_unavailable");
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
  }
  return out;
}

bool is_safe_token(std::string_view t) {
  if (t.empty() || t.size() > 120) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

}  // namespace kvaro::session
