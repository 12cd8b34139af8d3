// The bet road's settlement of each number: the one place where a mission's winning
// number is recorded in the profile and reaches the strategy engine, and where each
// settled bet is booked in the session record, the daily ledger and the window. Plus
// the clicks-done marks and the two time tests that decide whether a number may settle
// an open bet: a number received before the bet's clicks finished belongs to an earlier
// round (the bet waits), and a number received more than SETTLEMENT_WINDOW_SECONDS
// after them means the bet's round was missed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/strategy_manager.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/strategies/round_wagered.hpp"
#include "core/strategies/strategy.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "mission/observation_mission.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/pytext.hpp"
#include "util/wall_clock.hpp"

namespace kvaro::mission {

namespace {

constexpr const char* kBetPathLogger = "gui.main_app";

// A bet the number settled: won and profit as the result's map form writes them (a
// settled Original bet's profit as an integer).
struct SettledBet {
  bool won = false;
  double profit = 0.0;
};

std::optional<SettledBet> settled_bet(const NumberResult& result, StrategyKey key) {
  const std::size_t i = engine_position(key);
  if (i >= ENGINE_ORDER.size() || !result.had_bet[i]) return std::nullopt;
  if (i == 0) {
    if (!result.original) return std::nullopt;
    const OriginalSettlement& o = *result.original;
    return SettledBet{o.won, o.had_bet ? static_cast<double>(static_cast<long long>(o.profit)) : o.profit};
  }
  if (!result.streak[i]) return std::nullopt;
  return SettledBet{result.streak[i]->won, result.streak[i]->profit};
}

double missed_spin_wall_seconds() { return time_now(); }

// A strategy's key as the user's texts name it ("DIVU").
std::string shown_key(std::string key) {
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void MissionRunner::process_number_with_persistence(int number) {
  AppShared& s = *shared_;
  StrategyManager& engine = *s.strategy_manager;
  // A browser observation mission takes this number's settlements into its report.
  const std::shared_ptr<ObservationMission> observing = browser_backend_.load() ? observation() : nullptr;
  const bool observation = observing != nullptr;
  // Rounds may have ended unseen since the last number, or the number comes from
  // another table: the history marks the gap, and no bet in play is settled by it.
  const std::optional<UntiedNumber> untied = number_untied(number);
  const bool gap = untied.has_value();
  // Bets clicked after this number was received wait for the next one; missed spins
  // are never settled automatically.
  std::set<std::string> deferred = results_before_clicks_done();
  std::set<std::string> late = observation ? std::set<std::string>{} : results_after_settlement_window();
  bool in_play = false;
  if (gap && !observation) {
    // A bet clicked before the gap is owed its own round's number, which may be the one
    // that never arrived: it is settled as uncertain, never by this number.
    for (const auto& [key, mark] : bet_clicks_done_) {
      if (deferred.contains(key)) continue;
      late.insert(key);
      in_play = true;
    }
  }
  if (untied) {
    if (in_play || untied->idle.empty())
      log(LogLevel::warning, kBetPathLogger, untied->logged);
    else
      log(LogLevel::info, kBetPathLogger, untied->idle);
  }
  // The spin: counted in the open session record and appended to the spin history.
  s.data_manager->record_spin(number, gap);
  // The user is told when a bet was in play: the number is not its round's.
  if (in_play) s.post(ErrorText{untied->told});
  const bool told = in_play;  // the user knows this number settles none of the bets in play
  if (!late.empty()) {
    flag_missed_spin(late, told);
    deferred.insert(late.begin(), late.end());
  }
  // The bets this number settles are the ones the next number may put in doubt.
  last_settled_ = {.number = number, .bets = {}};
  const NumberResult settled =
      deferred.empty() ? engine.process_number(number) : engine.process_number(number, StrategySet::of(deferred));
  const double session_profit = engine.status_snapshot()->session_profit;
  // Bookings, in the fixed key order.
  for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) {
    const std::optional<SettledBet> bet = settled_bet(settled, strategy);
    if (!bet) continue;
    const std::string k(to_text(strategy));
    bet_clicks_done_.erase(k);
    screen_stakes_.erase(k);
    // A bet that went out unreserved is booked under the key its record keeps, once.
    std::string key = reservation_of(k);
    {
      AnnotatedLock lock(risk_pending_mutex_);
      if (const auto it = unreserved_in_play_.find(k); it != unreserved_in_play_.end()) {
        if (key.empty()) key = it->second;
        unreserved_in_play_.erase(it);
      }
    }
    if (observation) continue;
    const bool won = bet->won;
    const double profit = bet->profit;
    (void)book_settlement({.key = ReservationKey(key),
                           .strategy = k,
                           .won = won,
                           .profit = Decimal::from_double(profit),
                           .wagered = Decimal::from_double(round_wagered(k, won, profit))});
    // Its attempt, proven or not: the next number may put its round in doubt.
    if (const auto it = browser_unsettled_.find(k); it != browser_unsettled_.end())
      last_settled_.bets.emplace_back(k, it->second);
    if (const auto it = browser_unproven_.find(k); it != browser_unproven_.end()) {
      last_settled_.bets.emplace_back(k, it->second);
      browser_unproven_.erase(it);
    }
    // The table session consumes a confirmed browser bet's exposure (a screen bet has
    // no attempt there).
    apply_browser_settlement(k);
    s.post(Settled{strategy, won, profit, session_profit});
  }
  if (observing) observing->on_result(number, settled);
  // A terminal stop ends the loop; the mission end runs on the window thread.
  if (settled.should_stop) {
    s.is_running = false;
    s.notify_stop();
    stop_browser_mission(MissionStop::from_text(settled.stop_reason));  // the engine's text
  }
}

std::optional<double> MissionRunner::result_received_at() const {
  const std::shared_ptr<PlayLoop> loop = play_loop();
  return loop ? loop->last_result_received_at() : std::nullopt;
}

void MissionRunner::confirm_legacy_bet(StrategyKey strategy, double stake) {
  // An engine failure reaches the play loop before the mark is set.
  shared_->strategy_manager->confirm_bet(strategy, stake);
  const std::string key(to_text(strategy));
  screen_stakes_[key] = stake;
  mark_bet_clicks_done(key);
  shared_->post(BetConfirmed{strategy, stake});
}

void MissionRunner::mark_bet_clicks_done(const std::string& strategy, std::optional<double> at) {
  bet_clicks_done_[strategy] = at ? *at : loop_seconds();
}

std::set<std::string> MissionRunner::results_before_clicks_done() {
  std::set<std::string> out;
  const std::optional<double> received = result_received_at();
  if (!received) return out;
  for (const auto& [key, mark] : bet_clicks_done_)
    if (mark > *received) out.insert(key);
  return out;
}

std::set<std::string> MissionRunner::results_after_settlement_window() {
  std::set<std::string> out;
  const std::optional<double> received = result_received_at();
  if (!received) return out;
  for (const auto& [key, mark] : bet_clicks_done_)
    if (*received - mark > SETTLEMENT_WINDOW_SECONDS) out.insert(key);
  return out;
}

void MissionRunner::flag_missed_spin(const std::set<std::string>& late, bool told) {
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  const std::optional<double> received = result_received_at();
  std::optional<double> browser_waited;  // the longest wait of a late browser bet
  for (const std::string& key : late) {  // ascending text order
    auto attempt = browser_unsettled_.find(key);
    auto mark = bet_clicks_done_.find(key);
    if (mark == bet_clicks_done_.end()) continue;
    const std::optional<double> waited =
        received ? std::optional<double>(*received - mark->second) : std::optional<double>();
    if (attempt == browser_unsettled_.end() && screen_stakes_.contains(key)) {
      // A screen bet: no journal can tell its round's number. It stays open, and the
      // mission's end books it as lost in every book (settle_abandoned_screen_bets).
      char text[200];
      std::snprintf(text, sizeof text,
                    "Giro perdido (%s): o número seguinte foi lido %.0fs depois dos cliques; a aposta não é "
                    "liquidada por ele e a missão para.",
                    shown_key(key).c_str(), waited.value_or(0.0));
      log(LogLevel::warning, kBetPathLogger, text);
      shared_->post(ErrorText{text});
      continue;
    }
    // Every browser bet in play is told, also one whose attempt the session cannot mark
    // here (a receipt the footer never proved waits for the bet check as it is).
    browser_waited = std::max(browser_waited.value_or(0.0), waited.value_or(0.0));
    if (!session || attempt == browser_unsettled_.end()) continue;
    const double placed_at = missed_spin_wall_seconds() - (loop_seconds() - mark->second);
    bool marked = false;
    try {
      marked = session->mark_settlement_uncertain(
          attempt->second, waited ? session::MissionValue(*waited) : session::MissionValue(), placed_at);
    } catch (const std::exception& e) {
      // Counts as not marked; on a money path the failure is never silent.
      log(LogLevel::warning, kBetPathLogger,
          "giro perdido (" + key + "): falha ao marcar a tentativa " + attempt->second + " como incerta: " + e.what());
    }
    if (!marked) continue;
    char text[160];
    std::snprintf(text, sizeof text, "giro perdido (%s): resultado %.0fs depois do clique; aguardando conferência",
                  key.c_str(), waited.value_or(0.0));
    log(LogLevel::warning, kBetPathLogger, text);
    abandon_missed_spin_bet(key);
  }
  // Whatever the provider, the user learns that the bet was not settled by this number.
  if (browser_waited && !told) {
    char text[220];
    std::snprintf(text, sizeof text,
                  "Rodada perdida: o número chegou %.0fs depois dos cliques; não é o da rodada da aposta, que fica "
                  "incerta aguardando conferência, e a missão para.",
                  *browser_waited);
    shared_->post(ErrorText{text});
  }
  // A late number always stops a running mission.
  if (shared_->is_running.exchange(false)) {
    shared_->notify_stop();
    stop_browser_mission(MissionStop::Loop::settlement_uncertain);
  }
}

void MissionRunner::settle_abandoned_screen_bets() {
  AppShared& s = *shared_;
  StrategyManager& engine = *s.strategy_manager;
  for (auto it = screen_stakes_.begin(); it != screen_stakes_.end(); it = screen_stakes_.erase(it)) {
    const std::string key = it->first;
    const double stake = it->second;
    const bool open = engine.with_lock([&](StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS {
      return strategy_index(key) < STRATEGY_PRIORITY.size() && m.strategy(key).bet_active.load();
    });
    if (!open || !bet_clicks_done_.contains(key)) continue;
    const StrategyKey strategy = STRATEGY_TABLE[strategy_index(key)].key;
    // The table took the stake and no number of the mission will settle it: lost in
    // every book, as the daily ledger already counts a stake in play.
    const std::string bet_key = reservation_of(key);
    abandon_missed_spin_bet(key);
    const std::shared_ptr<const EngineStatus> status = engine.status_snapshot();
    engine.restore_bankroll(std::max(0.0, status->bankroll - stake), status->initial_bankroll);
    (void)book_settlement({.key = ReservationKey(bet_key),
                           .strategy = key,
                           .won = false,
                           .profit = Decimal::from_double(-stake),
                           .wagered = Decimal::from_double(stake)});
    const std::string text = "Aposta " + shown_key(key) + " de " + brl(stake) +
                             " na mesa ao encerrar a missão: o resultado não foi lido; lançada como perda na sessão, "
                             "no perfil e no registro diário.";
    log(LogLevel::warning, kBetPathLogger, text);
    s.post(ErrorText{text});
    s.post(Settled{strategy, false, -stake, status->session_profit - stake});
  }
}

void MissionRunner::abandon_browser_bets_in_play() {
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  std::vector<std::string> in_play;
  for (const auto& [key, attempt] : browser_unsettled_)
    if (bet_clicks_done_.contains(key)) in_play.push_back(key);
  for (const std::string& key : in_play) {
    const std::string attempt = browser_unsettled_.at(key);
    const double placed_at = missed_spin_wall_seconds() - (loop_seconds() - bet_clicks_done_.at(key));
    bool marked = false;
    try {
      marked = session && session->mark_settlement_uncertain(attempt, session::MissionValue(), placed_at);
    } catch (const std::exception& e) {
      std::string text = "aposta em jogo (" + key + "): falha ao marcar a tentativa ";
      text += attempt;
      text += " como incerta: ";
      text += e.what();
      log(LogLevel::warning, kBetPathLogger, text);
    }
    if (!marked) continue;
    log(LogLevel::warning, kBetPathLogger,
        "aposta em jogo (" + key + ") ao encerrar a missão: resultado não lido; aguardando conferência");
    abandon_missed_spin_bet(key);
  }
}

void MissionRunner::abandon_missed_spin_bet(const std::string& strategy) {
  // with_lock holds the engine's mutex while the callback runs; the analysis does not
  // follow a lock into a callback, so the callback says so itself.
  shared_->strategy_manager->with_lock([&](StrategyManager& engine) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    if (strategy_index(strategy) >= STRATEGY_PRIORITY.size()) return;
    Strategy& object = engine.strategy(strategy);
    if (object.bet_active.load()) object.reset();
  });
  bet_clicks_done_.erase(strategy);
  browser_unsettled_.erase(strategy);
  // Its reservation stays pending in the ledger, counted as lost, until a booking of
  // its attempt (the bet check, a recovery) settles it; the strategy's next bet takes
  // a reservation of its own.
  const std::string key = reservation_of(strategy);
  if (!key.empty()) forget_reservation(key);
  // A bet that went out unreserved is left to the bet check under its would-be key,
  // kept with the mission's record too, so that the check after a restart books it.
  std::string unreserved;
  {
    AnnotatedLock lock(risk_pending_mutex_);
    if (const auto it = unreserved_in_play_.find(strategy); it != unreserved_in_play_.end()) {
      unreserved = it->second;
      unreserved_unchecked_.insert(it->second);
      unreserved_in_play_.erase(it);
    }
  }
  if (!unreserved.empty() && !shared_->data_manager->keep_unreserved_bet(unreserved))
    books_unwritten("a sessão", shared_->data_manager->last_save_error());
}

void MissionRunner::drop_stale_clicks_marks() {
  // A mark whose bet has no unsettled attempt would stop the new mission at its first
  // number as a missed spin of a bet it never placed.
  for (auto it = bet_clicks_done_.begin(); it != bet_clicks_done_.end();) {
    if (browser_unsettled_.contains(it->first)) {
      ++it;
    } else {
      it = bet_clicks_done_.erase(it);
    }
  }
}

}  // namespace kvaro::mission
