#include "reduvuze_ved/session/balance_proof.hpp"

#include <algorithm>

namespace kvaro::session {

void BalanceProof::start(const std::optional<Decimal>& bankroll, bool read_from_table) {
  AnnotatedRecursiveLock lock(owner_);
  evidence_ = BalanceEvidence::stated(bankroll ? SettingValue(*bankroll) : SettingValue());
  if (read_from_table && bankroll) evidence_ = TableBalanceReading::evidence(*bankroll);
  if (!bankroll_initialized_)
    bankroll_ = bankroll;
  else if (bankroll_ && bankroll)
    bankroll_ = std::min(*bankroll_, *bankroll);
  bankroll_initialized_ = bankroll_.has_value();
}

std::optional<Decimal> BalanceProof::bankroll() const {
  AnnotatedRecursiveLock lock(owner_);
  return bankroll_;
}

void BalanceProof::set_bankroll(const Decimal& bankroll) {
  AnnotatedRecursiveLock lock(owner_);
  bankroll_ = bankroll;
}

void BalanceProof::debit(const Decimal& amount) {
  AnnotatedRecursiveLock lock(owner_);
  if (bankroll_) bankroll_ = *bankroll_ - amount;
}

void BalanceProof::credit(const Decimal& amount) {
  AnnotatedRecursiveLock lock(owner_);
  if (bankroll_) bankroll_ = *bankroll_ + amount;
}

BalanceEvidence BalanceProof::evidence() const {
  AnnotatedRecursiveLock lock(owner_);
  return evidence_;
}

void BalanceProof::record_reading(const Decimal& value) {
  AnnotatedRecursiveLock lock(owner_);
  bankroll_ = value;
  bankroll_initialized_ = true;
  if (!evidence_.proven()) evidence_ = TableBalanceReading::evidence(value);
}

bool BalanceProof::unknown() const {
  AnnotatedRecursiveLock lock(owner_);
  return unknown_;
}

void BalanceProof::set_unknown(bool unknown) {
  AnnotatedRecursiveLock lock(owner_);
  unknown_ = unknown;
}

}  // namespace kvaro::session
