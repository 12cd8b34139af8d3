// The play loop's per-number callback: the one place where a mission's winning number
// is recorded in the profile and reaches the strategy engine, and where each settled
// bet is booked in the session record, the daily ledger and the window.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/strategies/round_wagered.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

namespace {

// A value as a condition would take it: null, false, 0, "" and empty records are false.
bool settlement_truthy(const nlohmann::ordered_json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_object() || v.is_array()) return !v.empty();
  return true;
}

const nlohmann::ordered_json& settlement_field(const nlohmann::ordered_json& map, const std::string& key) {
  static const nlohmann::ordered_json absent;
  if (!map.is_object()) return absent;
  auto it = map.find(key);
  return it == map.end() ? absent : *it;
}

}  // namespace

void KvaroApp::_process_number_with_persistence(int number) {
  AppShared& s = *shared_;
  StrategyManager& engine = *s.strategy_manager;
  // 1. A browser observation mission would take this number's settlements; screen
  //    missions (the only ones this build starts) have none.
  const bool observation = false;
  // 2. The spin: counted in the open session record and appended to the spin history.
  s.data_manager->record_spin(number);
  // 3-5. Bets clicked after this number was received wait for the next one; missed
  //      spins (browser missions only) are never settled automatically.
  std::set<std::string> deferred = _results_before_clicks_done();
  const std::set<std::string> late = observation ? std::set<std::string>{} : _results_after_settlement_window();
  if (!late.empty()) {
    _flag_missed_spin(late);
    deferred.insert(late.begin(), late.end());
  }
  // 6. Settlement.
  const NumberResult settled =
      deferred.empty() ? engine.process_number(number) : engine.process_number(number, StrategySet::of(deferred));
  const nlohmann::ordered_json result = settled.to_json();
  const double session_profit = engine.status_snapshot()->session_profit;
  // 7. Bookings, in the fixed key order.
  for (std::string_view key_view : STRATEGY_PRIORITY) {
    const std::string k(key_view);
    const nlohmann::ordered_json& outcome = settlement_field(result, k + "_result");
    if (!settlement_truthy(outcome) || !settlement_truthy(settlement_field(result, "had_" + k + "_bet"))) continue;
    _bet_clicks_done.erase(k);
    if (observation) continue;
    const nlohmann::ordered_json& won_v = settlement_field(outcome, "won");
    const nlohmann::ordered_json& profit_v = settlement_field(outcome, "profit");
    const bool won = settlement_truthy(won_v);
    const double profit = profit_v.is_number() ? profit_v.get<double>() : 0.0;
    const double wagered = round_wagered(k, won, profit);
    s.data_manager->record_bet(k, won, profit, wagered);
    _risk_record_settled(k, profit);
    // The browser table session's settlement of a confirmed attempt comes with the
    // browser bet path; a screen bet has no attempt there.
    s.post("settled", {k, won, profit, session_profit});
  }
  // 9. A terminal stop ends the loop; the mission end runs on the window thread.
  if (settlement_truthy(settlement_field(result, "should_stop"))) {
    s.is_running = false;
    s.notify_stop();
    const nlohmann::ordered_json& reason = settlement_field(result, "stop_reason");
    _stop_chromium_mission(reason.is_string() ? reason.get<std::string>() : std::string("mission_stopped"));
  }
}

}  // namespace kvaro::gui
