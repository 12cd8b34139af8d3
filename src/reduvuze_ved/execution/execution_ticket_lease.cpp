#include "reduvuze_ved/execution/execution_ticket_lease.hpp"

namespace kvaro::execution {

void ExecutionTicketLease::install(EvolutionExecutionTicket ticket) {
  AnnotatedLock lock(mutex_);
  ticket_ = std::move(ticket);
  next_index_ = 0;
}

std::optional<EvolutionExecutionTicket> ExecutionTicketLease::installed() const {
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

void ExecutionTicketLease::clear_at_run_boundary() noexcept {
  AnnotatedLock lock(mutex_);
  ticket_.reset();
  next_index_ = 0;
}

}  // namespace kvaro::execution
