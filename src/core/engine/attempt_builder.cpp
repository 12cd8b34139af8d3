#include "core/engine/attempt_builder.hpp"

#include <bit>
#include <exception>
#include <limits>
#include <string>
#include <variant>

#include "core/admission/exact_amounts.hpp"
#include "core/admission/plan_admission.hpp"
#include "core/admission/strategy_policy.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/stop_reason.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {

namespace {

// What a refused-attempt SKIP carries under "reserve" when the reserve is no amount.
constexpr std::string_view NO_RESERVE_TEXT = "None";
const Decimal ORIGINAL_ZERO_STAKE_AMOUNT{25};

Logger* admission_log() {
  static Logger* logger = get_logger("core.strategy_admission");
  return logger;
}

std::uint64_t double_bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The same value written the same way: a float by its bits, a decimal by its
// digits and exponent ("2.50" is not "2.5").
bool same_setting(const SettingValue& a, const SettingValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* d = std::get_if<double>(&a)) return double_bits(*d) == double_bits(std::get<double>(b));
  if (const Decimal* d = std::get_if<Decimal>(&a)) return d->same_representation(std::get<Decimal>(b));
  return a == b;
}

// The message of a caught failure, or its type when it carries none.
std::string admission_failure_text(const std::exception_ptr& e) {
  const ExceptionDescription d = describe_exception(e);
  return d.message.empty() ? d.type_name : d.message;
}

// What the engine's own admission settings are built from.
class EngineSource final : public AdmissionEngine {
 public:
  EngineSource(const StrategyObjects& strategies, const StopSettings& stops) : strategies_(strategies), stops_(stops) {}
  double base_unit(std::string_view key) const override { return strategies_.streak(key).base_unit.load(); }
  std::int64_t original_max_level() const override { return strategies_.original.max_level.load(); }
  bool continuous_live() const override { return stops_.continuous_live; }
  double stop_loss_pct() const override { return stops_.stop_loss_pct; }

 private:
  const StrategyObjects& strategies_;
  const StopSettings& stops_;
};

// The context of the inputs, built straight into the kept record: its members
// are const, so a context moved there would be copied member by member.
struct ContextBuild {
  const AdmissionSettings& settings;
  const Decimal& balance;
  const ContextInputs& inputs;
  const std::optional<Decimal>& stop_loss;
  operator AdmissionContext() const {  // NOLINT: converts on purpose, see above
    return build_admission_context(settings, balance, inputs, stop_loss);
  }
};

// The authority's verdict, built straight into the kept record (see ContextBuild).
struct Authorize {
  const PlanView& plan;
  const AdmissionContext& context;
  operator AdmissionDecision() const { return authorize_attempt(plan, context); }  // NOLINT: see ContextBuild
};

// A refusal of the whole-cent checks, built straight into the kept record (see ContextBuild).
struct CentRefusal {
  RefusalCode code;
  const SettingValue& reserve;
  operator AdmissionDecision() const { return {false, code, reserve, std::nullopt}; }  // NOLINT: see ContextBuild
};

std::string reserve_text(const SettingValue& reserve) {
  const std::optional<Decimal> amount = money(reserve);
  return amount ? amount->to_string() : std::string(NO_RESERVE_TEXT);
}

}  // namespace

struct AttemptBuilder::BuiltBet {
  std::int64_t level = 0;
  Decimal per_target;
  Decimal total;
  std::int64_t target_count = 1;
};

// ---- the records of one bet ---------------------------------------------------------

AttemptBuilder::BuiltBet AttemptBuilder::original_bet(const OriginalStrategy& o, Recommendation& r) {
  BuiltBet b;
  r.action = RecommendationAction::BET;
  r.strategy = StrategyKey::original;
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

AttemptBuilder::BuiltBet AttemptBuilder::streak_bet(std::string_view key, bool continuous, Recommendation& r) {
  const bool two_targets = is_two_target(key);
  const double bankroll = continuous ? std::numeric_limits<double>::infinity() : book_.bankroll;
  const StreakBetPlan plan = strategies_.streak(key).bet_plan(bankroll);
  BuiltBet b;
  r.action = RecommendationAction::BET;
  r.strategy = STRATEGY_TABLE[strategy_index(key)].key;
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

// ---- admission records ------------------------------------------------------------------

const std::shared_ptr<const AdmissionSettings>& AttemptBuilder::cached_settings() {
  SettingsKey key;
  key.bound = admission_.attempt_admission_settings.get();
  key.continuous = stops_.continuous_live;
  key.original_max_level = strategies_.original.max_level.load();
  if (!key.bound) {
    // By position: STREAK_STRATEGIES lists the streak strategies in streak_at's order.
    strategies_.for_each_streak(
        [&](std::size_t i, const auto& streak) { key.units[i] = double_bits(streak.base_unit.load()); });
    key.stop_loss_pct = double_bits(stops_.stop_loss_pct);
  }
  if (settings_key_ && *settings_key_ == key) return settings_;

  AdmissionSettings settings = admission_.attempt_admission_settings
                                   ? *admission_.attempt_admission_settings
                                   : standalone_settings(EngineSource(strategies_, stops_));
  if (key.continuous) {
    const std::int64_t recoveries = effective_original_recoveries(key.original_max_level, true);
    settings = settings.replace([&](AdmissionSettingsFields& f) {
      f.continuous = true;
      f.original_recoveries = recoveries;
    });
  }
  bound_ = admission_.attempt_admission_settings;
  settings_ = std::make_shared<const AdmissionSettings>(std::move(settings));
  reserve_ = money(settings_->operator*().reserve);
  cent_settings_ = cent_settings(*settings_);
  settings_key_ = key;
  context_key_.reset();
  context_.reset();
  stop_loss_key_.reset();
  return settings_;
}

const Decimal& AttemptBuilder::cached_balance() {
  const std::uint64_t bits = double_bits(book_.bankroll);
  if (!balance_bits_ || *balance_bits_ != bits) {
    balance_ = Decimal::from_double(book_.bankroll);
    balance_bits_ = bits;
  }
  return balance_;
}

const std::optional<std::int64_t>& AttemptBuilder::cached_balance_cents() {
  const std::uint64_t bits = double_bits(book_.bankroll);
  if (!balance_cents_bits_ || *balance_cents_bits_ != bits) {
    // The cents of the shortest text, as from_double reads it, when not negative.
    const std::optional<std::int64_t> cents = double_cents(book_.bankroll);
    balance_cents_ = cents && *cents >= 0 ? cents : std::nullopt;
    balance_cents_bits_ = bits;
  }
  return balance_cents_;
}

AttemptBuilder::ReferenceKey AttemptBuilder::reference_key(const AdmissionSettings& settings,
                                                           const SettingValue& reference) {
  ReferenceKey key;
  key.settings = &settings;
  key.reference_kind = reference.index();
  if (const double* d = std::get_if<double>(&reference)) key.reference_bits = double_bits(*d);
  if (const Decimal* d = std::get_if<Decimal>(&reference)) key.reference = *d;
  return key;
}

const std::optional<Decimal>& AttemptBuilder::cached_stop_loss(const AdmissionSettings& settings,
                                                               const SettingValue& reference) {
  ReferenceKey key = reference_key(settings, reference);
  if (!stop_loss_key_ || !stop_loss_key_->same(key)) {
    stop_loss_key_.reset();
    stop_loss_ = admission_stop_loss(settings, reference);
    stop_loss_cents_ = stop_loss_ ? amount_cents(*stop_loss_) : std::nullopt;
    stop_loss_whole_ = !stop_loss_ || stop_loss_cents_;
    stop_loss_key_ = key;
  }
  return stop_loss_;
}

const AdmissionContext& AttemptBuilder::cached_context(const AdmissionSettings& settings, const Decimal& balance,
                                                       const ContextInputs& inputs) {
  ContextKey key;
  key.reference = reference_key(settings, inputs.reference);
  key.balance = double_bits(book_.bankroll);
  key.profit = double_bits(std::get<double>(inputs.profit));
  key.recovery_verified = inputs.recovery_verified;
  if (context_ && context_key_ && context_key_->same(key)) return *context_;
  context_.reset();
  context_key_.reset();
  cached_stop_loss(settings, inputs.reference);
  context_.emplace(ContextBuild{settings, balance, inputs, stop_loss_});
  context_key_ = key;
  return *context_;
}

const AdmissionDecision* AttemptBuilder::kept_verdict(const PlanView& plan, const AdmissionSettings* settings,
                                                      bool consent, bool recovery_verified,
                                                      const std::optional<Decimal>& balance) const {
  const bool reads_balance = is_two_target(plan.strategy);
  const std::size_t i = priority_of(plan.strategy);
  if (i >= authority_.size()) return nullptr;  // a strategy of no position is judged afresh
  for (const KeptAuthority& kept : authority_[i]) {
    const AuthorityKey& key = kept.key;
    if (!kept.verdict || key.settings != settings || key.level != plan.level ||
        !key.per_target.same_representation(plan.amount_per_target) ||
        !key.total.same_representation(plan.total_amount) || key.target_count != plan.target_count ||
        key.consent != consent || key.recovery_verified != recovery_verified ||
        key.balance.has_value() != (reads_balance && balance.has_value()))
      continue;
    if (!key.balance || key.balance->same_representation(*balance)) return &*kept.verdict;
    // The balance reaches the ordinary authority only in its last check: a
    // verdict that admitted stands for another balance within the ceiling.
    if (kept.verdict->admitted && !(*settings)->continuous &&
        within_balance_ceiling(plan, (*settings)->percent_caps, balance))
      return &*kept.verdict;
  }
  return nullptr;
}

const AdmissionDecision& AttemptBuilder::kept_authority(const PlanView& plan, const AdmissionContext& context,
                                                        const std::shared_ptr<const AdmissionSettings>& settings) {
  if (const AdmissionDecision* verdict =
          kept_verdict(plan, settings.get(), context.consent, context.recovery_verified, context.balance))
    return *verdict;
  const bool reads_balance = is_two_target(plan.strategy);
  const std::size_t i = priority_of(plan.strategy);
  // A strategy of no position is judged in a slot of its own that is never read.
  KeptAuthority& kept = i < authority_.size() ? authority_[i][next_kept_[i]++ % KEPT_PER_STRATEGY] : unplaced_;
  AuthorityKey& key = kept.key;
  kept.verdict.reset();
  kept.verdict.emplace(Authorize{plan, context});
  key.settings = settings.get();
  key.level = plan.level;
  key.per_target = plan.amount_per_target;
  key.total = plan.total_amount;
  key.target_count = plan.target_count;
  key.consent = context.consent;
  key.recovery_verified = context.recovery_verified;
  key.balance = reads_balance ? context.balance : std::nullopt;
  kept.settings = settings;
  return *kept.verdict;
}

const AdmissionDecision& AttemptBuilder::admit(const PlanView& plan,
                                               const std::shared_ptr<const AdmissionSettings>& settings,
                                               const ContextInputs& inputs) {
  // Whole cents decide as the decimals would. The context would hold this
  // balance, consent and the inputs' verification; without exposure and
  // with a current balance that is an amount it passes the checks before
  // the authority.
  // The parts come from the kept records (the settings, the balance and the
  // stop-loss of these inputs), as cent_context would work them out.
  std::optional<std::int64_t> total;
  std::optional<CentContext> cents;
  const std::optional<std::int64_t>& balance_cents = cached_balance_cents();
  if (!inputs.exposure_in_progress && inputs.balance_current && settings == settings_ && cent_settings_ &&
      balance_cents) {
    total = whole_cents(plan.total_amount);
    if (total && *total > 0) {
      cached_stop_loss(*settings, inputs.reference);
      const std::optional<std::int64_t> profit = profit_cents(inputs.profit);
      if (profit && stop_loss_whole_) cents = cent_context(*cent_settings_, *balance_cents, *profit, stop_loss_cents_);
    }
  }
  if (cents) {
    // Only ardelo's and rerive's verdicts read the balance.
    const bool reads_balance = is_two_target(plan.strategy);
    const std::optional<Decimal> context_balance =
        reads_balance ? std::optional<Decimal>(cached_balance()) : std::nullopt;
    const AdmissionDecision* authority =
        kept_verdict(plan, settings.get(), true, inputs.recovery_verified, context_balance);
    if (authority == nullptr)
      authority = &kept_authority(plan, cached_context(*settings, cached_balance(), inputs), settings);
    if (!authority->admitted) return *authority;
    const std::optional<RefusalCode> refusal = cent_refusal(*total, plan.composable, *cents);
    if (!refusal) return *authority;
    const RefusalCode code = *refusal;
    // The same refusal as the last verdict (a strategy refused spin after
    // spin) is that verdict.
    const SettingValue& reserve = (*settings)->reserve;
    if (own_verdict_ && !own_verdict_->admitted && !own_verdict_->caps && own_verdict_->reason == code &&
        same_setting(own_verdict_->reserve, reserve))
      return *own_verdict_;
    return own_verdict(CentRefusal{code, reserve});
  }

  // The steps of admit_attempt.
  const AdmissionContext& context = cached_context(*settings, cached_balance(), inputs);
  if (std::optional<AdmissionDecision> early = refusal_before_authority(context)) return own_verdict(std::move(*early));
  const AdmissionDecision& authority = kept_authority(plan, context, settings);
  if (!authority.admitted) return authority;
  return own_verdict(admit_authorized(plan, context, authority));
}

const AdmissionSettings& AttemptBuilder::settings() { return *cached_settings(); }

std::int64_t AttemptBuilder::original_recoveries() { return (*cached_settings())->original_recoveries; }

// ---- one attempt ------------------------------------------------------------------------

void AttemptBuilder::build(std::string_view name, Recommendation& out) { build_once(name, true, out); }

void AttemptBuilder::build_once(std::string_view name, bool may_downgrade, Recommendation& out) {
  AttemptAdmission& a = admission_;
  if (a.admission_persistence_failed) {
    out = precondition_skip(RefusalCode::journal_unavailable);
    return;
  }
  const bool tracked = a.attempt_admission_enabled;
  if (a.attempt_exposure) {
    out = precondition_skip(RefusalCode::exposure_in_progress);
    return;
  }
  if (tracked && !a.attempt_balance_current) {
    out = precondition_skip(RefusalCode::balance_unknown);
    return;
  }
  const bool continuous = stops_.continuous_live;

  // `out` holds the BET from here on; a refusal replaces it whole.
  const BuiltBet bet = names_strategy(name, StrategyKey::original) ? original_bet(strategies_.original, out)
                                                                   : streak_bet(name, continuous, out);
  const AttemptPlan drafted{out.strategy, bet.level, bet.per_target, bet.total, bet.target_count};
  std::optional<AttemptPlan> composed;
  if (a.attempt_composition_verifier)
    composed.emplace(drafted.with_composable(a.attempt_composition_verifier(drafted)));
  const AttemptPlan& plan = composed ? *composed : drafted;

  const std::shared_ptr<const AdmissionSettings> settings = cached_settings();
  const std::optional<Decimal>& reserve = reserve_;
  // What the attempt needs with the reserve, when a reference may be fixed; no
  // value when the decimal context would round the sum (such a sum is never
  // relied on).
  const bool may_fix = tracked && !a.attempt_reference;
  const std::optional<Decimal> needed = may_fix && reserve ? exact_sum(plan.total_amount, *reserve) : std::nullopt;
  const bool fix = may_fix && needed && !needed->is_nan() && cached_balance() >= *needed;

  std::optional<Decimal> fixed_reference;
  SettingValue reference;
  if (fix) {
    fixed_reference = cached_balance();
    const BalanceEvidence& evidence = (*settings)->balance_evidence;
    if (evidence.proven()) {
      const std::optional<Decimal> read = money(evidence.balance());
      if (read && *read >= *needed) fixed_reference = *read;
    }
    reference = *fixed_reference;
  } else if (a.original_zero_reference_pending) {
    reference = std::monostate{};
  } else if (tracked) {
    reference = a.attempt_reference ? SettingValue(*a.attempt_reference) : SettingValue(std::monostate{});
  } else {
    reference = book_.initial_bankroll;
  }

  const bool verified = a.attempt_recovery_verifier && plan.strategy == StrategyKey::original && bet.level > 0
                            ? a.attempt_recovery_verifier(plan)
                            : true;
  ContextInputs inputs;
  inputs.reference = reference;
  inputs.profit = book_.session_profit;
  inputs.recovery_verified = verified;
  const AdmissionDecision& decision = admit(plan, settings, inputs);

  if (!decision.admitted && continuous && decision.reason == REASON_BALANCE_BELOW_PLAN) {
    if (bet.level > 0) {
      if (may_downgrade && downgrade_to_base(name)) {
        admission_log()->info("Recuperação rebaixada para a base ({}): saldo", name);
        out = Recommendation{};
        build_once(name, false, out);
        return;
      }
    } else {
      // A sum the context would round counts as not covered (fail closed).
      const std::optional<Decimal> smallest = exact_sum(smallest_active_base(), reserve.value_or(Decimal(0)));
      if (!smallest || *smallest > cached_balance()) {
        if (insufficient_balance_confirmed(tracked)) {
          book_.latch_stop(StopReason::insufficient_balance);
          out = insufficient_balance_stop(plan.total_amount.to_string());
          return;
        }
        admission_log()->info("Saldo curto para a menor base ({}): 1ª leitura, só pula; confere na próxima rodada",
                              name);
      } else {
        a.insufficient_balance_suspect.reset();
      }
    }
  }

  if (decision.admitted) {
    if (continuous) a.insufficient_balance_suspect.reset();
    if (fix) {
      a.attempt_reference = fixed_reference;
      book_.initial_bankroll = fixed_reference->to_double();
      a.original_zero_reference_pending = false;
    }
    return;
  }

  // The verdict stays in place until the next attempt.
  RefusalCode reason = decision.reason;
  if (reason == REASON_SESSION_LOSS_BUDGET && bet.level == 0) reason = RefusalCode::session_base_loss_budget_exceeded;
  if (!in_set(decision.reason, RefusalSet::PRESERVE_CYCLE)) {
    discard_cycle(name);
    admission_log()->info("Tentativa descartada ({}): {}", name, to_text(decision.reason));
  }
  if (decision.reason == REASON_DAILY_LOSS_CAP || decision.reason == REASON_PROFIT_LOCK) {
    out = admission_stop(decision.reason);
    book_.latch_stop(out.reason);
    return;
  }
  out = refusal_skip(reason, reserve_text(decision.reserve), plan.total_amount.to_string());
}

// ---- short balances ---------------------------------------------------------------------------

bool AttemptBuilder::original_zero_mission_enabled() const {
  return scope_.original_zero_mission.load() && scope_.active().contains(KEY_ORIGINAL) &&
         strategies_.original.max_level.load() == 0;
}

Decimal AttemptBuilder::smallest_active_base() const {
  std::optional<Decimal> smallest;
  for (std::string_view key : scope_.active().keys()) {
    Decimal base;
    if (names_strategy(key, StrategyKey::original)) {
      base = Decimal(5 * OriginalStrategy::LEVEL_VALUES[0]);
    } else {
      const double unit = strategies_.streak(key).base_unit.load();
      base = Decimal::from_double(is_two_target(key) ? 2 * unit : unit);
    }
    if (!smallest || base < *smallest) smallest = base;
  }
  return smallest.value_or(Decimal(0));
}

bool AttemptBuilder::insufficient_balance_confirmed(bool tracked) {
  // The engine spin of the balance reading in use (the engine's own spin when untracked).
  const std::optional<std::int64_t> spin =
      tracked ? admission_.attempt_balance_round : std::optional<std::int64_t>(signals_.signal_spin);
  if (!spin) return false;
  if (!admission_.insufficient_balance_suspect) {
    admission_.insufficient_balance_suspect = spin;
    return false;
  }
  return *spin > *admission_.insufficient_balance_suspect;
}

void AttemptBuilder::clear_insufficient_suspect_if_covered(const Decimal& amount) {
  if (!admission_.insufficient_balance_suspect) return;
  cached_settings();
  const Decimal reserve = reserve_.value_or(Decimal(0));
  const std::optional<Decimal> smallest = exact_sum(smallest_active_base(), reserve);
  if (smallest && *smallest <= amount) admission_.insufficient_balance_suspect.reset();
}

void AttemptBuilder::apply_balance(const std::optional<Decimal>& balance) {
  admission_.attempt_admission_enabled = true;
  const std::optional<Decimal> amount = balance ? money(*balance) : std::nullopt;
  admission_.attempt_balance_current = amount.has_value();
  if (!amount) return;
  admission_.attempt_balance_round = signals_.signal_spin;
  if (stops_.continuous_live) clear_insufficient_suspect_if_covered(*amount);
  if (original_zero_mission_enabled() && *amount < ORIGINAL_ZERO_STAKE_AMOUNT) discard_cycle(KEY_ORIGINAL);
  book_.bankroll = amount->to_double();
  admission_.bankroll_proven = true;
}

// ---- cycles -----------------------------------------------------------------------------------------

void AttemptBuilder::retire_original_recovery() {
  if (!admission_.retire_original_recovery) return;
  bool retired = false;
  try {
    retired = admission_.retire_original_recovery();
  } catch (...) {
    admission_log()->error("Falha ao retirar a recuperação da Original: {}",
                           admission_failure_text(std::current_exception()));
  }
  if (!retired) admission_.admission_persistence_failed = true;
}

void AttemptBuilder::discard_cycle(std::string_view name) {
  Strategy& s = strategies_.by_key(name);
  if (s.bet_active.load()) return;
  OriginalStrategy& original = strategies_.original;
  if (names_strategy(name, StrategyKey::original)) {
    if (original.level > 0) retire_original_recovery();
    original.level = 0;
    original.pending_bet = false;
    original.awaiting_enabled = true;
    original.is_waiting_recovery = false;
  } else if (is_two_target(name)) {
    static_cast<DozenColumnStrategy&>(s).cancel_cycle_insufficient_bankroll();
  } else {
    StreakSignalExpiry& streak = strategies_.streak(name);
    streak.is_recovery_bet = false;
    streak.signal_active = false;
  }
  signals_.forget(name);
}

bool AttemptBuilder::downgrade_to_base(std::string_view name) {
  Strategy& s = strategies_.by_key(name);
  if (s.bet_active.load()) return false;
  OriginalStrategy& original = strategies_.original;
  if (names_strategy(name, StrategyKey::original)) {
    if (original.level == 0) return false;
    retire_original_recovery();
    original.level = 0;
    original.is_waiting_recovery = false;
  } else {
    StreakSignalExpiry& streak = strategies_.streak(name);
    if (!streak.is_recovery_bet) return false;
    streak.is_recovery_bet = false;
  }
  signals_.forget(name);
  return true;
}

}  // namespace kvaro
