#pragma once
// ExecutionTicketLease: the single-click execution ticket of an Evolution
// table, the index of its next allowed click and the lease of the click in
// flight. A ticket allows exactly the clicks it lists, in order, within one run
// of the browser: every start and stop of the page controller removes the
// installed ticket and resets the next index (the lease of a click already in
// flight stays until that click finishes), so no click under an old ticket can
// pass. Tickets are told apart by identity (the record install made), never by
// value.
//
// Thread and lifetime contract: any thread may call it; each call takes the
// object's own lock and nothing else, and calls out of nothing. In the browser
// lock order that lock comes after the controller's lifecycle lock and after a
// page task's completion lock: the controller clears the ticket under its
// lifecycle lock, and the callbacks of a ticket click take it inside the
// completion lock. The click executor creates it with std::make_shared and
// attaches it to its controller (attach_run_scoped_state), which keeps it as
// long as the controller lives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "reduvuze_ved/controller/run_scoped_state.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::execution {

// The ticket, as the executor built it from a checked footer snapshot.
struct EvolutionExecutionTicket {
  std::string ticket_id;
  std::string generation;
  std::string provider;
  std::string table_id;
  std::string arm_id;
  std::string page_token;
  std::string frame_token;
  std::string balance_signal_id;
  std::string stake_signal_id;
  std::string balance_text;
  std::string stake_text;
  std::int64_t result_count = 0;
  std::optional<int> last_number;
  // The two clicks it allows, in order: the chip, then the bet spot.
  std::pair<std::string, std::string> allowed_locators;

  // The allowed locator at `index` (0 or 1); empty for any other index.
  std::string allowed_at(std::int64_t index) const;
};
using TicketRef = std::shared_ptr<const EvolutionExecutionTicket>;

class ExecutionTicketLease final : public RunScopedState {
 public:
  using Lease = std::pair<TicketRef, std::int64_t>;  // the ticket and the index of its click

  ExecutionTicketLease() = default;
  ExecutionTicketLease(const ExecutionTicketLease&) = delete;
  ExecutionTicketLease& operator=(const ExecutionTicketLease&) = delete;

  // Installs `ticket` in place of any other, with its first click next; false
  // (nothing changed) while a click is in flight.
  bool install(TicketRef ticket) KVARO_EXCLUDES(mutex_);
  // Removes the installed ticket when its id is `ticket_id` (not empty); the
  // lease stays.
  void cancel(const std::string& ticket_id) KVARO_EXCLUDES(mutex_);

  TicketRef installed() const KVARO_EXCLUDES(mutex_);
  std::int64_t next_index() const KVARO_EXCLUDES(mutex_);
  std::optional<Lease> lease() const KVARO_EXCLUDES(mutex_);

  // The claim of the installed ticket's next click for `locator`: the lease,
  // or none. No ticket: none, nothing changes. A lease already held, a click
  // past the last, or another locator than the next allowed one: the ticket is
  // revoked and none is given.
  std::optional<Lease> claim(const std::string& locator) KVARO_EXCLUDES(mutex_);
  // True exactly when `ticket` is installed, the lease is (`ticket`, `index`)
  // and the next index is `index`.
  bool claim_is_current(const TicketRef& ticket, std::int64_t index) const KVARO_EXCLUDES(mutex_);
  // Ends the claim (`ticket`, `index`): releases the lease; a click made
  // advances the ticket (or consumes it after its last click), anything else
  // revokes it; a ticket no longer installed is left alone. Another claim than
  // the lease's changes nothing.
  void finish(const TicketRef& ticket, std::int64_t index, bool clicked) KVARO_EXCLUDES(mutex_);

  // Removes the installed ticket and resets the next index; the lease stays.
  void clear_at_run_boundary() noexcept override KVARO_EXCLUDES(mutex_);

 private:
  void revoke() KVARO_REQUIRES(mutex_);

  mutable AnnotatedMutex mutex_;
  TicketRef ticket_ KVARO_GUARDED_BY(mutex_);
  std::int64_t next_index_ KVARO_GUARDED_BY(mutex_) = 0;
  std::optional<Lease> lease_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::execution
