#include "core/history/optimizer.hpp"

#include <algorithm>
#include <cmath>

#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"

namespace kvaro {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

const std::vector<Candidate>& or_defaults(const std::optional<std::vector<Candidate>>& candidates,
                                          std::vector<Candidate>& storage) {
  if (candidates) return *candidates;
  storage = default_candidates();
  return storage;
}

std::span<const int> stretch(std::span<const int> sequence, std::size_t begin, std::size_t end) {
  return sequence.subspan(begin, end - begin);
}

}  // namespace

double score(const BacktestResult& result, double drawdown_weight) {
  return result.profit - drawdown_weight * result.max_drawdown;
}

double calmar_ratio(double profit, double max_drawdown) {
  if (max_drawdown <= 1e-9) return 0.0;
  return profit / max_drawdown;
}

double min_backtest_length(std::int64_t n_configs, double expected_max_sharpe) {
  if (n_configs <= 1) return 0.0;
  if (expected_max_sharpe <= 0) return 0.0;
  return 2.0 * std::log(static_cast<double>(n_configs)) / (expected_max_sharpe * expected_max_sharpe);
}

FoldEvaluation evaluate(std::span<const int> sequence, const BacktestConfig& cfg, std::int64_t folds,
                        double drawdown_weight) {
  const auto n = static_cast<std::int64_t>(sequence.size());
  if (folds <= 1 || n < 4 * folds) {
    const BacktestResult r = run_backtest(sequence, cfg);
    return {score(r, drawdown_weight), 0.0, r.profit, r.max_drawdown, 1};
  }
  const std::int64_t size = n / folds;
  std::vector<double> scores;
  double profit_total = 0.0;
  double drawdown_max = 0.0;
  for (std::int64_t i = 0; i < folds; ++i) {
    const auto begin = static_cast<std::size_t>(i * size);
    const auto end = static_cast<std::size_t>(i == folds - 1 ? n : (i + 1) * size);
    const BacktestResult r = run_backtest(stretch(sequence, begin, end), cfg);
    scores.push_back(score(r, drawdown_weight));
    profit_total += r.profit;
    drawdown_max = std::max(drawdown_max, r.max_drawdown);
  }
  double sum = 0.0;
  for (double s : scores) sum += s;
  const double mean = sum / static_cast<double>(scores.size());
  double squares = 0.0;
  for (double s : scores) squares += (s - mean) * (s - mean);
  const double variance = squares / static_cast<double>(scores.size());
  return {mean, std::sqrt(variance), profit_total, drawdown_max, folds};
}

std::vector<RankingRow> grid_search(std::span<const int> sequence, const std::vector<Candidate>& candidates,
                                    std::int64_t folds, double variance_penalty, double drawdown_weight) {
  std::vector<RankingRow> rows;
  rows.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const FoldEvaluation ev = evaluate(sequence, c.config, folds, drawdown_weight);
    rows.push_back({c.label, c.config, ev.mean_score - variance_penalty * ev.std_score, ev});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RankingRow& a, const RankingRow& b) { return a.rank_score > b.rank_score; });
  return rows;
}

namespace {
// The streak threshold of a streak strategy in the configuration.
int BacktestConfig::*consecutive_field(StrategyKey strategy) {
  switch (strategy) {
    case StrategyKey::divu:
      return &BacktestConfig::divu_consecutive;
    case StrategyKey::rirudi:
      return &BacktestConfig::rirudi_consecutive;
    case StrategyKey::reraza:
      return &BacktestConfig::reraza_consecutive;
    case StrategyKey::ardelo:
      return &BacktestConfig::ardelo_consecutive;
    case StrategyKey::rerive:
    case StrategyKey::original:
      break;
  }
  return &BacktestConfig::rerive_consecutive;
}
}  // namespace

std::vector<Candidate> default_candidates() {
  const BacktestConfig base;
  std::vector<Candidate> out;
  const auto add = [&](StrategyKey strategy, int threshold) {
    const std::string key(to_text(strategy));
    BacktestConfig cfg = base;
    cfg.active = {key};
    cfg.*consecutive_field(strategy) = threshold;
    out.push_back({key + ".c" + std::to_string(threshold), std::move(cfg)});
  };
  for (int c = 4; c <= 8; ++c) {
    for (StrategyKey strategy : STREAK_STRATEGIES)
      if (is_even_money(strategy)) add(strategy, c);
  }
  for (int c = 5; c <= 8; ++c) {
    for (StrategyKey strategy : STREAK_STRATEGIES)
      if (is_two_target(strategy)) add(strategy, c);
  }
  out.push_back({"all.default", base});
  return out;
}

OptimizerRecommendation optimize(std::span<const int> sequence, const std::optional<std::vector<Candidate>>& candidates,
                                 std::int64_t folds, double holdout_frac, double drawdown_weight) {
  std::vector<Candidate> defaults;
  const std::vector<Candidate>& cands = or_defaults(candidates, defaults);
  const auto n = static_cast<std::int64_t>(sequence.size());
  OptimizerRecommendation rec;
  rec.n = n;
  rec.reliable = n >= MIN_SAMPLES_RELIABLE;

  const double cut_value = static_cast<double>(n) * (1.0 - holdout_frac);
  // int() of the product; anything outside the sequence means "no holdout".
  const std::int64_t cut = std::isfinite(cut_value) && std::fabs(cut_value) < 9.0e18
                               ? static_cast<std::int64_t>(cut_value)
                               : (cut_value > 0 ? n : 0);
  std::span<const int> train = sequence;
  std::span<const int> holdout;
  if (cut > 0 && cut < n) {
    train = sequence.first(static_cast<std::size_t>(cut));
    holdout = sequence.subspan(static_cast<std::size_t>(cut));
  }

  const std::vector<RankingRow> ranked = grid_search(train, cands, folds, 0.25, drawdown_weight);
  const RankingRow* top = ranked.empty() ? nullptr : &ranked.front();
  if (top && !holdout.empty()) {
    const BacktestResult r = run_backtest(holdout, top->config);
    rec.holdout = HoldoutEvaluation{score(r, drawdown_weight), r.profit, r.max_drawdown,
                                    static_cast<std::int64_t>(holdout.size())};
  }
  if (!top || !rec.reliable || top->evaluation.mean_score <= 0) {
    rec.confidence = "low";
  } else if (!rec.holdout || rec.holdout->score > 0) {
    rec.confidence = "high";
  } else {
    rec.confidence = "medium";
  }
  if (top) {
    rec.best_label = top->label;
    rec.best_config = top->config;
    rec.best_train = TrainSummary{top->evaluation.mean_score, top->evaluation.std_score, top->evaluation.profit_total};
  }
  for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) rec.ranked_labels.push_back(ranked[i].label);
  rec.n_candidates = static_cast<std::int64_t>(cands.size());
  rec.min_backtest_length = min_backtest_length(rec.n_candidates);
  rec.length_warning = static_cast<double>(n) < rec.min_backtest_length;
  rec.note = rec.reliable ? "amostra suficiente"
                          : "amostra pequena (n=" + std::to_string(n) + "<" + std::to_string(MIN_SAMPLES_RELIABLE) +
                                "); recomendação tentativa";
  return rec;
}

WalkForwardSummary walk_forward(std::span<const int> sequence, const std::optional<std::vector<Candidate>>& candidates,
                                std::int64_t n_windows, double train_frac, std::int64_t folds, double drawdown_weight) {
  std::vector<Candidate> defaults;
  const std::vector<Candidate>& cands = or_defaults(candidates, defaults);
  const auto n = static_cast<std::int64_t>(sequence.size());
  const std::int64_t windows = std::max<std::int64_t>(1, n_windows);
  const std::int64_t length = n / windows;
  WalkForwardSummary out;
  if (length >= 4) {
    for (std::int64_t i = 0; i < windows; ++i) {
      const std::int64_t begin = i * length;
      const std::int64_t end = i == windows - 1 ? n : begin + length;
      const std::span<const int> window =
          stretch(sequence, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
      const double cut_value = static_cast<double>(window.size()) * train_frac;
      // A negative fraction trains on nothing; above 1 the test part is empty.
      const auto cut = static_cast<std::size_t>(
          std::clamp(std::isnan(cut_value) ? 0.0 : std::trunc(cut_value), 0.0, static_cast<double>(window.size())));
      const std::span<const int> train = window.first(cut);
      const std::span<const int> test = window.subspan(cut);
      if (train.empty() || test.empty()) continue;
      const std::vector<RankingRow> ranked = grid_search(train, cands, folds, 0.25, drawdown_weight);
      if (ranked.empty()) continue;
      const BacktestResult r = run_backtest(test, ranked.front().config);
      out.windows.push_back({i, ranked.front().label, r.profit, r.max_drawdown, static_cast<std::int64_t>(train.size()),
                             static_cast<std::int64_t>(test.size())});
    }
  }
  std::int64_t positive = 0;
  for (const WindowRow& row : out.windows) {
    out.oos_profit_total += row.oos_profit;
    if (row.oos_profit > 0) ++positive;
  }
  out.n_windows = static_cast<std::int64_t>(out.windows.size());
  out.consistency = out.windows.empty() ? 0.0 : static_cast<double>(positive) / static_cast<double>(out.n_windows);
  return out;
}

ojson WalkForwardSummary::to_json() const {
  ojson rows = ojson::array();
  for (const WindowRow& w : windows) {
    ojson row = ojson::object();
    row["window"] = w.window;
    row["label"] = w.label;
    row["oos_profit"] = w.oos_profit;
    row["oos_drawdown"] = w.oos_drawdown;
    row["train_n"] = w.train_n;
    row["test_n"] = w.test_n;
    rows.push_back(std::move(row));
  }
  ojson out = ojson::object();
  out["windows"] = std::move(rows);
  out["oos_profit_total"] = oos_profit_total;
  out["consistency"] = consistency;
  out["n_windows"] = n_windows;
  return out;
}

ojson recommendation_to_dict(const OptimizerRecommendation& rec) {
  ojson out = ojson::object();
  out["n"] = rec.n;
  out["reliable"] = rec.reliable;
  out["confidence"] = rec.confidence;
  out["best_label"] = rec.best_label ? ojson(*rec.best_label) : ojson(nullptr);
  out["best_config"] = rec.best_config ? rec.best_config->to_json() : ojson(nullptr);
  if (rec.best_train) {
    ojson train = ojson::object();
    train["mean_score"] = rec.best_train->mean_score;
    train["std_score"] = rec.best_train->std_score;
    train["profit_total"] = rec.best_train->profit_total;
    out["best_train"] = std::move(train);
  } else {
    out["best_train"] = nullptr;
  }
  if (rec.holdout) {
    ojson holdout = ojson::object();
    holdout["score"] = rec.holdout->score;
    holdout["profit"] = rec.holdout->profit;
    holdout["drawdown_max"] = rec.holdout->drawdown_max;
    holdout["n"] = rec.holdout->n;
    out["holdout"] = std::move(holdout);
  } else {
    out["holdout"] = nullptr;
  }
  out["ranked_labels"] = rec.ranked_labels;
  out["n_candidates"] = rec.n_candidates;
  out["min_backtest_length"] = rec.min_backtest_length;
  out["length_warning"] = rec.length_warning;
  out["note"] = rec.note;
  return out;
}

void save_recommendation(const OptimizerRecommendation& rec, const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  // Replaced in one step, so a failed write never leaves half a file.
  atomic_write_file_nosync(path, json_dumps(recommendation_to_dict(rec), options));
}

std::optional<ojson> load_recommendation(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    ojson value;
    if (parse_json_input(read_file(path), value) != JsonInput::ok) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kvaro
