// The profile store's read-only figures for display.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/profiles/data_manager.hpp"
#include "util/pytext.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;

// x / max(1, total) * 100, as the statistics divide.
double percent(double x, double total) { return x / std::max(1.0, total) * 100.0; }

std::string first_ten(const std::string& s) { return py_slice(s, 0, 10); }

// The naive local reading of a stored start time; nothing when it cannot be
// parsed or carries an offset (which a naive clock cannot subtract).
std::optional<DateTime> naive_start(std::string_view text) {
  try {
    DateTime t = DateTime::fromisoformat(text);
    if (!t.is_aware()) return t;
  } catch (const std::invalid_argument&) {
    // Not a timestamp: no start time to measure from.
  }
  return std::nullopt;
}

}  // namespace

ordered_json DataManager::get_user_stats() const {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* u = current_locked();
  if (!u) return ordered_json::object();
  ordered_json s = ordered_json::object();
  s["username"] = u->username;
  s["member_since"] = first_ten(u->created_at);
  s["bankroll"] = u->bankroll;
  s["initial_deposit"] = u->initial_deposit;
  s["total_deposited"] = u->total_deposited;
  s["total_withdrawn"] = u->total_withdrawn;
  s["net_profit"] = u->bankroll - u->initial_deposit + u->total_withdrawn;
  s["total_sessions"] = u->total_sessions;
  s["total_spins"] = u->total_spins;
  s["total_bets"] = u->total_bets;
  s["total_wins"] = u->total_wins;
  s["total_losses"] = u->total_losses;
  s["win_rate"] = percent(static_cast<double>(u->total_wins), static_cast<double>(u->total_bets));
  s["total_profit"] = u->total_profit;
  s["total_wagered"] = u->total_wagered;
  s["roi"] = percent(u->total_profit, u->total_wagered);
  s["best_session"] = u->best_session;
  s["worst_session"] = u->worst_session;
  s["avg_session_profit"] = u->total_profit / std::max(1.0, static_cast<double>(u->total_sessions));
  s["ardelo_sessions"] = u->ardelo_sessions;
  s["ardelo_profit"] = u->ardelo_profit;
  s["original_sessions"] = u->original_sessions;
  s["original_profit"] = u->original_profit;
  s["original_catastrophes"] = u->original_catastrophes;
  return s;
}

ordered_json DataManager::get_session_stats() const {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_) return ordered_json::object();
  const SessionRecord& r = *current_session_;
  ordered_json s = ordered_json::object();
  s["session_id"] = r.session_id;
  s["duration"] = calculate_duration(r.start_time);
  s["spins"] = r.spins;
  s["bets"] = r.bets_placed;
  s["wins"] = r.wins;
  s["losses"] = r.losses;
  s["win_rate"] = percent(static_cast<double>(r.wins), static_cast<double>(r.bets_placed));
  s["profit"] = r.profit;
  s["wagered"] = r.wagered;
  s["roi"] = percent(r.profit, r.wagered);
  s["peak_profit"] = r.peak_profit;
  s["max_drawdown"] = r.max_drawdown;
  s["ardelo_bets"] = r.ardelo_bets;
  s["ardelo_profit"] = r.ardelo_profit;
  s["original_bets"] = r.original_bets;
  s["original_profit"] = r.original_profit;
  return s;
}

std::string DataManager::calculate_duration(std::string_view start_time) const {
  AnnotatedRecursiveLock lock(mutex_);
  const auto start = naive_start(start_time);
  if (!start) return "0min";
  const double seconds = static_cast<double>(difference_us(now(), *start)) / 1e6;
  return std::to_string(static_cast<std::int64_t>(std::trunc(seconds / 60.0))) + "min";
}

ordered_json DataManager::get_recent_sessions(int limit) const {
  AnnotatedRecursiveLock lock(mutex_);
  // sessions[-limit:] of Python: the last `limit`, all for 0, and for a
  // negative limit everything after the first -limit.
  const auto n = static_cast<std::int64_t>(sessions_cache_.size());
  std::int64_t first =
      limit > 0 ? std::max<std::int64_t>(0, n - limit) : std::min<std::int64_t>(n, -std::int64_t{limit});
  ordered_json rows = ordered_json::array();
  for (std::int64_t i = n - 1; i >= first; --i) {
    const SessionRecord& r = sessions_cache_[static_cast<std::size_t>(i)];
    ordered_json row = ordered_json::object();
    row["date"] = first_ten(r.start_time);
    row["strategy"] = r.strategy_mode;
    row["bets"] = r.bets_placed;
    row["profit"] = r.profit;
    row["result"] = r.profit >= 0 ? "✓" : "✗";
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json DataManager::get_profit_history(int days) const {
  AnnotatedRecursiveLock lock(mutex_);
  const DateTime cutoff = now().add_us(-std::int64_t{days} * 86'400'000'000LL);
  ordered_json points = ordered_json::array();
  for (const SessionRecord& r : sessions_cache_) {
    const auto start = naive_start(r.start_time);
    if (!start || difference_us(*start, cutoff) <= 0) continue;
    ordered_json point = ordered_json::object();
    point["date"] = first_ten(r.start_time);
    point["profit"] = r.profit;
    points.push_back(std::move(point));
  }
  return points;
}

std::map<int, std::int64_t> DataManager::get_numbers_frequency() const {
  AnnotatedRecursiveLock lock(mutex_);
  std::map<int, std::int64_t> counts;
  for (int n = 0; n <= 36; ++n) counts[n] = 0;
  if (current_session_)
    for (const std::int64_t n : current_session_->numbers_history) {
      if (n < 0 || n > 36) throw std::out_of_range("número fora da roleta: " + std::to_string(n));
      ++counts[static_cast<int>(n)];
    }
  return counts;
}

}  // namespace kvaro
