// The attempt builder: a due signal becomes BET, SKIP or STOP through the
// admission policy, plus the operations that need the admission records
// (settings, table balances, the confirmation rebuild).
#include <cctype>
#include <limits>
#include <string>
#include <variant>

#include "core/admission/admission_context.hpp"
#include "core/admission/admission_settings.hpp"
#include "core/admission/exact_amounts.hpp"
#include "core/admission/plan_admission.hpp"
#include "core/admission/strategy_policy.hpp"
#include "core/engine/admission_cache.hpp"
#include "core/engine/strategy_admission.hpp"
#include "core/runtime/logging.hpp"

namespace kvaro {

namespace {

constexpr std::string_view BALANCE_BELOW_PLAN = "balance_below_plan";
// What a refused-attempt SKIP carries under "reserve" when the reserve is no amount.
constexpr std::string_view NO_RESERVE_TEXT = "None";
const Decimal ORIGINAL_ZERO_STAKE{25};

Logger* log() {
  static Logger* logger = get_logger("core.strategy_admission");
  return logger;
}

// What the admission settings read of the engine: atomic members only, read
// while the attempt builder holds the engine's mutex (hence no analysis).
class EngineSource final : public AdmissionEngine {
 public:
  explicit EngineSource(const StrategyManager& m) : m_(m) {}
  double base_unit(std::string_view key) const override KVARO_NO_THREAD_SAFETY_ANALYSIS {
    return m_.streak_strategy(key).base_unit.load();
  }
  std::int64_t original_max_level() const override KVARO_NO_THREAD_SAFETY_ANALYSIS {
    return m_.original.max_level.load();
  }
  bool continuous_live() const override { return m_.continuous_live.load(); }
  double stop_loss_pct() const override { return m_.stop_loss_pct.load(); }

 private:
  const StrategyManager& m_;
};

struct BuiltBet {
  Recommendation record;
  std::int64_t level = 0;
  Decimal per_target;
  Decimal total;
  std::int64_t target_count = 1;
};

BuiltBet original_bet(const OriginalStrategy& o) {
  BuiltBet b;
  Recommendation& r = b.record;
  r.action = RecommendationAction::BET;
  r.strategy = KEY_ORIGINAL;
  r.bet_size = o.get_total_bet();
  r.per_target = o.get_per_line();
  r.level = o.level;
  r.numbers = COVERED_NUMBERS;
  r.coverage = 30;
  r.is_recovery = o.level > 0;
  b.level = o.level;
  b.per_target = Decimal(o.get_per_line());
  b.total = Decimal(o.get_total_bet());
  b.target_count = 5;
  return b;
}

BuiltBet streak_bet(StrategyManager& m, std::string_view key, bool continuous) KVARO_REQUIRES(m._lock) {
  const bool two_targets = key == KEY_ARDELO || key == KEY_RERIVE;
  const double bankroll = continuous ? std::numeric_limits<double>::infinity() : m.bankroll;
  const StreakBetPlan plan = m.streak_strategy(key).bet_plan(bankroll);
  BuiltBet b;
  Recommendation& r = b.record;
  r.action = RecommendationAction::BET;
  r.strategy = STRATEGY_PRIORITY[strategy_index(key)];
  r.bet_size = plan.total;
  r.per_target = plan.per_target;
  r.target_chance = plan.target_chance;
  r.hot_chance = plan.hot_chance;
  r.sections = plan.sections;
  r.section_count = plan.section_count;
  r.hot_section = plan.hot_section;
  r.numbers = plan.numbers;
  r.coverage = plan.coverage;
  r.consecutive_count = plan.consecutive_count;
  r.is_recovery = plan.is_recovery;
  b.level = plan.is_recovery ? 1 : 0;
  r.level = static_cast<int>(b.level);
  b.target_count = two_targets ? 2 : 1;
  b.per_target = Decimal::from_double(plan.total / static_cast<double>(b.target_count));
  b.total = Decimal::from_double(plan.total);
  return b;
}

std::string reserve_text(const SettingValue& reserve) {
  const std::optional<Decimal> amount = money(reserve);
  return amount ? amount->to_string() : std::string(NO_RESERVE_TEXT);
}

StrategyManager::AdmissionCache& cache_of(const StrategyManager& m) KVARO_REQUIRES(m._lock) { return *m._admission_cache; }

// The settings the engine judges by, from the cache or built afresh.
const std::shared_ptr<const AdmissionSettings>& cached_settings(const StrategyManager& m) KVARO_REQUIRES(m._lock) {
  StrategyManager::AdmissionCache& c = cache_of(m);
  StrategyManager::AdmissionCache::SettingsKey key;
  key.bound = m._attempt_admission_settings.get();
  key.continuous = m.continuous_live.load();
  key.original_max_level = m.original.max_level.load();
  if (!key.bound) {
    std::size_t i = 0;
    for (std::string_view k : STRATEGIES) key.units[i++] = bits_of(m.streak_strategy(k).base_unit.load());
    key.stop_loss_pct = bits_of(m.stop_loss_pct.load());
  }
  if (c.settings_key && *c.settings_key == key) return c.settings;

  AdmissionSettings settings =
      m._attempt_admission_settings ? *m._attempt_admission_settings : standalone_settings(EngineSource(m));
  if (key.continuous) {
    const std::int64_t recoveries = effective_original_recoveries(key.original_max_level, true);
    settings = settings.replace([&](AdmissionSettingsFields& f) {
      f.continuous = true;
      f.original_recoveries = recoveries;
    });
  }
  c.bound = m._attempt_admission_settings;
  c.settings = std::make_shared<const AdmissionSettings>(std::move(settings));
  c.reserve = money(c.settings->operator*().reserve);
  c.settings_key = key;
  c.context_key.reset();
  c.context.reset();
  return c.settings;
}

const Decimal& cached_balance(const StrategyManager& m) KVARO_REQUIRES(m._lock) {
  StrategyManager::AdmissionCache& c = cache_of(m);
  const std::uint64_t bits = bits_of(m.bankroll);
  if (!c.balance_bits || *c.balance_bits != bits) {
    c.balance = Decimal::from_double(m.bankroll);
    c.balance_bits = bits;
  }
  return c.balance;
}

// The context of an attempt, rebuilt only when one of its inputs changed.
const AdmissionContext& cached_context(const StrategyManager& m, const AdmissionSettings& settings,
                                       const Decimal& balance, const ContextInputs& inputs) KVARO_REQUIRES(m._lock) {
  StrategyManager::AdmissionCache& c = cache_of(m);
  StrategyManager::AdmissionCache::ContextKey key;
  key.settings = &settings;
  key.balance = bits_of(m.bankroll);
  key.reference_kind = inputs.reference.index();
  if (const double* d = std::get_if<double>(&inputs.reference)) key.reference_bits = bits_of(*d);
  if (const Decimal* d = std::get_if<Decimal>(&inputs.reference)) key.reference = *d;
  key.profit = bits_of(std::get<double>(inputs.profit));
  key.recovery_verified = inputs.recovery_verified;
  if (c.context && c.context_key && c.context_key->same(key)) return *c.context;
  c.context.reset();
  c.context_key.reset();
  c.context.emplace(build_admission_context(settings, balance, inputs));
  c.context_key = std::move(key);
  return *c.context;
}

Recommendation build_attempt_once(StrategyManager& m, std::string_view name, bool may_downgrade)
    KVARO_REQUIRES(m._lock) {
  if (m._admission_persistence_failed) return precondition_skip("journal_unavailable");
  const bool tracked = m._attempt_admission_enabled;
  if (m._attempt_exposure) return precondition_skip("exposure_in_progress");
  if (tracked && !m._attempt_balance_current) return precondition_skip("balance_unknown");
  const bool continuous = m.continuous_live.load();

  BuiltBet bet = name == KEY_ORIGINAL ? original_bet(m.original) : streak_bet(m, name, continuous);
  const AttemptPlan drafted{std::string(name), bet.level, bet.per_target, bet.total, bet.target_count};
  const AttemptPlan plan = m._attempt_composition_verifier
                               ? drafted.with_composable(m._attempt_composition_verifier(drafted))
                               : drafted;

  const std::shared_ptr<const AdmissionSettings> settings = cached_settings(m);
  const std::optional<Decimal> reserve = cache_of(m).reserve;
  const Decimal balance = cached_balance(m);
  // What the attempt needs with the reserve; no value when the decimal
  // context would round the sum (such a sum is never relied on).
  const std::optional<Decimal> needed = reserve ? exact_sum(plan.total_amount, *reserve) : std::nullopt;
  const bool fix = tracked && !m._attempt_reference && needed && !needed->is_nan() && balance >= *needed;

  std::optional<Decimal> fixed_reference;
  SettingValue reference;
  if (fix) {
    fixed_reference = balance;
    const BalanceEvidence& evidence = (*settings)->balance_evidence;
    if (evidence.proven()) {
      const std::optional<Decimal> read = money(evidence.balance());
      if (read && *read >= *needed) fixed_reference = *read;
    }
    reference = *fixed_reference;
  } else if (m._original_zero_reference_pending) {
    reference = std::monostate{};
  } else if (tracked) {
    reference = m._attempt_reference ? SettingValue(*m._attempt_reference) : SettingValue(std::monostate{});
  } else {
    reference = m.initial_bankroll;
  }

  const bool verified = m._attempt_recovery_verifier && name == KEY_ORIGINAL && bet.level > 0
                            ? m._attempt_recovery_verifier(plan)
                            : true;
  ContextInputs inputs;
  inputs.reference = reference;
  inputs.profit = m.session_profit;
  inputs.recovery_verified = verified;
  const AdmissionContext& context = cached_context(m, *settings, balance, inputs);
  const AdmissionDecision decision = admit_attempt(plan, context);

  if (!decision.admitted && continuous && decision.reason == BALANCE_BELOW_PLAN) {
    if (bet.level > 0) {
      if (may_downgrade && downgrade_to_base(m, name)) {
        log()->info("Recuperação rebaixada para a base ({}): saldo", name);
        return build_attempt_once(m, name, false);
      }
    } else {
      // A sum the context would round counts as not covered (fail closed).
      const std::optional<Decimal> smallest = exact_sum(smallest_active_base(m), reserve.value_or(Decimal(0)));
      if (context.balance && (!smallest || *smallest > *context.balance)) {
        if (_insufficient_balance_confirmed(m, tracked)) {
          m._latch_stop("INSUFFICIENT_BALANCE");
          return insufficient_balance_stop(plan.total_amount.to_string());
        }
        log()->info("Saldo curto para a menor base ({}): 1ª leitura, só pula; confere na próxima rodada", name);
      } else {
        m._insufficient_balance_suspect.reset();
      }
    }
  }

  if (decision.admitted) {
    if (continuous) m._insufficient_balance_suspect.reset();
    if (fix) {
      m._attempt_reference = fixed_reference;
      m.initial_bankroll = fixed_reference->to_double();
      m._original_zero_reference_pending = false;
    }
    return std::move(bet.record);
  }

  std::string reason = decision.reason;
  if (reason == REASON_SESSION_LOSS_BUDGET && bet.level == 0) reason = "session_base_loss_budget_exceeded";
  if (!preserves_cycle(decision.reason)) {
    discard_cycle(m, name);
    log()->info("Tentativa descartada ({}): {}", name, decision.reason);
  }
  if (decision.reason == REASON_DAILY_LOSS_CAP || decision.reason == REASON_PROFIT_LOCK) {
    Recommendation stop = admission_stop(decision.reason);
    m._latch_stop(stop.reason);
    return stop;
  }
  return refusal_skip(reason, reserve_text(decision.reserve), plan.total_amount.to_string());
}

void clear_insufficient_suspect_if_covered(StrategyManager& m, const Decimal& amount) KVARO_REQUIRES(m._lock) {
  if (!m._insufficient_balance_suspect) return;
  cached_settings(m);
  const Decimal reserve = cache_of(m).reserve.value_or(Decimal(0));
  const std::optional<Decimal> smallest = exact_sum(smallest_active_base(m), reserve);
  if (smallest && *smallest <= amount) m._insufficient_balance_suspect.reset();
}

}  // namespace

Recommendation build_attempt(StrategyManager& m, std::string_view name) { return build_attempt_once(m, name, true); }

AdmissionSettings attempt_settings(const StrategyManager& m) { return *cached_settings(m); }

std::int64_t attempt_original_recoveries(const StrategyManager& m) {
  return (*cached_settings(m))->original_recoveries;
}

Recommendation confirmation_recommendation(StrategyManager& m, const Recommendation& rec) {
  const bool admitted = m._admitted_recommendation && rec == *m._admitted_recommendation && m._admitted_signal &&
                        rec.signal_id == *m._admitted_signal;
  if (!m._attempt_recovery_verifier || !admitted || rec.strategy != KEY_ORIGINAL)
    return m._current_recommendation_unsafe();

  // The admission of this very attempt consumed its recovery lineage; the
  // rebuild accepts exactly the admitted plan instead of asking again.
  const std::int64_t level = rec.level;
  const Decimal total(static_cast<std::int64_t>(rec.bet_size));
  const Decimal per_line(static_cast<std::int64_t>(rec.per_target));
  struct Restore {
    StrategyManager& m;
    PlanCheck previous;
    ~Restore() { m._attempt_recovery_verifier = std::move(previous); }
  } restore{m, m._attempt_recovery_verifier};
  m._attempt_recovery_verifier = [level, total, per_line](const AttemptPlan& plan) {
    return plan.strategy == KEY_ORIGINAL && plan.level == level && plan.total_amount == total &&
           plan.amount_per_target == per_line;
  };
  return m._current_recommendation_unsafe();
}

void apply_attempt_balance(StrategyManager& m, const std::optional<Decimal>& balance) {
  if (!m.is_active.load() || m._any_bet_active_unsafe()) return;
  m._attempt_admission_enabled = true;
  const std::optional<Decimal> amount = balance ? money(*balance) : std::nullopt;
  m._attempt_balance_current = amount.has_value();
  if (!amount) return;
  m._attempt_balance_round = m._signal_spin;
  if (m.continuous_live.load()) clear_insufficient_suspect_if_covered(m, *amount);
  if (m._original_zero_mission_enabled() && *amount < ORIGINAL_ZERO_STAKE) discard_cycle(m, KEY_ORIGINAL);
  m.bankroll = amount->to_double();
  m._bankroll_proven = true;
}

void update_attempt_balance(StrategyManager& manager, const std::optional<Decimal>& balance) {
  manager.update_attempt_balance(balance);
}

}  // namespace kvaro
