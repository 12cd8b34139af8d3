#include "core/engine/strategy_manager.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/admission/plan_admission.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"
#include "util/refusal_code.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

namespace {

using PlainJson = nlohmann::json;

constexpr double TOLERANCE = 0.005;
constexpr double ORIGINAL_ZERO_STAKE = 25.0;

// 32 lower-case hexadecimal digits of a random version 4 UUID.
std::string new_signal_session() {
  auto id = uuid4_hex();
  if (!id) throw std::runtime_error("fonte aleatória indisponível");
  return std::move(*id);
}

std::string key_with(std::string_view key, std::string_view suffix) { return std::string(key).append(suffix); }

// ---- configure: checks ------------------------------------------------------

[[noreturn]] void refuse(std::string_view text, const PlainJson& value) {
  throw std::invalid_argument(std::string(text) + py_repr(value) + ")");
}

bool finite_number(const PlainJson& v) {
  return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
}

const PlainJson* given(const PlainJson& settings, const char* name) {
  auto it = settings.find(name);
  return it == settings.end() ? nullptr : &*it;
}

bool integer_in(const PlainJson& v, long long low, long long high) {
  if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(high) && static_cast<long long>(n) >= low;
  }
  if (!v.is_number_integer()) return false;
  const long long n = v.get<long long>();
  return n >= low && n <= high;
}

// A base unit: a finite amount above 0 on the 0.50 chip grid.
bool chip_grid_amount(const PlainJson& v) {
  if (!finite_number(v) || v.get<double>() <= 0) return false;
  const Decimal doubled =
      (v.is_number_float() ? Decimal::from_double(v.get<double>()) : Decimal(v.get<long long>())) * Decimal(2);
  return doubled.is_integral();
}

// Reads and checks every setting before anything is stored: the first value
// refused (in this order) throws with its text.
EngineSettings parse_settings(const PlainJson& settings, const OriginalStrategy& current_original) {
  EngineSettings out;
  auto number = [](const PlainJson& v) { return v.get<double>(); };
  if (const PlainJson* v = given(settings, "profit_lock_pct")) {
    if (!v->is_null() && !(finite_number(*v) && v->get<double>() >= 10 && v->get<double>() <= 100))
      refuse("profit_lock_pct deve ser None ou 10–100 (recebido ", *v);
    out.profit_lock_pct = v->is_null() ? std::nullopt : std::optional<double>(number(*v));
  }
  if (const PlainJson* v = given(settings, "profit_lock_step")) {
    if (!(finite_number(*v) && v->get<double>() >= 0.009999999))
      refuse("profit_lock_step deve ser ≥ 0.01 (recebido ", *v);
    out.profit_lock_step = number(*v);
  }
  if (const PlainJson* v = given(settings, "daily_loss_cap")) {
    if (!v->is_null() && !(finite_number(*v) && v->get<double>() > 0))
      refuse("daily_loss_cap deve ser None ou > 0 (recebido ", *v);
    out.daily_loss_cap = v->is_null() ? std::nullopt : std::optional<double>(number(*v));
  }
  if (const PlainJson* v = given(settings, "max_session_minutes")) {
    if (!integer_in(*v, 0, 1440)) refuse("max_session_minutes deve ser inteiro 0–1440 (recebido ", *v);
    out.max_session_minutes = v->get<int>();
  }
  if (const PlainJson* v = given(settings, "continuous_live")) {
    if (!v->is_boolean()) refuse("continuous_live deve ser booleano (recebido ", *v);
    out.continuous_live = v->get<bool>();
  }

  // The limits below guard real money: a stop-loss of 0 or NaN, a stake off the
  // chip grid or a threshold of 0 would silently disable or misfire a guard.
  if (const PlainJson* v = given(settings, "stop_loss_pct")) {
    if (!(finite_number(*v) && v->get<double>() > 0 && v->get<double>() <= 100))
      refuse("stop_loss_pct deve ser número em (0, 100] (recebido ", *v);
    out.stop_loss_pct = number(*v);
  }
  if (const PlainJson* v = given(settings, "stop_win_amount")) {
    if (!(finite_number(*v) && v->get<double>() > 0)) refuse("stop_win_amount deve ser número > 0 (recebido ", *v);
    out.stop_win_amount = number(*v);
  }
  if (const PlainJson* v = given(settings, "original_max_level")) {
    OriginalStrategy probe;
    probe.level = current_original.level;
    try {
      probe.set_max_level(*v);
    } catch (const std::exception&) {
      refuse("original_max_level deve ser inteiro (recebido ", *v);
    }
    out.original_max_level = probe.max_level.load();
  }
  if (const PlainJson* v = given(settings, "original_recovery_wait")) {
    if (!integer_in(*v, 0, INT_MAX / 60)) refuse("original_recovery_wait deve ser inteiro ≥ 0 (recebido ", *v);
    out.original_recovery_wait = v->get<int>();
  }
  for (StrategyKey strategy : STREAK_STRATEGIES) {
    const std::string_view key = to_text(strategy);
    const std::size_t i = priority_of(strategy);
    const std::string consecutive = key_with(key, "_consecutive");
    if (const PlainJson* v = given(settings, consecutive.c_str())) {
      if (!integer_in(*v, 1, INT_MAX)) refuse(consecutive + " deve ser inteiro ≥ 1 (recebido ", *v);
      out.consecutive[i] = v->get<int>();
    }
    const std::string unit = key_with(key, "_base_unit");
    if (const PlainJson* v = given(settings, unit.c_str())) {
      if (!chip_grid_amount(*v)) refuse(unit + " deve ser número > 0 múltiplo de 0.50 (recebido ", *v);
      out.base_unit[i] = number(*v);
    }
  }
  return out;
}

}  // namespace

// ---- admission guard -------------------------------------------------------------

AdmissionGuard::AdmissionGuard(StrategyManager& engine, bool admitted) : engine_(engine), admitted_(admitted) {}

// The guard releases the mutex recommendation_admission took for it.
AdmissionGuard::~AdmissionGuard() KVARO_NO_THREAD_SAFETY_ANALYSIS {
  engine_.mark_changed();
  engine_.mutex_.unlock();
}

// ---- construction and configuration ----------------------------------------------

StrategyManager::StrategyManager(Clock clock)
    : StrategyManager(std::move(clock), StatusPublishing::after_every_operation) {}

StrategyManager::StrategyManager(Clock clock, StatusPublishing publishing)
    : clock_(clock ? std::move(clock) : Clock(monotonic_seconds)),
      builder_(strategies_, book_, stops_, signals_, admission_, AttemptScope{active_mask_, original_zero_mission_}),
      publishing_(publishing) {
  AnnotatedLock lock(mutex_);
  signals_.signal_session = new_signal_session();
  publish_status();
}

void StrategyManager::set_mode(StrategyMode m) {
  EngineLock held(*this);
  apply_mode(m);
}

void StrategyManager::apply_mode(StrategyMode m) {
  mode_ = m;
  if (m == StrategyMode::HYBRID)
    active_mask_.store(StrategySet::all().mask());
  else if (m != StrategyMode::CUSTOM)
    active_mask_.store(StrategySet{strategy_mode_value(m)}.mask());
}

void StrategyManager::set_active_strategies(const StrategySet& strategies) {
  EngineLock held(*this);
  apply_active_strategies(strategies);
}

void StrategyManager::apply_active_strategies(const StrategySet& strategies) {
  const StrategySet active = strategies.empty() ? StrategySet{KEY_DIVU} : strategies;
  active_mask_.store(active.mask());
  if (active == StrategySet::all())
    mode_ = StrategyMode::HYBRID;
  else if (active.size() == 1)
    mode_ = strategy_mode_from_value(active.keys().front());
  else
    mode_ = StrategyMode::CUSTOM;
}

bool StrategyManager::is_strategy_active(std::string_view name) const {
  AnnotatedLock lock(mutex_);
  return active_strategies().contains(name);
}

void StrategyManager::set_bankroll(double value) {
  if (!std::isfinite(value) || value < 0)
    throw std::invalid_argument("bankroll deve ser número finito ≥ 0 (recebido " + py_float_repr(value) + ")");
  EngineLock held(*this);
  book_.bankroll = value;
  book_.initial_bankroll = value;
}

void StrategyManager::restore_bankroll(double bankroll, double initial_bankroll) {
  for (double value : {bankroll, initial_bankroll}) {
    if (!std::isfinite(value) || value < 0)
      throw std::invalid_argument("bankroll deve ser número finito ≥ 0 (recebido " + py_float_repr(value) + ")");
  }
  EngineLock held(*this);
  book_.bankroll = bankroll;
  book_.initial_bankroll = initial_bankroll;
}

void StrategyManager::book_checked_bet(double bankroll, double session_profit) {
  if (!std::isfinite(bankroll) || bankroll < 0)
    throw std::invalid_argument("bankroll deve ser número finito ≥ 0 (recebido " + py_float_repr(bankroll) + ")");
  if (!std::isfinite(session_profit))
    throw std::invalid_argument("lucro deve ser número finito (recebido " + py_float_repr(session_profit) + ")");
  EngineLock held(*this);
  book_.bankroll = bankroll;
  book_.session_profit = session_profit;
}

void StrategyManager::move_settled_result(double delta) {
  if (!std::isfinite(delta))
    throw std::invalid_argument("diferença deve ser número finito (recebido " + py_float_repr(delta) + ")");
  EngineLock held(*this);
  book_.bankroll = std::max(0.0, book_.bankroll + delta);
  book_.session_profit += delta;
}

void StrategyManager::configure(const nlohmann::json& settings) {
  EngineLock held(*this);
  if (!settings.is_object()) throw std::invalid_argument("configure espera um objeto de ajustes");
  apply_settings(parse_settings(settings, strategies_.original));
}

void StrategyManager::apply_settings(const EngineSettings& s) {
  if (s.continuous_live) stops_.continuous_live = *s.continuous_live;
  if (s.profit_lock_pct) stops_.profit_lock_pct = *s.profit_lock_pct;
  if (s.profit_lock_step) stops_.profit_lock_step = *s.profit_lock_step;
  if (s.daily_loss_cap) stops_.daily_loss_cap = *s.daily_loss_cap;
  if (s.max_session_minutes) stops_.max_session_minutes = *s.max_session_minutes;
  if (s.stop_loss_pct) stops_.stop_loss_pct = *s.stop_loss_pct / 100.0;
  if (s.stop_win_amount) stops_.stop_win_amount = *s.stop_win_amount;
  if (s.original_max_level) strategies_.original.set_max_level(*s.original_max_level);
  if (s.original_recovery_wait) strategies_.original.recovery_wait_minutes = *s.original_recovery_wait;
  for (std::size_t i = 0; i < s.consecutive.size(); ++i) {
    if (s.consecutive[i]) strategies_.streak_at(i).required_consecutive = *s.consecutive[i];
    if (s.base_unit[i]) strategies_.streak_at(i).base_unit.store(*s.base_unit[i]);
  }
}

void StrategyManager::set_daily_context(double value) {
  if (!std::isfinite(value) || value < 0)
    throw std::invalid_argument("day_loss_before deve ser número ≥ 0 (recebido " + py_float_repr(value) + ")");
  EngineLock held(*this);
  stops_.day_loss_before = value;
}

double StrategyManager::day_loss() const { return std::max(0.0, stops_.day_loss_before - book_.session_profit); }

// ---- session ------------------------------------------------------------------

void StrategyManager::start_session(bool chromium_original_zero, bool original_zero_base_opt_in) {
  EngineLock held(*this);
  original_zero_mission_.store(chromium_original_zero && original_zero_base_opt_in);
  begin_session();
}

void StrategyManager::begin_session() {
  admission_.attempt_admission_enabled = false;
  admission_.attempt_balance_current = false;
  admission_.attempt_admission_settings.reset();
  admission_.attempt_recovery_verifier = nullptr;
  admission_.attempt_exposure = false;
  admission_.attempt_composition_verifier = nullptr;
  admission_.attempt_reference.reset();
  admission_.attempt_balance_round.reset();
  admission_.insufficient_balance_suspect.reset();
  admission_.admission_persistence_failed = false;
  admission_.retire_original_recovery = nullptr;
  settlements_.move_pending_to_orphans();
  admission_.original_zero_reference_pending = original_zero_mission_.load();
  admission_.bankroll_proven = false;
  signals_.signal_session = new_signal_session();
  signals_.signal_spin = 0;
  signals_.forget_all();
  signals_.admitted_signal.reset();
  is_active.store(true);
  book_.stop_reason = {};
  book_.session_started_at = clock_();
  book_.zero_figures();
  book_.last_bet_strategy = {};
  book_.per_bet_pnl = PnlLog();
  for (std::string_view k : ENGINE_ORDER) strategies_.by_key(k).reset();
}

void StrategyManager::reset() {
  EngineLock held(*this);
  clear_session();
}

void StrategyManager::clear_session() {
  book_.session_started_at.reset();
  original_zero_mission_.store(false);
  admission_.original_zero_reference_pending = false;
  admission_.bankroll_proven = false;
  signals_.forget_all();
  signals_.admitted_signal.reset();
  for (std::string_view k : ENGINE_ORDER) strategies_.by_key(k).reset();
  is_active.store(false);
  book_.stop_reason = {};
  book_.zero_figures();
  book_.last_bet_strategy = {};
}

// ---- recommendation ---------------------------------------------------------------

Recommendation StrategyManager::get_bet_recommendation() {
  EngineLock held(*this);
  return current_recommendation();
}

bool StrategyManager::is_recommendation_current(const Recommendation& rec) {
  EngineLock held(*this);
  return is_current(rec);
}

bool StrategyManager::is_current(const Recommendation& rec) {
  if (!rec.is_bet()) return false;
  return rec == current_recommendation();
}

Recommendation StrategyManager::current_recommendation() {
  Recommendation rec;
  checked_recommendation(rec);
  if (is_bet(rec)) stamp_signal(rec);
  return rec;
}

void StrategyManager::stamp_signal(Recommendation& bet) {
  const std::string_view key = to_text(bet.strategy);
  const std::size_t i = priority_of(bet.strategy);
  SignalIdentity::Entry& entry = signals_.signal_ids.at(i);
  const SignalIdentity::BetMeaning meaning{bet.target_chance, bet.sections, bet.section_count, bet.level,
                                           bet.is_recovery};
  if (!entry.valid || !(entry.meaning == meaning)) {
    ++signals_.signal_serial;
    const SignalIdentity& id = signals_;
    // "<session>:<spin>:<key>:<serial>", laid out by hand: a new identity is
    // made on most spins with a bet.
    entry.valid = false;
    std::array<char, RecordText::INLINE_CAPACITY> inline_text;
    std::string long_text;
    const std::size_t most = id.signal_session.size() + key.size() + 2 * 20 + 3;
    if (most > inline_text.size()) long_text.resize(most);
    char* const begin = most > inline_text.size() ? long_text.data() : inline_text.data();
    char* const end = begin + most;
    char* at = std::copy(id.signal_session.begin(), id.signal_session.end(), begin);
    *at++ = ':';
    at = std::to_chars(at, end, id.signal_spin).ptr;
    *at++ = ':';
    at = std::copy(key.begin(), key.end(), at);
    *at++ = ':';
    at = std::to_chars(at, end, id.signal_serial).ptr;
    entry.id.assign(std::string_view(begin, static_cast<std::size_t>(at - begin)));
    entry.meaning = meaning;
    entry.valid = true;
  }
  bet.signal_id = entry.id;
}

void StrategyManager::checked_recommendation(Recommendation& out) {
  if (!book_.stop_reason.empty()) {
    out = engine_stop(book_.stop_reason);
    return;
  }
  if (const auto reason = check_stops()) {
    latch_stop(*reason);
    out = engine_stop(book_.stop_reason);
    return;
  }
  select_bet(out);
  if (stops_.continuous_live || !out.is_bet()) return;
  const double bet_size = out.bet_size;
  if (stops_.daily_loss_cap &&
      stops_.day_loss_before - book_.session_profit + bet_size > *stops_.daily_loss_cap + TOLERANCE) {
    latch_stop(StopReason::daily_loss_cap);
    out = engine_stop(book_.stop_reason);
    return;
  }
  if (book_.profit_lock_active && book_.session_profit - bet_size < book_.profit_lock_floor - TOLERANCE) {
    latch_stop(StopReason::profit_lock);
    out = engine_stop(book_.stop_reason);
  }
}

void StrategyManager::select_bet(Recommendation& out) {
  for (std::size_t p = 0; p < STRATEGY_PRIORITY.size(); ++p) {
    if (strategies_.at(p).bet_active.load()) {
      out = open_bet_skip();
      return;
    }
  }

  const StrategySet active = active_strategies();
  // The first attempt is built in `out`; once it was a cancelled SKIP, `out`
  // keeps it and later attempts are built aside.
  bool cancelled = false;
  for (std::size_t p = 0; p < STRATEGY_PRIORITY.size(); ++p) {
    const std::string_view k = STRATEGY_PRIORITY[p];
    if (!active.contains_index(p)) continue;
    if (p == ORIGINAL_INDEX && _original_zero_mission_enabled() && admission_.original_zero_reference_pending &&
        !admission_.attempt_admission_enabled)
      continue;
    if (!strategies_.at(p).bet_due()) continue;
    const auto decides = [](const Recommendation& rec) {
      return !rec.is_skip() || (rec.reason_code && in_set(*rec.reason_code, RefusalSet::PRESERVE_CYCLE));
    };
    if (!cancelled) {
      builder_.build(k, out);
      if (decides(out)) return;
      cancelled = true;
    } else {
      Recommendation rec;
      builder_.build(k, rec);
      if (decides(rec)) {
        out = std::move(rec);
        return;
      }
    }
  }
  // No attempt was built in `out`: it is still the default record.
  if (!cancelled) write_waiting_skip(active, out);
}

// ---- admission and confirmation -------------------------------------------------------

AdmissionGuard StrategyManager::recommendation_admission(const Recommendation& rec) {
  mutex_.lock();
  bool admitted = false;
  try {
    admitted = is_current(rec);
  } catch (...) {
    mark_changed();
    mutex_.unlock();
    throw;
  }
  if (admitted) {
    signals_.admitted_signal = rec.signal_id;
    signals_.admitted_recommendation = rec;
  }
  // The scope may last (the clicks of a bet): readers get this state meanwhile.
  mark_changed();
  publish_status();
  return AdmissionGuard(*this, admitted);
}

void StrategyManager::release_admission() {
  EngineLock held(*this);
  signals_.admitted_signal.reset();
}

bool StrategyManager::confirm_recommendation(const Recommendation& rec) {
  EngineLock held(*this);
  return confirm_locked(rec);
}

Recommendation StrategyManager::confirmation_recommendation(const Recommendation& rec) {
  const bool admitted = signals_.admitted_recommendation && rec == *signals_.admitted_recommendation &&
                        signals_.admitted_signal && rec.signal_id == *signals_.admitted_signal;
  if (!admission_.attempt_recovery_verifier || !admitted || rec.strategy != StrategyKey::original)
    return current_recommendation();

  // The admission of this very attempt consumed its recovery lineage; the
  // rebuild accepts exactly the admitted plan instead of asking again.
  const std::int64_t level = rec.level;
  const Decimal total(static_cast<std::int64_t>(rec.bet_size));
  const Decimal per_line(static_cast<std::int64_t>(rec.per_target));
  PlanCheck previous = std::move(admission_.attempt_recovery_verifier);
  admission_.attempt_recovery_verifier = [level, total, per_line](const AttemptPlan& plan) {
    return plan.strategy == StrategyKey::original && plan.level == level && plan.total_amount == total &&
           plan.amount_per_target == per_line;
  };
  try {
    Recommendation current = current_recommendation();
    admission_.attempt_recovery_verifier = std::move(previous);
    return current;
  } catch (...) {
    admission_.attempt_recovery_verifier = std::move(previous);
    throw;
  }
}

bool StrategyManager::confirm_locked(const Recommendation& rec) {
  if (!rec.is_bet()) return false;
  const Recommendation current = confirmation_recommendation(rec);
  const bool admitted_then_stopped = current.is_stop() && signals_.admitted_signal && !rec.signal_id.empty() &&
                                     rec.signal_id == *signals_.admitted_signal && signals_.admitted_recommendation &&
                                     rec == *signals_.admitted_recommendation;
  if (!(rec == current) && !admitted_then_stopped) return false;
  book_bet(to_text(rec.strategy), rec.bet_size);
  return true;
}

void StrategyManager::confirm_bet(std::string_view strategy_key, double bet_size) {
  EngineLock held(*this);
  book_bet(strategy_key, bet_size);
}

void StrategyManager::book_bet(std::string_view key, double bet_size) {
  // The strategy opens its bet first: a strategy that refuses (an Original
  // level without a stake) leaves the engine's figures untouched.
  const std::size_t i = strategy_index(key);
  if (names_strategy(key, StrategyKey::original)) {
    strategies_.original.confirm_bet();
    if (admission_.attempt_admission_enabled)
      strategies_.original.last_bet_max_level = static_cast<int>(builder_.original_recoveries());
  } else if (names_strategy(key, StrategyKey::ardelo)) {
    strategies_.ardelo.confirm_bet(bet_size / 2);
  } else if (names_strategy(key, StrategyKey::rerive)) {
    strategies_.rerive.confirm_bet(bet_size / 2);
  } else if (i < STRATEGY_PRIORITY.size()) {
    static_cast<EvenMoneyStrategy&>(strategies_.streak(key)).confirm_bet(bet_size);
  }
  signals_.forget(key);
  signals_.admitted_signal.reset();
  book_.last_bet_strategy = i < STRATEGY_PRIORITY.size() ? STRATEGY_PRIORITY[i] : std::string_view{};
  book_.session_wagered += bet_size;
  ++book_.bets_placed;
  if (i < book_.strategy_bets.size()) ++book_.strategy_bets[i];
}

AdmissionSettings StrategyManager::attempt_settings() { return builder_.settings(); }

bool StrategyManager::has_active_bet() const {
  AnnotatedLock lock(mutex_);
  return any_bet_active();
}

// ---- terminal stops and session clock ---------------------------------------------------

std::optional<StopReason> StrategyManager::check_stops() {
  const bool zero = _original_zero_mission_enabled();
  const bool tracked = admission_.attempt_admission_enabled;
  if (book_.bankroll <= 0 && !zero && !tracked) return StopReason::bankrupt;
  if (stops_.continuous_live) {
    if (stop_loss_reached(zero, tracked)) return StopReason::stop_loss;
    if (book_.session_profit >= stops_.stop_win_amount) return StopReason::stop_win;
    return std::nullopt;
  }
  if (stops_.daily_loss_cap && (stops_.day_loss_before - book_.session_profit) >= (*stops_.daily_loss_cap - TOLERANCE))
    return StopReason::daily_loss_cap;
  if (stop_loss_reached(zero, tracked)) return StopReason::stop_loss;
  if (stops_.profit_lock_pct) {
    if (book_.profit_lock_active && book_.session_profit <= book_.profit_lock_floor + TOLERANCE)
      return StopReason::profit_lock;
  } else if (book_.session_profit >= stops_.stop_win_amount) {
    return StopReason::stop_win;
  }
  if (book_.consecutive_losses >= stops_.max_consecutive_losses) return StopReason::consecutive_losses;
  if (session_time_expired() && !any_bet_active()) return StopReason::session_time_limit;
  return std::nullopt;
}

bool StrategyManager::stop_loss_reached(bool zero, bool tracked) const {
  if ((zero && admission_.original_zero_reference_pending) || (tracked && !admission_.attempt_reference)) return false;
  return book_.session_profit <= -(book_.initial_bankroll * stops_.stop_loss_pct);
}

std::optional<double> StrategyManager::session_seconds_left() const {
  if (stops_.max_session_minutes == 0 || !book_.session_started_at) return std::nullopt;
  return stops_.max_session_minutes * 60.0 - (clock_() - *book_.session_started_at);
}

bool StrategyManager::session_time_expired() const {
  const auto left = session_seconds_left();
  return left && *left <= 0;
}

bool StrategyManager::any_bet_active() const {
  return signals_.admitted_signal.has_value() || strategies_.any_bet_active();
}

// ---- Original-zero and balance evidence ----------------------------------------------------

bool StrategyManager::is_original_zero_only() const {
  return active_strategies() == StrategySet{KEY_ORIGINAL} && strategies_.original.max_level.load() == 0;
}

bool StrategyManager::has_original_zero() const {
  return active_strategies().contains(KEY_ORIGINAL) && strategies_.original.max_level.load() == 0;
}

bool StrategyManager::_original_zero_mission_enabled() const {
  return original_zero_mission_.load() && has_original_zero();
}

std::int64_t StrategyManager::signal_spin() const {
  AnnotatedLock lock(mutex_);
  return signals_.signal_spin;
}

bool StrategyManager::bankroll_proven() const {
  AnnotatedLock lock(mutex_);
  return admission_.bankroll_proven;
}

void StrategyManager::update_attempt_balance(const std::optional<Decimal>& balance) {
  EngineLock held(*this);
  if (!is_active.load() || any_bet_active()) return;
  builder_.apply_balance(balance);
}

bool StrategyManager::downgrade_to_base(std::string_view key) {
  if (!is_strategy_key(key)) return false;
  EngineLock held(*this);
  return builder_.downgrade_to_base(key);
}

StrategyManager::AttemptAdmissionView StrategyManager::attempt_admission_view() const {
  AnnotatedLock lock(mutex_);
  return {admission_.admission_persistence_failed, stops_.stop_loss_pct};
}

void StrategyManager::discard_attempt_cycle(std::string_view key) {
  if (!is_strategy_key(key)) return;
  EngineLock held(*this);
  builder_.discard_cycle(key);
}

void StrategyManager::update_original_zero_balance(const nlohmann::json& balance) {
  EngineLock held(*this);
  if (!_original_zero_mission_enabled() || any_bet_active()) return;
  const bool withdraw = balance.is_null();
  if (withdraw) {
    strategies_.original.expire_signal();
    signals_.forget(KEY_ORIGINAL);
    return;
  }
  std::optional<double> value;
  if (balance.is_number()) value = balance.get<double>();
  if (balance.is_string()) value = py_float(balance.get_ref<const std::string&>());
  if (!value || !std::isfinite(*value) || *value < 0) return;
  book_.bankroll = *value;
  admission_.bankroll_proven = true;
  if (book_.bankroll < ORIGINAL_ZERO_STAKE) {
    strategies_.original.expire_signal();
    signals_.forget(KEY_ORIGINAL);
    return;
  }
  if (admission_.original_zero_reference_pending) {
    book_.initial_bankroll = book_.bankroll;
    admission_.original_zero_reference_pending = false;
  }
}

// ---- status ------------------------------------------------------------------------------

void StrategyManager::capture_status(EngineStatus& s) const {
  s.mode = mode_;
  s.active = active_strategies();
  s.is_active = is_active.load();
  s.bankroll = book_.bankroll;
  s.bankroll_proven = admission_.bankroll_proven;
  s.original_zero_mission = _original_zero_mission_enabled();
  s.session_profit = book_.session_profit;
  s.session_wagered = book_.session_wagered;
  s.peak_profit = book_.peak_profit;
  s.max_drawdown = book_.max_drawdown;
  s.per_bet_pnl = book_.per_bet_pnl.view();
  s.bets_placed = book_.bets_placed;
  s.wins = book_.wins;
  s.losses = book_.losses;
  s.consecutive_losses = book_.consecutive_losses;
  s.last_strategy =
      book_.last_bet_strategy.empty() ? std::nullopt : std::optional<std::string_view>(book_.last_bet_strategy);
  s.stop_reason = book_.stop_reason.empty() ? std::nullopt : std::optional<std::string_view>(book_.stop_reason);
  s.profit_lock_active = book_.profit_lock_active;
  s.profit_lock_peak = book_.profit_lock_peak;
  s.profit_lock_floor = book_.profit_lock_floor;
  s.day_loss = day_loss();
  s.daily_loss_cap = stops_.daily_loss_cap;
  s.max_session_minutes = stops_.max_session_minutes;
  s.session_started_at = book_.session_started_at;

  auto common = [&](StreakStatus& t, const StreakSignalExpiry& st) {
    t.spins = st.spins;
    t.consecutive = st.current_consecutive_count;
    t.required = st.required_consecutive;
    t.signal = st.signal_active;
    t.recovery = st.is_recovery_bet;
    t.progress = static_cast<double>(st.current_consecutive_count) / std::max(1, st.required_consecutive);
  };
  for (std::size_t i = 0; i < s.streaks.size(); ++i) {
    s.streaks[i].bets = book_.strategy_bets[i];
    s.streaks[i].profit = book_.strategy_profit[i];
  }
  for (const EvenMoneyStrategy* st : {static_cast<const EvenMoneyStrategy*>(&strategies_.divu),
                                      static_cast<const EvenMoneyStrategy*>(&strategies_.rirudi),
                                      static_cast<const EvenMoneyStrategy*>(&strategies_.reraza)}) {
    StreakStatus& t = s.streaks[strategy_index(st->chances().key)];
    common(t, *st);
    t.streak_chance = st->current_consecutive_chance;
    t.target_chance = st->target_chance;
    t.hot_chance = st->hot_chance;
  }
  for (const DozenColumnStrategy* st : {static_cast<const DozenColumnStrategy*>(&strategies_.ardelo),
                                        static_cast<const DozenColumnStrategy*>(&strategies_.rerive)}) {
    StreakStatus& t = s.streaks[strategy_index(st->kind().key)];
    common(t, *st);
    t.streak_section = st->current_consecutive_section;
    t.target_count = static_cast<int>(std::min<std::size_t>(2, st->target_sections.size()));
    for (int j = 0; j < t.target_count; ++j)
      t.targets[static_cast<std::size_t>(j)] = st->target_sections[static_cast<std::size_t>(j)];
    t.hot_section = st->hot_section;
    t.skipped_insufficient_bankroll = st->skipped_insufficient_bankroll;
  }

  OriginalStatus& o = s.original;
  o.level = strategies_.original.level;
  o.max_level = strategies_.original.max_level.load();
  o.pending = strategies_.original.pending_bet;
  o.bet_active = strategies_.original.bet_active.load();
  o.circuit_breaker = strategies_.original.circuit_breaker_active;
  o.bets = book_.strategy_bets[ORIGINAL_INDEX];
  o.profit = book_.strategy_profit[ORIGINAL_INDEX];
  o.catastrophes = strategies_.original.catastrophes;
  o.recovery_wait = strategies_.original.recovery_wait_minutes;
  o.waiting_recovery = strategies_.original.is_waiting_recovery;
  o.recovery_wait_until = strategies_.original.recovery_wait_until;

  s.initial_bankroll = book_.initial_bankroll;
  s.stop_loss_pct = stops_.stop_loss_pct;
  s.stop_win_amount = stops_.stop_win_amount;
  s.profit_lock_pct = stops_.profit_lock_pct;
  s.profit_lock_step = stops_.profit_lock_step;
  s.continuous_live = stops_.continuous_live;
}

void StrategyManager::mark_changed() noexcept { state_version_.fetch_add(1, std::memory_order_release); }

void StrategyManager::publish_status() noexcept {
  if (publishing_ == StatusPublishing::when_read) return;
  AnnotatedLock lock(status_mutex_);
  capture_status(published_);
  published_version_ = state_version_.load(std::memory_order_relaxed);
}

EngineStatus StrategyManager::read_status() const {
  EngineStatus copy;
  if (publishing_ == StatusPublishing::when_read) {
    AnnotatedLock lock(mutex_);
    capture_status(copy);
    return copy;
  }
  AnnotatedLock lock(status_mutex_);
  if (published_version_ != state_version_.load(std::memory_order_acquire)) {
    // Built now, from the state between two operations; never waits: an
    // engine busy in a long scope published its state when the scope began.
    if (mutex_.try_lock()) {
      capture_status(published_);
      published_version_ = state_version_.load(std::memory_order_relaxed);
      mutex_.unlock();
    }
  }
  copy = published_;
  return copy;
}

std::shared_ptr<const EngineStatus> StrategyManager::status_snapshot() const {
  return std::make_shared<const EngineStatus>(read_status());
}

nlohmann::ordered_json StrategyManager::get_status() const {
  return status_dictionary(read_status(), clock_(), time_now());
}

nlohmann::ordered_json StrategyManager::status_now() const {
  EngineStatus now;
  capture_status(now);
  return status_dictionary(now, clock_(), time_now());
}

}  // namespace kvaro
