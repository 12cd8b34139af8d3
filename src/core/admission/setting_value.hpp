#pragma once
// Values as the admission settings and the browser configuration hold them, and
// `money`, the one conversion of such a value into an exact amount.
//
// Stake caps, overrides, reserves and fractions come from user-edited settings,
// so a field meant to hold an amount may hold anything: no value, a truth value,
// an integer, a floating-point number, an exact decimal or a text. Every reader
// turns them into amounts through `money`, and an unusable value becomes "no
// amount", which the admission refuses (fail closed). Everything here is pure
// and safe to call from any thread.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/decimal.hpp"

namespace kvaro {

// One configured value. std::monostate is "no value".
using SettingValue = std::variant<std::monostate, bool, std::int64_t, double, Decimal, std::string>;

// money(value, positive): the exact amount of `value`, or no value when it is not
// an acceptable amount. Only integers, floating-point numbers and exact decimals
// qualify (never a truth value or a text, even one that spells a number); a
// floating-point number is taken through its shortest decimal text (0.1 gives
// exactly 0.1); a decimal keeps its digits and exponent (5.000 stays 5.000).
// Non-finite and negative results give no value, and with `positive` so does
// zero. Never throws.
std::optional<Decimal> money(const SettingValue& value, bool positive = false);
std::optional<Decimal> money(const Decimal& value, bool positive = false);
std::optional<Decimal> money(const std::optional<Decimal>& value, bool positive = false);

// Decimal(str(value)): the exact decimal of the value's text form. Throws
// DecimalInvalidOperation for no value, a truth value or a text that is no number.
Decimal decimal_of_text(const SettingValue& value);

// Python's == between two configured values: numbers by exact value across
// integers, floating-point numbers, exact decimals and truth values (5 == 5.0 ==
// Decimal 5, but 0.1 != Decimal 0.1); texts by content; no value only to itself.
bool numeric_equal(const SettingValue& a, const SettingValue& b);

// The smaller and the larger of two decimals as Python's min(a, b) and max(a, b)
// choose them: `a` unless `b` is strictly smaller (larger).
inline const Decimal& py_min(const Decimal& a, const Decimal& b) { return b < a ? b : a; }
inline const Decimal& py_max(const Decimal& a, const Decimal& b) { return b > a ? b : a; }

// A caps-table entry or a cap override as configured: normally a sequence of two
// amounts (per target, whole attempt), but a configuration may hold a sequence of
// any length or a single value that is no sequence (a bare number, no value).
using CapEntry = std::variant<SettingValue, std::vector<SettingValue>>;

// The pair (first, second) as a cap entry.
CapEntry cap_pair(SettingValue first, SettingValue second);
// True for the single value "no value".
bool is_none(const CapEntry& entry);
// The elements of the entry when it reads as a sequence (a text reads as the
// sequence of its characters, none of which is an amount); no value otherwise.
std::optional<std::vector<SettingValue>> sequence_of(const CapEntry& entry);

// A pair of granted caps: per target, whole attempt.
struct CapPair {
  Decimal per_target;
  Decimal total;
  friend bool operator==(const CapPair&, const CapPair&) = default;
};

// A strategy level: the strategy key and the level (0 base bet, 1 first recovery,
// 2 the Original strategy's second recovery).
struct StrategyLevel {
  std::string strategy;
  std::int64_t level = 0;
  friend bool operator==(const StrategyLevel&, const StrategyLevel&) = default;
};

// A map keyed by strategy level that keeps insertion order (the tables are
// written and shown in that order). Small by design (a dozen entries): lookups
// are linear. Equality ignores order, as for Python dicts.
template <class V>
class StrategyLevelMap {
 public:
  using Entry = std::pair<StrategyLevel, V>;

  StrategyLevelMap() = default;
  StrategyLevelMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
  }

  const V* find(std::string_view strategy, std::int64_t level) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first.level == level && e.first.strategy == strategy; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  const V* find(const StrategyLevel& key) const { return find(key.strategy, key.level); }

  // Replaces the value of an existing key in place, else appends the entry.
  void set(StrategyLevel key, V value) {
    for (auto& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const StrategyLevelMap& a, const StrategyLevelMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const V* other = b.find(key);
      if (other == nullptr || !(*other == value)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

// Caps and plans per strategy level; read-only once shared.
using CapsTable = StrategyLevelMap<CapEntry>;
using CapsTablePtr = std::shared_ptr<const CapsTable>;
// Fractions of the balance per strategy level; read-only once shared.
using PercentCaps = StrategyLevelMap<SettingValue>;
using PercentCapsPtr = std::shared_ptr<const PercentCaps>;

// Base units: (strategy key, base unit) pairs in order; a key given twice takes
// its later unit.
using BaseUnits = std::vector<std::pair<std::string, SettingValue>>;

}  // namespace kvaro
