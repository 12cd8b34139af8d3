#include "reduvuze_ved/execution/execution_ticket_lease.hpp"

namespace kvaro::execution {

namespace {
constexpr std::int64_t kAllowedClicks = 2;
}

std::string EvolutionExecutionTicket::allowed_at(std::int64_t index) const {
  if (index == 0) return allowed_locators.first;
  if (index == 1) return allowed_locators.second;
  return {};
}

bool ExecutionTicketLease::install(TicketRef ticket) {
  AnnotatedLock lock(mutex_);
  if (lease_) return false;
  ticket_ = std::move(ticket);
  next_index_ = 0;
  return true;
}

void ExecutionTicketLease::cancel(const std::string& ticket_id) {
  if (ticket_id.empty()) return;
  AnnotatedLock lock(mutex_);
  if (!ticket_ || ticket_->ticket_id != ticket_id) return;
  revoke();
}

TicketRef ExecutionTicketLease::installed() const {
  AnnotatedLock lock(mutex_);
  return ticket_;
}

std::int64_t ExecutionTicketLease::next_index() const {
  AnnotatedLock lock(mutex_);
  return next_index_;
}

std::optional<ExecutionTicketLease::Lease> ExecutionTicketLease::lease() const {
  AnnotatedLock lock(mutex_);
  return lease_;
}

std::optional<ExecutionTicketLease::Lease> ExecutionTicketLease::claim(const std::string& locator) {
  AnnotatedLock lock(mutex_);
  if (!ticket_) return std::nullopt;
  if (lease_ || next_index_ >= kAllowedClicks || locator != ticket_->allowed_at(next_index_)) {
    revoke();
    return std::nullopt;
  }
  lease_ = Lease{ticket_, next_index_};
  return lease_;
}

bool ExecutionTicketLease::claim_is_current(const TicketRef& ticket, std::int64_t index) const {
  AnnotatedLock lock(mutex_);
  return ticket && ticket_ == ticket && lease_ && lease_->first == ticket && lease_->second == index &&
         next_index_ == index;
}

void ExecutionTicketLease::finish(const TicketRef& ticket, std::int64_t index, bool clicked) {
  AnnotatedLock lock(mutex_);
  if (!lease_ || lease_->first != ticket || lease_->second != index) return;
  lease_.reset();
  if (ticket_ != ticket) return;
  if (!clicked || index + 1 >= kAllowedClicks) {
    revoke();
    return;
  }
  next_index_ = index + 1;
}

void ExecutionTicketLease::clear_at_run_boundary() noexcept {
  AnnotatedLock lock(mutex_);
  revoke();
}

void ExecutionTicketLease::revoke() {
  ticket_.reset();
  next_index_ = 0;
}

}  // namespace kvaro::execution
