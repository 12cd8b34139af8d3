#include "reduvuze_ved/plan/plan_authorization.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/providers/value_errors.hpp"
#include "util/annotated_mutex.hpp"
#include "util/digest.hpp"
#include "util/pyjson.hpp"
#include "util/random_hex.hpp"

namespace kvaro::plan {

using providers::ValueError;

namespace {

constexpr std::size_t kNonceBytes = 32;
constexpr std::size_t kMaxSafeIdLength = 120;
constexpr std::string_view kSensitiveMarkers[] = {"authorization", "password", "bearer", "cookie", "secret", "token"};

bool safe_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '-';
}

// A whole-text check by hand: no regex flavour can let a final line break through.
const std::string& safe_id(const std::string& value, const char* label) {
  if (value.empty() || value.size() > kMaxSafeIdLength) throw ValueError(label);
  std::string lowered;
  lowered.reserve(value.size());
  for (char c : value) {
    if (!safe_id_char(c)) throw ValueError(label);
    lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (std::string_view marker : kSensitiveMarkers)
    if (lowered.find(marker) != std::string::npos) throw ValueError(label);
  return value;
}

const std::string& sha256_text(const std::string& value, const char* label) {
  if (!is_sha256_hex(value)) throw ValueError(label);
  return value;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string random_nonce_or_throw(std::size_t count) {
  std::optional<std::string> bytes = random_bytes(count);
  if (!bytes) throw std::runtime_error("plan_authorization_random_unavailable");
  return std::move(*bytes);
}

}  // namespace

// ---------------------------------------------------------------- binding

PlanSessionBinding::PlanSessionBinding(std::string session_id, std::string provider, std::string table_id,
                                       std::string page_id, std::string frame_id, std::string structural_fingerprint,
                                       std::string capability_map_sha256)
    : session_id_(std::move(session_id)),
      provider_(std::move(provider)),
      table_id_(std::move(table_id)),
      page_id_(std::move(page_id)),
      frame_id_(std::move(frame_id)),
      structural_fingerprint_(std::move(structural_fingerprint)),
      capability_map_sha256_(std::move(capability_map_sha256)) {
  constexpr const char* kCode = "invalid_session_binding";
  for (const std::string* id : {&session_id_, &provider_, &table_id_, &page_id_, &frame_id_}) safe_id(*id, kCode);
  sha256_text(structural_fingerprint_, kCode);
  sha256_text(capability_map_sha256_, kCode);
}

PlanSessionBinding PlanSessionBinding::from_capability_map(std::string session_id,
                                                           const SemanticCapabilityMap& capability_map) {
  if (capability_map.recompute_sha256() != capability_map.map_sha256()) throw ValueError("invalid_session_binding");
  const auto& identity = capability_map.identity();
  return PlanSessionBinding(std::move(session_id), identity.provider(), identity.table_id(), identity.page_id(),
                            identity.frame_id(), identity.structural_fingerprint(), capability_map.map_sha256());
}

PlanAuthorizationToken::PlanAuthorizationToken(AuthorityKey, std::shared_ptr<const PlanController> controller,
                                               std::string nonce, std::string signature,
                                               std::optional<AttemptLineage> lineage)
    : controller_(std::move(controller)),
      nonce_(std::move(nonce)),
      signature_(std::move(signature)),
      lineage_(std::move(lineage)) {}

PlanExecutionLease::PlanExecutionLease(AuthorityKey, std::string nonce)
    : nonce_(std::make_shared<const std::string>(std::move(nonce))) {}

// ---------------------------------------------------------------- the authority

class PlanAuthorizationAuthority {
 public:
  struct ExecutionState {
    ExecutionContextRef context;
    std::int64_t next_index = 0;
    bool in_flight = false;
    bool committed = false;
  };

  static PlanAuthorizationAuthority& instance() {
    static PlanAuthorizationAuthority authority{AuthorityKey{}};
    return authority;
  }

  explicit PlanAuthorizationAuthority(AuthorityKey) : secret_(random_nonce_or_throw(kNonceBytes)) {}
  PlanAuthorizationAuthority(const PlanAuthorizationAuthority&) = delete;
  PlanAuthorizationAuthority& operator=(const PlanAuthorizationAuthority&) = delete;

  // Holds the mutex for a scope; refuses re-entry by the holding thread, which
  // a plain mutex would turn into a thread waiting for itself forever.
  class KVARO_SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(PlanAuthorizationAuthority& a) KVARO_ACQUIRE(a.mutex_) : a_(a) {
      if (a_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        throw std::logic_error("plan_authority_reentered");
      a_.mutex_.lock();
      a_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Lock() KVARO_RELEASE() {
      a_.owner_.store(std::thread::id{}, std::memory_order_relaxed);
      a_.mutex_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PlanAuthorizationAuthority& a_;
  };

  static void validated(const PlanController* controller, const PlanSessionBinding& session_binding,
                        const StrategyExecutionPlan& plan) {
    if (controller == nullptr) throw ValueError("invalid_controller");
    if (!verify_strategy_execution_plan(plan) || plan.capability_map_sha256 != session_binding.capability_map_sha256())
      throw ValueError("invalid_original_plan");
  }

  std::string signature(const PlanController& controller, const PlanSessionBinding& b,
                        const StrategyExecutionPlan& plan, std::string_view nonce,
                        const std::optional<AttemptLineage>& lineage) const {
    nlohmann::json payload;
    payload["capability_map_sha256"] = plan.capability_map_sha256;
    payload["controller_identity"] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&controller));
    payload["frame_id"] = b.frame_id();
    payload["level"] = plan.level ? nlohmann::json(*plan.level) : nlohmann::json(nullptr);
    if (lineage) {
      payload["lineage"] = {{"account_scope", lineage->account_scope},
                            {"base_attempt_id", lineage->base_attempt_id},
                            {"level", lineage->level},
                            {"mission_id", lineage->mission_id},
                            {"parent_attempt_id", lineage->parent_attempt_id},
                            {"session_id", lineage->session_id},
                            {"signal_id", lineage->signal_id}};
    } else {
      payload["lineage"] = nullptr;
    }
    payload["nonce"] = hex_of(nonce);
    payload["page_id"] = b.page_id();
    payload["plan_sha256"] = plan.plan_sha256;
    payload["provider"] = b.provider();
    payload["session_id"] = b.session_id();
    payload["signal_id"] = plan.signal_id;
    payload["structural_fingerprint"] = b.structural_fingerprint();
    payload["table_id"] = b.table_id();
    return hmac_sha256(secret_, canonical_json(payload));
  }

  std::variant<PlanAuthorizationToken, PlanAuthorizationRefusal> issue(
      const std::shared_ptr<const PlanController>& controller, const PlanSessionBinding& session_binding,
      const StrategyExecutionPlan& plan, const std::optional<AttemptLineage>& lineage) KVARO_EXCLUDES(mutex_) {
    validated(controller.get(), session_binding, plan);
    const std::int64_t plan_level = plan.level.value_or(0);
    if (lineage && (lineage->signal_id != plan.signal_id || lineage->session_id != session_binding.session_id() ||
                    lineage->level != plan_level))
      return PlanAuthorizationRefusal{"strategy_level_not_authorized"};
    if (!lineage && plan.strategy == StrategyKey::original && plan_level != 0)
      return PlanAuthorizationRefusal{"strategy_level_not_authorized"};
    std::string nonce;
    for (;;) {
      nonce = random_nonce_or_throw(kNonceBytes);
      Lock lock(*this);
      if (active_nonces_.insert(nonce).second) break;
    }
    std::string sig = signature(*controller, session_binding, plan, nonce, lineage);
    return PlanAuthorizationToken(AuthorityKey{}, controller, std::move(nonce), std::move(sig), lineage);
  }

  ConsumeResult consume(const PlanAuthorizationToken& candidate,
                        const std::shared_ptr<const PlanController>& controller,
                        const PlanSessionBinding& session_binding, const StrategyExecutionPlan& plan,
                        const std::shared_ptr<const SemanticCapabilityMap>& execution_map) KVARO_EXCLUDES(mutex_) {
    if (candidate.nonce_.size() != kNonceBytes) return false;
    {
      Lock lock(*this);
      if (active_nonces_.erase(candidate.nonce_) == 0) return false;
    }
    // The nonce is spent from here on, whatever follows.
    try {
      validated(controller.get(), session_binding, plan);
    } catch (const std::invalid_argument&) {
      return false;
    }
    if (candidate.controller_.get() != controller.get()) return false;
    if (candidate.signature_.size() != kNonceBytes) return false;
    if (!constant_time_equal(candidate.signature_,
                             signature(*controller, session_binding, plan, candidate.nonce_, candidate.lineage_)))
      return false;
    if (!execution_map) return true;

    ExecutionContextRef context;
    try {
      if (PlanSessionBinding::from_capability_map(session_binding.session_id(), *execution_map) != session_binding)
        return false;
      context = std::make_shared<const ExecutionContext>(
          ExecutionContext{controller, session_binding, std::make_shared<const StrategyExecutionPlan>(plan),
                           execution_map, controller->lifecycle_generation(), detail::plan_click_effects(plan), nullptr,
                           "", "", std::any{}, candidate.lineage_});
    } catch (const std::invalid_argument&) {
      return false;
    } catch (const DecimalError&) {
      return false;
    }
    {
      Lock lock(*this);
      executions_[candidate.nonce_] = ExecutionState{context};
    }
    return PlanExecutionLease(AuthorityKey{}, candidate.nonce_);
  }

  // The live state of the lease on that very controller, or null.
  ExecutionState* execution_state(const PlanExecutionLease& lease, const PlanController& controller)
      KVARO_REQUIRES(mutex_) {
    if (!lease.nonce_) return nullptr;
    auto it = executions_.find(*lease.nonce_);
    if (it == executions_.end() || it->second.context->controller.get() != &controller) return nullptr;
    return &it->second;
  }

  void revoke(const PlanExecutionLease& lease) KVARO_REQUIRES(mutex_) {
    if (lease.nonce_) executions_.erase(*lease.nonce_);
  }

  // Copies the state's context with one change and puts the copy in its place.
  template <class Change>
  static void replace_context(ExecutionState& state, Change&& change) {
    auto copy = std::make_shared<ExecutionContext>(*state.context);
    change(*copy);
    state.context = std::move(copy);
  }

  std::size_t active_nonce_count() KVARO_EXCLUDES(mutex_) {
    Lock lock(*this);
    return active_nonces_.size();
  }
  std::size_t execution_count() KVARO_EXCLUDES(mutex_) {
    Lock lock(*this);
    return executions_.size();
  }

  AnnotatedMutex mutex_;
  std::atomic<std::thread::id> owner_{};

 private:
  const std::string secret_;
  std::set<std::string> active_nonces_ KVARO_GUARDED_BY(mutex_);
  std::map<std::string, ExecutionState> executions_ KVARO_GUARDED_BY(mutex_);
};

namespace {
using Authority = PlanAuthorizationAuthority;
Authority& authority() { return Authority::instance(); }
}  // namespace

// ---------------------------------------------------------------- module functions

std::variant<PlanAuthorizationToken, PlanAuthorizationRefusal> issue_plan_authorization(
    const std::shared_ptr<const PlanController>& controller, const PlanSessionBinding& session_binding,
    const StrategyExecutionPlan& plan, const std::optional<AttemptLineage>& lineage) {
  return authority().issue(controller, session_binding, plan, lineage);
}

ConsumeResult consume_plan_authorization(const PlanAuthorizationToken& candidate,
                                         const std::shared_ptr<const PlanController>& controller,
                                         const PlanSessionBinding& session_binding, const StrategyExecutionPlan& plan,
                                         const std::shared_ptr<const SemanticCapabilityMap>& execution_map) {
  return authority().consume(candidate, controller, session_binding, plan, execution_map);
}

ExecutionContextRef plan_execution_context(const PlanExecutionLease& lease, const PlanController& controller) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  return state ? state->context : nullptr;
}

void close_plan_execution(const PlanExecutionLease& lease) {
  Authority& a = authority();
  Authority::Lock lock(a);
  a.revoke(lease);
}

void bind_plan_execution(const PlanExecutionLease& lease, const PlanController& controller,
                         std::shared_ptr<RealBetJournal> journal, std::string arm_id, std::string attempt_id) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr || !state->context->attempt_id.empty() || state->next_index != 0)
    throw ValueError("execution_lease_invalid");
  Authority::replace_context(*state, [&](ExecutionContext& c) {
    c.journal = std::move(journal);
    c.arm_id = std::move(arm_id);
    c.attempt_id = std::move(attempt_id);
  });
}

bool bind_plan_financial_snapshot(const PlanExecutionLease& lease, const PlanController& controller,
                                  std::any snapshot) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr || !state->context->attempt_id.empty() || state->context->financial_snapshot.has_value())
    return false;
  Authority::replace_context(*state, [&](ExecutionContext& c) { c.financial_snapshot = std::move(snapshot); });
  return true;
}

bool drop_plan_financial_snapshot(const PlanExecutionLease& lease, const PlanController& controller) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr || state->context->attempt_id.empty()) return false;
  Authority::replace_context(*state, [](ExecutionContext& c) { c.financial_snapshot.reset(); });
  return true;
}

std::optional<std::pair<ExecutionContextRef, std::int64_t>> claim_plan_click(const PlanExecutionLease& lease,
                                                                             const PlanController& controller,
                                                                             std::string_view locator) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr) return std::nullopt;
  const std::vector<std::string>& sequence = state->context->plan->physical_locator_sequence;
  const std::int64_t index = state->next_index;
  if (state->context->attempt_id.empty() || state->in_flight || index < 0 ||
      index >= static_cast<std::int64_t>(sequence.size()) || sequence[static_cast<std::size_t>(index)] != locator) {
    a.revoke(lease);
    return std::nullopt;
  }
  state->in_flight = true;
  return std::make_pair(state->context, index);
}

bool plan_click_is_current(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  return state != nullptr && state->in_flight && !state->committed && state->next_index == index;
}

bool commit_plan_click(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index,
                       const std::function<void()>& mutation) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr || !state->in_flight || state->committed || state->next_index != index) return false;
  state->committed = true;
  try {
    if (mutation) mutation();
  } catch (...) {
    a.revoke(lease);
    throw;
  }
  return true;
}

void finish_plan_click(const PlanExecutionLease& lease, const PlanController& controller, std::int64_t index,
                       bool clicked) {
  Authority& a = authority();
  Authority::Lock lock(a);
  Authority::ExecutionState* state = a.execution_state(lease, controller);
  if (state == nullptr || !state->in_flight || state->next_index != index) return;
  if (!clicked) {
    a.revoke(lease);
    return;
  }
  state->in_flight = false;
  state->committed = false;
  state->next_index += 1;
}

namespace detail {

std::vector<Decimal> plan_click_effects(const StrategyExecutionPlan& plan) {
  std::vector<Decimal> effects;
  for (const auto& [chip, count] : plan.chip_sequence) {
    const Decimal value = Decimal::from_text(chip);  // exact: "2.5" adds 2.5, not a quantised 2.50
    effects.emplace_back(0);
    for (std::size_t t = 0; t < plan.semantic_targets.size(); ++t)
      for (std::int64_t i = 0; i < count; ++i) effects.push_back(value);
  }
  return effects;
}

std::string TEST_signature(const PlanController& controller, const PlanSessionBinding& session_binding,
                           const StrategyExecutionPlan& plan, std::string_view nonce,
                           const std::optional<AttemptLineage>& lineage) {
  return authority().signature(controller, session_binding, plan, nonce, lineage);
}

std::size_t TEST_active_nonces() { return authority().active_nonce_count(); }
std::size_t TEST_open_executions() { return authority().execution_count(); }

}  // namespace detail
}  // namespace kvaro::plan
