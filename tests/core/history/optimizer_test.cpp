#include "core/history/optimizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "history_fixtures.hpp"

namespace kvaro {
namespace {

using history_test::golden;
using history_test::slurp;
using history_test::TempDir;
using ojson = nlohmann::ordered_json;

TEST(Optimizer, ScoreCalmarAndMinimumLength) {
  BacktestResult r;
  r.profit = 40.0;
  r.max_drawdown = 30.0;
  EXPECT_DOUBLE_EQ(score(r), 25.0);
  EXPECT_DOUBLE_EQ(score(r, 0.0), 40.0);
  EXPECT_EQ(calmar_ratio(50, 0), 0.0);
  EXPECT_EQ(calmar_ratio(50, 1e-9), 0.0);
  EXPECT_EQ(calmar_ratio(50, 2e-9), 25000000000.0);
  EXPECT_EQ(calmar_ratio(-30, 10), -3.0);
  EXPECT_EQ(min_backtest_length(0), 0.0);
  EXPECT_EQ(min_backtest_length(1), 0.0);
  EXPECT_EQ(min_backtest_length(24, 0.0), 0.0);
  EXPECT_EQ(min_backtest_length(24, -0.1), 0.0);
  EXPECT_EQ(min_backtest_length(24), 158.90269151739724);
  EXPECT_NEAR(min_backtest_length(2), 34.6574, 5e-5);
}

TEST(Optimizer, DefaultCandidates) {
  const auto c = default_candidates();
  ASSERT_EQ(c.size(), 24u);
  const char* labels[] = {"divu.c4",   "rirudi.c4", "reraza.c4", "divu.c5",   "rirudi.c5", "reraza.c5",
                          "divu.c6",   "rirudi.c6", "reraza.c6", "divu.c7",   "rirudi.c7", "reraza.c7",
                          "divu.c8",   "rirudi.c8", "reraza.c8", "ardelo.c5", "rerive.c5", "ardelo.c6",
                          "rerive.c6", "ardelo.c7", "rerive.c7", "ardelo.c8", "rerive.c8", "all.default"};
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(c[i].label, labels[i]);
  BacktestConfig want;
  want.active = {"divu"};
  want.divu_consecutive = 4;
  EXPECT_EQ(c[0].config, want);
  want = BacktestConfig{};
  want.active = {"rerive"};
  want.rerive_consecutive = 8;
  EXPECT_EQ(c[22].config, want);
  EXPECT_EQ(c[23].config, BacktestConfig{});
}

// Folds are contiguous stretches; the last carries the remainder.
TEST(Optimizer, FoldsAreContiguousStretches) {
  const std::vector<int> seq = history_test::fair_spins(11, 260);
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 2;
  struct Case {
    std::size_t n;
    std::int64_t folds;
    std::vector<std::size_t> sizes;  // empty: one run over everything
  };
  const Case cases[] = {{11, 3, {}},  {12, 3, {4, 4, 4}}, {14, 3, {4, 4, 6}}, {260, 3, {86, 86, 88}},
                        {260, 1, {}}, {260, 0, {}},       {260, -2, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.folds));
    const std::span<const int> part(seq.data(), c.n);
    const FoldEvaluation ev = evaluate(part, cfg, c.folds);
    if (c.sizes.empty()) {
      const BacktestResult r = run_backtest(part, cfg);
      EXPECT_EQ(ev.folds, 1);
      EXPECT_EQ(ev.std_score, 0.0);
      EXPECT_EQ(ev.mean_score, score(r));
      EXPECT_EQ(ev.drawdown_max, r.max_drawdown);
      continue;
    }
    std::vector<double> scores;
    double profit = 0.0;
    double drawdown = 0.0;
    std::size_t at = 0;
    for (std::size_t size : c.sizes) {
      const BacktestResult r = run_backtest(part.subspan(at, size), cfg);
      scores.push_back(score(r));
      profit += r.profit;
      drawdown = std::max(drawdown, r.max_drawdown);
      at += size;
    }
    const double mean = (scores[0] + scores[1] + scores[2]) / 3.0;
    double var = 0.0;
    for (double s : scores) var += (s - mean) * (s - mean);
    EXPECT_EQ(ev.folds, c.folds);
    EXPECT_DOUBLE_EQ(ev.mean_score, mean);
    EXPECT_DOUBLE_EQ(ev.std_score, std::sqrt(var / 3.0));
    EXPECT_DOUBLE_EQ(ev.profit_total, profit);
    EXPECT_EQ(ev.drawdown_max, drawdown);
  }
}

TEST(Optimizer, GridSearchRanksBestFirstAndKeepsTiesInOrder) {
  const std::vector<int> seq = history_test::fair_spins(2024, 600);
  std::vector<Candidate> cands = default_candidates();
  cands.push_back({"twin.of.first", cands.front().config});
  const auto rows = grid_search(seq, cands);
  ASSERT_EQ(rows.size(), cands.size());
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].rank_score, rows[i].rank_score);
  std::size_t first = rows.size(), twin = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].label == "divu.c4") first = i;
    if (rows[i].label == "twin.of.first") twin = i;
    const FoldEvaluation ev = evaluate(seq, rows[i].config);
    EXPECT_EQ(rows[i].rank_score, ev.mean_score - 0.25 * ev.std_score) << rows[i].label;
  }
  EXPECT_EQ(rows[first].rank_score, rows[twin].rank_score);
  EXPECT_LT(first, twin);
  EXPECT_TRUE(grid_search(seq, {}).empty());
  // Without the penalty the ranking is by mean score alone.
  const auto plain = grid_search(seq, cands, 3, 0.0);
  for (std::size_t i = 1; i < plain.size(); ++i)
    EXPECT_GE(plain[i - 1].evaluation.mean_score, plain[i].evaluation.mean_score);
}

TEST(Optimizer, HoldoutOptimisation) {
  const std::vector<int> seq = history_test::fair_spins(5, 200);
  const OptimizerRecommendation small = optimize(std::span<const int>(seq.data(), 10));
  EXPECT_EQ(small.n, 10);
  EXPECT_FALSE(small.reliable);
  EXPECT_EQ(small.confidence, "low");
  EXPECT_EQ(small.note, "amostra pequena (n=10<200); recomendação tentativa");
  EXPECT_EQ(small.n_candidates, 24);
  EXPECT_EQ(small.min_backtest_length, 158.90269151739724);
  EXPECT_TRUE(small.length_warning);
  EXPECT_EQ(small.ranked_labels.size(), 10u);
  ASSERT_TRUE(small.holdout);
  EXPECT_EQ(small.holdout->n, 3);

  const OptimizerRecommendation full = optimize(seq);
  EXPECT_TRUE(full.reliable);
  EXPECT_EQ(full.note, "amostra suficiente");
  EXPECT_FALSE(full.length_warning);
  ASSERT_TRUE(full.holdout && full.best_config && full.best_train && full.best_label);
  EXPECT_EQ(full.holdout->n, 60);
  const auto ranked = grid_search(std::span<const int>(seq.data(), 140), default_candidates());
  EXPECT_EQ(*full.best_label, ranked.front().label);
  const BacktestResult hold = run_backtest(std::span<const int>(seq.data() + 140, 60), *full.best_config);
  EXPECT_EQ(full.holdout->profit, hold.profit);
  const char* expected = ranked.front().evaluation.mean_score <= 0 ? "low" : (score(hold) > 0 ? "high" : "medium");
  EXPECT_EQ(full.confidence, expected);

  const OptimizerRecommendation one = optimize(std::span<const int>(seq.data(), 1));
  EXPECT_FALSE(one.holdout);
  EXPECT_FALSE(optimize(seq, std::nullopt, 3, 0.0).holdout);
  EXPECT_FALSE(optimize(seq, std::nullopt, 3, 1.5).holdout);

  const OptimizerRecommendation none = optimize(seq, std::vector<Candidate>{});
  EXPECT_FALSE(none.best_label || none.best_config || none.best_train || none.holdout);
  EXPECT_TRUE(none.ranked_labels.empty());
  EXPECT_EQ(none.n_candidates, 0);
  EXPECT_EQ(none.min_backtest_length, 0.0);
  EXPECT_FALSE(none.length_warning);
  EXPECT_EQ(none.confidence, "low");
}

TEST(Optimizer, WalkForwardWindows) {
  const std::vector<int> seq = history_test::fair_spins(9, 18);
  const WalkForwardSummary none = walk_forward(std::span<const int>(seq.data(), 15));
  EXPECT_EQ(none.to_json(),
            ojson::parse(R"({"windows": [], "oos_profit_total": 0.0, "consistency": 0.0, "n_windows": 0})"));
  const WalkForwardSummary four = walk_forward(seq);
  ASSERT_EQ(four.n_windows, 4);
  const std::int64_t train[] = {2, 2, 2, 3};
  const std::int64_t test[] = {2, 2, 2, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four.windows[i].window, static_cast<std::int64_t>(i));
    EXPECT_EQ(four.windows[i].train_n, train[i]);
    EXPECT_EQ(four.windows[i].test_n, test[i]);
  }
  EXPECT_EQ(walk_forward(seq, std::nullopt, 0).n_windows, 1);
  EXPECT_EQ(walk_forward(seq, std::nullopt, 4, 1.0).n_windows, 0);
}

TEST(Optimizer, RecommendationFileLayoutAndRoundTrip) {
  OptimizerRecommendation rec;
  rec.n = 10;
  rec.reliable = false;
  rec.confidence = "low";
  rec.best_label = "divu.c4";
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 4;
  rec.best_config = cfg;
  rec.best_train = TrainSummary{0.1 + 0.2, 0.0, 1e16};
  rec.holdout = HoldoutEvaluation{-2.5, -5.0, 5.0, 3};
  rec.ranked_labels = {"divu.c4", "rirudi.c4"};
  rec.n_candidates = 24;
  rec.min_backtest_length = min_backtest_length(24);
  rec.length_warning = true;
  rec.note = "amostra pequena (n=10<200); recomendação tentativa";
  TempDir dir;
  const auto path = dir / "nested" / "rec.json";
  save_recommendation(rec, path);
  EXPECT_EQ(slurp(path), golden("history_golden.json")["recommendation_text"].get<std::string>());
  const auto loaded = load_recommendation(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, recommendation_to_dict(rec));
  EXPECT_EQ(BacktestConfig::from_json((*loaded)["best_config"]), cfg);

  EXPECT_FALSE(load_recommendation(dir / "missing.json"));
  history_test::spit(dir / "empty.json", "");
  EXPECT_FALSE(load_recommendation(dir / "empty.json"));
  history_test::spit(dir / "bad.json", "{\"n\": ");
  EXPECT_FALSE(load_recommendation(dir / "bad.json"));
}

}  // namespace
}  // namespace kvaro
