// The recommend callback of the play loop: asks the engine for the spin's
// recommendation and lets a BET out only once its whole stake is reserved in the daily
// risk ledger, so the day's loss never lags behind the money on the table.
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

Recommendation KvaroApp::_recommend_with_reservation(bool /*refresh*/) {
  // 1. A stop was requested: no new bet, and the engine is not asked.
  if (_stop_requested) {
    Recommendation skip;
    skip.action = RecommendationAction::SKIP;
    skip.reason = "Parando: nenhuma aposta nova";
    return skip;
  }
  StrategyManager& engine = *shared_->strategy_manager;
  // 2. The table balance is read before the selection only for a browser mission whose
  //    executor clicks; in this build every browser bet is refused before any click
  //    (_chromium_executor_will_refuse), so no balance is read here.
  // 3.
  Recommendation rec = engine.get_bet_recommendation();
  // 4. The insufficient-balance stop arises only from a table balance (browser
  //    missions); the play loop ends on the STOP as on any other.
  if (rec.is_stop() && rec.reason == "INSUFFICIENT_BALANCE") return rec;
  // 5.
  if (rec.is_skip() && rec.reason_code && !rec.reason_code->empty())
    _record_chromium_refusal(*rec.reason_code, rec.plan_total, rec.reserve);
  // 6.
  _track_balance_unknown(rec);
  // 7.
  if (!rec.is_bet()) return rec;
  // 8.
  _chromium_refusal.clear();
  _last_chromium_refusal.reset();
  // 9.
  const std::string strategy(rec.strategy);
  if (strategy_index(strategy) >= STRATEGY_PRIORITY.size()) return precondition_skip("invalid_recommendation");
  // 10. A bet the browser executor refuses without a click needs no reservation.
  if (_chromium_executor_will_refuse()) {
    _risk_unreserved.insert(strategy);
    return rec;
  }
  // 11.
  if (!_risk_add_pending(strategy, rec.bet_size)) return engine_stop("DAILY_LOSS_CAP");
  _risk_unreserved.erase(strategy);
  return rec;
}

bool KvaroApp::_chromium_executor_will_refuse() {
  if (_mission_backend != "chromium") return false;
  // The browser bet executor is not part of this build: every browser bet is refused
  // before its first click.
  return true;
}

void KvaroApp::_record_chromium_refusal(const std::string& reason, const std::optional<std::string>& /*plan_total*/,
                                        const std::optional<std::string>& /*reserve*/) {
  // The public code of the last refusal. The refusal is shown on the browser status
  // line only when a browser session can give its status, which this build has none of.
  _chromium_refusal = reason;
}

void KvaroApp::_track_balance_unknown(const Recommendation& rec) {
  // 1. A plain "no bet is due" neither counts nor resets.
  if (rec.is_skip() && (!rec.reason_code || rec.reason_code->empty())) return;
  // 2-4.
  const bool unknown = rec.is_skip() && *rec.reason_code == "balance_unknown";
  const std::int64_t spin = shared_->strategy_manager->signal_spin();
  if (unknown && _balance_unknown_spin == spin) return;
  // 5-6.
  _balance_unknown_spin = unknown ? std::optional<std::int64_t>(spin) : std::nullopt;
  _balance_unknown_streak = unknown ? _balance_unknown_streak + 1 : 0;
  // 7. The detail of a balance refusal comes from the browser table session; none here.
  std::optional<nlohmann::ordered_json> detail;
  // 8. Posted once when shown, once per change, once (empty) when removed.
  if (detail != _balance_proof_prompt_sent) {
    _balance_proof_prompt_sent = detail;
    shared_->post("balance_proof_prompt", {detail ? std::any(*detail) : std::any()});
  }
}

}  // namespace kvaro::gui
