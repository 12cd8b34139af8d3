#include "reduvuze_ved/plan/plan_value.hpp"

#include "core/engine/recommendation.hpp"
#include "util/bet_path_counters.hpp"

namespace kvaro::plan {

PlanValue PlanValue::map(std::initializer_list<std::pair<const char*, PlanValue>> entries) {
  Map out;
  out.reserve(entries.size());
  for (const auto& [key, value] : entries) out.emplace_back(key, value);
  return PlanValue(std::move(out));
}

const PlanValue* PlanValue::find(std::string_view key) const {
  const Map* entries = as<Map>();
  if (entries == nullptr) return nullptr;
  for (const auto& [k, v] : *entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

PlanValue PlanValue::with(std::string_view key, PlanValue value) const {
  Map entries = is<Map>() ? *as<Map>() : Map{};
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = std::move(value);
      return PlanValue(std::move(entries));
    }
  }
  entries.emplace_back(std::string(key), std::move(value));
  return PlanValue(std::move(entries));
}

PlanValue PlanValue::without(std::string_view key) const {
  Map entries = is<Map>() ? *as<Map>() : Map{};
  std::erase_if(entries, [key](const auto& entry) { return entry.first == key; });
  return PlanValue(std::move(entries));
}

namespace {

PlanValue value_of(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return PlanValue(value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return PlanValue(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Beyond int64 the exact Decimal keeps its value as an unbounded integer
      // would: refused as a level or a target, read exactly as money.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return PlanValue(Decimal::from_parts(false, u, 0));
      return PlanValue(static_cast<std::int64_t>(u));
    }
    case nlohmann::ordered_json::value_t::number_float:
      return PlanValue(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return PlanValue(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      PlanValue::List items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(value_of(item));
      return PlanValue(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      PlanValue::Map entries;
      entries.reserve(value.size());
      for (const auto& [k, v] : value.items()) entries.emplace_back(k, value_of(v));
      return PlanValue(std::move(entries));
    }
    default:
      return PlanValue();
  }
}

}  // namespace

PlanValue from_json(const nlohmann::ordered_json& value) {
  bet_path::count(bet_path::counters().from_json);
  return value_of(value);
}

namespace {

// The recommendation's map form read straight into a PlanValue map. Its only
// floats are money: each becomes here, once, the Decimal of its shortest text
// (as the compiler reads a float); every other value has the kind from_json
// would give the same key of to_json's map.
class PlanFields final : public RecommendationFields {
 public:
  void text(std::string_view key, std::string_view value) override { add(key, PlanValue(std::string(value))); }
  void integer(std::string_view key, std::int64_t value) override { add(key, PlanValue(value)); }
  void real(std::string_view key, double value) override { add(key, PlanValue(Decimal::from_double(value))); }
  void boolean(std::string_view key, bool value) override { add(key, PlanValue(value)); }
  void integers(std::string_view key, const std::vector<int>& value) override {
    PlanValue::List items;
    items.reserve(value.size());
    for (const int item : value) items.emplace_back(item);
    add(key, PlanValue(std::move(items)));
  }
  PlanValue take() { return PlanValue(std::move(entries_)); }

 private:
  void add(std::string_view key, PlanValue value) { entries_.emplace_back(std::string(key), std::move(value)); }
  PlanValue::Map entries_;
};

}  // namespace

PlanValue with_exact_floats(const PlanValue& value) {
  if (const auto* f = value.as<double>()) return PlanValue(Decimal::from_double(*f));
  if (const auto* items = value.as<PlanValue::List>()) {
    PlanValue::List out;
    out.reserve(items->size());
    for (const PlanValue& item : *items) out.push_back(with_exact_floats(item));
    return PlanValue(std::move(out));
  }
  if (const auto* set = value.as<PlanValue::Set>()) {
    PlanValue::Set out;
    for (const PlanValue& item : set->items) out.items.push_back(with_exact_floats(item));
    return PlanValue(std::move(out));
  }
  if (const auto* entries = value.as<PlanValue::Map>()) {
    PlanValue::Map out;
    out.reserve(entries->size());
    for (const auto& [key, item] : *entries) out.emplace_back(key, with_exact_floats(item));
    return PlanValue(std::move(out));
  }
  return value;
}

PlanValue from_recommendation(const Recommendation& recommendation) {
  PlanFields fields;
  recommendation.write_fields(fields);
  return fields.take();
}

}  // namespace kvaro::plan
