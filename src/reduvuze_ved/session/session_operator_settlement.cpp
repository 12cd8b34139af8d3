// The operator's settlement of a real attempt that the automatic road could
// not settle (a missed spin, an orphan of an earlier mission, a confirmed or
// reconciled attempt of an earlier run), and the accounting summary of a
// settled attempt that the window books in its daily ledger.
#include <variant>

#include <fmt/format.h>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {
namespace {

// Confirmed or reconciled: an attempt the operator may settle by its number.
bool reconcilable(const journal::AnswerState& state) {
  return state == journal::AttemptState::confirmed || journal::is_reconciled(state.attempt());
}

}  // namespace

bool SingleTableSession::settlement_orphan_or_missed(const std::string& attempt_id, bool missed) const {
  if (attempt_id.empty()) return false;
  return missed || attempt_id == orphan_attempt();
}

std::optional<SettlementEvidence> SingleTableSession::held_round(const std::string& attempt_id) const {
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (const auto it = round_numbers_.find(attempt_id); it != round_numbers_.end()) return it->second;
  }
  // After a restart only the journal still holds it.
  if (!journal_ || attempt_id.empty()) return std::nullopt;
  const auto kept = journal_->round_result(attempt_id);
  if (!kept) return std::nullopt;
  if (kept->disputed) {
    // The bet stays uncertain: the operator's number settles it, as any bet whose
    // round's number the program does not know.
    get_logger("reduvuze_ved.single_table_session")
        ->warning(
            "Números diferentes para a rodada da aposta no diário de apostas ({}); ela fica incerta e a "
            "conferência segue pelo número informado: {}",
            kept->result_id, attempt_id);
    return std::nullopt;
  }
  return SettlementEvidence{static_cast<int>(kept->number), kept->result_id, std::string()};
}

std::optional<int> SingleTableSession::held_round_number(const std::string& attempt_id) const {
  const std::optional<SettlementEvidence> round = held_round(attempt_id);
  return round ? std::optional<int>(round->number) : std::nullopt;
}

RoundDoubt SingleTableSession::round_doubt(const std::string& attempt_id) const {
  RoundDoubt out;
  if (!journal_ || attempt_id.empty()) return out;
  const auto kept = journal_->round_result(attempt_id);
  if (!kept) return out;
  if (!kept->disputed) {
    if (kept->doubted) out.doubted = static_cast<int>(kept->number);
    return out;
  }
  for (const std::int64_t n : kept->numbers)
    if (n >= 0 && n <= 36) out.disputed.push_back(static_cast<int>(n));
  return out;
}

JournalResult SingleTableSession::reconcile_settlement(const std::string& attempt_id,
                                                       const std::optional<std::int64_t>& number,
                                                       const SessionStatus* expected_status, bool over_held_number) {
  if (!journal_) throw SessionError(RefusalCode::journal_unavailable);
  // Reads only, before the lease: a confirmed attempt that nothing names as
  // waiting for the operator is refused without disarming.
  const JournalResult early_pending = journal_->pending_attempt();
  const bool missed = !attempt_id.empty() && settlements_.missed(attempt_id);
  const bool early_orphan = settlement_orphan_or_missed(attempt_id, missed);
  const JournalResult early_state = journal_->attempt_state(attempt_id);
  if (early_state.state == journal::AttemptState::confirmed && !early_orphan &&
      (!early_pending.ok || early_pending.attempt_id != attempt_id))
    throw SessionError(RefusalCode::pending_attempt_mismatch)
        .detailed("a aposta confirmada não é a que aguarda conferência nesta mesa");

  return command({.revoke = true, .expected_status = expected_status, .allow_closed = true}, [&](std::int64_t) {
    disarm(SessionCause::manual_reconciliation);
    // Every check again under the lease (the missed answer excepted).
    const JournalResult pending_answer = journal_->pending_attempt();
    const JournalResult state = journal_->attempt_state(attempt_id);
    const bool orphan_or_missed = settlement_orphan_or_missed(attempt_id, missed);
    const bool is_pending = !pending_answer.attempt_id.empty();
    const std::string own_attempt = attempts_.current().id;
    const char* mismatch = nullptr;
    if (attempt_id.empty())
      mismatch = "nenhuma aposta foi indicada";
    else if (!pending_answer.ok || !state.ok)
      mismatch = "o diário de apostas não respondeu";
    else if (is_pending && pending_answer.attempt_id != attempt_id)
      mismatch = "o diário aguarda a conferência de outra aposta";
    else if (!is_pending && attempt_id != own_attempt && !orphan_or_missed)
      mismatch = "a aposta não é a desta sessão nem uma que ficou pendente";
    else if (state.state == journal::AttemptState::confirmed && pending_answer.attempt_id != attempt_id &&
             !orphan_or_missed)
      mismatch = "a aposta confirmada não é a que aguarda conferência nesta mesa";
    else if (journal_->has_attempt_settlement(attempt_id))
      mismatch = "a aposta já foi liquidada";
    else if (!reconcilable(state.state))
      mismatch = "a aposta ainda não foi classificada (efeito ou sem efeito)";
    if (mismatch) throw SessionError(RefusalCode::pending_attempt_mismatch).detailed(mismatch);

    // A bet that had its effect, whose own round's number the engine settled it with, is
    // settled in the journal by that number, as the record, the profile and the daily
    // ledger were: paying nothing there would leave the books apart. Another number is
    // the operator's word against the program's: it settles only once the operator chose
    // it over the held one (the window shows both), as any operator's settlement; the
    // other books then follow the journal.
    const std::optional<SettlementEvidence> round = held_round(attempt_id);
    JournalResult result;
    const bool effect = state.state == journal::AttemptState::reconciled_effect;
    if (round && effect && number && *number != round->number && !over_held_number) {
      get_logger("reduvuze_ved.single_table_session")
          ->warning(
              "Liquidação recusada: o número informado ({}) não é o da rodada da aposta ({}), pelo qual "
              "ela já foi lançada na sessão, no perfil e no registro diário: {}",
              *number, round->number, attempt_id);
      throw SessionError(RefusalCode::reconciliation_failed)
          .detailed(fmt::format("o número informado ({}) não é o que o programa leu para a rodada da aposta ({}); "
                                "confira de novo e escolha um dos dois",
                                *number, round->number));
    }
    if (round && effect && (!number || *number == round->number)) {
      result = attempts_.reconcile_round_settlement(attempt_id, round->result_id, round->number);
    } else {
      const JournalValue proven = number ? JournalValue(*number) : JournalValue(std::monostate{});
      result = attempts_.reconcile_confirmed_settlement(attempt_id, journal::operator_result_id(attempt_id), proven);
    }
    if (!result.ok)
      throw SessionError(RefusalCode::reconciliation_failed)
          .detailed(fmt::format("o diário de apostas recusou a liquidação ({})", result.reason_code.text()));
    (void)apply_confirmed_settlement(attempt_id);
    AnnotatedRecursiveLock lock(mutex_);
    attempts_.show(attempt_id, journal::AttemptState::settled);
    settlements_.clear_missed(attempt_id);
    round_numbers_.erase(attempt_id);
    return result;
  });
}

std::optional<SettlementAccounting> SingleTableSession::settlement_accounting(const std::string& attempt_id) const {
  if (!journal_) throw SessionError(RefusalCode::journal_unavailable);
  const std::optional<RealBetJournal::SettledAttemptRow> row = journal_->settled_attempt_row(attempt_id);
  if (!row) return std::nullopt;
  return SettlementAccounting{row->strategy, row->payout - row->stake};
}

std::optional<SettledAttempt> SingleTableSession::settled_attempt(const std::string& attempt_id) const {
  if (!journal_) throw SessionError(RefusalCode::journal_unavailable);
  const std::optional<RealBetJournal::SettledAttemptRow> row = journal_->settled_attempt_row(attempt_id);
  if (!row) return std::nullopt;
  return SettledAttempt{SettlementAccounting{row->strategy, row->payout - row->stake}, row->stake, row->signal_id,
                        row->no_effect};
}

}  // namespace kvaro::session
