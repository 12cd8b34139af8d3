#include "core/statistics/drift_detection.hpp"

#include <algorithm>
#include <string>

#include "core/statistics/categories.hpp"

namespace kvaro {

CusumResult cusum(std::span<const double> values, double target, double k, double h) {
  CusumResult result;
  result.s_hi.reserve(values.size());
  result.s_lo.reserve(values.size());
  double s_hi = 0.0;
  double s_lo = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = values[i] - target;
    // max(0.0, v) keeps 0.0 when v is not a number, as Python's max does.
    const double hi = (s_hi + d) - k;
    const double lo = (s_lo - d) - k;
    s_hi = hi > 0.0 ? hi : 0.0;
    s_lo = lo > 0.0 ? lo : 0.0;
    result.s_hi.push_back(s_hi);
    result.s_lo.push_back(s_lo);
    if (!result.index && (s_hi > h || s_lo > h)) {
      result.alarm = true;
      result.index = static_cast<std::int64_t>(i);
    }
  }
  return result;
}

PageHinkleyResult page_hinkley(std::span<const double> values, double delta, double lam, double alpha) {
  PageHinkleyResult result;
  std::int64_t n = 0;
  double mean = 0.0;
  double m_inc = 0.0;
  double min_inc = 0.0;
  double m_dec = 0.0;
  double max_dec = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    ++n;
    mean = mean + (x - mean) / static_cast<double>(n);
    m_inc = alpha * m_inc + ((x - mean) - delta);
    // Python's min/max keep the first argument unless the second compares
    // strictly better, so a NaN never replaces the running extreme.
    if (m_inc < min_inc) min_inc = m_inc;
    m_dec = alpha * m_dec + ((x - mean) + delta);
    if (m_dec > max_dec) max_dec = m_dec;
    if (!result.index && (m_inc - min_inc > lam || max_dec - m_dec > lam)) {
      result.alarm = true;
      result.index = static_cast<std::int64_t>(i);
    }
  }
  return result;
}

nlohmann::ordered_json alarm_json(bool alarm, const std::optional<std::int64_t>& index) {
  nlohmann::ordered_json out = {{"alarm", alarm}, {"index", nullptr}};
  if (index) out["index"] = *index;
  return out;
}

nlohmann::ordered_json detect_drift_red(std::span<const int> numbers, const DriftRedSettings& settings) {
  std::vector<double> signal;
  signal.reserve(numbers.size());
  for (int n : numbers) {
    if (!is_valid_number(n)) continue;
    signal.push_back(std::get<std::string>(color(n)) == "red" ? 1.0 : 0.0);
  }
  const CusumResult cu = cusum(signal, RED_TARGET, settings.k, settings.h);
  const PageHinkleyResult ph = page_hinkley(signal, settings.delta, settings.lam);
  return {{"n", static_cast<std::int64_t>(signal.size())},
          {"target_red", RED_TARGET},
          {"cusum", alarm_json(cu.alarm, cu.index)},
          {"page_hinkley", alarm_json(ph.alarm, ph.index)},
          {"drift", cu.alarm || ph.alarm}};
}

}  // namespace kvaro
