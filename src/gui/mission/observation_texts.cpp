#include "gui/mission/observation_texts.hpp"

#include <algorithm>

#include "core/strategies/stop_reasons.hpp"
#include "gui/app/app_tables.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui::mission_texts {

namespace {

constexpr const char* kTableInvalidated = "table_invalidated";

std::string count_of(const nlohmann::ordered_json& summary, const char* key) {
  const std::string text = json_text_at(summary, key);
  return text.empty() ? "0" : text;
}

double profit_of(const nlohmann::ordered_json& summary) {
  if (!summary.is_object()) return 0.0;
  auto it = summary.find("session_profit");
  return it != summary.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

nlohmann::ordered_json observation_start_record(const ObservationStartFacts& facts) {
  std::vector<std::string> strategies = facts.strategies;
  std::sort(strategies.begin(), strategies.end());
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["bankroll"] = facts.bankroll;
  record["stop_loss_pct"] = facts.stop_loss_pct;
  record["stop_win"] = facts.stop_win;
  record["profit_lock_pct"] = PROFIT_LOCK_PCT;
  record["profit_lock_step"] = facts.profit_lock_step;
  record["daily_loss_cap"] = facts.daily_loss_cap ? nlohmann::ordered_json(*facts.daily_loss_cap) : nullptr;
  record["day_loss"] = facts.day_loss;
  record["session_minutes_left"] = facts.session_minutes_left;
  record["strategies"] = strategies;
  record["provider"] = facts.provider;
  record["capability_map_sha256"] = facts.capability_map_sha256;
  record["mission_id"] = facts.mission_id;
  return record;
}

std::string observation_summary_line(const nlohmann::ordered_json& summary, const std::string& summary_path) {
  return "🔎 Observação encerrada (" + json_text_at(summary, "stop_reason") + "): " + count_of(summary, "spins") +
         " giros, " + count_of(summary, "plans") + " planos, lucro simulado R$ " +
         py_format_fixed(profit_of(summary), 2, true) + ". Resumo: " + summary_path;
}

std::optional<std::string> observation_invalidated_text(const nlohmann::ordered_json& summary) {
  const std::string reason = json_text_at(summary, "stop_reason");
  const std::size_t colon = reason.find(':');
  const std::string kind = reason.substr(0, colon);
  if (kind != kTableInvalidated) return std::nullopt;
  const std::string code = colon == std::string::npos ? std::string() : reason.substr(colon + 1);
  const auto& messages = CHROMIUM_DETECTION_MESSAGES();
  const auto it = messages.find(code);
  const std::string message = it == messages.end() ? code : it->second;
  return "Observação encerrada: " + message +
         " (mesa pode ter desconectado). Clique em 'Detectar mesa' e inicie de novo.";
}

}  // namespace kvaro::gui::mission_texts
