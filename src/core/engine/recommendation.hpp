#pragma once
// The engine's answer for the spin in progress: "BET", "SKIP" or "STOP". The
// engine works on the typed record; `to_json` writes the map the rest of the
// program and the journal see, every form with its keys in their fixed order.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/record_text.hpp"
#include "core/engine/strategy_set.hpp"
#include "core/strategies/roulette_tables.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {

enum class RecommendationAction : std::uint8_t { BET, SKIP, STOP };

// The map form handed over key by key in its fixed order, each value with the
// kind the map holds it as (a reader that builds its own value needs no JSON).
class RecommendationFields {
 public:
  virtual ~RecommendationFields() = default;
  virtual void text(std::string_view key, std::string_view value) = 0;
  virtual void integer(std::string_view key, std::int64_t value) = 0;
  virtual void real(std::string_view key, double value) = 0;
  virtual void boolean(std::string_view key, bool value) = 0;
  virtual void integers(std::string_view key, const std::vector<int>& value) = 0;
};

// One recommendation. SKIP and STOP carry `reason` and, in some forms, a
// reason code and texts; a BET carries the stake, its targets and, once the
// engine stamped it, its signal identity.
struct Recommendation {
  RecommendationAction action = RecommendationAction::SKIP;

  // SKIP and STOP.
  RecordText reason;
  std::optional<RefusalCode> reason_code;  // written as its text under "reason_code"
  std::optional<RecordText> reserve;       // a refused attempt's SKIP
  std::optional<RecordText> plan_total;    // a refused attempt's SKIP, the insufficient-balance STOP

  // BET.
  StrategyKey strategy = StrategyKey::divu;
  double bet_size = 0.0;
  // Stake on each target: "per_line" (Original), "bet_value" (Divu, Rirudi,
  // Reraza), "bet_per_dozen" (Ardelo), "bet_per_column" (Rerive).
  double per_target = 0.0;
  std::string_view target_chance;  // Divu, Rirudi, Reraza
  std::string_view hot_chance;
  std::array<int, 3> sections{};  // Ardelo, Rerive: the target dozens or columns
  int section_count = 0;
  int hot_section = 0;
  NumberSet numbers;
  int coverage = 0;
  int consecutive_count = 0;  // the streak strategies
  bool is_recovery = false;
  int level = 0;
  RecordText signal_id;  // empty until the engine stamps the BET

  bool is_bet() const { return action == RecommendationAction::BET; }
  bool is_skip() const { return action == RecommendationAction::SKIP; }
  bool is_stop() const { return action == RecommendationAction::STOP; }

  // The map form: keys, order, values and texts as the journal and the
  // browser session read them.
  nlohmann::ordered_json to_json() const;
  // The same map form, key by key, into `out`.
  void write_fields(RecommendationFields& out) const;
  // A record from its map form, when the map is exactly one the engine writes
  // (to_json gives it back, compared as same_recommendation compares); no value
  // for any other map, also one whose "reason_code" is no refusal code.
  static std::optional<Recommendation> from_json(const nlohmann::ordered_json& map);

  // The same recommendation: the same keys with equal values (amounts by value,
  // lists item by item), exactly when their map forms are same_recommendation.
  friend bool operator==(const Recommendation& a, const Recommendation& b);
};

// Writes the map form (for test failure messages and logs).
std::ostream& operator<<(std::ostream& out, const Recommendation& rec);

inline constexpr std::string_view OPEN_BET_REASON = "Aguardando liquidação da aposta aberta";

// {"action": "STOP", "reason": reason}: the latched terminal stop.
Recommendation engine_stop(std::string_view reason);
// The SKIP while a confirmed bet waits for its settlement.
Recommendation open_bet_skip();
// The SKIP when no active strategy is due: "Aguardando sinal (" + the active keys
// in alphabetical order joined by ", " + ")".
Recommendation waiting_skip(const StrategySet& active);
// The same SKIP written into `out`, a default-constructed record, in place.
void write_waiting_skip(const StrategySet& active, Recommendation& out);
// The three-key SKIP of an admission precondition: "reason" and "reason_code" both `code`.
Recommendation precondition_skip(RefusalCode code);
// The five-key SKIP of a refused attempt.
Recommendation refusal_skip(RefusalCode code, std::string_view reserve, std::string_view plan_total);
// The STOP of a refusal for the daily budget or the profit lock: "reason" the
// code in capitals, "reason_code" the code.
Recommendation admission_stop(RefusalCode code);
// The STOP of a continuous mission whose balance cannot carry the smallest base.
Recommendation insufficient_balance_stop(std::string_view plan_total);

// Appends a key that the map does not hold yet, without searching it (for
// records built key by key in their fixed order).
template <class Value>
void append_key(nlohmann::ordered_json& map, std::string_view key, Value&& value) {
  map.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(std::string(key),
                                                                nlohmann::ordered_json(std::forward<Value>(value)));
}

inline bool is_bet(const Recommendation& rec) { return rec.is_bet(); }

// Two map forms are the same recommendation when they hold the same keys with
// equal values: amounts by value (25 == 25.0), lists item by item; key order
// does not count.
bool same_recommendation(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
inline bool same_recommendation(const Recommendation& a, const Recommendation& b) { return a == b; }

}  // namespace kvaro
