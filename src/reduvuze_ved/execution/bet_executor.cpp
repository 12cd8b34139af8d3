#include "reduvuze_ved/execution/bet_executor.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/runtime/logging.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "util/annotated_mutex.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

constexpr std::string_view BLOCKED_AUTHORIZATION =
    "Execucao real bloqueada: autorizacao do plano compilado ausente ou invalida.";
constexpr std::string_view REAL_PLAN_INVALID = "Execucao real bloqueada: plano invalido.";
constexpr std::string_view PLAN_DIVERGES = "Execucao real bloqueada: plano diverge do plano compilado.";
constexpr std::string_view PAGE_THREAD_CALL = "Execucao bloqueada: executor chamado na thread da pagina.";
constexpr std::string_view AMBIGUOUS_FAILURE = "Falha ambigua na aposta real Chromium; conciliacao manual obrigatoria.";

Logger* bet_logger() {
  static Logger* const logger = get_logger(BET_EXECUTOR_LOGGER);
  return logger;
}

// The crash tests' seam: empty in the program.
AnnotatedMutex seam_mutex;
std::function<void(std::string_view)> seam_hook;
std::atomic<bool> seam_set{false};

void seam(std::string_view point) {
  if (!seam_set.load(std::memory_order_acquire)) return;
  std::function<void(std::string_view)> hook;
  {
    AnnotatedLock lock(seam_mutex);
    hook = seam_hook;
  }
  if (hook) hook(point);
}

bool is_identifier(const std::string& text) {
  if (text.empty() || text.size() > 120) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string lower_trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::string out = text.substr(begin, end - begin);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A cap given loosely, read as the float it names (a text through float()).
Decimal loose_cap(const LooseNumber& value) {
  return Decimal::from_double(std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          const auto parsed = py_float(v);
          if (!parsed) throw std::invalid_argument("limite ilegivel");
          return *parsed;
        } else {
          return static_cast<double>(v);
        }
      },
      value));
}

// A cap as the refusals show it: the float it crosses as, to two places.
double shown_cap(const Decimal& cap) { return cap.to_double(); }

// Closes the lease when the real run leaves, whatever way it leaves.
struct LeaseCloser {
  const plan::PlanExecutionLease& lease;
  ~LeaseCloser() { plan::close_plan_execution(lease); }
};

}  // namespace

double _target_click_instant() { return monotonic_seconds(); }

RefusalCode _sanitized_failure_code(const std::exception_ptr& exc, RefusalCode fallback) {
  try {
    if (exc) std::rethrow_exception(exc);
  } catch (const BetExecutionInterrupted&) {
    return RefusalCode::execution_interrupted;
  } catch (const PostAdmissionFailure& failure) {
    if (typeid(failure) == typeid(PostAdmissionFailure)) return failure.code();
    return fallback;
  } catch (...) {
    return fallback;
  }
  return fallback;
}

void set_bet_executor_seam(BetExecutorSeamKey, std::function<void(std::string_view)> hook) {
  AnnotatedLock lock(seam_mutex);
  seam_set.store(static_cast<bool>(hook), std::memory_order_release);
  seam_hook = std::move(hook);
}

// ---------------------------------------------------------------- construction

ChromiumBetExecutor::ChromiumBetExecutor(std::shared_ptr<BetExecutorPage> page, Options options)
    : controller_(std::move(page)),
      base_chip_(options.base_chip.empty() ? std::string("5") : options.base_chip),
      click_delay_(options.click_delay),
      allow_real_(options.allow_real),
      max_real_amount_(options.max_real_amount),
      max_real_total_amount_(options.max_real_total_amount),
      real_bet_arm_storage_dir_(std::move(options.real_bet_arm_storage_dir)),
      table_id_(std::move(options.table_id)),
      round_id_(std::move(options.round_id)),
      session_id_(std::move(options.session_id)),
      current_capability_map_(std::move(options.current_capability_map)),
      run_id_(std::move(options.run_id)),
      journal_(std::move(options.journal)),
      attempt_writer_(std::move(options.attempt_writer)),
      click_observer_(std::move(options.click_observer)) {
  provider_ = chosen_provider(options.provider);
  if (options.denominations) {
    denominations_ = *options.denominations;
  } else {
    const std::optional<providers::Provider> known =
        provider_ ? providers::provider_from_text(*provider_) : std::optional<providers::Provider>{};
    denominations_ = (known == providers::Provider::evolution || known == providers::Provider::ezugi)
                         ? evolution_chip_denominations()
                         : default_chip_denominations();
  }
  admission_guard_ = options.admission_guard ? std::move(options.admission_guard)
                                             : AdmissionGuard([] { return std::shared_ptr<void>(); });
  after_admission_hook_ =
      options.after_admission ? std::move(options.after_admission) : AfterAdmissionHook([](ChromiumBetPlan&) {});
  before_first_target_click_hook_ = options.before_first_target_click ? std::move(options.before_first_target_click)
                                                                      : AfterAdmissionHook([](ChromiumBetPlan&) {});
}

// ---------------------------------------------------------------- entry points

void ChromiumBetExecutor::_refuse_on_page_thread() const {
  if (!controller_ || !controller_->on_page_thread()) return;
  bet_logger()->error("Executor de apostas chamado na thread da pagina; plano recusado sem cliques.");
  throw ChromiumBetError(std::string(PAGE_THREAD_CALL), {"", {}, "page_thread_call"});
}

ChromiumBetPlan ChromiumBetExecutor::execute_strategy_plan(
    const std::shared_ptr<const plan::StrategyExecutionPlan>& compiled, const PlanValue& dry_run,
    std::shared_ptr<const plan::PlanAuthorizationToken> authorization,
    std::optional<plan::PlanSessionBinding> session_binding) {
  _refuse_on_page_thread();
  if (!compiled || !plan::verify_strategy_execution_plan(*compiled))
    throw ChromiumBetError("Plano compilado bloqueado: hash ou contrato invalido.");
  const bool* mode = dry_run.as<bool>();
  if (mode == nullptr) throw ChromiumBetError("Plano compilado bloqueado: modo invalido.");
  ChromiumBetPlan record;
  record.strategy = to_text(compiled->strategy);
  record.amount = compiled->amount_per_target.to_double();
  record.dry_run = *mode;
  record.chip_sequence = compiled->chip_sequence;
  record.target_locators = compiled->physical_target_locators;
  record.clicks =
      plan_click_steps(compiled->chip_sequence, compiled->physical_chip_locators, compiled->physical_target_locators);
  record.target_contract = compiled_contract_text(*compiled);
  record._compiled_execution_plan = compiled;
  record._plan_authorization = std::move(authorization);
  record._plan_session_binding = std::move(session_binding);
  execute_plan(record, *mode);
  return record;
}

ChromiumBetPlan ChromiumBetExecutor::build_plan(const PlanValue& strategy, const PlanValue& target,
                                                const PlanValue& amount, const PlanValue& level, bool dry_run) const {
  const std::string* strategy_text = strategy.as<std::string>();
  if (strategy_text && names_strategy(lower_trimmed(*strategy_text), StrategyKey::original))
    _validate_original_level(level, amount);
  const std::string contract = _canonical_target_contract(strategy, target);
  std::vector<PlanValue> chips;
  for (const std::string& chip : denominations_) chips.emplace_back(chip);
  const std::vector<ChipStep> chip_sequence = chip_sequence_for_amount(amount, chips);
  if (chip_sequence.empty()) throw ChromiumBetError("Valor de aposta invalido.");
  const PlanValue provider_value = provider_ ? PlanValue(*provider_) : PlanValue();
  const std::vector<std::string> locators = resolve_strategy_targets(strategy, target, level, provider_value);
  if (locators.empty()) {
    const std::string shown = strategy_text ? py_repr_text(*strategy_text) : std::string("None");
    throw ChromiumBetError("Nenhum locator resolvido para estrategia " + shown + ".");
  }
  const nlohmann::json parsed = nlohmann::json::parse(contract);
  if (parsed.at("target").is_array() && parsed.at("target").size() != locators.size())
    throw ChromiumBetError("Alvos de aposta Chromium invalidos.");
  std::vector<std::string> chip_locators;
  chip_locators.reserve(chip_sequence.size());
  for (const auto& [chip, count] : chip_sequence) chip_locators.push_back(_chip_locator_for_provider(provider_, chip));
  ChromiumBetPlan out;
  out.strategy = strategy_text ? *strategy_text : std::string();
  const auto number = amount.as<double>();
  if (number)
    out.amount = *number;
  else if (const auto* i = amount.as<std::int64_t>())
    out.amount = static_cast<double>(*i);
  else if (const auto* d = amount.as<Decimal>())
    out.amount = d->to_double();
  else if (const auto* s = amount.as<std::string>())
    out.amount = py_float(*s).value_or(0.0);
  out.dry_run = dry_run;
  out.chip_sequence = chip_sequence;
  out.target_locators = locators;
  out.clicks = plan_click_steps(chip_sequence, chip_locators, locators);
  out.target_contract = contract;
  return out;
}

ChromiumBetPlan ChromiumBetExecutor::dry_run(const PlanValue& strategy, const PlanValue& target,
                                             const PlanValue& amount, const PlanValue& level) {
  _refuse_on_page_thread();
  ChromiumBetPlan built = build_plan(strategy, target, amount, level, true);
  execute_plan(built, true);
  return built;
}

ChromiumBetPlan& ChromiumBetExecutor::execute_plan(ChromiumBetPlan& plan, std::optional<bool> dry_run,
                                                   std::optional<bool> allow_real_arg,
                                                   const std::optional<LooseNumber>& max_amount_arg,
                                                   const std::optional<LooseNumber>& max_total_arg) {
  _refuse_on_page_thread();
  const bool effective_dry_run = dry_run ? *dry_run : plan.dry_run;
  if (effective_dry_run) {
    plan.dry_run = true;
    return plan;
  }
  bool effective_allow = allow_real_;
  Decimal effective_max = max_real_amount_;
  Decimal effective_total = max_real_total_amount_;
  try {
    if (allow_real_arg) effective_allow = *allow_real_arg;
    if (max_amount_arg) effective_max = loose_cap(*max_amount_arg);
    if (max_total_arg) effective_total = loose_cap(*max_total_arg);
  } catch (const std::exception&) {
    throw ChromiumBetError("Execucao real bloqueada: limites invalidos.");
  }
  const GateResult gate = _validate_real_execution(plan, effective_allow, effective_max, effective_total, true);
  const auto* lease = std::get_if<plan::PlanExecutionLease>(&gate);
  if (lease == nullptr)
    throw ChromiumBetError(std::string(BLOCKED_AUTHORIZATION), RefusalCode::plan_authorization_invalid);
  StageTimer timer("plan execution");
  struct TimingLine {
    StageTimer& timer;
    ~TimingLine() { bet_logger()->info("{}", timer.summary()); }
  } timing{timer};  // destroyed after the lease is closed
  LeaseCloser closer{*lease};
  const BetExecutorPage::PreflightAnswer preflight = controller_->validate_plan_execution(*lease);
  if (const bool* passed = std::get_if<bool>(&preflight); passed == nullptr || !*passed) {
    if (const auto* code = std::get_if<std::string>(&preflight)) {
      const std::string_view message = plan_preflight_refusal(*code);
      if (!message.empty()) throw ChromiumBetError(std::string(message), {"", {}, *code});
    }
    throw ChromiumBetError("Contexto financeiro indisponivel.", RefusalCode::revalidation_failed);
  }
  timer.mark("preflight");
  return _execute_journal_plan(plan, *lease, &timer);
}

// ---------------------------------------------------------------- gates

ChromiumBetExecutor::GateResult ChromiumBetExecutor::_validate_real_execution(const ChromiumBetPlan& plan,
                                                                              bool allow_real_now,
                                                                              const Decimal& max_amount,
                                                                              const Decimal& max_total,
                                                                              bool acquire_execution) {
  // 1-2
  if (!allow_real_now) throw ChromiumBetError("Execucao real bloqueada: apostas reais Chromium desabilitadas.");
  const std::shared_ptr<const plan::StrategyExecutionPlan> compiled = plan._compiled_execution_plan;
  if (!compiled)
    throw ChromiumBetError(
        "Execucao real bloqueada: autorizacao do plano compilado ausente ou invalida; Original exige orquestrador "
        "Original Canary.",
        RefusalCode::plan_authorization_invalid);
  // 3
  const std::string provider_refusal = unsupported_real_bet_provider_reason(provider_, current_capability_map_.get());
  if (!provider_refusal.empty()) throw ChromiumBetError(provider_refusal, RefusalCode::provider_map_unverified);
  // 4
  const std::vector<std::string> values = _plan_locator_values(plan);
  const auto begins = [](const std::string& value, std::string_view prefix) { return value.starts_with(prefix); };
  const auto synthetic = [&](const std::string& value) {
    return begins(value, "evolution.") || begins(value, "skywind.") || begins(value, "pragmatic.");
  };
  bool namespace_holds = true;
  const std::optional<providers::Provider> key = providers::provider_from_text(provider_.value_or(""));
  std::string_view expected;
  if (key == providers::Provider::evolution || key == providers::Provider::ezugi)
    expected = "evolution.";
  else if (key == providers::Provider::skywind)
    expected = "skywind.";
  if (key == providers::Provider::pragmatic) {
    namespace_holds = !values.empty() && std::all_of(values.begin(), values.end(), [&](const std::string& v) {
      return begins(v, "pragmatic.bet.") || begins(v, "chipsPanel.chip");
    });
  } else if (!expected.empty()) {
    namespace_holds = !values.empty() && std::all_of(values.begin(), values.end(),
                                                     [&](const std::string& v) { return begins(v, expected); });
  } else if (key == providers::Provider::playtech) {
    namespace_holds = !values.empty() && std::none_of(values.begin(), values.end(), synthetic);
  } else {
    namespace_holds = std::none_of(values.begin(), values.end(), synthetic);
  }
  if (!namespace_holds)
    throw ChromiumBetError("Execucao real bloqueada: provider divergente do namespace de locators.");
  // 5
  std::string context_reason(to_text(RefusalCode::revalidation_failed));
  bool context_matches = false;
  try {
    const std::shared_ptr<const providers::SemanticCapabilityMap> map = current_capability_map_;
    const std::optional<plan::PlanSessionBinding>& binding = plan._plan_session_binding;
    if (binding && map) {
      const std::string recomputed = map->recompute_sha256();
      const providers::TableIdentity& identity = map->identity();
      bool holds = recomputed == map->map_sha256() && map->map_sha256() == compiled->capability_map_sha256 &&
                   map->map_sha256() == binding->capability_map_sha256() && session_id_ &&
                   *session_id_ == binding->session_id() && provider_ && *provider_ == binding->provider() &&
                   *provider_ == identity.provider() && table_id_ == binding->table_id() &&
                   table_id_ == identity.table_id();
      if (holds) {
        std::vector<std::string> targets;
        for (const std::string& semantic : compiled->semantic_targets) {
          const providers::SemanticTarget* found = map->target(semantic);
          if (found == nullptr) throw std::out_of_range("target");
          targets.push_back(found->locator());
        }
        holds = targets == compiled->physical_target_locators;
      }
      if (holds) {
        std::vector<std::string> chips;
        for (const auto& [chip, count] : compiled->chip_sequence) {
          const providers::SemanticTarget* found = map->chip(Decimal::from_text(chip));
          if (found == nullptr) throw std::out_of_range("chip");
          chips.push_back(found->locator());
        }
        holds = chips == compiled->physical_chip_locators;
      }
      if (holds) {
        const table::TableIdentityRevalidation result = controller_->revalidate_table_identity(*map);
        if (!result.ok()) context_reason = result.reason_code();
        context_matches = result.ok() && result.code() == RefusalCode::ok &&
                          plan::PlanSessionBinding::from_capability_map(*session_id_, *map) == *binding;
      }
    }
  } catch (...) {
    context_matches = false;
  }
  if (!context_matches) throw ChromiumBetError(std::string(BLOCKED_AUTHORIZATION), {"", {}, context_reason});
  // 6-11
  const Decimal amount =
      Decimal::from_text(_canonical_money(PlanValue(plan.amount), "Execucao real bloqueada: valor invalido."));
  const auto positive = [](const Decimal& cap) { return cap.is_finite() && cap > Decimal(); };
  if (!positive(max_amount))
    throw ChromiumBetError("Execucao real bloqueada: limite por alvo deve ser positivo e finito.");
  if (!positive(max_total)) throw ChromiumBetError("Execucao real bloqueada: limite total deve ser positivo e finito.");
  if (amount > max_amount)
    throw ChromiumBetError(fmt::format("Execucao real bloqueada: R${} excede o limite R${:.2f}.", amount.to_fixed(2),
                                       shown_cap(max_amount)));
  if (!plan.target_locators.empty()) {
    const Decimal total = amount * Decimal(static_cast<std::int64_t>(plan.target_locators.size()));
    if (total > max_total)
      throw ChromiumBetError(
          fmt::format("Execucao real bloqueada: total R${} ({} x {} alvos) excede o limite total R${:.2f}.",
                      total.to_fixed(2), amount.to_fixed(2), plan.target_locators.size(), shown_cap(max_total)));
  }
  if (plan.clicks.empty()) throw ChromiumBetError("Execucao real bloqueada: plano sem cliques.");
  // 12-13
  const auto refuse = [] {
    return ChromiumBetError(std::string(BLOCKED_AUTHORIZATION), RefusalCode::plan_authorization_invalid);
  };
  if (!plan._plan_authorization || !plan._plan_session_binding) throw refuse();
  const plan::ConsumeResult consumed = plan::consume_plan_authorization(
      *plan._plan_authorization, controller_->plan_controller(), *plan._plan_session_binding, *compiled,
      acquire_execution ? current_capability_map_ : nullptr);
  if (acquire_execution) {
    if (const auto* lease = std::get_if<plan::PlanExecutionLease>(&consumed)) return *lease;
    throw refuse();
  }
  if (const bool* ok = std::get_if<bool>(&consumed); ok != nullptr && *ok) return std::string("journal");
  throw refuse();
}

// ---------------------------------------------------------------- attempt context and hash

AttemptContext ChromiumBetExecutor::_attempt_context(
    const ChromiumBetPlan& plan, const std::optional<std::vector<BetClick>>& expanded_clicks) const {
  const std::string strategy = lower_trimmed(plan.strategy);
  const std::optional<StrategyKey> which = strategy_key_from_text(strategy);
  if (strategy != plan.strategy || !which) throw ChromiumBetError("Execucao real bloqueada: estrategia invalida.");
  if (!provider_ || provider_->empty()) throw ChromiumBetError("Execucao real bloqueada: provider invalido.");
  if (!is_identifier(table_id_) || (!round_id_.empty() && !is_identifier(round_id_)))
    throw ChromiumBetError("Execucao real bloqueada: contexto invalido.");
  const std::shared_ptr<const plan::StrategyExecutionPlan> compiled = plan._compiled_execution_plan;
  if (!compiled || !plan::verify_strategy_execution_plan(*compiled))
    throw ChromiumBetError("Execucao real bloqueada: plano compilado invalido.");
  const std::vector<BetClick> expected =
      plan_click_steps(compiled->chip_sequence, compiled->physical_chip_locators, compiled->physical_target_locators);
  const auto triples = [](const std::vector<BetClick>& steps) {
    std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
    out.reserve(steps.size());
    for (const BetClick& s : steps) out.emplace_back(s.kind, s.locator, s.repeat);
    return out;
  };
  const bool same = *which == compiled->strategy && plan.target_contract == compiled_contract_text(*compiled) &&
                    Decimal::from_double(plan.amount) == compiled->amount_per_target &&
                    plan.chip_sequence == compiled->chip_sequence &&
                    plan.target_locators == compiled->physical_target_locators &&
                    triples(plan.clicks) == triples(expected);
  if (!same) throw ChromiumBetError(std::string(PLAN_DIVERGES));
  std::vector<std::string> journal_targets;
  for (const std::string& semantic : compiled->semantic_targets) {
    const auto dot = semantic.find('.');
    journal_targets.push_back(dot == std::string::npos ? semantic : semantic.substr(dot + 1));
  }
  nlohmann::ordered_json target;
  if (is_even_money(*which)) {
    target = journal_targets.at(0);
  } else if (is_two_target(*which)) {
    std::vector<std::int64_t> numbers;
    for (const std::string& text : journal_targets) {
      const auto n = py_int(text);
      if (!n) throw ChromiumBetError(std::string(PLAN_DIVERGES));
      numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    target = numbers;
  } else {
    std::sort(journal_targets.begin(), journal_targets.end());
    target = journal_targets;
  }
  const std::vector<BetClick> expanded = _expanded_clicks(plan.clicks);
  if (expanded_clicks) {
    const std::vector<BetClick> given = _expanded_clicks(*expanded_clicks);
    const auto pairs = [](const std::vector<BetClick>& clicks) {
      std::vector<std::pair<std::string, std::string>> out;
      out.reserve(clicks.size());
      for (const BetClick& c : clicks) out.emplace_back(c.kind, c.locator);
      return out;
    };
    if (pairs(given) != pairs(expanded)) throw ChromiumBetError(std::string(REAL_PLAN_INVALID));
  }
  AttemptContext context;
  context.provider = *provider_;
  context.table_id = table_id_;
  context.strategy = strategy;
  context.round_id = round_id_;
  context.target_contract = canonical_json(nlohmann::ordered_json{{"target", target}});
  context.plan_sha256 = compiled->plan_sha256;
  context.amount_per_target = compiled->amount_per_target.quantize_exponent(-2).to_fixed(2);
  context.total_amount = compiled->total_amount.quantize_exponent(-2).to_fixed(2);
  context.click_count = static_cast<std::int64_t>(expanded.size());
  return context;
}

std::string ChromiumBetExecutor::_canonical_plan_sha256(const std::string& strategy, const std::string& target_contract,
                                                        const std::string& amount_per_target,
                                                        const std::string& total_amount,
                                                        const std::vector<BetClick>& expanded_clicks) const {
  nlohmann::ordered_json sequence = nlohmann::ordered_json::array();
  for (const BetClick& click : expanded_clicks) sequence.push_back({click.kind, click.locator});
  const nlohmann::ordered_json payload = {
      {"amount_per_target", amount_per_target},
      {"click_sequence", sequence},
      {"provider", provider_ ? nlohmann::ordered_json(*provider_) : nlohmann::ordered_json()},
      {"strategy", strategy},
      {"table_id", table_id_},
      {"target_contract", nlohmann::ordered_json(nlohmann::json::parse(target_contract))},
      {"total_amount", total_amount},
  };
  return canonical_sha256(payload);
}

// ---------------------------------------------------------------- journal-audited path

ChromiumBetPlan& ChromiumBetExecutor::_execute_journal_plan(ChromiumBetPlan& plan,
                                                            const plan::PlanExecutionLease& execution,
                                                            StageTimer* timer) {
  std::optional<StageTimer> own_timer;
  if (timer == nullptr) timer = &own_timer.emplace("plan execution");
  const std::shared_ptr<BetExecutorPage> page = controller_;
  const ClickObserver observer = click_observer_;
  const auto observe = [&](std::int64_t index, bool completed) {
    if (!observer) return;
    try {
      observer(index, completed);
    } catch (...) {
      // An observer never changes the outcome, interruptions included.
    }
  };
  plan.dry_run = false;
  plan.first_target_click_at.reset();
  if (!plan.attempt_id.empty() || plan.execution_state.has_value()) {
    if (plan.attempt_id.empty()) throw ChromiumBetError(std::string(REAL_PLAN_INVALID));
    throw ChromiumBetError("Execucao real bloqueada: plano ja consumido.",
                           {plan.attempt_id, plan.execution_state, "arm_already_consumed"});
  }
  const std::vector<BetClick> expanded = _expanded_clicks(plan.clicks);
  AttemptContext context = _attempt_context(plan, expanded);
  const plan::ExecutionContextRef execution_context = plan::plan_execution_context(execution, *page->plan_controller());
  if (!execution_context) throw ChromiumBetError("Execucao sem autoridade.", RefusalCode::plan_authorization_invalid);
  context.lineage = execution_context->lineage;
  auto [store, arm_id] = _journal_and_active_arm();
  const std::shared_ptr<AttemptWriter> writer = _attempt_writer(store);

  JournalResult admitted;
  {
    const std::shared_ptr<void> guard = admission_guard_();
    admitted = writer->admit(arm_id, context);
  }
  if (!admitted.ok) throw _journal_error(admitted);
  seam("journal_write");
  const std::string attempt_id = admitted.attempt_id;
  plan.attempt_id = attempt_id;
  plan.execution_state = journal::AttemptState::admitted;

  std::exception_ptr failure;
  std::string click_rejection;  // the controller's reason for the click it did not make
  try {
    plan::bind_plan_execution(execution, *page->plan_controller(), store, arm_id, attempt_id);
    if (!_consume_arm_pointer()) throw PostAdmissionFailure(RefusalCode::execution_failed);
    try {
      after_admission_hook_(plan);
    } catch (...) {
      throw PostAdmissionFailure(
          _sanitized_failure_code(std::current_exception()));  // detached: the hook's own failure stays here
    }
    timer->mark("admission");
    bool target_click_told = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
      const BetClick& entry = expanded[i];
      const auto index = static_cast<std::int64_t>(i);
      if (!target_click_told && journal::is_target_click(entry.kind, entry.locator)) {
        try {
          before_first_target_click_hook_(plan);
        } catch (...) {
          throw PostAdmissionFailure(_sanitized_failure_code(std::current_exception()));
        }
        target_click_told = true;
      }
      _journaled_click(*writer, *page, attempt_id, entry, index, execution, plan, observe, click_rejection);
      if (!page->pause_unless_stopped(click_delay_)) throw BetExecutionInterrupted();
    }
    const JournalResult closed = writer->complete_clicks(attempt_id);
    if (!closed.ok) throw PostAdmissionFailure(RefusalCode::click_audit_failed);
    seam("journal_write");
    timer->mark("clicks");
    plan.attempt_id = attempt_id;
    plan.execution_state = closed.state.attempt();
    plan.financial_confirmation = _confirm_financial_effect(plan, execution);
    timer->mark("confirmation");
    return plan;
  } catch (...) {
    failure = std::current_exception();
  }
  const RefusalCode reason = _sanitized_failure_code(failure);
  RefusalCode public_reason = RefusalCode::journal_write_ambiguous;
  try {
    const JournalResult marked = writer->mark_uncertain(attempt_id, std::string(to_text(reason)));
    if (marked.ok && marked.reason_code == reason) public_reason = reason;
  } catch (...) {
    // Unconfirmed: the public reason stays "journal_write_ambiguous".
  }
  seam("journal_write");
  plan.attempt_id = attempt_id;
  plan.execution_state = journal::AttemptState::uncertain;
  throw ChromiumBetError(std::string(AMBIGUOUS_FAILURE),
                         {attempt_id, journal::AttemptState::uncertain, std::string(to_text(public_reason))},
                         std::move(click_rejection));
}

// One click of the plan, journaled before and after it: a click the page did not make is
// failed in the journal with its reason (kept in `click_rejection`) and throws.
void ChromiumBetExecutor::_journaled_click(AttemptWriter& writer, BetExecutorPage& page, const std::string& attempt_id,
                                           const BetClick& entry, std::int64_t index,
                                           const plan::PlanExecutionLease& execution, ChromiumBetPlan& plan,
                                           const std::function<void(std::int64_t, bool)>& observe,
                                           std::string& click_rejection) {
  const JournalResult started = writer.start_click(attempt_id, index, entry.kind, entry.locator);
  if (!started.ok) throw PostAdmissionFailure(RefusalCode::click_audit_failed);
  seam("journal_write");
  bool clicked = false;
  try {
    clicked = page.click_locator(entry.locator, &execution);
  } catch (...) {
    observe(index, false);
    const RefusalCode code = _sanitized_failure_code(std::current_exception(), RefusalCode::controller_exception);
    _fail_started_click(writer, attempt_id, index, std::string(to_text(code)));
    seam("journal_write");
    throw PostAdmissionFailure(code);
  }
  seam("native_click");
  observe(index, clicked);
  if (!clicked) {
    std::string detail;
    try {
      detail = page.last_plan_click_rejection();
    } catch (...) {
      // No detail: the failure is recorded as "controller_click_rejected".
    }
    _fail_started_click(writer, attempt_id, index,
                        detail.empty() ? std::string(to_text(RefusalCode::controller_click_rejected)) : detail);
    seam("journal_write");
    click_rejection = std::move(detail);
    throw PostAdmissionFailure(RefusalCode::controller_click_rejected);
  }
  if (entry.kind == "target" && !plan.first_target_click_at) plan.first_target_click_at = _target_click_instant();
  const JournalResult completed = writer.complete_click(attempt_id, index);
  if (!completed.ok) throw PostAdmissionFailure(RefusalCode::click_audit_failed);
  seam("journal_write");
}

std::optional<table::FooterProof> ChromiumBetExecutor::_confirm_financial_effect(
    const ChromiumBetPlan& plan, const plan::PlanExecutionLease& execution) {
  if (!controller_->can_confirm_financial_effect() || !plan._compiled_execution_plan) return std::nullopt;
  try {
    std::optional<table::FooterProof> answer = controller_->confirm_plan_financial_effect(execution);
    if (!answer || !answer->stake || !(*answer->stake == plan._compiled_execution_plan->total_amount))
      return std::nullopt;
    return answer;
  } catch (const BetExecutionInterrupted&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

bool ChromiumBetExecutor::_fail_started_click(AttemptWriter& writer, const std::string& attempt_id,
                                              std::int64_t click_index, const std::string& reason_code) {
  try {
    return writer.fail_click(attempt_id, click_index, reason_code).ok;
  } catch (...) {
    return false;
  }
}

std::pair<std::shared_ptr<RealBetJournal>, std::string> ChromiumBetExecutor::_journal_and_active_arm() {
  const std::string storage = real_bet_arm_storage_dir_.value_or("");
  // The lookup's recovery writes attempt transitions: through the writer of
  // this executor's attempts, onto the journal the lookup opened.
  const ArmRecovery recovery = [this](const std::shared_ptr<RealBetJournal>& opened) {
    return _attempt_writer(opened)->recover(*opened);
  };
  const JournalResult arm = get_active_real_bet_arm(storage, provider_.value_or(""), table_id_, recovery);
  if (!arm.ok) throw _journal_error(arm);
  if (!journal_) {
    if (!session_id_ && !run_id_) {
      journal_ = _real_bet_journal(storage, true);
    } else {
      RealBetJournal::Options options;
      options.require_existing = true;
      journal_ = std::make_shared<RealBetJournal>(storage.empty() ? _default_storage_dir() : storage,
                                                  session_id_.value_or(real_bets_session_id()),
                                                  run_id_.value_or(real_bets_run_id()), options);
    }
  }
  return {journal_, arm.arm_id};
}

std::shared_ptr<AttemptWriter> ChromiumBetExecutor::_attempt_writer(std::shared_ptr<RealBetJournal> journal) const {
  return attempt_writer_ ? attempt_writer_ : journal_attempt_writer(std::move(journal));
}

bool ChromiumBetExecutor::_consume_arm_pointer() const {
  try {
    return _remove_arm_pointer(real_bets_arm_file(real_bet_arm_storage_dir_.value_or("")));
  } catch (...) {
    return false;
  }
}

ChromiumBetError ChromiumBetExecutor::_journal_error(const JournalResult& result) {
  using journal::JournalWord;
  const std::string code = !result.reason_code.empty() ? std::string(result.reason_code.text())
                           : !result.status.empty()    ? result.status
                                                       : std::string(to_text(RefusalCode::journal_unavailable));
  // A refusal of the arm lookup arrives as its status's word.
  const journal::AnswerReason reason =
      !result.reason_code.empty() ? result.reason_code : journal::AnswerReason::from_text(result.status);
  std::string message = "Execucao real bloqueada: arm ausente, expirado ou indisponivel.";
  if (reason == JournalWord::arm_already_consumed || reason == JournalWord::arm_not_armed) {
    message = "Execucao real bloqueada: arm consumido ou indisponivel.";
  } else if (reason == JournalWord::arm_scope_mismatch || reason == JournalWord::amount_exceeds_arm_limit ||
             reason == JournalWord::total_exceeds_arm_limit) {
    message = "Execucao real bloqueada: arm incompativel com o plano.";
  }
  return ChromiumBetError(message, {result.attempt_id, result.state, code});
}

}  // namespace kvaro::execution
