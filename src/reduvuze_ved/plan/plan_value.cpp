#include "reduvuze_ved/plan/plan_value.hpp"

#include "core/engine/recommendation.hpp"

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

PlanValue from_json(const nlohmann::ordered_json& value) {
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
      for (const auto& item : value) items.push_back(from_json(item));
      return PlanValue(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      PlanValue::Map entries;
      entries.reserve(value.size());
      for (const auto& [k, v] : value.items()) entries.emplace_back(k, from_json(v));
      return PlanValue(std::move(entries));
    }
    default:
      return PlanValue();
  }
}

PlanValue from_recommendation(const Recommendation& recommendation) { return from_json(recommendation.to_json()); }

}  // namespace kvaro::plan
