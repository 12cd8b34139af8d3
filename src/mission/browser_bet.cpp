// The browser bet path of a mission: the browser road's placement with its cheap
// refusals, what a continuous mission does when the table refuses a bet before any
// click (one base bet in place of a refused recovery, or the engine's decision on a
// fresh balance), and the submission of one bet through the single-table session,
// whose every outcome ends as exactly one of: a kept receipt, a recorded refusal with
// its reservation released, a continuous refusal handed back, or a stop of the mission.
//
// Everything here runs on the mission thread. The confirmation lock is held only to
// count a submission in and out and to keep its receipt, never while it clicks.
#include <exception>
#include <string>
#include <utility>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/stop_reason.hpp"
#include "mission/click_refusal_text.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/pytext.hpp"

namespace kvaro::mission {

namespace {

constexpr const char* kBrowserBetLogger = "gui.main_app";

// "R$5,00": the window's money text without the blank after the symbol.
std::string compact_brl(double amount) {
  std::string text = brl(amount);
  if (const std::size_t at = text.find("R$ "); at != std::string::npos) text.erase(at + 2, 1);
  return text;
}

std::string upper_label(std::string_view strategy) {
  std::string out(strategy);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Counts a submission out on every way out of the submission step.
class InflightCount {
 public:
  InflightCount(AnnotatedRecursiveMutex& lock, std::atomic<int>& count) : lock_(lock), count_(count) {
    AnnotatedRecursiveLock held(lock_);
    count_.store(count_.load() + 1);
  }
  ~InflightCount() {
    AnnotatedRecursiveLock held(lock_);
    count_.store(std::max(0, count_.load() - 1));
  }
  InflightCount(const InflightCount&) = delete;
  InflightCount& operator=(const InflightCount&) = delete;

 private:
  AnnotatedRecursiveMutex& lock_;
  std::atomic<int>& count_;
};

}  // namespace

// ---------------------------------------------------------------- the placement

bool MissionRunner::execute_browser_bet(const Recommendation& rec) {
  AppShared& s = *shared_;
  set_browser_refusal({});
  browser_substitution_.reset();
  const SessionPtr session = browser_session();
  // The cheap refusals, in order; the first that applies is taken.
  std::optional<RefusalCode> reason;
  if (!session) {
    reason = RefusalCode::table_not_ready;
  } else if (!s.is_running.load() || s.closing.load() || stop_requested_.load() || !browser_backend_.load() ||
             !rec.is_bet()) {
    reason = s.closing.load()       ? RefusalCode::session_closed
             : !s.is_running.load() ? RefusalCode::mission_not_active
                                    : RefusalCode::invalid_recommendation;
  }
  if (reason) {
    record_browser_refusal(*reason);
    risk_release_unclicked(rec);
    return false;
  }
  const session::SessionStatus status = session->snapshot_status();
  if (status.mission_id.empty()) {
    // Only the refusal is shown: the session has no mission to stop.
    record_browser_refusal(RefusalCode::mission_not_active, {.status = status});
    s.is_running = false;
    s.notify_stop();
    risk_release_unclicked(rec);
    return false;
  }
  // A bet needs a spin flow that is watched and live: without a monitor nobody would
  // notice a stalled table.
  const bool live = spin_flow() != nullptr && spin_flow_is_live();
  const bool unreserved = risk_unreserved_.contains(std::string(to_text(rec.strategy)));
  if (!live || unreserved) {
    record_browser_refusal(journal::is_pending(status.attempt_state) ? RefusalCode::awaiting_reconciliation
                           : unreserved                              ? RefusalCode::real_not_enabled
                                                                     : RefusalCode::spin_flow_not_live,
                           {.status = status});
    risk_release_unclicked(rec);
    return false;
  }
  // Nor without a way to prove that the number that settles it is its round's.
  if (const std::optional<std::string> held = round_unproven()) {
    record_browser_refusal(RefusalCode::spin_flow_not_live, {.status = status});
    const std::pair told{table_rhythm_.state(), table_rhythm_.numbers_learnt()};
    if (rhythm_told_ != told) {
      rhythm_told_ = told;
      log(LogLevel::info, kBrowserBetLogger, *held);
      s.post(InfoText{*held});
    }
    risk_release_unclicked(rec);
    return false;
  }
  // The submission works on its own copy, independent of the engine's record.
  const Recommendation copy = rec;
  StrategyManager& engine = *s.strategy_manager;
  if (!engine.is_recommendation_current(copy)) {
    record_browser_refusal(RefusalCode::recommendation_changed);
    risk_release_unclicked(copy);
    const Recommendation fresh = engine.get_bet_recommendation();
    if (fresh.is_stop()) {
      if (is_engine_text_of(StopReason::insufficient_balance, fresh.reason.view())) {
        stop_insufficient_balance();
      } else {
        s.is_running = false;
        s.notify_stop();
        stop_browser_mission(MissionStop::of(fresh));
      }
    }
    return false;
  }
  const BrowserSubmission outcome = submit_browser_bet(session, copy);
  if (!outcome.continuous) return outcome.placed;
  return handle_continuous_refusal(session, copy, outcome.continuous->first, outcome.continuous->second);
}

bool MissionRunner::handle_continuous_refusal(const SessionPtr& session, const Recommendation& rec, RefusalCode reason,
                                              std::int64_t level) {
  AppShared& s = *shared_;
  const std::string strategy(to_text(rec.strategy));
  const std::string label = upper_label(strategy);
  RefusalCode why = reason;
  if (level > 0) {
    // A recovery was refused: the engine gets a fresh balance and may step back to base.
    refresh_attempt_balance(session);
    if (!s.strategy_manager->downgrade_to_base(strategy)) {
      if (why == RefusalCode::insufficient_balance) {
        decide_base_balance(session, false);
        return false;
      }
    } else {
      const std::string cause =
          why == RefusalCode::insufficient_balance ? "saldo insuficiente" : "clique repetido não suportado";
      const std::optional<Recommendation> base = next_base_recommendation(rec);
      if (!base) {
        s.post(InfoText{label + ": repetição recusada (" + cause + "); a aposta normal não saiu nesta rodada."});
        return false;
      }
      if (!s.is_running.load() || s.closing.load() || stop_requested_.load()) {
        risk_release_unclicked(*base);
        return false;
      }
      const double amount = base->bet_size;
      s.post(InfoText{label + ": repetição recusada (" + cause + "); aposta normal de " + compact_brl(amount) +
                      " no lugar."});
      s.post(BetAlert{rec.strategy, amount, nlohmann::ordered_json::object()});
      s.post(StatusText{"🎯 APOSTANDO " + label + " R$" + py_format_fixed(amount, 2) +
                        " (aposta normal no lugar da repetição)..."});
      const BrowserSubmission again = submit_browser_bet(session, *base);
      if (!again.continuous) {
        if (!again.placed) return false;
        const std::optional<RecommendationIdentity> identity = recommendation_identity(rec);
        if (identity) browser_substitution_.emplace(*identity, *base);
        return true;
      }
      // The base bet is never resubmitted.
      why = again.continuous->first;
      if (why == RefusalCode::insufficient_balance) {
        decide_base_balance(session, true);
        return false;
      }
    }
  } else if (why == RefusalCode::insufficient_balance) {
    decide_base_balance(session, true);
    return false;
  }
  s.post(
      InfoText{label + ": aposta exige clique repetido não suportado nesta mesa; sinal expirou (a missão continua)."});
  return false;
}

std::optional<Recommendation> MissionRunner::next_base_recommendation(const Recommendation& refused) {
  AppShared& s = *shared_;
  const std::string strategy(to_text(refused.strategy));
  const Recommendation base = recommend_with_reservation(false);
  if (!base.is_bet()) {
    if (base.is_stop() && s.is_running.load() &&
        !is_engine_text_of(StopReason::insufficient_balance, base.reason.view())) {
      s.is_running = false;
      s.notify_stop();
      stop_browser_mission(MissionStop::of(base));
    }
    return std::nullopt;
  }
  if (base.strategy != refused.strategy || base.is_recovery || base.signal_id == refused.signal_id ||
      risk_unreserved_.contains(strategy)) {
    risk_release_unclicked(base);
    return std::nullopt;
  }
  return base;
}

void MissionRunner::decide_base_balance(const SessionPtr& session, bool refresh) {
  AppShared& s = *shared_;
  if (refresh) refresh_attempt_balance(session);
  const Recommendation current = s.strategy_manager->get_bet_recommendation();
  if (current.is_stop()) {
    if (is_engine_text_of(StopReason::insufficient_balance, current.reason.view())) {
      stop_insufficient_balance();
    } else if (s.is_running.load()) {
      s.is_running = false;
      s.notify_stop();
      stop_browser_mission(MissionStop::of(current));
    }
  } else if (current.is_skip() && current.reason_code) {
    record_browser_refusal(*current.reason_code,
                           {.plan_total = string_of(current.plan_total), .reserve = string_of(current.reserve)});
  }
  // A BET is neither reserved nor sent here: the next spin asks again.
}

void MissionRunner::stop_insufficient_balance() {
  AppShared& s = *shared_;
  if (!s.is_running.load()) return;
  s.is_running = false;
  s.notify_stop();
  stop_browser_mission(StopReason::insufficient_balance);
  s.post(ErrorText{std::string(kInsufficientBalanceText)});
}

bool MissionRunner::browser_attempt_uncertain(const SessionPtr& session, const session::SubmissionReceipt* receipt,
                                              const session::SessionStatus& issued) {
  // Doubt counts as an attempt: a reservation is never released on a guess.
  if (receipt && !receipt->attempt_id.empty()) return true;
  if (receipt && session::may_be_open(receipt->outcome)) return true;
  session::SessionStatus fresh;
  try {
    fresh = session->snapshot_status();
  } catch (const std::exception& e) {
    log(LogLevel::warning, kBrowserBetLogger, std::string("estado da sessão ilegível após a falha: ") + e.what());
    return true;
  }
  if (fresh.mission_id.empty()) return true;
  if (journal::is_pending(fresh.attempt_state)) return true;
  return !fresh.attempt_id.empty() && fresh.attempt_id != issued.attempt_id;
}

// ---------------------------------------------------------------- the submission

bool MissionRunner::keep_browser_receipt(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                                         const session::SessionStatus& issued, const Recommendation& rec,
                                         const plan::RecommendationInput& bet) {
  AnnotatedRecursiveLock lock(shared_->chromium_confirmation_lock);
  const session::SessionStatus current = session->snapshot_status();
  prune_browser_confirmations_locked(current);
  const std::optional<RecommendationIdentity> identity = recommendation_identity(rec);
  if (!(shared_->is_running.load() && !shared_->closing.load() && current.generation == issued.generation &&
        current.mission_id == receipt.mission_id && identity && browser_confirmations_.empty()))
    return false;
  browser_confirmations_.emplace(std::make_pair(receipt.signal_id, receipt.attempt_id),
                                 KeptReceipt{receipt, issued, *identity, bet});
  browser_kept_.store(browser_confirmations_.size());
  return true;
}

BrowserSubmission MissionRunner::submit_browser_bet(const SessionPtr& session, const Recommendation& rec) {
  AppShared& s = *shared_;
  // 1. The gate on the issued status; nothing is counted before it passes.
  const session::SessionStatus issued = session->snapshot_status();
  if (issued.closed || issued.state != session::SessionState::real_enabled || issued.mission_id.empty() ||
      !issued.real_enabled || issued.capability_map_sha256.empty()) {
    const RefusalCode reason = journal::is_pending(issued.attempt_state) ? RefusalCode::awaiting_reconciliation
                               : !issued.mission_id.empty()              ? RefusalCode::real_not_enabled
                                                                         : RefusalCode::mission_not_active;
    record_browser_refusal(reason, {.status = issued});
    if (issued.mission_id.empty()) {
      s.is_running = false;
      s.notify_stop();
    }
    risk_release_unclicked(rec);
    return {};
  }
  // 2. Counted in; counted out on every way out (10).
  const InflightCount counted(s.chromium_confirmation_lock, browser_inflight_);
  std::optional<session::SubmissionReceipt> receipt;
  try {
    // 3. The submission.
    const std::shared_ptr<const EngineStatus> figures = s.strategy_manager->status_snapshot();
    const std::shared_ptr<PlayLoop> loop = play_loop();
    const std::optional<double> result_at = loop ? loop->bet_result_monotonic() : std::nullopt;
    // The recommendation is read into the compiler's input here, once for the
    // submission, its receipt's proof and its confirmation.
    const plan::RecommendationInput bet(rec);
    receipt.emplace(submit_to_session(session, bet, *figures, issued, result_at));
    browser_clicks_done_at_ = receipt->first_target_click_at;
    // 4. Did the clicks complete?
    bool completed = receipt->ok && session::clicks_ran(receipt->outcome) &&
                     receipt->state == journal::AttemptState::clicks_completed && !receipt->dry_run &&
                     verify_with_session(session, *receipt, bet, issued);
    // 5. Keep the receipt, at most one.
    if (completed) completed = keep_browser_receipt(session, *receipt, issued, rec, bet);
    // 6. Not completed: the refusal recorded, the engine's admission given back, the
    // reservation released only for a refusal proven to precede the clicks.
    bool refused_before_clicks = false;
    std::optional<std::string> shown;
    if (!completed) {
      RefusalCode reason = receipt->reason;
      if (reason == RefusalCode::ok) reason = RefusalCode::execution_blocked;
      if (reason == RefusalCode::insufficient_balance)
        shown = receipt->level > 0 ? "insufficient_balance_recovery" : "insufficient_balance_base";
      record_browser_refusal(
          reason == RefusalCode::attempt_reconciliation_required ? RefusalCode::awaiting_reconciliation : reason,
          {.shown = shown});
      release_strategy_admission();
      if (receipt->outcome == session::ReceiptOutcome::blocked && receipt->attempt_id.empty() && !receipt->state &&
          in_set(receipt->reason, RefusalSet::CHROMIUM_REFUSED_BEFORE_CLICKS)) {
        refused_before_clicks = true;
        risk_release_unclicked(rec);
        if (receipt->reason == RefusalCode::attempt_auto_no_effect) {
          s.post(InfoText{std::string(kAutoNoEffectText)});
          // Why, when a click the page controller would not make ended the plan.
          if (receipt->click_rejection) {
            s.post(InfoText{click_refusal_text(receipt->click_rejection, ClickRefusalEnd::nothing_placed)});
            s.post(FirstClickRefused{receipt->click_rejection});
          }
        }
      }
    }
    // 7. The status after the submission, for every submission that got here.
    const session::SessionStatus current = session->snapshot_status();
    s.post(BrowserMissionStatus{current, shown && !shown->empty() ? *shown : browser_refusal_});
    // 8. The answer.
    if (refused_before_clicks && !current.mission_id.empty() &&
        in_set(receipt->reason, RefusalSet::CHROMIUM_CONTINUOUS_REFUSALS)) {
      return {.placed = false, .continuous = std::make_pair(receipt->reason, receipt->level)};
    }
    if (!completed && (session::may_be_open(receipt->outcome) || !receipt->attempt_id.empty() ||
                       current.mission_id.empty() || in_set(receipt->reason, RefusalSet::CHROMIUM_TERMINAL_REFUSALS))) {
      // A click the page controller would not make: the window tells why in words.
      if (receipt->click_rejection || receipt->reason == RefusalCode::controller_click_rejected ||
          current.reason_code == RefusalCode::controller_click_rejected) {
        set_click_refusal_notice(click_refusal_text(receipt->click_rejection));
        // And beside the bet check, where the user answers for this attempt.
        if (!receipt->attempt_id.empty()) s.post(BetClicksRefused{receipt->attempt_id, receipt->click_rejection});
      }
      s.is_running = false;
      s.notify_stop();
      stop_browser_mission(MissionStop::of(current.reason_code));
    }
    return {.placed = completed};
  } catch (const std::exception& e) {
    // 9. A failure during the submission.
    release_strategy_admission();
    if (continuous_mission_running() && !browser_attempt_uncertain(session, receipt ? &*receipt : nullptr, issued)) {
      log(LogLevel::warning, kBrowserBetLogger, std::string("Falha antes da tentativa; missão segue: ") + e.what());
      risk_release_unclicked(rec);
      s.post(ErrorText{"Falha ao enviar a aposta (nenhum clique feito); a missão continua."});
      return {};
    }
    log(LogLevel::error, kBrowserBetLogger, std::string("Falha ao enviar a aposta: ") + e.what());
    record_browser_refusal(RefusalCode::execution_failed);
    s.is_running = false;
    s.notify_stop();
    stop_browser_mission(RefusalCode::execution_failed);
    return {};
  }
}

void MissionRunner::set_browser_refusal(std::string reason) {
  browser_refusal_ = reason;
  AnnotatedLock lock(shown_refusal_mutex_);
  shown_refusal_ = std::move(reason);
}

void MissionRunner::record_browser_refusal(const std::string& reason, RefusalDetail detail) {
  // The public code first, always: the play loop sees only this.
  set_browser_refusal(reason);
  std::optional<session::SessionStatus> status = std::move(detail.status);
  if (!status) {
    const SessionPtr session = browser_session();
    if (!session) return;
    try {
      status = session->snapshot_status();
    } catch (const std::exception& e) {
      log(LogLevel::warning, kBrowserBetLogger, std::string("recusa sem estado da sessão: ") + e.what());
      return;
    }
  }
  const std::string code = detail.shown && !detail.shown->empty() ? *detail.shown : reason;
  // The same refusal of the same mission is shown once until a new BET.
  const std::array<std::string, 3> key{code, status->session_id, status->mission_id};
  if (last_browser_refusal_ == key) return;
  last_browser_refusal_ = key;
  // The amounts of a refused plan come as the recommendation's text; a total that
  // does not read leaves the session's own.
  if (const std::optional<Decimal> total = detail.plan_total ? Decimal::parse(*detail.plan_total) : std::nullopt) {
    status->plan_total = *total;
    const Decimal reserve = detail.reserve ? Decimal::parse(*detail.reserve).value_or(Decimal()) : Decimal();
    status->reserve = reserve.is_zero() ? Decimal() : reserve;
  }
  shared_->post(BrowserMissionStatus{std::move(status), code});
}

void MissionRunner::release_strategy_admission() { shared_->strategy_manager->release_admission(); }

}  // namespace kvaro::mission
