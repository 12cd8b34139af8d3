#include "reduvuze_ved/session/loss_reference.hpp"

namespace kvaro::session {

void LossReference::start(const std::optional<Decimal>& stop_pct) {
  AnnotatedRecursiveLock lock(owner_);
  zero_stop_pct_ = stop_pct;
  zero_reference_.reset();
  reference_.reset();
  stop_pct_ = stop_pct;
}

std::optional<Decimal> LossReference::reference() const {
  AnnotatedRecursiveLock lock(owner_);
  return reference_;
}

void LossReference::fix(const Decimal& reference, bool original_zero) {
  AnnotatedRecursiveLock lock(owner_);
  reference_ = reference;
  if (original_zero) zero_reference_ = reference;
}

std::optional<Decimal> LossReference::stop_pct() const {
  AnnotatedRecursiveLock lock(owner_);
  return stop_pct_;
}

void LossReference::set_stop_pct(const std::optional<Decimal>& stop_pct) {
  AnnotatedRecursiveLock lock(owner_);
  stop_pct_ = stop_pct;
}

std::optional<Decimal> LossReference::zero_reference() const {
  AnnotatedRecursiveLock lock(owner_);
  return zero_reference_;
}

void LossReference::set_zero_reference(const Decimal& reference) {
  AnnotatedRecursiveLock lock(owner_);
  zero_reference_ = reference;
}

std::optional<Decimal> LossReference::zero_stop_pct() const {
  AnnotatedRecursiveLock lock(owner_);
  return zero_stop_pct_;
}

void LossReference::restore(const std::optional<Decimal>& reference, const std::optional<Decimal>& zero_reference) {
  AnnotatedRecursiveLock lock(owner_);
  reference_ = reference;
  zero_reference_ = zero_reference;
}

}  // namespace kvaro::session
