#pragma once
// The insights report over the spin history: bias tests, a baseline backtest of
// all strategies, risk figures, the wheel-sector test and the optimizer's
// recommendation with its deflated Sharpe ratio; the Kelly gate, which never
// recommends a bet; the render-independent rows of the insights window and the
// plain-text report.
//
// The report is a JSON map with the keys "n", "analysis", "baseline_backtest",
// "risk", "sector", "recommendation" and "recommendation_dsr". Its
// "recommendation" is recommendation_to_dict of the optimizer's result, so
// "best_config" is the configuration in BacktestConfig::to_json form
// (BacktestConfig::from_json replays it).
//
// Every function is pure apart from load_history_numbers (which imports into
// and reads the history file); all run on the insights worker thread, never on
// the Tk thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/optimizer.hpp"

namespace kvaro {

inline constexpr double STRAIGHT_UP_ODDS = 35.0;
inline constexpr double BREAK_EVEN_STRAIGHT_UP = 1.0 / (STRAIGHT_UP_ODDS + 1.0);
inline constexpr std::int64_t MIN_RELIABLE_SAMPLE = 200;

// "color" -> "Cor (vermelho/preto)" ...; none for another key.
std::optional<std::string> category_label_pt(const std::string& key);
// "divu" -> "Divu" ...; none for another key.
std::optional<std::string> strategy_label_pt(const std::string& key);
// "high" -> "Alta", "medium" -> "Média", "low" -> "Baixa"; none for another key.
std::optional<std::string> confidence_pt(const std::string& key);

// Runs the back-fill (logs, then saved sessions; their failures are ignored)
// when `sync`, then returns every number of the default history in file order.
std::vector<int> load_history_numbers(bool sync = true);

// The report over the numbers 0..36 of `numbers` (others are dropped). The
// optimizer runs when asked and from 12 valid numbers on, over
// `optimizer_candidates` (none: its defaults).
nlohmann::ordered_json build_report(std::span<const int> numbers, bool run_optimizer = true,
                                    const std::optional<std::vector<Candidate>>& optimizer_candidates = std::nullopt);

// (b p - (1 - p)) / b clamped to [0, 1]; 0.0 for b <= 0.
double kelly_fraction(double win_prob, double net_odds = STRAIGHT_UP_ODDS);
// "go" only when the per-number bias survives Holm and the 95% Wilson interval
// of the hottest number lies above 1/36; reads the report's "analysis" only.
nlohmann::ordered_json kelly_gate(const nlohmann::ordered_json& report);
// ("Dados insuficientes", "muted"), ("Viés detectado", "warn") or ("Sem viés", "ok").
std::pair<std::string, std::string> bias_verdict(bool reliable, bool significant);
// An optimizer label in Portuguese ("divu.c5" -> "Divu — gatilho de 5 repetições").
std::string translate_best_label(const std::optional<std::string>& label);

// The insights window's view of a report: every text in Portuguese and every
// row tagged "ok", "warn", "danger", "info" or "muted". Missing keys take their
// defaults; a value of the wrong kind throws.
nlohmann::ordered_json report_rows(const nlohmann::ordered_json& report);

// The report as plain text, lines joined by "\n".
std::string format_report(const nlohmann::ordered_json& report);

}  // namespace kvaro
