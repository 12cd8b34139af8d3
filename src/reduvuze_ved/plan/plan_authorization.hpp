#pragma once
// Single-use authorization of one compiled plan, and the execution lease under
// which its clicks run.
//
// A plan reaches the table only through this module: the session binds it to
// its own session and to the detected table (PlanSessionBinding), issues an
// authorization token for that plan, that table and one page controller
// object, and the bet executor consumes the token once into an execution
// lease. Through the lease the executor binds the journal attempt and the
// page controller claims, commits and finishes each click, in the plan's
// order, at most once. Any claim or outcome in doubt removes the execution for
// good: every later operation on the lease refuses.
//
// Everything lives in process memory: one authority per process, with a
// 32-byte key drawn from the operating system's random source when it is
// first used, never written, logged or shown. A new process has a new key and
// no live authorization.
//
// Thread contract: any thread may call any function. The authority guards its
// live nonces and executions with one plain, non-re-entrant mutex, held by
// each lease operation for its whole body and by issue and consumption only
// around their set and map operations. commit_plan_click runs the caller's
// native click while holding it, so a close (a page task's time-out action
// included) either comes first, and the click is then refused, or waits until
// the click has returned. Nothing that runs under the mutex may call into this
// module: a call from the thread that holds the mutex throws std::logic_error
// "plan_authority_reentered" instead of waiting for itself. In the browser
// lock order the mutex comes after a page task's completion lock.
//
// Expected refusals come back as values (false, no value, a refusal record);
// only the errors documented on each function are thrown.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/plan/plan_controller.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "util/decimal.hpp"

namespace kvaro {
class RealBetJournal;
}

namespace kvaro::plan {

class PlanAuthorizationAuthority;

// Proof that a token or a lease is built by the authority: only the authority
// can make one.
class AuthorityKey final {
  friend class PlanAuthorizationAuthority;
  AuthorityKey() = default;
};

// The plan's session and table: seven identifier texts, checked when the
// record is built (providers::ValueError "invalid_session_binding"). The five
// identifiers are 1 to 120 of [A-Za-z0-9_.:-] holding none of the words
// "authorization", "password", "bearer", "cookie", "secret", "token" in any
// case; the two hashes are 64 lower-case hexadecimal digits.
class PlanSessionBinding final {
 public:
  PlanSessionBinding(std::string session_id, std::string provider, std::string table_id, std::string page_id,
                     std::string frame_id, std::string structural_fingerprint, std::string capability_map_sha256);

  // The binding of `session_id` to the table `capability_map` was observed
  // on; "invalid_session_binding" also when the map's stored hash is stale.
  static PlanSessionBinding from_capability_map(std::string session_id, const SemanticCapabilityMap& capability_map);

  const std::string& session_id() const { return session_id_; }
  const std::string& provider() const { return provider_; }
  const std::string& table_id() const { return table_id_; }
  const std::string& page_id() const { return page_id_; }
  const std::string& frame_id() const { return frame_id_; }
  const std::string& structural_fingerprint() const { return structural_fingerprint_; }
  const std::string& capability_map_sha256() const { return capability_map_sha256_; }

  bool operator==(const PlanSessionBinding&) const = default;

 private:
  std::string session_id_;
  std::string provider_;
  std::string table_id_;
  std::string page_id_;
  std::string frame_id_;
  std::string structural_fingerprint_;
  std::string capability_map_sha256_;
};

// The one refusal issue returns instead of throwing.
struct PlanAuthorizationRefusal final {
  std::string reason_code;  // "strategy_level_not_authorized"
  bool ok = false;
};

// An authorization, opaque to every caller. Copies stand for the same nonce:
// once one of them is consumed, all are spent.
class PlanAuthorizationToken final {
 public:
  PlanAuthorizationToken(AuthorityKey, std::shared_ptr<const PlanController> controller, std::string nonce,
                         std::string signature, std::optional<AttemptLineage> lineage);

 private:
  friend class PlanAuthorizationAuthority;
  std::shared_ptr<const PlanController> controller_;  // keeps the controller alive while the token lives
  std::string nonce_;                                 // 32 random bytes
  std::string signature_;                             // raw HMAC-SHA-256, 32 bytes
  std::optional<AttemptLineage> lineage_;
};

// The handle of one consumed authorization. It holds no state of its own: a
// copy is the same lease (equal, and closed together with it).
class PlanExecutionLease final {
 public:
  PlanExecutionLease(AuthorityKey, std::string nonce);
  friend bool operator==(const PlanExecutionLease& a, const PlanExecutionLease& b) { return a.nonce_ == b.nonce_; }

 private:
  friend class PlanAuthorizationAuthority;
  std::shared_ptr<const std::string> nonce_;
};

// What a consumed authorization executes. Never changed once built: binding a
// journal or a footer snapshot puts a changed copy in the execution's place,
// so a context handed out earlier keeps its values.
struct ExecutionContext final {
  std::shared_ptr<const PlanController> controller;
  PlanSessionBinding binding;
  std::shared_ptr<const StrategyExecutionPlan> plan;
  std::shared_ptr<const SemanticCapabilityMap> capability_map;
  // The controller's lifecycle generation when the token was consumed.
  std::string generation;
  // Per entry of the plan's physical_locator_sequence, the stake its click
  // adds: 0 for a chip selection, the chip's value for a target click.
  std::vector<Decimal> effects;
  // Bound before the first click; never called by this module.
  std::shared_ptr<RealBetJournal> journal;
  std::string arm_id;
  std::string attempt_id;  // empty: no journal attempt bound yet
  // The footer snapshot the preflight read (the footer reader's record), held
  // unchanged and never inspected here; empty when none is bound.
  std::any financial_snapshot;
  std::optional<AttemptLineage> lineage;
};
using ExecutionContextRef = std::shared_ptr<const ExecutionContext>;

// ---- issue and consumption ----

// A token for `plan` on `session_binding` and the very `controller` object,
// or the refusal "strategy_level_not_authorized" (an Original recovery level
// without a matching lineage, or a lineage whose signal, session or level is
// not the plan's). Throws providers::ValueError "invalid_controller" (null
// controller) or "invalid_original_plan" (a plan that fails verification or
// was compiled against another map than the binding's); std::runtime_error
// when the random source fails.
std::variant<PlanAuthorizationToken, PlanAuthorizationRefusal> issue_plan_authorization(
    const std::shared_ptr<const PlanController>& controller, const PlanSessionBinding& session_binding,
    const StrategyExecutionPlan& plan, const std::optional<AttemptLineage>& lineage = std::nullopt);

// false: refused; true: the token was valid and no execution map was given;
// a lease: the execution on `execution_map` is registered. The token's nonce
// is spent as soon as it is found live, whatever follows, so a refusal after
// that costs the token. Never throws for a refusal.
using ConsumeResult = std::variant<bool, PlanExecutionLease>;
ConsumeResult consume_plan_authorization(const PlanAuthorizationToken& candidate,
                                         const std::shared_ptr<const PlanController>& controller,
                                         const PlanSessionBinding& session_binding, const StrategyExecutionPlan& plan,
                                         const std::shared_ptr<const SemanticCapabilityMap>& execution_map = nullptr);

// The context of the lease's open execution on that very controller object,
// or null (closed, revoked, another controller).
ExecutionContextRef plan_execution_context(const PlanExecutionLease& lease, const PlanController& controller);

// Ends the execution; every copy of the lease refuses from then on. Never
// fails; closing twice changes nothing.
void close_plan_execution(const PlanExecutionLease& lease);

// ---- the click protocol ----

// Binds the journal attempt, once, before the first click. Throws
// providers::ValueError "execution_lease_invalid" (no execution, an attempt
// already bound, a click already finished); nothing changes then.
void bind_plan_execution(const PlanExecutionLease& lease, const PlanController& controller,
                         std::shared_ptr<RealBetJournal> journal, std::string arm_id, std::string attempt_id);

// Binds the footer snapshot, only before the journal binding and only once;
// false otherwise (nothing changes). An empty snapshot binds nothing and
// answers true.
bool bind_plan_financial_snapshot(const PlanExecutionLease& lease, const PlanController& controller, std::any snapshot);

// Empties the snapshot slot once the journal is bound: the plan goes on, but
// its stake can no longer be confirmed from the footer (manual
// reconciliation). false before the journal binding or without execution.
bool drop_plan_financial_snapshot(const PlanExecutionLease& lease, const PlanController& controller);

// Claims the next click: `locator` must be the plan's next locator. Gives the
// current context and the click's index; no value otherwise, and then, unless
// the lease has no execution on this controller, the execution is revoked
// (no attempt bound, a click in flight, past the end, another locator).
std::optional<std::pair<ExecutionContextRef, std::int64_t>> claim_plan_click(const PlanExecutionLease& lease,
                                                                             const PlanController& controller,
                                                                             std::string_view locator);

// True while the click at `index` is claimed and not yet committed.
bool plan_click_is_current(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index);

// Runs `mutation` (the already resolved native click, nothing else) under the
// authority's mutex, once per claim. false, without calling it, when the
// claim at `index` is not live or already committed. When the mutation throws,
// the execution is revoked and the same error reaches the caller.
bool commit_plan_click(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index,
                       const std::function<void()>& mutation);

// Ends the claim at `index`: `clicked` true moves to the next click; false
// revokes the execution. A finish for another index, or with nothing in
// flight, changes nothing.
void finish_plan_click(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index,
                       bool clicked);

// ---- for tests and benchmarks ----
namespace detail {
// The authority's signature of a request with a given nonce (32 bytes).
std::string TEST_signature(const PlanController& controller, const PlanSessionBinding& session_binding,
                           const StrategyExecutionPlan& plan, std::string_view nonce,
                           const std::optional<AttemptLineage>& lineage);
// How many issued tokens are not consumed yet, and how many executions are open.
std::size_t TEST_active_nonces();
std::size_t TEST_open_executions();
// The per-click stakes of a plan.
std::vector<Decimal> plan_click_effects(const StrategyExecutionPlan& plan);
}  // namespace detail

}  // namespace kvaro::plan
