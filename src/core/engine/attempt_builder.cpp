// The attempt builder: a due signal becomes BET, SKIP or STOP through the
// admission policy, plus the operations that need the admission records
// (settings, table balances, the confirmation rebuild).
#include <cctype>
#include <limits>
#include <string>
#include <variant>

#include "core/admission/admission_context.hpp"
#include "core/admission/admission_settings.hpp"
#include "core/admission/plan_admission.hpp"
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

// What the admission settings read of the engine.
class EngineSource final : public AdmissionEngine {
 public:
  explicit EngineSource(const StrategyManager& m) : m_(m) {}
  double base_unit(std::string_view key) const override {
    return m_.streak_strategy(key).base_unit.load();
  }
  std::int64_t original_max_level() const override { return m_.original.max_level.load(); }
  bool continuous_live() const override { return m_.continuous_live.load(); }
  double stop_loss_pct() const override { return m_.stop_loss_pct.load(); }

 private:
  const StrategyManager& m_;
};

// The exact decimal of a number as its shortest text (10.0 stays 10.0, 25 is 25).
Decimal decimal_of(const nlohmann::ordered_json& number) {
  if (number.is_number_float()) return Decimal::from_double(number.get<double>());
  if (number.is_number_unsigned()) return Decimal(number.get<std::uint64_t>());
  if (number.is_number_integer()) return Decimal(number.get<std::int64_t>());
  throw DecimalInvalidOperation("valor não numérico: " + number.dump());
}

std::string title(std::string_view key) {
  std::string t(key);
  if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  return t;
}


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
  r = Recommendation::object();
  append_key(r, "action", "BET");
  append_key(r, "strategy", KEY_ORIGINAL);
  append_key(r, "bet_size", o.get_total_bet());
  append_key(r, "per_line", o.get_per_line());
  append_key(r, "level", o.level);
  static const nlohmann::ordered_json covered = o.get_covered_numbers();
  append_key(r, "numbers", covered);
  append_key(r, "coverage", 30);
  append_key(r, "is_recovery", o.level > 0);
  append_key(r, "description", "Original: Nv" + std::to_string(o.level) + " R$" + std::to_string(o.get_per_line()) + "/linha");
  b.level = o.level;
  b.per_target = Decimal(o.get_per_line());
  b.total = Decimal(o.get_total_bet());
  b.target_count = 5;
  return b;
}

BuiltBet streak_bet(StrategyManager& m, std::string_view key, bool continuous) {
  const bool two_targets = key == KEY_ARDELO || key == KEY_RERIVE;
  const double bankroll = continuous ? std::numeric_limits<double>::infinity() : m.bankroll;
  nlohmann::ordered_json details = m.streak_strategy(key).bet_details(bankroll);
  BuiltBet b;
  Recommendation& r = b.record;
  r = Recommendation::object();
  append_key(r, "action", "BET");
  append_key(r, "strategy", key);
  append_key(r, "bet_size", details.at("total_bet"));
  for (auto it = details.begin(); it != details.end(); ++it)
    if (it.key() != "total_bet") append_key(r, it.key(), std::move(it.value()));
  const bool recovery = r.at("is_recovery").get<bool>();
  b.level = recovery ? 1 : 0;
  append_key(r, "level", b.level);
  append_key(r, "description", title(key) + ": " + (recovery ? "RECUPERAÇÃO" : "BASE"));
  b.target_count = two_targets ? 2 : 1;
  const double bet_size = r["bet_size"].get<double>();
  b.per_target = Decimal::from_double(bet_size / static_cast<double>(b.target_count));
  b.total = decimal_of(r["bet_size"]);
  return b;
}

std::string reserve_text(const SettingValue& reserve) {
  const std::optional<Decimal> amount = money(reserve);
  return amount ? amount->to_string() : std::string(NO_RESERVE_TEXT);
}

Recommendation build_attempt_once(StrategyManager& m, std::string_view name, bool may_downgrade) {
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

  const AdmissionSettings settings = attempt_settings(m);
  const std::optional<Decimal> reserve = money(settings->reserve);
  const Decimal balance = Decimal::from_double(m.bankroll);
  const bool fix = tracked && !m._attempt_reference && reserve && balance >= plan.total_amount + *reserve;

  std::optional<Decimal> fixed_reference;
  SettingValue reference;
  if (fix) {
    fixed_reference = balance;
    const BalanceEvidence& evidence = settings->balance_evidence;
    if (evidence.proven()) {
      const std::optional<Decimal> read = money(evidence.balance());
      if (read && *read >= plan.total_amount + *reserve) fixed_reference = *read;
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
  const AdmissionContext context = build_admission_context(settings, balance, inputs);
  const AdmissionDecision decision = admit_attempt(plan, context);

  if (!decision.admitted && continuous && decision.reason == BALANCE_BELOW_PLAN) {
    if (bet.level > 0) {
      if (may_downgrade && downgrade_to_base(m, name)) {
        log()->info("Recuperação rebaixada para a base ({}): saldo", name);
        return build_attempt_once(m, name, false);
      }
    } else {
      const Decimal smallest = smallest_active_base(m) + reserve.value_or(Decimal(0));
      if (context.balance && smallest > *context.balance) {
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
    m._latch_stop(stop["reason"].get<std::string>());
    return stop;
  }
  return refusal_skip(reason, reserve_text(decision.reserve), plan.total_amount.to_string());
}

void clear_insufficient_suspect_if_covered(StrategyManager& m, const Decimal& amount) {
  if (!m._insufficient_balance_suspect) return;
  const Decimal reserve = money(attempt_settings(m)->reserve).value_or(Decimal(0));
  if (smallest_active_base(m) + reserve <= amount) m._insufficient_balance_suspect.reset();
}

}  // namespace

Recommendation build_attempt(StrategyManager& m, std::string_view name) { return build_attempt_once(m, name, true); }

AdmissionSettings attempt_settings(const StrategyManager& m) {
  AdmissionSettings settings =
      m._attempt_admission_settings ? *m._attempt_admission_settings : standalone_settings(EngineSource(m));
  if (!m.continuous_live.load()) return settings;
  const std::int64_t recoveries = effective_original_recoveries(m.original.max_level.load(), true);
  return settings.replace([&](AdmissionSettingsFields& f) {
    f.continuous = true;
    f.original_recoveries = recoveries;
  });
}

std::int64_t attempt_original_recoveries(const StrategyManager& m) { return attempt_settings(m)->original_recoveries; }

Recommendation confirmation_recommendation(StrategyManager& m, const Recommendation& rec) {
  const PlanCheck verifier = m._attempt_recovery_verifier;
  const bool admitted = m._admitted_recommendation && same_recommendation(rec, *m._admitted_recommendation) &&
                        text_of(rec, "signal_id") == m._admitted_signal && m._admitted_signal;
  if (!verifier || !admitted || text_of(rec, "strategy") != std::string(KEY_ORIGINAL))
    return m._current_recommendation_unsafe();

  // The admission of this very attempt consumed its recovery lineage; the
  // rebuild accepts exactly the admitted plan instead of asking again.
  const nlohmann::ordered_json level = rec.contains("level") ? rec["level"] : nlohmann::ordered_json(nullptr);
  const Decimal total = decimal_of(rec.at("bet_size"));
  const Decimal per_line = decimal_of(rec.at("per_line"));
  struct Restore {
    StrategyManager& m;
    PlanCheck previous;
    ~Restore() { m._attempt_recovery_verifier = std::move(previous); }
  } restore{m, verifier};
  m._attempt_recovery_verifier = [level, total, per_line](const AttemptPlan& plan) {
    return plan.strategy == KEY_ORIGINAL && level.is_number_integer() && plan.level == level.get<std::int64_t>() &&
           plan.total_amount == total && plan.amount_per_target == per_line;
  };
  return m._current_recommendation_unsafe();
}

void update_attempt_balance(StrategyManager& manager, const std::optional<Decimal>& balance) {
  manager.with_lock([&](StrategyManager& m) {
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
  });
}

}  // namespace kvaro
