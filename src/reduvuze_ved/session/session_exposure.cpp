// The session's money view of real attempts: each total debited once, the
// exposure released only with the journal's settlement or its proof of no
// effect; a missed spin leaves the attempt exposed and disarms.
#include <cmath>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {
namespace {

Logger* exposure_log() {
  static Logger* logger = get_logger("reduvuze_ved.session_exposure");
  return logger;
}

// Python's round(x, 1) on the binary value, written as repr writes it.
std::optional<double> rounded_wait(const MissionValue& waited) {
  double value = 0;
  if (const auto* d = std::get_if<double>(&waited))
    value = *d;
  else if (const auto* i = std::get_if<std::int64_t>(&waited))
    value = static_cast<double>(*i);
  else if (const auto* x = std::get_if<Decimal>(&waited))
    value = x->to_double();
  else if (const auto* t = std::get_if<std::string>(&waited)) {
    const std::optional<Decimal> parsed = Decimal::parse(*t);
    if (!parsed) return std::nullopt;
    value = parsed->to_double();
  } else
    return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return Decimal::from_double(value).quantize_exponent(-1, ROUND_HALF_EVEN).to_double();
}

}  // namespace

void SingleTableSession::reserve_attempt_exposure(const std::string& attempt_id, const Decimal& total) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!reserved_attempts_.insert(attempt_id).second) return;
  confirmed_exposure_[attempt_id] = total;
  balance_.debit(total);
}

bool SingleTableSession::apply_confirmed_settlement(const std::string& attempt_id) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!confirmed_exposure_.contains(attempt_id) || !journal_) return false;
  std::optional<Decimal> credit;
  try {
    credit = journal_->settlement_credit(attempt_id);
  } catch (const std::exception&) {
    return false;
  }
  if (!credit) return false;
  confirmed_exposure_.erase(attempt_id);
  if (reserved_attempts_.contains(attempt_id)) balance_.credit(*credit);
  return true;
}

bool SingleTableSession::mark_settlement_uncertain(const std::string& attempt_id, const MissionValue& waited_seconds,
                                                   std::optional<double> placed_at) {
  return command({.allow_closed = true}, [&](std::int64_t) {
    Decimal amount;
    {
      AnnotatedRecursiveLock lock(mutex_);
      const auto it = confirmed_exposure_.find(attempt_id);
      if (it == confirmed_exposure_.end()) return false;
      amount = it->second;
    }
    const std::optional<double> waited = rounded_wait(waited_seconds);
    bool recorded = false;
    try {
      recorded = journal_ && journal_->record_settlement_uncertain(attempt_id, waited);
    } catch (const std::exception&) {
      recorded = false;
    }
    settlements_.mark_missed(attempt_id, amount, placed_at);
    const char* unaudited = recorded ? "" : " [journal sem auditoria]";
    // A wait that is not known is left out of the line, never spelled as a value.
    if (waited)
      exposure_log()->warning(
          "giro perdido: resultado {}s depois do 1º clique; aposta de R${} não liquidada (conferência do operador){}",
          Decimal::from_double(*waited).to_string(), amount.to_string(), unaudited);
    else
      exposure_log()->warning(
          "giro perdido: resultado depois do 1º clique; aposta de R${} não liquidada (conferência do operador){}",
          amount.to_string(), unaudited);
    disarm(SessionCause::settlement_uncertain);
    return true;
  });
}

bool SingleTableSession::doubt_round_result(const std::string& attempt_id) {
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (!round_numbers_.contains(attempt_id)) return false;
  }
  bool recorded = false;
  try {
    recorded = journal_ && journal_->record_settlement_uncertain(attempt_id);
  } catch (const std::exception&) {
    recorded = false;
  }
  if (recorded)
    exposure_log()->warning("número da rodada da aposta em dúvida (rodada perdida antes dele): {}", attempt_id);
  return recorded;
}

std::optional<std::pair<Decimal, std::optional<double>>> SingleTableSession::settlement_uncertain_detail() const {
  return settlements_.missed_detail();
}

bool SingleTableSession::auto_resolve_pre_target(const std::string& attempt_id) {
  if (!journal_) return false;
  if (money_click_noted_) {
    bool noted = true;
    try {
      noted = money_click_noted_(attempt_id);
    } catch (const std::exception&) {
      noted = true;  // nothing proves the click never went out
    }
    if (noted) {
      exposure_log()->warning(
          "tentativa {} deixada para a conferência do operador: o registro diário guarda que o primeiro clique "
          "dela que pode mover dinheiro ia sair",
          attempt_id);
      return false;
    }
  }
  JournalResult result;
  try {
    result = attempts_.reconcile_pre_target(attempt_id);
  } catch (const std::exception&) {
    return false;
  }
  if (!result.ok || result.state != journal::AttemptState::reconciled_no_effect) return false;
  {
    AnnotatedRecursiveLock lock(mutex_);
    attempts_.show(result.attempt_id, result.state.attempt());
    auto_no_effect_attempt_id_ = result.attempt_id;
    const auto it = confirmed_exposure_.find(attempt_id);
    if (it != confirmed_exposure_.end()) {
      if (reserved_attempts_.contains(attempt_id)) balance_.credit(it->second);
      confirmed_exposure_.erase(it);
    }
  }
  exposure_log()->log(Level::Info, AUTO_NO_EFFECT_LOG);
  return true;
}

}  // namespace kvaro::session
