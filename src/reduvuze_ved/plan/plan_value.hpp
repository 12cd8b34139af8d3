#pragma once
// The dynamic value a recommendation reaches the plan compiler as. The
// compiler's rules tell kinds apart that JSON cannot: a boolean is no integer,
// 1.0 is no integer, a Decimal is no float, a set is no list, and a key that is
// absent differs from one present with null. The engine's typed Recommendation
// is converted once, at the compiler's door (from_recommendation).
//
// A plain value: copyable, immutable once built, safe to read from any thread.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/decimal.hpp"

namespace kvaro {
struct Recommendation;
}

namespace kvaro::plan {

class PlanValue {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using List = std::vector<PlanValue>;
  // An unordered collection (a Python set): never accepted where a list is.
  struct Set {
    std::vector<PlanValue> items;
    bool operator==(const Set&) const = default;
  };
  // Text keys in insertion order; a key absent from the vector is absent.
  using Map = std::vector<std::pair<std::string, PlanValue>>;
  using Variant = std::variant<Null, bool, std::int64_t, double, Decimal, std::string, List, Set, Map>;

  PlanValue() : value_(Null{}) {}
  PlanValue(Null) : value_(Null{}) {}
  PlanValue(bool b) : value_(b) {}
  PlanValue(int i) : value_(static_cast<std::int64_t>(i)) {}
  PlanValue(std::int64_t i) : value_(i) {}
  PlanValue(double d) : value_(d) {}
  PlanValue(Decimal d) : value_(d) {}
  PlanValue(const char* s) : value_(std::string(s)) {}
  PlanValue(std::string s) : value_(std::move(s)) {}
  PlanValue(List l) : value_(std::move(l)) {}
  PlanValue(Set s) : value_(std::move(s)) {}
  PlanValue(Map m) : value_(std::move(m)) {}

  static PlanValue list(std::initializer_list<PlanValue> items) { return PlanValue(List(items)); }
  static PlanValue map(std::initializer_list<std::pair<const char*, PlanValue>> entries);

  const Variant& variant() const { return value_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  bool is_null() const { return is<Null>(); }

  // For a map: the value under `key`, or nullptr when the key is absent (also
  // when this value is no map).
  const PlanValue* find(std::string_view key) const;
  // A copy of this map with `key` set (replaced in place, or appended).
  PlanValue with(std::string_view key, PlanValue value) const;
  // A copy of this map without `key`.
  PlanValue without(std::string_view key) const;

  bool operator==(const PlanValue&) const = default;

 private:
  Variant value_;
};

// A JSON value as the compiler sees it: integers stay integers, floats floats,
// objects become maps in their order. No JSON value becomes a Decimal or a set.
PlanValue from_json(const nlohmann::ordered_json& value);
// The engine's recommendation as the map from_json would make of its map form,
// built from its fields without any JSON, its amounts (floats there) already
// the Decimals of their shortest texts.
PlanValue from_recommendation(const Recommendation& recommendation);
// `value` with every float, at any depth, the Decimal of its shortest text:
// the form from_recommendation gives a map that from_json read from the map
// form of the same record.
PlanValue with_exact_floats(const PlanValue& value);

}  // namespace kvaro::plan
