// The bet road's recommendation and the daily risk ledger bridge: every bet's
// whole stake is reserved in the profile's daily ledger before its first click, released
// when its clicks certainly did not start, and replaced by the real result when a
// number settles it, so the day's loss never lags behind the money on the table. A
// ledger that cannot be written ends the mission while the daily loss cap is on (fail
// closed) and is only reported while it is off.
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/ledger_errors.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/reservation_key.hpp"
#include "core/runtime/stop_reason.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/journal/journal_release.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/decimal.hpp"
#include "util/random_hex.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::mission {

namespace {
constexpr const char* kRiskBridgeLogger = "gui.main_app";

nlohmann::ordered_json decimal_or_null(const std::optional<Decimal>& value) {
  return value ? nlohmann::ordered_json(value->to_string()) : nlohmann::ordered_json();
}

// Why marks that disagree (ReservationMarks::disagree) keep their reservation.
std::string marks_disagreement(const ReservationMarks& marks) {
  const bool admission = marks.admitted && !marks.admitted->empty();
  if (marks.first_click->empty())
    return admission ? "o registro diário guarda a admissão da tentativa " + *marks.admitted +
                           " com a marca do primeiro clique dela apagada: o registro diário foi alterado"
                     : "o registro diário guarda a reserva com a marca do primeiro clique apagada: o registro diário "
                       "foi alterado";
  return "o registro diário guarda que o primeiro clique da tentativa " + *marks.first_click +
         " que pode mover dinheiro ia sair, e " +
         (admission ? "a admissão da tentativa " + *marks.admitted + " na mesma reserva"
                    : std::string("nenhuma admissão na mesma reserva")) +
         ": as marcas da reserva não combinam, e o registro diário foi alterado";
}
}  // namespace

nlohmann::ordered_json balance_refusal_json(const table::BalanceRefusalView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["balance"] = decimal_or_null(view.balance);
  out["expected"] = decimal_or_null(view.expected);
  out["confirmable"] = view.confirmable;
  return out;
}

Recommendation MissionRunner::recommend_with_reservation(bool refresh) {
  // A stop was requested: no new bet, and the engine is not asked.
  if (stop_requested_) {
    Recommendation skip;
    skip.action = RecommendationAction::SKIP;
    skip.reason = "Parando: nenhuma aposta nova";
    return skip;
  }
  StrategyManager& engine = *shared_->strategy_manager;
  // A browser mission whose executor clicks reads the table balance before the
  // selection, unless a bet is still in play.
  if (refresh && browser_backend_.load() && !observing() && !browser_executor_will_refuse()) {
    // with_lock holds the engine's mutex while the callback runs (the analysis does not
    // follow a lock into a callback).
    const bool in_play = engine.with_lock([](StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS {
      for (std::string_view key : m.active_strategies().keys())
        if (m.strategy(key).bet_active.load()) return true;
      return false;
    });
    if (!in_play) refresh_attempt_balance(browser_session());
  }
  Recommendation rec = engine.get_bet_recommendation();
  if (rec.is_stop() && is_engine_text_of(StopReason::insufficient_balance, rec.reason.view())) {
    stop_insufficient_balance();
    return rec;
  }
  if (rec.is_skip() && rec.reason_code)
    record_browser_refusal(*rec.reason_code,
                           {.plan_total = string_of(rec.plan_total), .reserve = string_of(rec.reserve)});
  track_balance_unknown(rec);
  if (!rec.is_bet()) return rec;
  // A bet clears the last refusal.
  set_browser_refusal({});
  last_browser_refusal_.reset();
  const std::string strategy(to_text(rec.strategy));
  // A bet the browser executor refuses without a click needs no reservation.
  if (browser_executor_will_refuse()) {
    risk_unreserved_.insert(strategy);
    return rec;
  }
  if (!risk_add_pending(strategy, rec.bet_size, rec.signal_id.view()))
    return engine_stop(ledger_daily_loss_cap() ? std::string(to_upper_text(StopReason::daily_loss_cap))
                                               : std::string(to_text(RefusalCode::mission_stopped)));
  risk_unreserved_.erase(strategy);
  return rec;
}

bool MissionRunner::browser_executor_will_refuse() const {
  if (!browser_backend_.load() || observing()) return false;
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  if (!session) return true;
  session::SessionStatus status;
  try {
    status = session->snapshot_status();
  } catch (const std::exception&) {
    // A status that cannot be read leaves the bet to be reserved.
    return false;
  }
  return status.state != session::SessionState::real_enabled || !status.real_enabled;
}

void MissionRunner::refresh_attempt_balance(const std::shared_ptr<session::SingleTableSession>& session) {
  StrategyManager& engine = *shared_->strategy_manager;
  std::optional<Decimal> balance;
  if (session) {
    // The engine's stop-loss share, a fraction of the bankroll (0.1 is 10 %).
    const double pct = engine.status_snapshot()->stop_loss_pct;
    try {
      balance = session->refresh_attempt_balance(session::MissionValue(pct));
    } catch (const std::exception& e) {
      // Read as an unknown balance: the engine then admits no bet.
      log(LogLevel::info, kRiskBridgeLogger, std::string("saldo da mesa não lido: ") + e.what());
      balance.reset();
    }
    session->bind_attempt_admission(engine);
  }
  engine.update_attempt_balance(balance);
}

void MissionRunner::track_balance_unknown(const Recommendation& rec) {
  // A plain "no bet is due" neither counts nor resets.
  if (rec.is_skip() && !rec.reason_code) return;
  const bool unknown = rec.is_skip() && rec.reason_code == RefusalCode::balance_unknown;
  const std::int64_t spin = shared_->strategy_manager->signal_spin();
  if (unknown && balance_unknown_spin_ == spin) return;
  balance_unknown_spin_ = unknown ? std::optional<std::int64_t>(spin) : std::nullopt;
  balance_unknown_streak_ = unknown ? balance_unknown_streak_ + 1 : 0;
  std::optional<nlohmann::ordered_json> detail;
  if (balance_unknown_streak_ >= 2) {
    if (const std::shared_ptr<session::SingleTableSession> session = browser_session()) {
      try {
        if (const std::optional<table::BalanceRefusalView> view = session->balance_refusal_detail())
          detail = balance_refusal_json(*view);
      } catch (const std::exception&) {
        // Counts as no detail: the prompt is not shown.
        detail.reset();
      }
    }
  }
  // Posted once when shown, once per change, once (empty) when removed.
  if (detail != balance_proof_prompt_sent_) {
    balance_proof_prompt_sent_ = detail;
    shared_->post(BalanceProofPrompt{detail});
  }
}

// ---------------------------------------------------------------- the daily ledger bridge

std::optional<double> MissionRunner::engine_daily_loss_cap() const {
  return shared_->strategy_manager->status_snapshot()->daily_loss_cap;
}

std::string reservation_key(const std::string& mission_uid, std::string_view signal_id, const std::string& strategy,
                            bool journaled, const std::optional<std::string>& journal_identity) {
  const std::optional<std::string> fresh = uuid4_hex();
  if (!fresh) throw std::runtime_error("gerador aleatório indisponível para a chave da reserva");
  const std::string middle =
      signal_id.empty() ? *fresh : journal::signal_digest(signal_id) + fresh->substr(journal::SIGNAL_DIGEST_DIGITS);
  using Kind = ReservationKey::Kind;
  const bool browser = journaled && !signal_id.empty();
  return ReservationKey::of(mission_uid, middle, strategy, browser ? Kind::journaled : Kind::screen,
                            browser ? journal_identity : std::nullopt)
      .text();
}

bool reservation_key_journaled(std::string_view key) {
  return ReservationKey(std::string(key)).kind() == ReservationKey::Kind::journaled;
}

bool reservation_key_of_signal(const ReservationKey& key, std::string_view signal_id) {
  // A key made without a signal names none: it stands for whichever bet holds it.
  if (signal_id.empty()) return true;
  const std::string_view digest = key.signal_digest();
  return !digest.empty() && journal::signal_digest(signal_id) == digest;
}

bool reservation_key_of_signal(std::string_view key, std::string_view signal_id) {
  return reservation_key_of_signal(ReservationKey(std::string(key)), signal_id);
}

std::optional<std::string> reservation_journal_identity(std::string_view key) {
  const ReservationKey reservation{std::string(key)};
  if (reservation.kind() != ReservationKey::Kind::journaled) return std::nullopt;
  return reservation.journal();
}

ReservationProof journal_reservation_proof(std::filesystem::path storage_dir) {
  return [dir = std::move(storage_dir)](const std::string& key, const ReservationMarks& marks) -> ReservationFate {
    const std::optional<std::string>& admitted = marks.admitted;
    using Kind = ReservationFate::Kind;
    const ReservationKey reservation(key);
    const std::string_view digest = reservation.signal_digest();
    if (digest.empty()) return {};
    const auto kept = [&](std::string why) {
      log(LogLevel::warning, kRiskBridgeLogger, "Reserva mantida pelo diário de apostas: " + why + ": " + key);
      ReservationFate fate{Kind::open};
      fate.doubt = std::move(why);
      return fate;
    };
    // The ledger's own record that the journal admitted the bet, written before its
    // first click: a journal without that attempt was put back or altered, and its
    // silence proves nothing.
    const auto lost_admission = [&] {
      return kept("o registro diário guarda a admissão da tentativa " + *admitted +
                  " no diário de apostas antes do primeiro clique, e o diário de apostas não a tem: ele foi "
                  "restaurado de uma cópia ou alterado");
    };
    const bool admission_recorded = admitted && !admitted->empty();
    const std::filesystem::path file = dir / std::string(JOURNAL_FILENAME);
    std::error_code ec;
    // No journal at all: nothing proves the bet's fate, and its stake becomes a loss.
    if (!std::filesystem::exists(file, ec)) return ec ? ReservationFate{Kind::open} : ReservationFate{};
    try {
      const journal::SignalAttempt attempt = journal::signal_attempt(dir, digest);
      using Count = journal::SignalAttempt::Count;
      if (attempt.count == Count::several) return {Kind::open};  // two attempts for one key: nothing is proven
      const bool found = attempt.count == Count::one;
      if (admission_recorded && (!found || attempt.attempt_id != *admitted)) return lost_admission();
      if (!found) {
        // A browser bet's reservation is made before its attempt is admitted, and the
        // executor clicks nothing until the daily ledger holds the journal's admission
        // with the reservation (a failed write refuses the bet). A reservation whose
        // entry awaits that record and a journal, whole and idle, the one the
        // reservation was made with, with every attempt traced to its signal and none
        // carrying this one, prove the table took nothing: released at 0.
        if (reservation.kind() != ReservationKey::Kind::journaled) return {};
        if (!admitted)
          return kept("a reserva não traz, no registro diário, o registro da admissão da aposta no diário de apostas");
        // A first click mark that names an attempt while the admission is empty: the
        // entry was altered, and the journal's silence proves nothing.
        if (marks.disagree()) return kept(marks_disagreement(marks));
        // A start found this journal put back from before the bet: a later write of it
        // (an arm, a mission) hides that, and never makes its silence a proof.
        if (marks.held)
          return kept(
              "uma abertura anterior encontrou o diário de apostas restaurado de uma cópia anterior à aposta, e "
              "nenhuma gravação dele desde então prova que a mesa não recebeu a aposta");
        const journal::ReleaseVerdict verdict =
            journal::journal_release_verdict(dir, reservation.journal().value_or(""), digest);
        if (!verdict.release) {
          ReservationFate fate = kept(verdict.kept_because);
          fate.hold = verdict.put_back;
          return fate;
        }
        log(LogLevel::warning, kRiskBridgeLogger,
            "Reserva sem tentativa no diário de apostas liberada sem perda (nenhum clique sem tentativa): " + key);
        return {Kind::proven, 0.0};
      }
      if (attempt.settlement) {
        // Settled as having had no effect: released at 0, no bet for the record.
        if (attempt.settlement->no_effect) return {Kind::proven, 0.0};
        const Decimal profit = attempt.settlement->payout - attempt.settlement->stake;
        return {Kind::proven, profit.to_double(), true, attempt.settlement->stake.to_double()};
      }
      if (attempt.last_reconciliation == journal::EventKind::reconciled_no_effect) {
        // The journal's own verdict that no target was clicked, against the ledger's
        // record, written before it, that the first such click was about to go out: the
        // journal lost that click (put back from a copy, or altered). Marks that disagree
        // cannot say the click never went out either. The operator's verdict stands.
        const bool without_clicks =
            attempt.reconciliation_reason == std::string(journal::to_text(journal::JournalWord::auto_pre_target));
        if (without_clicks && marks.first_click == attempt.attempt_id)
          return kept("o registro diário guarda que o primeiro clique da tentativa " + attempt.attempt_id +
                      " que pode mover dinheiro ia sair, e o diário de apostas a encerrou sem efeito por não ter "
                      "esse clique: ele foi restaurado de uma cópia ou alterado");
        if (without_clicks && marks.disagree()) return kept(marks_disagreement(marks));
        return {Kind::proven, 0.0};
      }
      if (attempt.last_reconciliation == journal::EventKind::reconciled_unresolved) return {};
      // Still open: the stake stays, and marks that disagree are told.
      if (marks.disagree()) return kept(marks_disagreement(marks));
      return {Kind::open};
    } catch (const std::exception& e) {
      log(LogLevel::warning, kRiskBridgeLogger, std::string("Diário de apostas ilegível para a reserva: ") + e.what());
      return {Kind::open};
    }
  };
}

CheckedBetReader journal_checked_bets(std::filesystem::path storage_dir) {
  return [reader = std::make_shared<journal::SettlementReader>(std::move(storage_dir))](bool from_start) {
    journal::SettlementReader::Pass pass = reader->read(from_start);
    CheckedBetPass out;
    out.whole = pass.whole;
    out.again = pass.again;
    out.bets.reserve(pass.settlements.size());
    for (journal::JournalSettlement& s : pass.settlements)
      out.bets.push_back({journal::signal_digest(s.signal_id), std::move(s.result_id), s.by_operator, s.net, s.read_net,
                          std::move(s.attempt_id), s.stake, s.no_effect});
    return out;
  };
}

bool MissionRunner::risk_add_pending(const std::string& strategy, double bet_size, std::string_view signal_id) {
  const std::shared_ptr<DailyRiskLedger> ledger = risk_ledger_;
  if (!ledger) return true;
  const bool journaled = browser_backend_.load();
  // The journal a browser bet would be written to, as it stands before the bet: the one
  // whose silence may later release the reservation.
  std::optional<std::string> identity;
  if (journaled) {
    const std::shared_ptr<session::SingleTableSession> session = browser_session();
    if (const std::shared_ptr<RealBetJournal> journal = session ? session->journal() : nullptr)
      identity = journal::journal_identity(journal->storage_dir());
  }
  const std::string key = reservation_key(risk_session_uid_, signal_id, strategy, journaled, identity);
  const std::optional<double> cap = ledger_daily_loss_cap();
  try {
    ledger->add_pending(key, risk_session_date_, bet_size, cap, risk_session_uid_, reservation_key_journaled(key));
  } catch (const DailyRiskCapExceeded& e) {
    log(LogLevel::warning, kRiskBridgeLogger, std::string("Reserva recusada pelo teto diário: ") + e.what());
    shared_->post(ErrorText{"Teto de perda diária atingido no registro diário; missão encerrada (DAILY_LOSS_CAP)."});
    shared_->strategy_manager->latch_external_stop(to_upper_text(StopReason::daily_loss_cap));
    stop_auto(StopReason::daily_loss_cap);
    return false;
  } catch (const std::exception& e) {
    // With a cap, no stake goes on the table that the day's ledger does not count.
    // Without one the ledger only keeps the figure: the bet goes out unreserved and
    // its result is added as it stands once the ledger can be written again.
    risk_ledger_failed(e.what());
    if (cap.has_value()) return false;
    // The record keeps the key before the bet goes out: whatever ends the run later,
    // the bet check books the bet under it. A record that cannot keep it lets no bet out.
    if (!shared_->data_manager->keep_unreserved_bet(key)) {
      books_unwritten("a sessão", shared_->data_manager->last_save_error());
      return false;
    }
    AnnotatedLock lock(risk_pending_mutex_);
    unreserved_in_play_[strategy] = key;
    return true;
  }
  note_ledger_day_loss(*ledger);
  AnnotatedLock lock(risk_pending_mutex_);
  risk_pending_[strategy] = key;
  unreserved_in_play_.erase(strategy);
  return true;
}

std::optional<std::string> MissionRunner::journaled_reservation_of(const std::string& signal_id) const {
  AnnotatedLock lock(risk_pending_mutex_);
  std::optional<std::string> key;
  for (const auto& [strategy, reserved] : risk_pending_)
    if (reservation_key_journaled(reserved) && reservation_key_of_signal(reserved, signal_id)) key = reserved;
  return key;
}

bool MissionRunner::risk_note_admission(const std::string& signal_id, const std::string& attempt_id) {
  return risk_note_step(
      signal_id, "Admissão da aposta não registrada no registro diário; nenhum clique: ",
      [&](DailyRiskLedger& ledger, const std::string& key) { ledger.note_admission(key, attempt_id); });
}

bool MissionRunner::risk_note_first_click(const std::string& signal_id, const std::string& attempt_id) {
  return risk_note_step(
      signal_id, "Primeiro clique da aposta não registrado no registro diário; nenhum clique: ",
      [&](DailyRiskLedger& ledger, const std::string& key) { ledger.note_first_click(key, attempt_id); });
}

bool MissionRunner::risk_note_step(const std::string& signal_id, std::string_view refused,
                                   const std::function<void(DailyRiskLedger&, const std::string&)>& note) {
  const std::shared_ptr<DailyRiskLedger> ledger = risk_ledger_;
  if (!ledger) return true;
  // A bet that went out unreserved, or a reservation that keeps no admission record.
  const std::optional<std::string> key = journaled_reservation_of(signal_id);
  if (!key) return true;
  try {
    note(*ledger, *key);
  } catch (const std::exception& e) {
    // No click without the record: the bet is refused, its reservation kept until the
    // release or the check settles it.
    log(LogLevel::warning, kRiskBridgeLogger, std::string(refused) + e.what());
    risk_ledger_failed(e.what());
    return false;
  }
  return true;
}

std::optional<double> MissionRunner::ledger_day_loss() const {
  const double loss = ledger_day_loss_.load();
  return loss < 0.0 ? std::nullopt : std::optional<double>(loss);
}

void MissionRunner::note_ledger_day_loss(DailyRiskLedger& ledger) {
  try {
    ledger_day_loss_.store(ledger.day_loss(risk_session_date_));
  } catch (const std::exception& e) {
    // The last figure stays shown; the next write reads it again.
    log(LogLevel::warning, kRiskBridgeLogger, std::string("Perda do dia não relida do registro diário: ") + e.what());
  }
}

void MissionRunner::risk_release_unclicked(const Recommendation& rec) {
  const std::string strategy(to_text(rec.strategy));
  std::optional<std::string> key;
  std::optional<std::string> unreserved;
  {
    AnnotatedLock lock(risk_pending_mutex_);
    if (auto it = risk_pending_.find(strategy); it != risk_pending_.end()) key = it->second;
    // An unreserved bet never clicked owes no check either.
    if (auto it = unreserved_in_play_.find(strategy);
        it != unreserved_in_play_.end() &&
        reservation_key_of_signal(ReservationKey(it->second), rec.signal_id.view())) {
      unreserved = it->second;
      unreserved_in_play_.erase(it);
    }
  }
  if (unreserved) shared_->data_manager->drop_unreserved_bet(*unreserved);
  const std::shared_ptr<DailyRiskLedger> ledger = risk_ledger_;
  if (!ledger || !key) return;
  // Only the reservation made for this very bet is given back: the strategy's bet
  // that was clicked and still waits for its number keeps its own.
  if (!reservation_key_of_signal(ReservationKey(*key), rec.signal_id.view())) return;
  try {
    ledger->clear_pending(*key);
  } catch (const std::exception& e) {
    // The stake stays counted as the day's loss; the mission goes on.
    log(LogLevel::warning, kRiskBridgeLogger,
        std::string("Reserva não clicada mantida como perda (falha ao liberar): ") + e.what());
    return;
  }
  note_ledger_day_loss(*ledger);
  forget_reservation(*key);
}

void MissionRunner::forget_reservation(const std::string& key) {
  AnnotatedLock lock(risk_pending_mutex_);
  std::erase_if(risk_pending_, [&](const auto& entry) { return entry.second == key; });
}

std::string MissionRunner::reservation_of(const std::string& strategy) const {
  AnnotatedLock lock(risk_pending_mutex_);
  const auto it = risk_pending_.find(strategy);
  return it == risk_pending_.end() ? std::string() : it->second;
}

bool MissionRunner::book_settlement(const BetBooking& bet, std::shared_ptr<DailyRiskLedger> ledger) {
  if (!ledger) ledger = risk_ledger_;
  // Through the books' one door: the record first, then the ledger (a reservation the
  // record could not follow stays pending, counted as lost, for the recovery). Without a
  // reservation, under the key's own mission: after a restart the check books it with no
  // mission running.
  const std::string& key = bet.key.text();
  const std::string& mission = bet.key.well_formed() ? bet.key.mission() : risk_session_uid_;
  try {
    if (!shared_->data_manager->book_first_result(bet, ledger.get(), risk_session_date_, mission)) {
      books_unwritten("a sessão", shared_->data_manager->last_save_error());
      return false;
    }
  } catch (const std::exception& e) {
    risk_ledger_failed(e.what());
    return false;
  }
  if (!ledger) return true;
  note_ledger_day_loss(*ledger);
  if (!key.empty()) forget_reservation(key);
  return true;
}

bool MissionRunner::book_attempt_settlement(const session::SettledAttempt& attempt) {
  std::shared_ptr<DailyRiskLedger> ledger = risk_ledger_;
  if (!ledger) {
    // No mission of this run holds the profile's ledger (the check after a restart).
    try {
      ledger = std::dynamic_pointer_cast<DailyRiskLedger>(shared_->data_manager->daily_ledger());
    } catch (const std::exception& e) {
      log(LogLevel::warning, kRiskBridgeLogger,
          std::string("Registro diário indisponível para a liquidação manual; a próxima abertura a lança: ") +
              e.what());
      return false;
    }
  }
  if (attempt.signal_id.empty()) return false;
  if (const std::optional<bool> booked = book_unreserved_attempt(attempt, ledger)) return *booked;
  if (!ledger) return false;
  // The reservation the attempt's signal names, still pending: one of this run, or of
  // an earlier mission or run. None: the bet is booked already (or was never reserved).
  std::vector<ReservationKey> keys;
  try {
    for (const auto& [text, stake] : ledger->orphan_stakes({})) {
      ReservationKey key(text);
      if (reservation_key_of_signal(key, attempt.signal_id)) keys.push_back(std::move(key));
    }
  } catch (const std::exception& e) {
    risk_ledger_failed(e.what());
    return false;
  }
  if (keys.empty()) return rebook_checked_bet(attempt, *ledger);
  if (keys.size() != 1) {
    log(LogLevel::warning, kRiskBridgeLogger,
        "Liquidação manual não lançada: mais de uma reserva para o sinal da tentativa; a reserva fica como perda");
    return false;
  }
  const Decimal& profit = attempt.accounting.net;
  return book_settlement({.key = keys.front(),
                          .strategy = attempt.accounting.strategy,
                          .won = profit > Decimal(0),
                          .profit = profit,
                          .wagered = attempt.no_effect ? Decimal(0) : attempt.stake,
                          .no_effect = attempt.no_effect},
                         ledger);
}

void MissionRunner::refuse_unreserved(const std::string& key, const std::string& why) {
  const std::string text = "Aposta sem reserva recusada na conferência (chave " + key + "): " + why;
  log(LogLevel::warning, kRiskBridgeLogger, text);
  shared_->post(ErrorText{text});
}

std::optional<bool> MissionRunner::book_unreserved_attempt(const session::SettledAttempt& attempt,
                                                           const std::shared_ptr<DailyRiskLedger>& ledger) {
  const std::string& signal = attempt.signal_id;
  const auto of_signal = [&signal](std::string_view text) {
    const ReservationKey key{std::string(text)};
    return !key.signal_digest().empty() && reservation_key_of_signal(key, signal);
  };
  // This run's own key of a bet it let out unreserved, and the records' word for keys
  // of earlier runs.
  const std::optional<ReservationKey> own = take_unreserved_unchecked(signal);
  const std::vector<DataManager::UnreservedClaim> claims = shared_->data_manager->unreserved_claims(of_signal);
  if (!own && claims.empty()) return std::nullopt;
  // What the ledger holds for the signal: a reservation, pending or settled, is the bet's
  // own, and no unreserved key may book the bet beside it. None: the ledger could not say.
  std::optional<std::vector<std::string>> held;
  if (ledger) {
    try {
      held = ledger->reservation_keys([&](const std::string& key) { return of_signal(key); });
    } catch (const std::exception& e) {
      risk_ledger_failed(e.what());
    }
  }
  const auto refuse = [this](const std::string& key, const std::string& why) { refuse_unreserved(key, why); };
  const auto held_key = [&](const std::string& key) {
    return std::find(held->begin(), held->end(), key) != held->end();
  };
  if (held && !held->empty()) {
    const std::string booked_by = fmt::format(
        "o registro diário tem a reserva {} para o mesmo sinal; a aposta é lançada pela reserva.", held->front());
    if (own && !held_key(own->text())) refuse(own->text(), booked_by);
    for (const DataManager::UnreservedClaim& claim : claims)
      if (!held_key(claim.key) && !(own && own->text() == claim.key))
        refuse(claim.key, "a sessão salva " + claim.session_id + " a lista, mas " + booked_by);
    // A reservation kept for a key no record can vouch for waits for the operator's word,
    // which this check gives: the bet is booked under it, once in every book.
    for (const DataManager::UnreservedClaim& claim : claims)
      if (held_key(claim.key) && !claim.doubt.empty()) {
        const Decimal& net = attempt.accounting.net;
        const bool booked = book_settlement({.key = ReservationKey(claim.key),
                                             .strategy = attempt.accounting.strategy,
                                             .won = net > Decimal(0),
                                             .profit = net,
                                             .wagered = attempt.stake},
                                            ledger);
        refuse(claim.key, claim.doubt + (booked ? ". A conferência lançou a aposta pela palavra do operador, uma vez, "
                                                  "na sessão, no perfil e no registro diário."
                                                : ". A reserva dela fica contada como perda do dia até ser conferida "
                                                  "em Conferir aposta."));
        return booked;
      }
    return std::nullopt;
  }
  // One key, this run's or a record's that can vouch for it: booked under it, once, in
  // the record and the profile, then in the ledger (when it still fails, the failure is
  // told and owed as for any unreserved bet).
  std::vector<std::string> keys;
  if (own) keys.push_back(own->text());
  std::string doubt;
  for (const DataManager::UnreservedClaim& claim : claims) {
    if (std::find(keys.begin(), keys.end(), claim.key) == keys.end()) keys.push_back(claim.key);
    if (doubt.empty() && !claim.doubt.empty() && !(own && own->text() == claim.key)) doubt = claim.doubt;
  }
  if (keys.size() > 1 && doubt.empty()) doubt = "há mais de uma chave sem reserva para o sinal desta aposta";
  const Decimal& profit = attempt.accounting.net;
  if (doubt.empty()) {
    if (!ledger) books_owed_.store(true);
    return book_settlement({.key = ReservationKey(keys.front()),
                            .strategy = attempt.accounting.strategy,
                            .won = profit > Decimal(0),
                            .profit = profit,
                            .wagered = attempt.no_effect ? Decimal(0) : attempt.stake,
                            .no_effect = attempt.no_effect},
                           ledger);
  }
  return book_unvouched_unreserved(attempt, held ? ledger : nullptr, keys, doubt);
}

bool MissionRunner::book_unvouched_unreserved(const session::SettledAttempt& attempt,
                                              const std::shared_ptr<DailyRiskLedger>& ledger,
                                              const std::vector<std::string>& keys, const std::string& doubt) {
  const Decimal& profit = attempt.accounting.net;
  // None can be taken from the records' word: the journal's settlement of the bet's
  // attempt, the operator's word, books it all the same, under the first key, once in
  // every book. The ledger first counts its stake lost (a kill from there on leaves the
  // next start's recovery to book the journal's result), then the record and the profile
  // take the bet, then the ledger its result.
  const ReservationKey kept(keys.front());
  bool counted = false;
  if (ledger) {
    try {
      ledger->add_pending(kept.text(), risk_session_date_, attempt.stake.to_double(), std::nullopt,
                          kept.well_formed() ? kept.mission() : risk_session_uid_);
      note_ledger_day_loss(*ledger);
      counted = true;
    } catch (const std::exception& e) {
      risk_ledger_failed(e.what());
    }
  }
  const bool booked = counted && book_settlement({.key = kept,
                                                  .strategy = attempt.accounting.strategy,
                                                  .won = profit > Decimal(0),
                                                  .profit = profit,
                                                  .wagered = attempt.stake},
                                                 ledger);
  for (const std::string& key : keys)
    refuse_unreserved(
        key, doubt + (booked    ? fmt::format(". A conferência lançou a aposta pela palavra do operador, uma vez, "
                                                 "na sessão, no perfil e no registro diário (chave {}).",
                                              kept.text())
                      : counted ? fmt::format(". A aposta de R$ {:.2f} fica contada como perda do dia no registro "
                                              "diário até ser conferida em Conferir aposta (reserva {}).",
                                              attempt.stake.to_double(), kept.text())
                                : ". O registro diário não pôde guardá-la: ela não foi lançada em nenhum registro."));
  return booked;
}

bool MissionRunner::rebook_checked_bet(const session::SettledAttempt& attempt, DailyRiskLedger& ledger) {
  // Its reservation is settled already: the bet was booked by the number the program
  // read for its round. The journal now holds the operator's settlement; where the two
  // differ, the ledger, the record and the profile take the journal's. What a failed
  // write leaves owed, the journal keeps: the next read of the day's loss finishes it.
  std::optional<DataManager::Rebooked> rebooked;
  try {
    rebooked = shared_->data_manager->book_result({.signal_digest = journal::signal_digest(attempt.signal_id),
                                                   .settlement = {},
                                                   .by_operator = true,
                                                   .net = attempt.accounting.net,
                                                   .read = std::nullopt,
                                                   .attempt_id = {},
                                                   .stake = attempt.stake,
                                                   .no_effect = attempt.no_effect},
                                                  ledger);
  } catch (const std::exception& e) {
    risk_ledger_failed(e.what());
    return false;
  }
  note_ledger_day_loss(ledger);
  // Nothing to book, a record that cannot be trusted (told), or one whose write failed
  // (told; the ledger holds the difference and the record takes it at the next try).
  if (!rebooked || rebooked->delta == 0.0) return false;
  // The running mission's engine settled the bet by the read number: its bankroll, which
  // ends the open record, takes the difference too.
  if (rebooked->open_record) shared_->strategy_manager->move_settled_result(rebooked->delta);
  log(LogLevel::info, kRiskBridgeLogger,
      fmt::format("Aposta conferida relançada pelo diário: diferença de R$ {:.2f}", rebooked->delta));
  return true;
}

std::optional<ReservationKey> MissionRunner::take_unreserved_unchecked(std::string_view signal_id) {
  AnnotatedLock lock(risk_pending_mutex_);
  for (auto it = unreserved_unchecked_.begin(); it != unreserved_unchecked_.end(); ++it) {
    ReservationKey key(*it);
    if (key.signal_digest().empty() || !reservation_key_of_signal(key, signal_id)) continue;
    unreserved_unchecked_.erase(it);
    return key;
  }
  return std::nullopt;
}

void MissionRunner::risk_ledger_failed(const std::string& error) {
  if (ledger_daily_loss_cap().has_value()) {
    log(LogLevel::error, kRiskBridgeLogger, "Falha ao gravar o registro diário com teto ligado; encerrando: " + error);
    shared_->post(ErrorText{"Registro diário indisponível; missão encerrada (teto diário)."});
    shared_->strategy_manager->latch_external_stop(to_upper_text(StopReason::daily_loss_cap));
    stop_auto(StopReason::daily_loss_cap);
    books_owed_.store(true);
    return;
  }
  // Without a cap the mission goes on and every later bet tries the ledger again; a
  // reservation left pending waits, counted as lost, for the ledger's recovery.
  log(LogLevel::warning, kRiskBridgeLogger, "Falha ao gravar o registro diário (teto desligado): " + error);
  books_owed_.store(true);
  // The day-loss indicator is the window thread's: it learns through the UI-call queue.
  if (ledger_unavailable_ui_) shared_->call_on_ui(ledger_unavailable_ui_);
}

std::string books_unwritten_text(std::string_view book, const std::string& detail) {
  return "Falha ao gravar " + std::string(book) + " (" + detail +
         "): apostas reais paradas antes do próximo clique; os registros são conferidos de novo quando a gravação "
         "voltar.";
}

void MissionRunner::books_unwritten(std::string_view book, const std::string& detail) {
  books_owed_.store(true);
  const std::string text = books_unwritten_text(book, detail);
  log(LogLevel::error, kRiskBridgeLogger, text);
  shared_->post(ErrorText{text});
  // Real betting stops before any further click: no new bet, a bet in play goes to
  // the bet check.
  if (shared_->is_running.load()) stop_auto(RefusalCode::mission_stopped);
}

}  // namespace kvaro::mission
