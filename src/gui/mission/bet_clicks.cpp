// Clicks-done marks and the two time tests that decide whether a number may settle an
// open bet: a number received before the bet's clicks finished belongs to an earlier
// round (the bet waits), and in a browser mission a number received more than
// SETTLEMENT_WINDOW_SECONDS after them means the bet's round was missed.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/strategies/strategy.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/gui_log.hpp"

namespace kvaro::gui {

namespace {
constexpr const char* kBetClicksLogger = "gui.main_app";

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::optional<double> KvaroApp::_result_received_at() const {
  const std::shared_ptr<PlayLoop> loop = auto_player;
  return loop ? loop->last_result_received_at() : std::nullopt;
}

void KvaroApp::_confirm_legacy_bet(std::string_view strategy, double stake) {
  // An engine failure reaches the play loop before the mark is set.
  shared_->strategy_manager->confirm_bet(strategy, stake);
  _mark_bet_clicks_done(std::string(strategy));
  shared_->post("bet_confirmed", {std::string(strategy), stake});
}

void KvaroApp::_mark_bet_clicks_done(const std::string& strategy, std::optional<double> at) {
  _bet_clicks_done[strategy] = at ? *at : loop_seconds();
}

std::set<std::string> KvaroApp::_results_before_clicks_done() {
  std::set<std::string> out;
  const std::optional<double> received = _result_received_at();
  if (!received) return out;
  for (const auto& [key, mark] : _bet_clicks_done)
    if (mark > *received) out.insert(key);
  return out;
}

std::set<std::string> KvaroApp::_results_after_settlement_window() {
  std::set<std::string> out;
  const std::optional<double> received = _result_received_at();
  if (!received || _mission_backend != "chromium") return out;
  for (const auto& [key, mark] : _bet_clicks_done)
    if (*received - mark > SETTLEMENT_WINDOW_SECONDS) out.insert(key);
  return out;
}

void KvaroApp::_flag_missed_spin(const std::set<std::string>& late) {
  const std::shared_ptr<BrowserSessionHandle> session = _chromium_session;
  const std::optional<double> received = _result_received_at();
  for (const std::string& key : late) {  // ascending text order
    auto attempt = _chromium_unsettled.find(key);
    auto mark = _bet_clicks_done.find(key);
    if (!session || attempt == _chromium_unsettled.end() || mark == _bet_clicks_done.end()) continue;
    const std::optional<double> waited =
        received ? std::optional<double>(*received - mark->second) : std::optional<double>();
    const double placed_at = wall_clock_seconds() - (loop_seconds() - mark->second);
    bool marked = false;
    try {
      marked = session->mark_settlement_uncertain(attempt->second, waited, placed_at);
    } catch (const std::exception& e) {
      // Counts as not marked; on a money path the failure is never silent.
      log(LogLevel::warning, kBetClicksLogger,
          "giro perdido (" + key + "): falha ao marcar a tentativa " + attempt->second + " como incerta: " + e.what());
    }
    if (!marked) continue;
    char text[160];
    std::snprintf(text, sizeof text, "giro perdido (%s): resultado %.0fs depois do clique; aguardando conferência",
                  key.c_str(), waited.value_or(0.0));
    log(LogLevel::warning, kBetClicksLogger, text);
    _abandon_missed_spin_bet(key);
  }
  // A late number always stops a running mission.
  if (shared_->is_running.exchange(false)) {
    shared_->notify_stop();
    _stop_chromium_mission("settlement_uncertain");
  }
}

void KvaroApp::_abandon_missed_spin_bet(const std::string& strategy) {
  shared_->strategy_manager->with_lock([&](StrategyManager& engine) {
    if (strategy_index(strategy) >= STRATEGY_PRIORITY.size()) return;
    Strategy& object = engine.strategy(strategy);
    if (object.bet_active.load()) object.reset();
  });
  _bet_clicks_done.erase(strategy);
  _chromium_unsettled.erase(strategy);
}

}  // namespace kvaro::gui
