#pragma once
// The engine's answer for the spin in progress: a map whose "action" is "BET",
// "SKIP" or "STOP". Every form and its keys are built here, in their fixed key
// order; records leave the engine as deep copies (ordered_json is a value).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine/strategy_set.hpp"

namespace kvaro {

using Recommendation = nlohmann::ordered_json;

inline constexpr std::string_view OPEN_BET_REASON = "Aguardando liquidação da aposta aberta";

// {"action": "STOP", "reason": reason}: the latched terminal stop.
Recommendation engine_stop(std::string_view reason);
// The SKIP while a confirmed bet waits for its settlement.
Recommendation open_bet_skip();
// The SKIP when no active strategy is due: "Aguardando sinal (" + the active keys
// in alphabetical order joined by ", " + ")".
Recommendation waiting_skip(const StrategySet& active);
// The three-key SKIP of an admission precondition: "reason" and "reason_code" both `code`.
Recommendation precondition_skip(std::string_view code);
// The five-key SKIP of a refused attempt.
Recommendation refusal_skip(std::string_view code, std::string_view reserve, std::string_view plan_total);
// The STOP of a refusal for the daily budget or the profit lock: "reason" the
// code in capitals, "reason_code" the code.
Recommendation admission_stop(std::string_view code);
// The STOP of a continuous mission whose balance cannot carry the smallest base.
Recommendation insufficient_balance_stop(std::string_view plan_total);

// Appends a key that the map does not hold yet, without searching it (for
// records built key by key in their fixed order).
template <class Value>
void append_key(nlohmann::ordered_json& map, std::string_view key, Value&& value) {
  map.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(std::string(key),
                                                                nlohmann::ordered_json(std::forward<Value>(value)));
}

// Whether `rec` is a map whose "action" is `action`.
bool has_action(const Recommendation& rec, std::string_view action);
inline bool is_bet(const Recommendation& rec) { return has_action(rec, "BET"); }

// Two recommendations are the same when they hold the same keys with equal
// values: amounts by value (25 == 25.0), lists item by item; key order does not count.
bool same_recommendation(const Recommendation& a, const Recommendation& b);

// The meaning of a BET for its signal identity: "target_color", "target_block",
// "target_parity", "dozens", "columns", "level" and "is_recovery" (a missing key
// reads as null, missing lists as empty lists).
nlohmann::ordered_json bet_meaning(const Recommendation& bet);

// The text value of `key`, when the record is a map and holds a text there.
std::optional<std::string> text_of(const Recommendation& rec, std::string_view key);

}  // namespace kvaro
