#pragma once
// What the submission needs around one bet executor: the executor's settings
// for one plan on the bound table, and the removal of an arm pointer that
// still names the arm the submission created.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

// (cap per target, cap of the whole plan).
using BetCaps = std::pair<Decimal, Decimal>;

// The session's side of an executor: fixed while the command lease is held.
struct ExecutorBinding {
  std::string storage_dir;
  std::string session_id;
  // The bound table's map; the executor takes provider and table from it.
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
  std::shared_ptr<RealBetJournal> journal;
  // The attempt book's writer, through which the executor reports its clicks.
  std::shared_ptr<execution::AttemptWriter> attempt_writer;
};

// The settings of the executor that runs `plan`: real betting as `real`, the
// caps from `caps` or else the plan's own amount per target and total, the
// arm storage, provider, table, session, map, journal and writer of `binding`, and
// `admission_guard`; every other setting keeps its default.
// std::invalid_argument without a map.
execution::BetExecutorOptions executor_options(const plan::StrategyExecutionPlan& plan, bool real,
                                               const ExecutorBinding& binding,
                                               execution::AdmissionGuard admission_guard = {},
                                               const std::optional<BetCaps>& caps = std::nullopt);

// Removes the arm pointer in `storage_dir` only while it names `arm_id`, all
// of it under real_bets_arm_lock() so that a pointer published meanwhile for
// a newer arm is never removed. True when no pointer of `arm_id` is left (none,
// unreadable or invalid ones left in place, another arm's, or removed); false
// when this arm's pointer stays because the system refused its removal.
// Creates the storage folder when missing (its failure propagates).
bool discard_own_arm_pointer(const std::string& storage_dir, std::string_view arm_id);

// At the program's start, once the journal has recovered: removes the pointer
// (and clears the latch) that still names an arm the journal shows admitted.
// Such an arm can admit nothing more, and no attempt of this program runs
// yet, so the pointer only blocks every later disarm; a pointer or latch of
// any other arm is left alone. True when it removed one.
bool retire_admitted_arm_pointer(const std::string& storage_dir, RealBetJournal& journal);

}  // namespace kvaro::session
