#include "core/engine/number_result.hpp"

#include "util/bet_path_counters.hpp"

namespace kvaro {

namespace {

using Json = nlohmann::ordered_json;

// The map's key names, built once.
struct ResultKeys {
  std::array<std::string, 6> had, record, signal;  // had and record by ENGINE_ORDER, signal by SIGNAL_ORDER
  ResultKeys() {
    for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) {
      had[i] = "had_" + std::string(ENGINE_ORDER[i]) + "_bet";
      record[i] = std::string(ENGINE_ORDER[i]) + "_result";
      signal[i] = std::string(SIGNAL_ORDER[i]) + "_signal";
    }
  }
};

const ResultKeys& keys() {
  static const ResultKeys k;
  return k;
}

void put(Json::object_t& object, const std::string& key, Json value) { object.emplace_back(key, std::move(value)); }

}  // namespace

std::vector<std::pair<std::string_view, double>> NumberResult::settled() const {
  std::vector<std::pair<std::string_view, double>> out;
  for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) {
    if (!had_bet[i]) continue;
    if (i == 0) {
      // The map writes a settled Original bet's profit as an integer.
      if (original)
        out.emplace_back(ENGINE_ORDER[i], original->had_bet
                                              ? static_cast<double>(static_cast<long long>(original->profit))
                                              : original->profit);
    } else if (streak[i]) {
      out.emplace_back(ENGINE_ORDER[i], streak[i]->profit);
    }
  }
  return out;
}

Json NumberResult::to_json() const {
  bet_path::count(bet_path::counters().settlement_maps);
  const ResultKeys& k = keys();
  Json j = Json::object();
  Json::object_t& o = j.get_ref<Json::object_t&>();
  o.reserve(24);
  put(o, "number", number);
  for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) put(o, k.had[i], had_bet[i]);
  for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) {
    if (i == 0) {
      put(o, k.record[i], original ? original->to_json() : Json(nullptr));
    } else if (streak[i]) {
      Json r = Json::object();
      r["won"] = streak[i]->won;
      r["profit"] = streak[i]->profit;
      r["was_recovery"] = streak[i]->was_recovery;
      put(o, k.record[i], std::move(r));
    } else {
      put(o, k.record[i], nullptr);
    }
  }
  for (std::size_t i = 0; i < SIGNAL_ORDER.size(); ++i) put(o, k.signal[i], signal[engine_position(SIGNAL_ORDER[i])]);
  put(o, "should_stop", should_stop);
  put(o, "stop_reason", should_stop ? Json(stop_reason) : Json(nullptr));
  if (settlement_failed) {
    put(o, SETTLEMENT_FAILED_KEY, true);
    put(o, SETTLEMENT_ERROR_KEY, settlement_error);
  }
  if (!callback_errors.empty()) put(o, CALLBACK_ERRORS_KEY, callback_errors);
  return j;
}

}  // namespace kvaro
