#pragma once
// The threshold optimizer: risk-adjusted scores of simulations, contiguous
// folds, the grid search over candidate configurations, the holdout
// optimisation that the insights report runs, the walk-forward analysis and the
// recommendation file. Numbers are never shuffled: every stretch is a
// contiguous run of the sequence in arrival order. Deterministic; no shared
// state, so any thread may call any function.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/backtester.hpp"

namespace kvaro {

inline constexpr std::int64_t MIN_SAMPLES_RELIABLE = 200;

struct Candidate {
  std::string label;
  BacktestConfig config;
};

struct FoldEvaluation {
  double mean_score = 0.0;
  double std_score = 0.0;  // population deviation
  double profit_total = 0.0;
  double drawdown_max = 0.0;
  std::int64_t folds = 1;
};

struct RankingRow {
  std::string label;
  BacktestConfig config;
  double rank_score = 0.0;
  FoldEvaluation evaluation;
};

struct HoldoutEvaluation {
  double score = 0.0;
  double profit = 0.0;
  double drawdown_max = 0.0;
  std::int64_t n = 0;
};

// The top training row's figures.
struct TrainSummary {
  double mean_score = 0.0;
  double std_score = 0.0;
  double profit_total = 0.0;
};

struct OptimizerRecommendation {
  std::int64_t n = 0;
  bool reliable = false;
  std::string confidence = "low";  // "high", "medium" or "low"
  std::optional<std::string> best_label;
  std::optional<BacktestConfig> best_config;
  std::optional<TrainSummary> best_train;
  std::optional<HoldoutEvaluation> holdout;
  std::vector<std::string> ranked_labels;  // at most 10, best first
  std::int64_t n_candidates = 0;
  double min_backtest_length = 0.0;
  bool length_warning = false;
  std::string note;
};

struct WindowRow {
  std::int64_t window = 0;
  std::string label;
  double oos_profit = 0.0;
  double oos_drawdown = 0.0;
  std::int64_t train_n = 0;
  std::int64_t test_n = 0;
};

struct WalkForwardSummary {
  std::vector<WindowRow> windows;
  double oos_profit_total = 0.0;
  double consistency = 0.0;
  std::int64_t n_windows = 0;

  // {"windows": [rows], "oos_profit_total", "consistency", "n_windows"}.
  nlohmann::ordered_json to_json() const;
};

// profit - drawdown_weight * max_drawdown.
double score(const BacktestResult& result, double drawdown_weight = 0.5);
// profit / max_drawdown; 0.0 when the drawdown is at most 1e-9.
double calmar_ratio(double profit, double max_drawdown);
// 2 ln(n_configs) / expected_max_sharpe^2; 0.0 for one configuration or none,
// or a Sharpe target at or below 0.
double min_backtest_length(std::int64_t n_configs, double expected_max_sharpe = 0.2);

// One configuration over `folds` contiguous folds (one run over everything
// when folds <= 1 or the sequence is shorter than 4 per fold).
FoldEvaluation evaluate(std::span<const int> sequence, const BacktestConfig& cfg, std::int64_t folds = 3,
                        double drawdown_weight = 0.5);
// Every candidate evaluated and ranked by mean - variance_penalty * std, best
// first; equal ranks keep the candidates' order.
std::vector<RankingRow> grid_search(std::span<const int> sequence, const std::vector<Candidate>& candidates,
                                    std::int64_t folds = 3, double variance_penalty = 0.25,
                                    double drawdown_weight = 0.5);
// The 24 default candidates: each streak threshold swept for one strategy at a
// time, then all six strategies with their defaults ("all.default").
std::vector<Candidate> default_candidates();

// Ranks the candidates (none: the defaults) on the first 1 - holdout_frac of
// the sequence and checks the winner once on the rest.
OptimizerRecommendation optimize(std::span<const int> sequence,
                                 const std::optional<std::vector<Candidate>>& candidates = std::nullopt,
                                 std::int64_t folds = 3, double holdout_frac = 0.3, double drawdown_weight = 0.5);

// Rolling windows: optimise on the first train_frac of each, measure the winner
// on the rest.
WalkForwardSummary walk_forward(std::span<const int> sequence,
                                const std::optional<std::vector<Candidate>>& candidates = std::nullopt,
                                std::int64_t n_windows = 4, double train_frac = 0.6, std::int64_t folds = 2,
                                double drawdown_weight = 0.5);

// The twelve keys in order, "best_config" as BacktestConfig::to_json (or null).
nlohmann::ordered_json recommendation_to_dict(const OptimizerRecommendation& rec);
// Writes recommendation_to_dict(rec) as JSON (indent 2, non-ASCII kept),
// creating the folder. Every failure throws.
void save_recommendation(const OptimizerRecommendation& rec, const std::filesystem::path& path);
// The map read back, or none when the file is missing or cannot be read or parsed.
std::optional<nlohmann::ordered_json> load_recommendation(const std::filesystem::path& path);

}  // namespace kvaro
