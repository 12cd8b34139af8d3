#pragma once
// The window's texts and records of an observation mission: the first record of its
// report, the summary line the activity log gets at its end, and the warning when the
// table went away under it. Pure.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::gui::mission_texts {

// What the report's first record holds, as the mission starts.
struct ObservationStartFacts {
  double bankroll = 0.0;  // the profile's
  double stop_loss_pct = 0.0;
  double stop_win = 0.0;
  double profit_lock_step = 0.0;
  std::optional<double> daily_loss_cap;
  double day_loss = 0.0;
  nlohmann::ordered_json session_minutes_left;  // as the engine's status gives it
  std::vector<std::string> strategies;          // the active ones, any order
  std::string provider, capability_map_sha256, mission_id;
};

// The twelve keys in their order; the strategies sorted, the profit lock the one the
// mission starts with.
nlohmann::ordered_json observation_start_record(const ObservationStartFacts& facts);

// "🔎 Observação encerrada (<reason>): <n> giros, <n> planos, lucro simulado R$
// -1,234.50. Resumo: <path>"; a missing count or profit reads 0.
std::string observation_summary_line(const nlohmann::ordered_json& summary, const std::string& summary_path);

// For a summary whose stop reason is "table_invalidated:<code>": the warning naming
// the code's detection message (the code itself when it has none); none otherwise.
std::optional<std::string> observation_invalidated_text(const nlohmann::ordered_json& summary);

}  // namespace kvaro::gui::mission_texts
