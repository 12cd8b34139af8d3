// Mission start with its checks and one publication under the condition, the
// session profit lock, mission stop, and the terminal limits of a mission.
#include <set>

#include "core/admission/admission_context.hpp"
#include "core/admission/settings_restriction.hpp"
#include "core/admission/strategy_policy.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {
namespace {

SessionError invalid_limits() { return SessionError(RefusalCode::invalid_mission_limits); }

bool boolean_of(const MissionValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  throw invalid_limits();
}

bool given(const MissionValue& value) { return !std::holds_alternative<std::monostate>(value); }

std::optional<Decimal> optional_money(const MissionValue& value) {
  if (!given(value)) return std::nullopt;
  return mission_money(value);
}

}  // namespace

SessionStatus SingleTableSession::start_mission(const MissionRequest& request) {
  const bool continuous = boolean_of(request.continuous);
  if (continuous && (given(request.daily_loss_budget) || given(request.profit_lock_pct))) throw invalid_limits();
  MissionValue requested = request.original_recoveries;
  if (!given(requested)) requested = config_.original_recoveries;
  const std::int64_t* recoveries_given = std::get_if<std::int64_t>(&requested);
  if (!recoveries_given || *recoveries_given < 0 || *recoveries_given > 2) throw invalid_limits();
  const std::int64_t recoveries = continuous ? *recoveries_given : std::min<std::int64_t>(*recoveries_given, 1);
  if (request.admission_settings) {
    const AdmissionSettings& given_settings = *request.admission_settings;
    if (given_settings->continuous != continuous) throw invalid_limits();
    const std::set<std::string> active(request.active_strategies.begin(), request.active_strategies.end());
    if (continuous)
      validate_mission_policy(given_settings.replace([](AdmissionSettingsFields& f) {
        f.original_recoveries = std::min<std::int64_t>(f.original_recoveries, 1);
      }),
                              active);
    else
      validate_mission_policy(given_settings, active);
    if (given_settings->original_recoveries != recoveries) throw invalid_limits();
  }
  const bool original_zero = boolean_of(request.original_zero);
  const bool opt_in = boolean_of(request.original_zero_base_opt_in);
  if (opt_in && !original_zero) throw invalid_limits();
  const bool observation_given = std::holds_alternative<bool>(request.observation);
  if (original_zero && !(observation_given && std::get<bool>(request.observation)) && !opt_in)
    throw SessionError(RefusalCode::original_zero_consent_required);
  const bool observation = boolean_of(request.observation);
  const std::optional<Decimal> bankroll = optional_money(request.bankroll);
  const std::optional<Decimal> stop_pct = optional_money(request.original_zero_stop_pct);
  if (stop_pct && (!original_zero || !(*stop_pct > Decimal()) || *stop_pct > Decimal(1))) throw invalid_limits();
  const std::optional<Decimal> stop_loss = optional_money(request.stop_loss);
  const std::optional<Decimal> stop_win = optional_money(request.stop_win);
  const std::optional<Decimal> lock_pct = optional_money(request.profit_lock_pct);
  std::optional<Decimal> lock_step = optional_money(request.profit_lock_step);
  const std::optional<Decimal> daily = optional_money(request.daily_loss_budget);
  if (lock_step && !(*lock_step > Decimal())) throw invalid_limits();
  if (lock_pct) {
    if (!stop_win || !(*stop_win > Decimal()) || *lock_pct < Decimal(10) || *lock_pct > Decimal(100))
      throw invalid_limits();
    if (!lock_step) lock_step = Decimal::from_text(DEFAULT_PROFIT_LOCK_STEP);
  }
  const std::string mission_id = request.mission_id.value_or(random_uuid4_hex());
  if (!is_safe_token(mission_id)) throw SessionError(RefusalCode::invalid_mission_id);

  return command({}, [&](std::int64_t generation) {
    validate_table();
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (mission_.active()) throw SessionError(RefusalCode::mission_already_active);
      if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
      // The frozen settings read the new stop fraction and continuous flag;
      // they are computed before anything is published.
      const std::optional<Decimal> previous_pct = references_.stop_pct();
      const bool previous_continuous = mission_.continuous();
      references_.set_stop_pct(stop_pct);
      mission_.set_continuous(continuous);
      std::optional<AdmissionSettings> frozen;
      try {
        frozen = request.admission_settings ? *request.admission_settings : freeze_locked(stop_loss, recoveries);
      } catch (...) {
        references_.set_stop_pct(previous_pct);
        mission_.set_continuous(previous_continuous);
        throw;
      }
      mission_.start(mission_id,
                     {.observation = observation,
                      .continuous = continuous,
                      .original_zero = original_zero,
                      .original_zero_opt_in = opt_in},
                     frozen);
      references_.start(stop_pct);
      balance_.start(bankroll, request.bankroll_source == BALANCE_SOURCE_TABLE);
      admission_refusal_reserve_ = Decimal();
      set_strict_footer(original_zero);
      orphaned_attempts_.clear();
      for (const auto& [id, amount] : confirmed_exposure_) orphaned_attempts_.insert(id);
      completed_submissions_.clear();
      limits_.start(stop_loss, stop_win, lock_pct, lock_step, daily);
      reason_ = RefusalCode::ok;
    }
    return snapshot_status();
  });
}

SessionStatus SingleTableSession::stop_mission(RefusalCode reason) {
  if (!in_set(reason, RefusalSet::MISSION_STOP_REASONS)) throw SessionError(RefusalCode::invalid_reason_code);
  return command({.revoke = true}, [&](std::int64_t) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (closed_) throw SessionError(RefusalCode::session_closed);
    }
    disarm(reason);
    AnnotatedRecursiveLock lock(mutex_);
    mission_.stop();
    return snapshot_locked();
  });
}

void SingleTableSession::update_profit_lock() {
  AnnotatedRecursiveLock lock(mutex_);
  limits_.update_lock(mission_.continuous());
}

// ---------------------------------------------------------------- terminal limits

void SingleTableSession::check_risk(const Decimal& total) {
  std::optional<RefusalCode> reason;
  {
    AnnotatedRecursiveLock lock(mutex_);
    reason = limits_.terminal_reason(total, mission_.continuous());
  }
  if (!reason) return;
  disarm(*reason);
  throw SessionError(*reason);
}

void SingleTableSession::check_consumed_risk(const MissionValue& profit) {
  if (!std::holds_alternative<std::monostate>(profit)) {
    std::optional<Decimal> exact;
    if (const auto* i = std::get_if<std::int64_t>(&profit)) exact = Decimal(*i);
    if (const auto* d = std::get_if<double>(&profit)) exact = Decimal::from_double(*d);
    if (const auto* x = std::get_if<Decimal>(&profit)) exact = *x;
    if (!exact || !exact->is_finite()) throw SessionError(RefusalCode::invalid_mission_limits);
    limits_.set_profit(*exact);
    update_profit_lock();
  }
  check_risk();
}

}  // namespace kvaro::session
