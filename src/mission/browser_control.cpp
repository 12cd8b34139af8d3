#include "mission/browser_control.hpp"

#include <cmath>
#include <typeinfo>

#include "core/engine/strategy_manager.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/mission_events.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/session/session_browser.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

// ---- the session and its snapshot ----

BrowserSessionPtr make_browser_session(const ReduvuzeVEDConfig& config, std::shared_ptr<LiveNumberSource> live_source,
                                       std::function<bool(const std::string& attempt_id)> money_click_noted) {
  session::SessionOptions options;
  options.live_source = std::move(live_source);
  options.money_click_noted = std::move(money_click_noted);
  return std::make_shared<session::SingleTableSession>(config, std::move(options));
}

session::SessionStatus status_of(const BrowserSessionPtr& session) { return session->snapshot_status(); }

std::optional<session::SessionStatus> status_if(const BrowserSessionPtr& session) {
  if (!session) return std::nullopt;
  return session->snapshot_status();
}

void close_browser_session(const BrowserSessionPtr& session) { (void)session->close(); }

std::string bound_table_name(const BrowserSessionPtr& session) {
  return session ? session->bound_table_name() : std::string();
}

std::vector<std::string> detection_tables(const BrowserSessionPtr& session) {
  return session ? session->detection_tables() : std::vector<std::string>{};
}

session::SessionStatus end_browser_mission(const BrowserSessionPtr& session) { return session->stop_mission(); }

void disarm_browser_session(const BrowserSessionPtr& session, const session::SessionStatus& expected) {
  (void)session->disable_real(RefusalCode::operator_disarmed, &expected);
}

std::optional<int> browser_driver_pid(const BrowserSessionPtr& session) {
  const std::shared_ptr<session::SessionBrowser> browser = session ? session->browser() : nullptr;
  const std::shared_ptr<ReduvuzeVEDController> controller = browser ? browser->controller() : nullptr;
  const std::optional<pid_t> driver = controller ? controller->driver_pid() : std::nullopt;
  if (!driver) return std::nullopt;
  return static_cast<int>(*driver);
}

bool browser_gone(const BrowserSessionPtr& session) {
  const std::shared_ptr<session::SessionBrowser> browser = session ? session->browser() : nullptr;
  return browser && browser->lost();
}

std::optional<std::string> browser_page_address(const BrowserSessionPtr& session) {
  const std::shared_ptr<session::SessionBrowser> browser = session ? session->browser() : nullptr;
  const std::shared_ptr<ReduvuzeVEDController> controller = browser ? browser->controller() : nullptr;
  if (!controller) return std::nullopt;
  try {
    const pw::JsValue href = controller->evaluate("() => location.href");
    if (href.is<std::string>()) return href.as_string();
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Endereço da aba não lido: {}", e.what());
  }
  return std::nullopt;
}

void require_browser_session(const BrowserSessionPtr& session) {
  if (!session) throw session::SessionError(RefusalCode::table_not_ready);
}

std::optional<std::string> session_refusal_code(const std::exception& e) {
  // Exactly a refusal: a failure of another kind derived from it says nothing here.
  if (typeid(e) != typeid(session::SessionError)) return std::nullopt;
  return static_cast<const session::SessionError&>(e).reason_code();
}

// ---- what the mission texts read ----

AdmissionSettings browser_admission_settings(const BrowserSessionPtr& session) { return session->admission_settings(); }

AdmissionSettings preview_browser_mission(const BrowserSessionPtr& session, const BaseUnits& base_units,
                                          std::int64_t original_recoveries, double stop_loss_pct, bool continuous) {
  return session->preview_mission_settings(base_units, original_recoveries, session::MissionValue{stop_loss_pct},
                                           continuous);
}

BalanceEvidence browser_balance_evidence(const BrowserSessionPtr& session) {
  return session->admission_balance_evidence();
}

// ---- the one-click stages ----

bool confirm_user_balance(const BrowserSessionPtr& session, const Decimal& amount) {
  return session && session->confirm_user_balance(amount);
}

std::optional<std::pair<Decimal, std::optional<double>>> missed_spin_detail(const BrowserSessionPtr& session) {
  if (!session) return std::nullopt;
  return session->settlement_uncertain_detail();
}

void read_table_balance_async(const BrowserSessionPtr& session, const std::shared_ptr<AppShared>& shared,
                              std::uint64_t token, bool confirm_table) {
  std::shared_ptr<BackgroundThread> worker;
  try {
    worker = BackgroundThread::start("OneClickBalance", [shared, session, token, confirm_table] {
      if (confirm_table && session && !session->bound_table_in_front()) {
        shared->post(OneClickBalance{.token = token, .value = std::nullopt, .table_not_shown = true});
        return;
      }
      std::optional<double> value;
      try {
        if (const std::optional<Decimal> read = session ? session->table_balance() : std::nullopt) {
          const double amount = read->to_double();
          if (std::isfinite(amount) && amount > 0) value = amount;
        }
      } catch (const std::exception&) {
        value.reset();  // a failed reading is no value: the user is asked
      }
      shared->post(OneClickBalance{token, value});
    });
  } catch (const std::exception&) {
    worker.reset();
  }
  if (!worker) shared->post(OneClickBalance{token, std::nullopt});
}

std::optional<std::string> book_hand_settlement(MissionRunner& runner, const BrowserSessionPtr& session,
                                                const std::string& attempt_id) {
  std::optional<session::SettlementAccounting> summary;
  std::optional<session::SettledAttempt> settled;
  try {
    // The settlement's summary decides: no settlement in the journal, nothing is booked.
    summary = session->settlement_accounting(attempt_id);
    // The one booking also needs the stake and the signal that name its reservation.
    if (summary) settled = session->settled_attempt(attempt_id);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Liquidação sem resumo; nada lançado no registro diário: {}", e.what());
    settled.reset();
  }
  if (!summary || !settled) return std::nullopt;
  settled->accounting = *summary;
  // Booked against the reservation its signal names; what cannot be booked now (a
  // ledger that fails, a reservation of a run whose ledger is not open) the ledger's
  // recovery books later from the journal.
  (void)runner.book_attempt_settlement(*settled);
  return settled->signal_id;
}

std::optional<double> record_profit_of_signal(const DataManager& books, const std::string& signal_id) {
  if (signal_id.empty()) return std::nullopt;
  for (const SessionRecord& r : books.sessions_cache())
    for (const std::string& key : r.settled_bets)
      if (reservation_key_of_signal(key, signal_id)) return r.profit;
  // A bet the check found without effect left the record's keys; its mark stays.
  for (const SessionRecord& r : books.sessions_cache())
    for (const std::string& key : r.rebooked_bets)
      if (reservation_key_of_signal(key, signal_id)) return r.profit;
  return std::nullopt;
}

std::optional<int> held_round_number(const BrowserSessionPtr& session, const std::string& attempt_id) {
  return session ? session->held_round_number(attempt_id) : std::nullopt;
}

session::RoundDoubt round_doubt(const BrowserSessionPtr& session, const std::string& attempt_id) {
  return session ? session->round_doubt(attempt_id) : session::RoundDoubt{};
}

std::vector<BetClicksRefused> recorded_bet_refusals(const BrowserSessionPtr& session) {
  std::vector<BetClicksRefused> out;
  if (!session) return out;
  try {
    const session::SessionStatus status = session->snapshot_status();
    // The attempt the check waits for: one still open, or checked with an effect whose
    // number is owed.
    const bool waits = status.attempt_state && (journal::is_pending(*status.attempt_state) ||
                                                *status.attempt_state == journal::AttemptState::reconciled_effect);
    if (status.attempt_id.empty() || !waits) return out;
    const std::string& dir = session->config().storage_dir;
    for (const std::optional<journal::ClickRejection>& cause :
         journal::click_refusals(dir.empty() ? _default_storage_dir() : dir, status.attempt_id))
      out.push_back(BetClicksRefused{status.attempt_id, cause});
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Diário de apostas ilegível para a recusa da aposta: {}", e.what());
    out.clear();
  }
  return out;
}

bool drain_browser_settlements(const BrowserSessionPtr& session) {
  if (!session) return true;
  session->drain_settlements();
  return session->queued_settlements().empty();
}

ObservationMission::DryRun observation_dry_run(BrowserSessionPtr session, std::shared_ptr<StrategyManager> engine) {
  return [session = std::move(session), engine = std::move(engine)](
             const Recommendation& rec, double bankroll, double profit) -> std::optional<session::SubmissionReceipt> {
    session::SubmissionRequest request;
    request.dry_run = true;
    request.bankroll = bankroll;
    request.profit = profit;
    request.recommendation_guard = engine.get();
    return session->submit_recommendation(plan::RecommendationInput(rec), request);
  };
}

}  // namespace kvaro::mission
