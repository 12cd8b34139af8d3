#pragma once
// SelectionSnapshot: what the strategy engine's selection may know of the
// browser session, copied at one instant. The engine holds it through the two
// verifiers that bind_attempt_admission installs and calls them under its own
// mutex; they read only the snapshot and ask the journal, which opens a
// connection of its own, so the engine never waits for the session.
//
// Immutable after construction; any thread may use it without a lock.
#include <memory>
#include <string>

#include "core/admission/plan_admission.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"

namespace kvaro::session {

class SelectionSnapshot {
 public:
  SelectionSnapshot(std::shared_ptr<const providers::SemanticCapabilityMap> capability_map,
                    std::shared_ptr<RealBetJournal> journal, std::string mission_id, std::string account_scope)
      : capability_map_(std::move(capability_map)),
        journal_(std::move(journal)),
        mission_id_(std::move(mission_id)),
        account_scope_(std::move(account_scope)) {}

  // True when one target's amount is made exactly from the table's chips. A
  // refused composition (no table, an amount that is no positive whole-cent
  // amount, chips that cannot make it) is false; any other error propagates.
  bool composable(const AttemptPlan& plan) const;
  // True when the journal holds the open loss that this recovery level
  // continues, in this mission and account scope on this table. Never throws:
  // any failure is false. Reads only; nothing is consumed.
  bool recovery_available(const AttemptPlan& plan) const noexcept;

  const std::shared_ptr<const providers::SemanticCapabilityMap>& capability_map() const { return capability_map_; }
  const std::shared_ptr<RealBetJournal>& journal() const { return journal_; }
  const std::string& mission_id() const { return mission_id_; }
  const std::string& account_scope() const { return account_scope_; }

 private:
  const std::shared_ptr<const providers::SemanticCapabilityMap> capability_map_;
  const std::shared_ptr<RealBetJournal> journal_;
  const std::string mission_id_;
  const std::string account_scope_;
};

}  // namespace kvaro::session
