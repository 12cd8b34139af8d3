#pragma once
// Bets given as the maps the engine writes, read back by the engine's own
// reading (Recommendation::from_json) before they reach the session's typed
// door: a test submits only what the engine could have produced. A test that
// means a malformed map asserts that the engine's reading refuses it.
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/engine/recommendation.hpp"

namespace kvaro::test {

// The engine's map of a Divu base bet of `amount` on red, with `signal` as its
// "signal_id" (any JSON value: a test may give one the engine never writes).
inline nlohmann::ordered_json divu_red_map(const nlohmann::ordered_json& signal, double amount = 5.0) {
  return {{"action", "BET"},
          {"strategy", "divu"},
          {"bet_size", amount},
          {"bet_value", amount},
          {"target_color", "red"},
          {"hot_color", "black"},
          {"numbers", {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}},
          {"coverage", 18},
          {"consecutive_count", 5},
          {"is_recovery", false},
          {"level", 0},
          {"description", "Divu: BASE"},
          {"signal_id", signal}};
}

// The engine's map of an Ardelo base bet of 5 on each of the first two dozens.
inline nlohmann::ordered_json ardelo_two_dozens_map(const nlohmann::ordered_json& signal) {
  nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
  for (int n = 1; n <= 24; ++n) numbers.push_back(n);
  return {{"action", "BET"},        {"strategy", "ardelo"}, {"bet_size", 10.0}, {"bet_per_dozen", 5.0},
          {"dozens", {1, 2}},       {"numbers", numbers},   {"coverage", 24},   {"hot_dozen", 3},
          {"consecutive_count", 5}, {"is_recovery", false}, {"level", 0},       {"description", "Ardelo: BASE"},
          {"signal_id", signal}};
}

// The engine's record of `map`. A map the engine's reading refuses throws:
// it never reaches a session.
inline Recommendation engine_record(const nlohmann::ordered_json& map) {
  std::optional<Recommendation> record = Recommendation::from_json(map);
  if (!record) throw std::invalid_argument("the engine refuses the map " + map.dump());
  return *std::move(record);
}

}  // namespace kvaro::test
