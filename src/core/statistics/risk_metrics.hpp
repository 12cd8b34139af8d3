#pragma once
// Risk figures over a per-bet profit-and-loss series (one value per settled
// bet, in bet order). Every sum is Neumaier's compensated sum. Pure functions
// (the bootstrap's generator lives inside each call); callable from any thread.
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro {

inline constexpr double EULER_GAMMA = 0.5772156649015329;

// Mean excess over risk_free per unit of sample volatility; 0.0 for fewer than
// two results or a volatility of at most 1e-12.
double sharpe(std::span<const double> pnl, double risk_free = 0.0);

// Mean excess over target per unit of downside deviation (divisor n); 0.0 for
// fewer than two results or no downside.
double sortino(std::span<const double> pnl, double target = 0.0);

// Asymmetric gambler's ruin of a fixed-stake game.
double risk_of_ruin(double win_prob, double avg_win, double avg_loss, double bankroll_units);

// Circular block bootstrap of the mean (stat "mean") or the sum (any other
// text): {"low", "high", "point", "stat", "n"}. Draws are those of Python's
// random.Random(seed).randrange(n). std::out_of_range when n_resamples <= 0
// and the series is not empty.
nlohmann::ordered_json block_bootstrap_ci(std::span<const double> pnl, std::int64_t block = 10,
                                          std::int64_t n_resamples = 1000, double confidence = 0.95,
                                          std::int64_t seed = 12345, const std::string& stat = "mean");

// Deflated Sharpe ratio: {"dsr", "sr0", "sr_std", "n_trials", "n_obs"}.
// Passes on norm_ppf's std::invalid_argument (only for astronomically many trials).
nlohmann::ordered_json deflated_sharpe(double sharpe_ratio, std::int64_t n_trials, std::int64_t n_obs,
                                       double skew = 0.0, double kurt = 3.0);

}  // namespace kvaro
