// The second half of a browser bet: the kept receipt of a submission whose clicks
// completed is found again by the recommendation's identity and its proof consumed
// once through the session, which has the engine book the bet and the journal record
// it. A proof the session refuses, or one that was lost while the session shows a
// clicked attempt, stops the mission. Plus the round-state probe and the session's
// settlement of a confirmed bet after a number settled it in the engine.
//
// Lock order: the confirmation lock, then the session's command lease and condition,
// then the engine's lock (inside the confirmer), then the journal's transaction.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/recommendation.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/refusal_code.hpp"
#include "util/utf8.hpp"

namespace kvaro::mission {

namespace {
constexpr const char* kReceiptLogger = "gui.main_app";

// The receipt's total as the mission counts it, read from the recommendation the
// receipt was kept for: its plan took the stake as the map form writes it (the
// Original's as an integer) and refuses any other total, so no amount goes back
// from Decimal to double here.
double confirmed_stake(const Recommendation& rec) {
  return rec.strategy == StrategyKey::original ? static_cast<double>(static_cast<long long>(rec.bet_size))
                                               : rec.bet_size;
}
}  // namespace

void MissionRunner::set_browser_session(std::shared_ptr<session::SingleTableSession> session) {
  AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
  // Receipts and the attempt confirmed last belong to the session they came from.
  if (session != browser_session()) {
    browser_confirmations_.clear();
    browser_kept_.store(0);
  }
  browser_confirmed_attempt_.reset();
  std::atomic_store(&browser_session_, std::move(session));
}

void MissionRunner::prune_browser_confirmations(const session::SessionStatus& status) {
  AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
  prune_browser_confirmations_locked(status);
}

std::optional<RecommendationIdentity> MissionRunner::recommendation_identity(const Recommendation& rec) {
  // A signed BET whose map form JSON can hold: the stakes it writes as numbers with a
  // fraction are finite (the Original writes its stakes as integers) and its signal
  // id is valid UTF-8.
  if (!rec.is_bet() || rec.signal_id.empty() || !utf8::is_valid(rec.signal_id.view())) return std::nullopt;
  if (rec.strategy != StrategyKey::original && (!std::isfinite(rec.bet_size) || !std::isfinite(rec.per_target)))
    return std::nullopt;
  return RecommendationIdentity{std::string(rec.signal_id.view()), rec};
}

void MissionRunner::prune_browser_confirmations_locked(const session::SessionStatus& status) {
  for (auto it = browser_confirmations_.begin(); it != browser_confirmations_.end();) {
    const session::SubmissionReceipt& receipt = it->second.receipt;
    const bool stale = status.closed || status.session_id != receipt.session_id ||
                       status.mission_id != receipt.mission_id || status.generation != it->second.issued.generation ||
                       status.attempt_id != receipt.attempt_id || status.attempt_state != receipt.state;
    it = stale ? browser_confirmations_.erase(it) : std::next(it);
  }
  browser_kept_.store(browser_confirmations_.size());
}

void MissionRunner::clear_browser_confirmations() {
  AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
  browser_confirmations_.clear();
  browser_kept_.store(0);
}

std::optional<Recommendation> MissionRunner::browser_placed_recommendation(const Recommendation& rec) const {
  if (!browser_substitution_) return std::nullopt;
  const std::optional<RecommendationIdentity> identity = recommendation_identity(rec);
  if (!identity || browser_substitution_->first != *identity) return std::nullopt;
  return browser_substitution_->second;
}

bool MissionRunner::confirm_browser_recommendation(const Recommendation& loop_rec) {
  AppShared& s = *shared_;
  const SessionPtr session = browser_session();
  Recommendation rec = loop_rec;
  std::optional<RecommendationIdentity> identity = recommendation_identity(rec);
  // The substitution is taken once, whatever follows.
  const std::optional<std::pair<RecommendationIdentity, Recommendation>> substitution =
      std::exchange(browser_substitution_, std::nullopt);
  if (substitution && identity && substitution->first == *identity) {
    rec = substitution->second;
    identity = recommendation_identity(rec);
  }
  if (!session) {
    AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
    if (browser_inflight_.load() == 0) release_strategy_admission();
    return false;
  }
  bool confirmed = false;
  double amount = 0.0;
  {
    AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
    const session::SessionStatus current = session->snapshot_status();
    prune_browser_confirmations_locked(current);
    if (browser_inflight_.load() != 0 && browser_confirmations_.empty()) return false;
    if (!identity) {
      if (browser_confirmations_.empty()) release_strategy_admission();
      return false;
    }
    auto entry = browser_confirmations_.begin();
    while (entry != browser_confirmations_.end() && entry->second.identity != *identity) ++entry;
    if (entry == browser_confirmations_.end()) {
      // A clicked attempt the session still shows, with no receipt to consume and not
      // the one confirmed last: its proof is lost.
      const bool lost = browser_confirmations_.empty() && s.is_running.load() && !s.closing.load() &&
                        !current.mission_id.empty() && !current.attempt_id.empty() &&
                        (current.attempt_state == journal::AttemptState::clicks_completed ||
                         current.attempt_state == journal::AttemptState::uncertain ||
                         current.attempt_state == journal::AttemptState::confirmed) &&
                        browser_confirmed_attempt_ != std::make_pair(current.session_id, current.attempt_id);
      if (!lost) {
        if (browser_confirmations_.empty()) release_strategy_admission();
        return false;
      }
    } else {
      const KeptReceipt kept = entry->second;
      // An exception of the session's confirmation leaves the receipt kept.
      if (s.is_running.load() && !s.closing.load())
        confirmed = confirm_with_session(session, kept.receipt, kept.bet, kept.issued);
      browser_confirmations_.erase(entry);
      browser_kept_.store(browser_confirmations_.size());
      if (confirmed) {
        browser_confirmed_attempt_.emplace(kept.receipt.session_id, kept.receipt.attempt_id);
        amount = confirmed_stake(rec);
        if (kept.receipt.outcome == session::ReceiptOutcome::confirmed)
          browser_unsettled_[std::string(to_text(rec.strategy))] = kept.receipt.attempt_id;
        else
          browser_unproven_[std::string(to_text(rec.strategy))] = kept.receipt.attempt_id;
      }
    }
  }
  if (confirmed) {
    const std::optional<double> at = std::exchange(browser_clicks_done_at_, std::nullopt);
    mark_bet_clicks_done(std::string(to_text(rec.strategy)), at);
    s.post(BetConfirmed{rec.strategy, amount});
  } else {
    release_strategy_admission();
    s.is_running = false;
    s.notify_stop();
    stop_browser_mission(RefusalCode::execution_failed);
  }
  s.post(BrowserMissionStatus{session->snapshot_status(), std::nullopt});
  return confirmed;
}

std::optional<std::string> MissionRunner::browser_unsettled(const std::string& strategy) const {
  const auto it = browser_unsettled_.find(strategy);
  return it == browser_unsettled_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<RoundState> MissionRunner::browser_bets_open() {
  const SessionPtr session = browser_session();
  if (!session) return std::nullopt;
  try {
    return session->table_round_state();
  } catch (const std::exception& e) {
    log(LogLevel::debug, kReceiptLogger, std::string("estado da rodada ilegível: ") + e.what());
    return std::nullopt;
  }
}

void MissionRunner::apply_browser_settlement(const std::string& strategy) {
  // The entry goes first, so a settlement that fails is not tried again.
  std::optional<std::string> attempt;
  if (auto it = browser_unsettled_.find(strategy); it != browser_unsettled_.end()) {
    attempt = it->second;
    browser_unsettled_.erase(it);
  }
  const SessionPtr session = browser_session();
  if (!attempt || !session) return;
  try {
    session->apply_confirmed_settlement(*attempt);
  } catch (const std::exception&) {
    // One warning line, no detail: the entry is gone and is not tried again.
    log(LogLevel::warning, kReceiptLogger, "liquidação da aposta confirmada não aplicada na sessão");
  }
  // A settlement the journal refused to write stays queued in the session, which
  // disarmed for it: the books wait for the journal.
  try {
    bool queued = false;
    for (const auto& [id, evidence] : session->queued_settlements()) queued |= id == *attempt;
    if (queued && session->snapshot_status().reason_code == RefusalCode::attempt_reconciliation_required)
      books_unwritten("o diário de apostas", "liquidação da tentativa " + *attempt);
  } catch (const std::exception& e) {
    log(LogLevel::warning, kReceiptLogger, std::string("estado da liquidação ilegível: ") + e.what());
  }
}

}  // namespace kvaro::mission
