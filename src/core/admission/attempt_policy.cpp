#include "core/admission/attempt_policy.hpp"

#include <array>
#include <list>
#include <stdexcept>
#include <unordered_map>

#include "core/strategies/strategy_keys.hpp"
#include "util/annotated_mutex.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

constexpr std::size_t kMemoCapacity = 64;

// The memo key: each pair's key and its unit with a type tag, so that units of
// different kinds never share an entry by accident.
std::string memo_key(const BaseUnits& units) {
  std::string key;
  for (const auto& [name, unit] : units) {
    key += name;
    key += '\x1f';
    key += static_cast<char>('0' + unit.index());
    if (const auto* b = std::get_if<bool>(&unit))
      key += *b ? "1" : "0";
    else if (const auto* i = std::get_if<std::int64_t>(&unit))
      key += std::to_string(*i);
    else if (const auto* d = std::get_if<double>(&unit))
      key += py_float_repr(*d);
    else if (const auto* x = std::get_if<Decimal>(&unit))
      key += x->to_string();
    else if (const auto* s = std::get_if<std::string>(&unit))
      key += *s;
    key += '\x1e';
  }
  return key;
}

class CapsMemo {
 public:
  CapsTablePtr get(const BaseUnits& units) KVARO_EXCLUDES(mutex_) {
    const std::string key = memo_key(units);
    {
      AnnotatedLock lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    // Built outside the lock; two threads missing at once may both build, and
    // either equal table is kept.
    auto table = std::make_shared<const CapsTable>(default_strategy_level_caps(units));
    AnnotatedLock lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) return it->second->second;
    order_.emplace_front(key, table);
    index_.emplace(key, order_.begin());
    if (order_.size() > kMemoCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return table;
  }

 private:
  using Item = std::pair<std::string, CapsTablePtr>;
  AnnotatedMutex mutex_;
  std::list<Item> order_ KVARO_GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string, std::list<Item>::iterator> index_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace

CapsTable default_strategy_level_caps(const BaseUnits& base_units) {
  StrategyLevelMap<Decimal> units;  // level unused: one unit per key, the later one kept
  for (const auto& [key, unit] : base_units) units.set({key, 0}, decimal_of_text(unit));
  auto unit_of = [&](std::string_view key) {
    const Decimal* u = units.find(key, 0);
    return u != nullptr ? *u : Decimal(5);
  };

  CapsTable table;
  for (StrategyKey strategy : STREAK_STRATEGIES) {
    if (!is_even_money(strategy)) continue;
    const std::string key(to_text(strategy));
    const Decimal u = unit_of(key);
    for (std::int64_t level : {0, 1}) {
      const Decimal cap = u * Decimal(level == 0 ? 1 : 2);
      table.set({key, level}, cap_pair(cap, cap));
    }
  }
  for (StrategyKey strategy : STREAK_STRATEGIES) {
    if (!is_two_target(strategy)) continue;
    const std::string key(to_text(strategy));
    const Decimal u = unit_of(key);
    for (std::int64_t level : {0, 1}) {
      const Decimal factor(level == 0 ? 1 : 3);
      table.set({key, level}, cap_pair(u * factor, (Decimal(2) * u) * factor));
    }
  }
  const std::string original(to_text(StrategyKey::original));
  table.set({original, 0}, cap_pair(Decimal(5), Decimal(25)));
  table.set({original, 1}, cap_pair(Decimal(30), Decimal(150)));
  return table;
}

CapsTablePtr configured_strategy_level_caps(const BaseUnits& units) {
  static CapsMemo memo;
  return memo.get(units);
}

const PercentCapsPtr& PERCENT_CAPS() {
  static const PercentCapsPtr table = [] {
    PercentCaps caps;
    for (const StakePercentCap& cap : STAKE_PERCENT_CAPS)
      caps.set({std::string(to_text(cap.strategy)), cap.level}, percentage_cap(to_text(cap.strategy), cap.level));
    return std::make_shared<const PercentCaps>(std::move(caps));
  }();
  return table;
}

}  // namespace kvaro
