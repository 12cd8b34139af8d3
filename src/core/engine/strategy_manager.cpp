#include "core/engine/strategy_manager.hpp"


#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "core/engine/admission_cache.hpp"
#include "core/engine/strategy_admission.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

namespace {

using Json = nlohmann::json;

// Streak strategies in settlement order (the priority order without the Original).
constexpr std::array<std::string_view, 5> STREAK_ORDER{KEY_DIVU, KEY_RIRUDI, KEY_RERAZA, KEY_ARDELO, KEY_RERIVE};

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

[[noreturn]] void refuse(std::string_view text, const Json& value) {
  throw std::invalid_argument(std::string(text) + py_repr(value) + ")");
}

bool finite_number(const Json& v) {
  return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
}

const Json* given(const Json& settings, const char* name) {
  auto it = settings.find(name);
  return it == settings.end() ? nullptr : &*it;
}

bool integer_in(const Json& v, long long low, long long high) {
  if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(high) && static_cast<long long>(n) >= low;
  }
  if (!v.is_number_integer()) return false;
  const long long n = v.get<long long>();
  return n >= low && n <= high;
}

// A base unit: a finite amount above 0 on the 0.50 chip grid.
bool chip_grid_amount(const Json& v) {
  if (!finite_number(v) || v.get<double>() <= 0) return false;
  const Decimal doubled = (v.is_number_float() ? Decimal::from_double(v.get<double>()) : Decimal(v.get<long long>())) *
                          Decimal(2);
  return doubled.is_integral();
}

// Reads and checks every setting before anything is stored: the first value
// refused (in this order) throws with its text.
EngineSettings parse_settings(const Json& settings, const OriginalStrategy& current_original) {
  EngineSettings out;
  auto number = [](const Json& v) { return v.get<double>(); };
  if (const Json* v = given(settings, "profit_lock_pct")) {
    if (!v->is_null() && !(finite_number(*v) && v->get<double>() >= 10 && v->get<double>() <= 100))
      refuse("profit_lock_pct deve ser None ou 10–100 (recebido ", *v);
    out.profit_lock_pct = v->is_null() ? std::nullopt : std::optional<double>(number(*v));
  }
  if (const Json* v = given(settings, "profit_lock_step")) {
    if (!(finite_number(*v) && v->get<double>() >= 0.009999999)) refuse("profit_lock_step deve ser ≥ 0.01 (recebido ", *v);
    out.profit_lock_step = number(*v);
  }
  if (const Json* v = given(settings, "daily_loss_cap")) {
    if (!v->is_null() && !(finite_number(*v) && v->get<double>() > 0))
      refuse("daily_loss_cap deve ser None ou > 0 (recebido ", *v);
    out.daily_loss_cap = v->is_null() ? std::nullopt : std::optional<double>(number(*v));
  }
  if (const Json* v = given(settings, "max_session_minutes")) {
    if (!integer_in(*v, 0, 1440)) refuse("max_session_minutes deve ser inteiro 0–1440 (recebido ", *v);
    out.max_session_minutes = v->get<int>();
  }
  if (const Json* v = given(settings, "continuous_live")) {
    if (!v->is_boolean()) refuse("continuous_live deve ser booleano (recebido ", *v);
    out.continuous_live = v->get<bool>();
  }

  // The limits below guard real money: a stop-loss of 0 or NaN, a stake off the
  // chip grid or a threshold of 0 would silently disable or misfire a guard.
  if (const Json* v = given(settings, "stop_loss_pct")) {
    if (!(finite_number(*v) && v->get<double>() > 0 && v->get<double>() <= 100))
      refuse("stop_loss_pct deve ser número em (0, 100] (recebido ", *v);
    out.stop_loss_pct = number(*v);
  }
  if (const Json* v = given(settings, "stop_win_amount")) {
    if (!(finite_number(*v) && v->get<double>() > 0)) refuse("stop_win_amount deve ser número > 0 (recebido ", *v);
    out.stop_win_amount = number(*v);
  }
  if (const Json* v = given(settings, "original_max_level")) {
    OriginalStrategy probe;
    probe.level = current_original.level;
    try {
      probe.set_max_level(*v);
    } catch (const std::exception&) {
      refuse("original_max_level deve ser inteiro (recebido ", *v);
    }
    out.original_max_level = probe.max_level.load();
  }
  if (const Json* v = given(settings, "original_recovery_wait")) {
    if (!integer_in(*v, 0, INT_MAX / 60)) refuse("original_recovery_wait deve ser inteiro ≥ 0 (recebido ", *v);
    out.original_recovery_wait = v->get<int>();
  }
  for (std::string_view key : STREAK_ORDER) {
    const std::size_t i = strategy_index(key);
    const std::string consecutive = key_with(key, "_consecutive");
    if (const Json* v = given(settings, consecutive.c_str())) {
      if (!integer_in(*v, 1, INT_MAX)) refuse(consecutive + " deve ser inteiro ≥ 1 (recebido ", *v);
      out.consecutive[i] = v->get<int>();
    }
    const std::string unit = key_with(key, "_base_unit");
    if (const Json* v = given(settings, unit.c_str())) {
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
  engine_._mark_changed_unsafe();
  engine_._lock.unlock();
}

// ---- construction and configuration ----------------------------------------------

StrategyManager::StrategyManager(Clock clock) : StrategyManager(std::move(clock), StatusPublishing::after_every_operation) {}

StrategyManager::StrategyManager(Clock clock, StatusPublishing publishing)
    : _signal_session(new_signal_session()),
      _clock(clock ? std::move(clock) : Clock(monotonic_seconds)),
      _admission_cache(std::make_shared<AdmissionCache>()),
      publishing_(publishing) {
  AnnotatedLock lock(_lock);
  _publish_status_unsafe();
}

Strategy& StrategyManager::strategy_at(std::size_t i) {
  if (i == ORIGINAL_INDEX) return original;
  return streak_at(i);
}

Strategy& StrategyManager::strategy(std::string_view key) {
  const std::size_t i = strategy_index(key);
  if (i == ORIGINAL_INDEX) return original;
  return streak_at(i, key);
}

StreakSignalExpiry& StrategyManager::streak_strategy(std::string_view key) { return streak_at(strategy_index(key), key); }

StreakSignalExpiry& StrategyManager::streak_at(std::size_t i, std::string_view key) {
  switch (i) {
    case 0:
      return divu;
    case 1:
      return rirudi;
    case 2:
      return reraza;
    case 3:
      return ardelo;
    case 4:
      return rerive;
    default:
      throw std::out_of_range("estratégia desconhecida: " + std::string(key));
  }
}

const StreakSignalExpiry& StrategyManager::streak_strategy(std::string_view key) const {
  return const_cast<StrategyManager&>(*this).streak_strategy(key);
}

void StrategyManager::set_mode(StrategyMode m) {
  EngineLock held(*this);
  _set_mode_unsafe(m);
}

void StrategyManager::_set_mode_unsafe(StrategyMode m) {
  mode = m;
  if (m == StrategyMode::HYBRID)
    _active_mask.store(StrategySet::all().mask());
  else if (m != StrategyMode::CUSTOM)
    _active_mask.store(StrategySet{strategy_mode_value(m)}.mask());
}

void StrategyManager::set_active_strategies(const StrategySet& strategies) {
  EngineLock held(*this);
  _set_active_strategies_unsafe(strategies);
}

void StrategyManager::_set_active_strategies_unsafe(const StrategySet& strategies) {
  const StrategySet active = strategies.empty() ? StrategySet{KEY_DIVU} : strategies;
  _active_mask.store(active.mask());
  if (active == StrategySet::all())
    mode = StrategyMode::HYBRID;
  else if (active.size() == 1)
    mode = strategy_mode_from_value(active.keys().front());
  else
    mode = StrategyMode::CUSTOM;
}

bool StrategyManager::is_strategy_active(std::string_view name) const {
  AnnotatedLock lock(_lock);
  return active_strategies().contains(name);
}

void StrategyManager::set_bankroll(double value) {
  if (!std::isfinite(value) || value < 0)
    throw std::invalid_argument("bankroll deve ser número finito ≥ 0 (recebido " + py_float_repr(value) + ")");
  EngineLock held(*this);
  bankroll = value;
  initial_bankroll = value;
}

void StrategyManager::configure(const nlohmann::json& settings) {
  EngineLock held(*this);
  _configure_unsafe(settings);
}

void StrategyManager::_configure_unsafe(const nlohmann::json& settings) {
  if (!settings.is_object()) throw std::invalid_argument("configure espera um objeto de ajustes");
  _apply_settings_unsafe(parse_settings(settings, original));
}

void StrategyManager::_apply_settings_unsafe(const EngineSettings& s) {
  if (s.continuous_live) continuous_live.store(*s.continuous_live);
  if (s.profit_lock_pct) profit_lock_pct = *s.profit_lock_pct;
  if (s.profit_lock_step) profit_lock_step = *s.profit_lock_step;
  if (s.daily_loss_cap) daily_loss_cap = *s.daily_loss_cap;
  if (s.max_session_minutes) max_session_minutes = *s.max_session_minutes;
  if (s.stop_loss_pct) stop_loss_pct.store(*s.stop_loss_pct / 100.0);
  if (s.stop_win_amount) stop_win_amount = *s.stop_win_amount;
  if (s.original_max_level) original.set_max_level(*s.original_max_level);
  if (s.original_recovery_wait) original.recovery_wait_minutes = *s.original_recovery_wait;
  for (std::size_t i = 0; i < s.consecutive.size(); ++i) {
    if (s.consecutive[i]) streak_at(i).required_consecutive = *s.consecutive[i];
    if (s.base_unit[i]) streak_at(i).base_unit.store(*s.base_unit[i]);
  }
}

void StrategyManager::set_daily_context(double value) {
  if (!std::isfinite(value) || value < 0)
    throw std::invalid_argument("day_loss_before deve ser número ≥ 0 (recebido " + py_float_repr(value) + ")");
  EngineLock held(*this);
  day_loss_before = value;
}

double StrategyManager::_day_loss_unsafe() const { return std::max(0.0, day_loss_before - session_profit); }

// ---- session ------------------------------------------------------------------

void StrategyManager::start_session(bool chromium_original_zero, bool original_zero_base_opt_in) {
  EngineLock held(*this);
  _original_zero_mission.store(chromium_original_zero && original_zero_base_opt_in);
  _start_session_unsafe();
}

namespace {

void zero_session_figures(StrategyManager& m) KVARO_REQUIRES(m._lock) {
  m.session_profit = 0.0;
  m.session_wagered = 0.0;
  m.peak_profit = 0.0;
  m.max_drawdown = 0.0;
  m.profit_lock_active = false;
  m.profit_lock_peak = 0.0;
  m.profit_lock_floor = 0.0;
  m.bets_placed = 0;
  m.wins = 0;
  m.losses = 0;
  m.consecutive_losses = 0;
  m.strategy_bets.fill(0);
  m.strategy_profit.fill(0.0);
}

}  // namespace

void StrategyManager::_start_session_unsafe() {
  _attempt_admission_enabled = false;
  _attempt_balance_current = false;
  _attempt_admission_settings.reset();
  _attempt_recovery_verifier = nullptr;
  _attempt_exposure = false;
  _attempt_composition_verifier = nullptr;
  _attempt_reference.reset();
  _attempt_balance_round.reset();
  _insufficient_balance_suspect.reset();
  _admission_persistence_failed = false;
  _retire_original_recovery = nullptr;
  _settlements.move_pending_to_orphans();
  _original_zero_reference_pending = _original_zero_mission.load();
  _bankroll_proven = false;
  _signal_session = new_signal_session();
  _signal_spin = 0;
  for (auto& e : _signal_ids) e.reset();
  _admitted_signal.reset();
  is_active.store(true);
  stop_reason = {};
  _session_started_at = _clock();
  zero_session_figures(*this);
  last_bet_strategy = {};
  per_bet_pnl = PnlLog();
  for (std::string_view k : ENGINE_ORDER) strategy(k).reset();
}

void StrategyManager::reset() {
  EngineLock held(*this);
  _reset_unsafe();
}

void StrategyManager::_reset_unsafe() {
  _session_started_at.reset();
  _original_zero_mission.store(false);
  _original_zero_reference_pending = false;
  _bankroll_proven = false;
  for (auto& e : _signal_ids) e.reset();
  _admitted_signal.reset();
  for (std::string_view k : ENGINE_ORDER) strategy(k).reset();
  is_active.store(false);
  stop_reason = {};
  zero_session_figures(*this);
  last_bet_strategy = {};
}

// ---- recommendation ---------------------------------------------------------------

Recommendation StrategyManager::get_bet_recommendation() {
  EngineLock held(*this);
  return _current_recommendation_unsafe();
}

bool StrategyManager::is_recommendation_current(const Recommendation& rec) {
  EngineLock held(*this);
  return _is_current_unsafe(rec);
}

bool StrategyManager::is_recommendation_current(const nlohmann::ordered_json& rec) {
  const std::optional<Recommendation> typed = Recommendation::from_json(rec);
  if (!typed) {
    // Still the same work as for a record: the current recommendation is
    // settled (and a stop latched) whatever the caller holds.
    EngineLock held(*this);
    _current_recommendation_unsafe();
    return false;
  }
  return is_recommendation_current(*typed);
}

bool StrategyManager::_is_current_unsafe(const Recommendation& rec) {
  if (!rec.is_bet()) return false;
  return rec == _current_recommendation_unsafe();
}

Recommendation StrategyManager::_current_recommendation_unsafe() {
  Recommendation rec = _get_bet_recommendation_unsafe();
  if (is_bet(rec)) _stamp_signal_unsafe(rec);
  return rec;
}

void StrategyManager::_stamp_signal_unsafe(Recommendation& bet) {
  const std::string_view key = bet.strategy;
  const std::size_t i = strategy_index(key);
  std::optional<SignalEntry>& entry = _signal_ids.at(i);
  const BetMeaning meaning{bet.target_chance, bet.sections, bet.section_count, bet.level, bet.is_recovery};
  if (!entry || !(entry->meaning == meaning)) {
    ++_signal_serial;
    entry = SignalEntry{meaning, fmt::format("{}:{}:{}:{}", _signal_session, _signal_spin, key, _signal_serial)};
  }
  bet.signal_id = entry->id;
}

void StrategyManager::_forget_signal_unsafe(std::string_view key) {
  const std::size_t i = strategy_index(key);
  if (i < _signal_ids.size()) _signal_ids[i].reset();
}

Recommendation StrategyManager::_get_bet_recommendation_unsafe() {
  if (!stop_reason.empty()) return engine_stop(stop_reason);
  if (const auto reason = _check_stops()) {
    _latch_stop(*reason);
    return engine_stop(stop_reason);
  }
  Recommendation rec = _select_bet_unsafe();
  if (continuous_live.load() || !rec.is_bet()) return rec;
  const double bet_size = rec.bet_size;
  if (daily_loss_cap && day_loss_before - session_profit + bet_size > *daily_loss_cap + TOLERANCE) {
    _latch_stop("DAILY_LOSS_CAP");
    return engine_stop(stop_reason);
  }
  if (profit_lock_active && session_profit - bet_size < profit_lock_floor - TOLERANCE) {
    _latch_stop("PROFIT_LOCK");
    return engine_stop(stop_reason);
  }
  return rec;
}

Recommendation StrategyManager::_select_bet_unsafe() {
  for (std::size_t p = 0; p < STRATEGY_PRIORITY.size(); ++p)
    if (strategy_at(p).bet_active.load()) return open_bet_skip();

  const StrategySet active = active_strategies();
  std::optional<Recommendation> cancelled;
  for (std::size_t p = 0; p < STRATEGY_PRIORITY.size(); ++p) {
    const std::string_view k = STRATEGY_PRIORITY[p];
    if (!active.contains_index(p)) continue;
    if (p == ORIGINAL_INDEX && _original_zero_mission_enabled() && _original_zero_reference_pending &&
        !_attempt_admission_enabled)
      continue;
    if (!strategy_at(p).bet_due()) continue;
    Recommendation rec = build_attempt(*this, k);
    if (!rec.is_skip()) return rec;
    if (rec.reason_code && preserves_cycle(*rec.reason_code)) return rec;
    if (!cancelled) cancelled = std::move(rec);
  }
  if (cancelled) return std::move(*cancelled);
  return waiting_skip(active);
}

// ---- admission and confirmation -------------------------------------------------------

AdmissionGuard StrategyManager::recommendation_admission(const Recommendation& rec) {
  _lock.lock();
  bool admitted = false;
  try {
    admitted = _is_current_unsafe(rec);
  } catch (...) {
    _mark_changed_unsafe();
    _lock.unlock();
    throw;
  }
  if (admitted) {
    _admitted_signal = rec.signal_id;
    _admitted_recommendation = rec;
  }
  // The scope may last (the clicks of a bet): readers get this state meanwhile.
  _mark_changed_unsafe();
  _publish_status_unsafe();
  return AdmissionGuard(*this, admitted);
}

AdmissionGuard StrategyManager::recommendation_admission(const nlohmann::ordered_json& rec) {
  if (const std::optional<Recommendation> typed = Recommendation::from_json(rec)) return recommendation_admission(*typed);
  _lock.lock();
  try {
    _current_recommendation_unsafe();
  } catch (...) {
    _mark_changed_unsafe();
    _lock.unlock();
    throw;
  }
  _mark_changed_unsafe();
  _publish_status_unsafe();
  return AdmissionGuard(*this, false);
}

void StrategyManager::release_admission() {
  EngineLock held(*this);
  _admitted_signal.reset();
}

bool StrategyManager::confirm_recommendation(const Recommendation& rec) {
  EngineLock held(*this);
  return _confirm_recommendation_unsafe(rec);
}

bool StrategyManager::confirm_recommendation(const nlohmann::ordered_json& rec) {
  if (const std::optional<Recommendation> typed = Recommendation::from_json(rec)) return confirm_recommendation(*typed);
  return false;
}

bool StrategyManager::_confirm_recommendation_unsafe(const Recommendation& rec) {
  if (!rec.is_bet()) return false;
  const Recommendation current = confirmation_recommendation(*this, rec);
  const bool admitted_then_stopped = current.is_stop() && _admitted_signal && !rec.signal_id.empty() &&
                                     rec.signal_id == *_admitted_signal && _admitted_recommendation &&
                                     rec == *_admitted_recommendation;
  if (!(rec == current) && !admitted_then_stopped) return false;
  _confirm_bet_unsafe(rec.strategy, rec.bet_size);
  return true;
}

void StrategyManager::confirm_bet(std::string_view strategy_key, double bet_size) {
  EngineLock held(*this);
  _confirm_bet_unsafe(strategy_key, bet_size);
}

void StrategyManager::_confirm_bet_unsafe(std::string_view key, double bet_size) {
  // The strategy opens its bet first: a strategy that refuses (an Original
  // level without a stake) leaves the engine's figures untouched.
  const std::size_t i = strategy_index(key);
  if (key == KEY_ORIGINAL) {
    original.confirm_bet();
    if (_attempt_admission_enabled)
      original.last_bet_max_level = static_cast<int>(attempt_original_recoveries(*this));
  } else if (key == KEY_ARDELO) {
    ardelo.confirm_bet(bet_size / 2);
  } else if (key == KEY_RERIVE) {
    rerive.confirm_bet(bet_size / 2);
  } else if (i < STRATEGY_PRIORITY.size()) {
    static_cast<EvenMoneyStrategy&>(streak_strategy(key)).confirm_bet(bet_size);
  }
  _forget_signal_unsafe(key);
  _admitted_signal.reset();
  last_bet_strategy = i < STRATEGY_PRIORITY.size() ? STRATEGY_PRIORITY[i] : std::string_view{};
  session_wagered += bet_size;
  ++bets_placed;
  if (i < strategy_bets.size()) ++strategy_bets[i];
}

bool StrategyManager::has_active_bet() const {
  AnnotatedLock lock(_lock);
  return _any_bet_active_unsafe();
}

// ---- terminal stops and session clock ---------------------------------------------------

std::optional<std::string> StrategyManager::_check_stops() {
  const bool zero = _original_zero_mission_enabled();
  const bool tracked = _attempt_admission_enabled;
  if (bankroll <= 0 && !zero && !tracked) return "BANKRUPT";
  if (continuous_live.load()) {
    if (_stop_loss_reached_unsafe(zero, tracked)) return "STOP_LOSS";
    if (session_profit >= stop_win_amount) return "STOP_WIN";
    return std::nullopt;
  }
  if (daily_loss_cap && (day_loss_before - session_profit) >= (*daily_loss_cap - TOLERANCE)) return "DAILY_LOSS_CAP";
  if (_stop_loss_reached_unsafe(zero, tracked)) return "STOP_LOSS";
  if (profit_lock_pct) {
    if (profit_lock_active && session_profit <= profit_lock_floor + TOLERANCE) return "PROFIT_LOCK";
  } else if (session_profit >= stop_win_amount) {
    return "STOP_WIN";
  }
  if (consecutive_losses >= max_consecutive_losses) return "CONSECUTIVE_LOSSES";
  if (_session_time_expired_unsafe() && !_any_bet_active_unsafe()) return "SESSION_TIME_LIMIT";
  return std::nullopt;
}

bool StrategyManager::_stop_loss_reached_unsafe(bool zero, bool tracked) const {
  if ((zero && _original_zero_reference_pending) || (tracked && !_attempt_reference)) return false;
  return session_profit <= -(initial_bankroll * stop_loss_pct.load());
}

std::optional<double> StrategyManager::_session_seconds_left_unsafe() const {
  if (max_session_minutes == 0 || !_session_started_at) return std::nullopt;
  return max_session_minutes * 60.0 - (_clock() - *_session_started_at);
}

std::optional<std::int64_t> StrategyManager::_session_minutes_left_unsafe() const {
  return session_minutes_left(max_session_minutes, _session_started_at, _session_started_at ? _clock() : 0.0);
}

bool StrategyManager::_session_time_expired_unsafe() const {
  const auto left = _session_seconds_left_unsafe();
  return left && *left <= 0;
}

bool StrategyManager::_any_bet_active_unsafe() const {
  if (_admitted_signal) return true;
  for (const Strategy* s : std::array<const Strategy*, 6>{&original, &ardelo, &rerive, &divu, &rirudi, &reraza})
    if (s->bet_active.load()) return true;
  return false;
}

// ---- Original-zero and balance evidence ----------------------------------------------------

bool StrategyManager::is_original_zero_only() const {
  return active_strategies() == StrategySet{KEY_ORIGINAL} && original.max_level.load() == 0;
}

bool StrategyManager::has_original_zero() const {
  return active_strategies().contains(KEY_ORIGINAL) && original.max_level.load() == 0;
}

bool StrategyManager::_original_zero_mission_enabled() const {
  return _original_zero_mission.load() && has_original_zero();
}

bool StrategyManager::bankroll_proven() const {
  AnnotatedLock lock(_lock);
  return _bankroll_proven;
}

void StrategyManager::update_attempt_balance(const std::optional<Decimal>& balance) {
  EngineLock held(*this);
  apply_attempt_balance(*this, balance);
}

bool StrategyManager::downgrade_to_base(std::string_view key) {
  if (!is_strategy_key(key)) return false;
  EngineLock held(*this);
  return kvaro::downgrade_to_base(*this, key);
}

void StrategyManager::update_original_zero_balance(const nlohmann::json& balance) {
  EngineLock held(*this);
  if (!_original_zero_mission_enabled() || _any_bet_active_unsafe()) return;
  const bool withdraw = balance.is_null();
  if (withdraw) {
    original.expire_signal();
    _forget_signal_unsafe(KEY_ORIGINAL);
    return;
  }
  std::optional<double> value;
  if (balance.is_number()) value = balance.get<double>();
  if (balance.is_string()) value = py_float(balance.get_ref<const std::string&>());
  if (!value || !std::isfinite(*value) || *value < 0) return;
  bankroll = *value;
  _bankroll_proven = true;
  if (bankroll < ORIGINAL_ZERO_STAKE) {
    original.expire_signal();
    _forget_signal_unsafe(KEY_ORIGINAL);
    return;
  }
  if (_original_zero_reference_pending) {
    initial_bankroll = bankroll;
    _original_zero_reference_pending = false;
  }
}

// ---- status ------------------------------------------------------------------------------

void StrategyManager::_capture_status_unsafe(EngineStatus& s) const {
  s.mode = mode;
  s.active = active_strategies();
  s.is_active = is_active.load();
  s.bankroll = bankroll;
  s.bankroll_proven = _bankroll_proven;
  s.original_zero_mission = _original_zero_mission_enabled();
  s.session_profit = session_profit;
  s.session_wagered = session_wagered;
  s.peak_profit = peak_profit;
  s.max_drawdown = max_drawdown;
  s.per_bet_pnl = per_bet_pnl.view();
  s.bets_placed = bets_placed;
  s.wins = wins;
  s.losses = losses;
  s.consecutive_losses = consecutive_losses;
  s.last_strategy = last_bet_strategy.empty() ? std::nullopt : std::optional<std::string_view>(last_bet_strategy);
  s.stop_reason = stop_reason.empty() ? std::nullopt : std::optional<std::string_view>(stop_reason);
  s.profit_lock_active = profit_lock_active;
  s.profit_lock_peak = profit_lock_peak;
  s.profit_lock_floor = profit_lock_floor;
  s.day_loss = _day_loss_unsafe();
  s.daily_loss_cap = daily_loss_cap;
  s.max_session_minutes = max_session_minutes;
  s.session_started_at = _session_started_at;

  auto common = [&](StreakStatus& t, const StreakSignalExpiry& st) {
    t.spins = st.spins;
    t.consecutive = st.current_consecutive_count;
    t.required = st.required_consecutive;
    t.signal = st.signal_active;
    t.recovery = st.is_recovery_bet;
    t.progress = static_cast<double>(st.current_consecutive_count) / std::max(1, st.required_consecutive);
  };
  for (std::size_t i = 0; i < s.streaks.size(); ++i) {
    s.streaks[i].bets = strategy_bets[i];
    s.streaks[i].profit = strategy_profit[i];
  }
  for (const EvenMoneyStrategy* st : {static_cast<const EvenMoneyStrategy*>(&divu),
                                      static_cast<const EvenMoneyStrategy*>(&rirudi),
                                      static_cast<const EvenMoneyStrategy*>(&reraza)}) {
    StreakStatus& t = s.streaks[strategy_index(st->chances().key)];
    common(t, *st);
    t.streak_chance = st->current_consecutive_chance;
    t.target_chance = st->target_chance;
    t.hot_chance = st->hot_chance;
  }
  for (const DozenColumnStrategy* st :
       {static_cast<const DozenColumnStrategy*>(&ardelo), static_cast<const DozenColumnStrategy*>(&rerive)}) {
    StreakStatus& t = s.streaks[strategy_index(st->kind().key)];
    common(t, *st);
    t.streak_section = st->current_consecutive_section;
    t.target_count = static_cast<int>(std::min<std::size_t>(2, st->target_sections.size()));
    for (int j = 0; j < t.target_count; ++j) t.targets[static_cast<std::size_t>(j)] = st->target_sections[static_cast<std::size_t>(j)];
    t.hot_section = st->hot_section;
    t.skipped_insufficient_bankroll = st->skipped_insufficient_bankroll;
  }

  OriginalStatus& o = s.original;
  o.level = original.level;
  o.max_level = original.max_level.load();
  o.pending = original.pending_bet;
  o.bet_active = original.bet_active.load();
  o.circuit_breaker = original.circuit_breaker_active;
  o.bets = strategy_bets[ORIGINAL_INDEX];
  o.profit = strategy_profit[ORIGINAL_INDEX];
  o.catastrophes = original.catastrophes;
  o.recovery_wait = original.recovery_wait_minutes;
  o.waiting_recovery = original.is_waiting_recovery;
  o.recovery_wait_until = original.recovery_wait_until;

  s.initial_bankroll = initial_bankroll;
  s.stop_loss_pct = stop_loss_pct.load();
  s.stop_win_amount = stop_win_amount;
  s.profit_lock_pct = profit_lock_pct;
  s.profit_lock_step = profit_lock_step;
  s.continuous_live = continuous_live.load();
}

void StrategyManager::_mark_changed_unsafe() noexcept { state_version_.fetch_add(1, std::memory_order_release); }

void StrategyManager::_publish_status_unsafe() noexcept {
  if (publishing_ == StatusPublishing::when_read) return;
  AnnotatedLock lock(status_mutex_);
  _capture_status_unsafe(published_);
  published_version_ = state_version_.load(std::memory_order_relaxed);
}

EngineStatus StrategyManager::_read_status() const {
  EngineStatus copy;
  if (publishing_ == StatusPublishing::when_read) {
    AnnotatedLock lock(_lock);
    _capture_status_unsafe(copy);
    return copy;
  }
  AnnotatedLock lock(status_mutex_);
  if (published_version_ != state_version_.load(std::memory_order_acquire)) {
    // Built now, from the state between two operations; never waits: an
    // engine busy in a long scope published its state when the scope began.
    if (_lock.try_lock()) {
      _capture_status_unsafe(published_);
      published_version_ = state_version_.load(std::memory_order_relaxed);
      _lock.unlock();
    }
  }
  copy = published_;
  return copy;
}

std::shared_ptr<const EngineStatus> StrategyManager::status_snapshot() const {
  return std::make_shared<const EngineStatus>(_read_status());
}

nlohmann::ordered_json StrategyManager::get_status() const {
  return status_dictionary(_read_status(), _clock(), time_now());
}

nlohmann::ordered_json StrategyManager::_get_status_unsafe() const {
  EngineStatus now;
  _capture_status_unsafe(now);
  return status_dictionary(now, _clock(), time_now());
}

}  // namespace kvaro
