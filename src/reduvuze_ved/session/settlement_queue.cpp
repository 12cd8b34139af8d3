#include "reduvuze_ved/session/settlement_queue.hpp"

namespace kvaro::session {

void SettlementQueue::put(const std::string& attempt_id, SettlementEvidence evidence) {
  AnnotatedRecursiveLock lock(owner_);
  for (auto& entry : entries_) {
    if (entry.first == attempt_id) {
      entry.second = std::move(evidence);
      return;
    }
  }
  entries_.emplace_back(attempt_id, std::move(evidence));
}

std::vector<SettlementQueue::Entry> SettlementQueue::entries() const {
  AnnotatedRecursiveLock lock(owner_);
  return entries_;
}

std::optional<std::vector<SettlementQueue::Entry>> SettlementQueue::begin_drain() {
  AnnotatedRecursiveLock lock(owner_);
  if (draining_ || entries_.empty()) return std::nullopt;
  draining_ = true;
  return entries_;
}

void SettlementQueue::remove(const std::string& attempt_id) {
  AnnotatedRecursiveLock lock(owner_);
  std::erase_if(entries_, [&](const Entry& queued) { return queued.first == attempt_id; });
}

void SettlementQueue::end_drain() {
  AnnotatedRecursiveLock lock(owner_);
  draining_ = false;
}

void SettlementQueue::mark_missed(const std::string& attempt_id, const Decimal& amount,
                                  std::optional<double> placed_at) {
  AnnotatedRecursiveLock lock(owner_);
  missed_id_ = attempt_id;
  missed_detail_.emplace(amount, placed_at);
}

bool SettlementQueue::missed(const std::string& attempt_id) const {
  AnnotatedRecursiveLock lock(owner_);
  return missed_id_ && *missed_id_ == attempt_id;
}

void SettlementQueue::clear_missed(const std::string& attempt_id) {
  AnnotatedRecursiveLock lock(owner_);
  if (missed_id_ && *missed_id_ == attempt_id) missed_id_.reset();
}

std::optional<SettlementQueue::MissedDetail> SettlementQueue::missed_detail() const {
  AnnotatedRecursiveLock lock(owner_);
  if (!missed_id_ || missed_id_->empty()) return std::nullopt;
  return missed_detail_;
}

}  // namespace kvaro::session
