#pragma once
// Change-point detectors over a signal's mean (two-sided CUSUM and
// Page-Hinkley) and their use on the proportion of red numbers. One pass,
// no state between calls; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

inline constexpr double RED_TARGET = 18.0 / 37.0;

struct CusumResult {
  bool alarm = false;
  std::optional<std::int64_t> index;  // first position where a sum passed h
  std::vector<double> s_hi;           // upper sum after each element
  std::vector<double> s_lo;           // lower sum after each element
};

struct PageHinkleyResult {
  bool alarm = false;
  std::optional<std::int64_t> index;
};

CusumResult cusum(std::span<const double> values, double target, double k = 0.5, double h = 5.0);

PageHinkleyResult page_hinkley(std::span<const double> values, double delta = 0.005, double lam = 5.0,
                               double alpha = 0.999);

struct DriftRedSettings {
  double k = 0.25;
  double h = 5.0;
  double delta = 0.005;
  double lam = 5.0;
};

// {"n", "target_red", "cusum": {"alarm", "index"}, "page_hinkley": {"alarm",
// "index"}, "drift"}; an index without value is null. Numbers outside 0..36
// are skipped; red is 1.0, black and zero 0.0.
nlohmann::ordered_json detect_drift_red(std::span<const int> numbers, const DriftRedSettings& settings = {});

// {"alarm", "index"} of either detector.
nlohmann::ordered_json alarm_json(bool alarm, const std::optional<std::int64_t>& index);

}  // namespace kvaro
