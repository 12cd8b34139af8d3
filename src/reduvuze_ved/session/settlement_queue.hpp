#pragma once
// SettlementQueue: the strategy settlements waiting for a drain, and the one
// attempt whose settlement was missed.
//
// The session owner holds one. The engine's callbacks put the evidence of a
// settled real attempt here (a replaced entry keeps its place); a drain takes
// a copy of the entries, marks itself running so that no second drain starts
// inside it, and removes each entry it finished with. An attempt whose spin
// was missed is kept with its amount and first click until the operator
// settles it.
//
// Thread contract: the queue is guarded by the session's own recursive mutex,
// which every member takes for its read or change, also when the session
// already holds it (no lock is added to the session's order).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

// One settlement the engine handed over, waiting for a drain.
struct SettlementEvidence {
  int number = 0;
  std::string result_id;
  std::string mission_id;
  friend bool operator==(const SettlementEvidence&, const SettlementEvidence&) = default;
};

class SettlementQueue {
 public:
  using Entry = std::pair<std::string, SettlementEvidence>;
  // The missed settlement's amount and the instant of its first click.
  using MissedDetail = std::pair<Decimal, std::optional<double>>;

  // `owner` is the session's mutex, which guards the queue.
  explicit SettlementQueue(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  SettlementQueue(const SettlementQueue&) = delete;
  SettlementQueue& operator=(const SettlementQueue&) = delete;

  // Queues `evidence` for `attempt_id`; an entry already queued for it is
  // replaced in its place.
  void put(const std::string& attempt_id, SettlementEvidence evidence);
  // Insertion-ordered.
  std::vector<Entry> entries() const;
  // Starts a drain: the entries to settle, or none while a drain runs or
  // nothing is queued.
  std::optional<std::vector<Entry>> begin_drain();
  // Removes the entry of `attempt_id` (its settlement is finished with).
  void remove(const std::string& attempt_id);
  void end_drain();

  // The attempt whose settlement was missed, with its detail.
  void mark_missed(const std::string& attempt_id, const Decimal& amount, std::optional<double> placed_at);
  bool missed(const std::string& attempt_id) const;
  // Forgets the missed settlement when it is `attempt_id`'s.
  void clear_missed(const std::string& attempt_id);
  // The detail of the missed settlement, or none while no attempt is named.
  std::optional<MissedDetail> missed_detail() const;

 private:
  AnnotatedRecursiveMutex& owner_;
  std::vector<Entry> entries_ KVARO_GUARDED_BY(owner_);
  bool draining_ KVARO_GUARDED_BY(owner_) = false;
  std::optional<std::string> missed_id_ KVARO_GUARDED_BY(owner_);
  std::optional<MissedDetail> missed_detail_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
