#include "core/statistics/risk_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/statistics/neumaier_sum.hpp"
#include "core/statistics/normal_distribution.hpp"
#include "core/statistics/python_random.hpp"

namespace kvaro {

namespace {

double mean_of(std::span<const double> xs) { return neumaier_sum(xs) / static_cast<double>(xs.size()); }

}  // namespace

double sharpe(std::span<const double> pnl, double risk_free) {
  const std::size_t n = pnl.size();
  if (n < 2) return 0.0;
  const double mean = mean_of(pnl);
  const double var =
      neumaier_sum(pnl, [mean](double x) { return (x - mean) * (x - mean); }) / static_cast<double>(n - 1);
  // pow, not sqrt: the figure must agree to the last bit with `var ** 0.5`.
  const double sd = std::pow(var, 0.5);
  if (sd <= 1e-12) return 0.0;
  return (mean - risk_free) / sd;
}

double sortino(std::span<const double> pnl, double target) {
  const std::size_t n = pnl.size();
  if (n < 2) return 0.0;
  const double mean = mean_of(pnl);
  const double downside_sq = neumaier_sum(pnl,
                                          [target](double x) {
                                            const double d = x - target;
                                            const double m = d < 0.0 ? d : 0.0;
                                            return m * m;
                                          }) /
                             static_cast<double>(n);
  const double dd = std::pow(downside_sq, 0.5);
  if (dd <= 1e-12) return 0.0;
  return (mean - target) / dd;
}

double risk_of_ruin(double win_prob, double avg_win, double avg_loss, double bankroll_units) {
  const double p = win_prob;
  const double q = 1.0 - p;
  if (bankroll_units <= 0) return 1.0;
  if (avg_loss <= 0) return 0.0;
  const double b = avg_win / avg_loss;
  const double denom = p * b + q;
  if (denom <= 0) return 1.0;
  const double edge = (p * b - q) / denom;
  if (edge <= 0) return 1.0;
  const double base = (1.0 - edge) / (1.0 + edge);
  return std::pow(base, bankroll_units);
}

nlohmann::ordered_json block_bootstrap_ci(std::span<const double> pnl, std::int64_t block, std::int64_t n_resamples,
                                          double confidence, std::int64_t seed, const std::string& stat) {
  const std::vector<double> data(pnl.begin(), pnl.end());
  const auto n = static_cast<std::int64_t>(data.size());
  if (n == 0) return {{"low", 0.0}, {"high", 0.0}, {"point", 0.0}, {"stat", stat}, {"n", 0}};
  const bool use_mean = stat == "mean";
  auto statistic = [use_mean](std::span<const double> xs) { return use_mean ? mean_of(xs) : neumaier_sum(xs); };
  const double point = statistic(data);
  const std::int64_t blk = std::max<std::int64_t>(1, std::min(block, n));

  PythonRandom rng(seed);
  std::vector<double> estimates;
  estimates.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n_resamples, 0)));
  std::vector<double> sample;
  sample.reserve(static_cast<std::size_t>(n + blk));
  for (std::int64_t r = 0; r < n_resamples; ++r) {
    sample.clear();
    while (static_cast<std::int64_t>(sample.size()) < n) {
      const std::int64_t start = rng.randrange(n);
      for (std::int64_t j = 0; j < blk; ++j) sample.push_back(data[static_cast<std::size_t>((start + j) % n)]);
    }
    estimates.push_back(statistic(std::span<const double>(sample).first(static_cast<std::size_t>(n))));
  }
  if (estimates.empty()) throw std::out_of_range("bootstrap sem reamostras: n_resamples deve ser positivo");
  std::sort(estimates.begin(), estimates.end());

  const double lo_q = (1.0 - confidence) / 2.0;
  const double hi_q = 1.0 - lo_q;
  const double resamples = static_cast<double>(n_resamples);
  auto clamp_index = [n_resamples](std::int64_t i) { return std::min(std::max<std::int64_t>(i, 0), n_resamples - 1); };
  const std::int64_t lo_i = clamp_index(static_cast<std::int64_t>(std::trunc(lo_q * resamples)));
  const std::int64_t hi_i = clamp_index(static_cast<std::int64_t>(std::trunc(hi_q * resamples)) - 1);
  return {{"low", estimates[static_cast<std::size_t>(lo_i)]},
          {"high", estimates[static_cast<std::size_t>(hi_i)]},
          {"point", point},
          {"stat", stat},
          {"n", n}};
}

nlohmann::ordered_json deflated_sharpe(double sharpe_ratio, std::int64_t n_trials, std::int64_t n_obs, double skew,
                                       double kurt) {
  if (n_obs < 2 || n_trials < 1) {
    return {{"dsr", 0.0}, {"sr0", 0.0}, {"sr_std", 0.0}, {"n_trials", n_trials}, {"n_obs", n_obs}};
  }
  const double sr = sharpe_ratio;
  const double sr_var = (1.0 - skew * sr + ((kurt - 1.0) / 4.0) * sr * sr) / static_cast<double>(n_obs - 1);
  const double sr_std = sr_var > 0 ? std::sqrt(sr_var) : 1e-12;
  double sr0 = 0.0;
  if (n_trials >= 2) {
    const double trials = static_cast<double>(n_trials);
    const double z1 = norm_ppf(1.0 - 1.0 / trials);
    const double z2 = norm_ppf(1.0 - 1.0 / (trials * 2.718281828459045));
    sr0 = sr_std * ((1.0 - EULER_GAMMA) * z1 + EULER_GAMMA * z2);
  }
  const double dsr = norm_cdf((sr - sr0) / sr_std);
  return {{"dsr", dsr}, {"sr0", sr0}, {"sr_std", sr_std}, {"n_trials", n_trials}, {"n_obs", n_obs}};
}

}  // namespace kvaro
