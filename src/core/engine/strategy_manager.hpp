#pragma once
// StrategyManager: the strategy engine. It runs the six strategies of a
// mission, settles every winning number, answers one recommendation per spin
// ("BET", "SKIP" or "STOP"), binds an admitted BET to its clicks, books placed
// bets and latches the terminal stops.
//
// Thread contract. One non-re-entrant mutex, `_lock`, guards every field marked
// KVARO_GUARDED_BY(_lock). Every public operation takes it for its whole
// duration and calls its twin (named with the suffix `_unsafe`); the twins and
// the free functions of core/engine/strategy_admission are marked
// KVARO_REQUIRES: they expect it held and never call a public operation (that
// would deadlock). Clang checks both marks at compile time (-Wthread-safety). Code that must work under
// the lock (the browser session binding its hooks, the window after a missed
// spin) goes through `with_lock`. Settlement callbacks run after the lock is
// released, on the thread that called `process_number`.
//
// Readers that must not wait for the engine (the window's refresh) use
// `get_status`, `status_snapshot` and the atomic fields: a reader builds the
// status itself when the engine is free (it only tries the engine's mutex),
// and an engine about to hold its mutex for long (an admission scope,
// with_lock) publishes the status first, so a reader never waits behind long
// work done under `_lock`.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/annotated_mutex.hpp"
#include "core/engine/engine_status.hpp"
#include "core/engine/number_result.hpp"
#include "core/engine/pnl_log.hpp"
#include "core/engine/recommendation.hpp"
#include "core/engine/settlement_callbacks.hpp"
#include "core/engine/strategy_set.hpp"
#include "core/strategies/ardelo_strategy.hpp"
#include "core/strategies/divu_strategy.hpp"
#include "core/strategies/original_strategy.hpp"
#include "core/strategies/reraza_strategy.hpp"
#include "core/strategies/rerive_strategy.hpp"
#include "core/strategies/rirudi_strategy.hpp"
#include "core/strategies/strategy_mode.hpp"
#include "util/decimal.hpp"

namespace kvaro {

struct AttemptPlan;
class AdmissionSettings;

// A check that the bound browser session installs: takes the attempt plan.
using PlanCheck = std::function<bool(const AttemptPlan&)>;

class StrategyManager;

// The settings `configure` applies, read and checked once from the map form.
// A field without a value was not given; for the two optional limits, a given
// field without a value switches the limit off.
struct EngineSettings {
  std::optional<bool> continuous_live;
  std::optional<std::optional<double>> profit_lock_pct;
  std::optional<double> profit_lock_step;
  std::optional<std::optional<double>> daily_loss_cap;
  std::optional<int> max_session_minutes;
  std::optional<double> stop_loss_pct;  // a percentage (10 is 10 %)
  std::optional<double> stop_win_amount;
  std::optional<int> original_max_level;  // already limited to 0..2
  std::optional<int> original_recovery_wait;
  // By position in STRATEGY_PRIORITY (the five streak strategies).
  std::array<std::optional<int>, 5> consecutive{};
  std::array<std::optional<double>, 5> base_unit{};
};

// The scope of recommendation_admission: holds the engine's mutex from its
// creation until it is destroyed, and says whether the BET was admitted. The
// caller must not call a locking engine operation inside the scope; the twins
// and the fields are reachable through engine().
class AdmissionGuard {
 public:
  AdmissionGuard(AdmissionGuard&&) = delete;
  ~AdmissionGuard();
  bool admitted() const { return admitted_; }
  explicit operator bool() const { return admitted_; }
  StrategyManager& engine() { return engine_; }

 private:
  friend class StrategyManager;
  // Takes over the engine's mutex, which the caller locked.
  AdmissionGuard(StrategyManager& engine, bool admitted);
  StrategyManager& engine_;
  bool admitted_ = false;
};

class StrategyManager {
 public:
  // Seconds of a monotonic clock. The clock may be called from any thread (the
  // status readers compute the minutes left from it).
  using Clock = std::function<double()>;

  // A new engine: HYBRID with all six strategies, bankroll 1500.0, no session.
  // Without a clock, the system's monotonic clock.
  explicit StrategyManager(Clock clock = {});
  // How the status reaches readers. `after_every_operation` (the default): a
  // snapshot is published after every locked operation, so readers on other
  // threads never wait for the engine. `when_read`: nothing is published and
  // a reader takes the engine's mutex and reads the state then; for an engine
  // that one thread owns alone (a backtest), where nobody reads concurrently.
  enum class StatusPublishing : std::uint8_t { after_every_operation, when_read };
  StrategyManager(Clock clock, StatusPublishing publishing);
  StrategyManager(const StrategyManager&) = delete;
  StrategyManager& operator=(const StrategyManager&) = delete;

  // ---- configuration ------------------------------------------------------
  void set_mode(StrategyMode mode);
  void set_active_strategies(const StrategySet& strategies);
  bool is_strategy_active(std::string_view name) const;
  // Seeds `bankroll` and `initial_bankroll`. Throws std::invalid_argument for a
  // value that is not finite or is negative, changing nothing.
  void set_bankroll(double bankroll);
  template <class T>
    requires std::same_as<T, bool>
  void set_bankroll(T) = delete;  // a truth value is no amount
  // Applies named settings: a JSON object from setting name to value; a missing
  // name is not given, null is "absent". Names not listed are ignored. Every
  // value is checked before any is stored; a refused value throws
  // std::invalid_argument whose message ends with "(recebido <value>)".
  void configure(const nlohmann::json& settings);
  // The day's loss before this session. Throws std::invalid_argument for a
  // value that is not finite or below 0.
  void set_daily_context(double day_loss_before);
  template <class T>
    requires std::same_as<T, bool>
  void set_daily_context(T) = delete;

  // ---- session --------------------------------------------------------------
  void start_session(bool chromium_original_zero = false, bool original_zero_base_opt_in = false);
  template <class A, class B>
  void start_session(A, B) = delete;  // only truth values make the Original-zero contract
  void reset();

  // ---- numbers, recommendations, bets --------------------------------------
  // Settles the number. `defer`: strategies whose open bet this number must not
  // settle. Runs the settlement callbacks after releasing the lock; every one is
  // called, and failures are listed in `callback_errors` (and logged).
  NumberResult process_number(int number, const StrategySet& defer = {});
  // The (strategy key, profit) pairs of the bets a result settled, in the
  // result's order.
  static std::vector<std::pair<std::string, double>> iter_settled(const NumberResult& result);
  // The same of a result's map form; empty when it is not a map.
  static std::vector<std::pair<std::string, double>> iter_settled(const nlohmann::ordered_json& result);
  // Records a terminal stop decided outside the engine. Throws
  // std::invalid_argument for a reason outside TERMINAL_STOP_REASONS.
  void latch_external_stop(std::string_view reason);

  Recommendation get_bet_recommendation();
  bool is_recommendation_current(const Recommendation& rec);
  // Holds the lock for the returned scope; admitted when `rec` is a BET equal
  // to the current recommendation.
  // (The analysis cannot follow a lock handed to the returned scope.)
  AdmissionGuard recommendation_admission(const Recommendation& rec) KVARO_NO_THREAD_SAFETY_ANALYSIS;
  void release_admission();
  bool confirm_recommendation(const Recommendation& rec);
  // The same for a recommendation's map form (as the journal and the browser
  // side hold it): a map that is no record the engine writes is never current.
  bool is_recommendation_current(const nlohmann::ordered_json& rec);
  AdmissionGuard recommendation_admission(const nlohmann::ordered_json& rec) KVARO_NO_THREAD_SAFETY_ANALYSIS;
  bool confirm_recommendation(const nlohmann::ordered_json& rec);
  void confirm_bet(std::string_view strategy, double bet_size);
  bool has_active_bet() const;

  // ---- balance evidence and Original-zero -----------------------------------
  // A table balance for admission: an exact decimal amount, or none when it
  // could not be read.
  void update_attempt_balance(const std::optional<Decimal>& balance);
  // A balance for an Original-zero mission: null (not read), a number, or a
  // text holding a number; anything else is ignored.
  void update_original_zero_balance(const nlohmann::json& balance);
  bool downgrade_to_base(std::string_view strategy);
  bool bankroll_proven() const;
  // Lock-free predicates (their inputs are atomic).
  // They read atomic members of the strategies only, hence no analysis.
  bool is_original_zero_only() const KVARO_NO_THREAD_SAFETY_ANALYSIS;
  bool has_original_zero() const KVARO_NO_THREAD_SAFETY_ANALYSIS;
  bool _original_zero_mission_enabled() const KVARO_NO_THREAD_SAFETY_ANALYSIS;

  // ---- status -----------------------------------------------------------------
  // The flat 90-key status dictionary from the latest published snapshot; never
  // waits for the engine's mutex.
  nlohmann::ordered_json get_status() const;
  std::shared_ptr<const EngineStatus> status_snapshot() const;
  // Under the lock: the dictionary of the state at this instant.
  nlohmann::ordered_json _get_status_unsafe() const KVARO_REQUIRES(_lock);

  // Runs fn(*this) with the lock held. The status as it stands is published
  // first (readers see it while fn runs), and marked changed afterwards.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) KVARO_EXCLUDES(_lock) {
    EngineLock held(*this);
    _publish_status_unsafe();
    return std::forward<Fn>(fn)(*this);
  }

  // ---- twins and helpers (the caller holds `_lock`) ------------------------
  void _set_mode_unsafe(StrategyMode mode) KVARO_REQUIRES(_lock);
  void _set_active_strategies_unsafe(const StrategySet& strategies) KVARO_REQUIRES(_lock);
  void _configure_unsafe(const nlohmann::json& settings) KVARO_REQUIRES(_lock);
  void _apply_settings_unsafe(const EngineSettings& settings) KVARO_REQUIRES(_lock);
  double _day_loss_unsafe() const KVARO_REQUIRES(_lock);
  void _start_session_unsafe() KVARO_REQUIRES(_lock);
  void _reset_unsafe() KVARO_REQUIRES(_lock);
  NumberResult _process_number_unsafe(int number, const StrategySet& defer = {},
                                      const StrategySet& tracking = StrategySet::all()) KVARO_REQUIRES(_lock);
  // Latches a terminal stop reason (a text of TERMINAL_STOP_REASONS); the
  // first one stays until the next session.
  void _latch_stop(std::string_view reason) KVARO_REQUIRES(_lock);
  void _restart_original_progression_unsafe() KVARO_REQUIRES(_lock);
  void _record_bet_result(std::string_view strategy, bool won, double profit, double wagered) KVARO_REQUIRES(_lock);
  void _update_profit_lock() KVARO_REQUIRES(_lock);
  Recommendation _current_recommendation_unsafe() KVARO_REQUIRES(_lock);
  Recommendation _get_bet_recommendation_unsafe() KVARO_REQUIRES(_lock);
  Recommendation _select_bet_unsafe() KVARO_REQUIRES(_lock);
  void _confirm_bet_unsafe(std::string_view strategy, double bet_size) KVARO_REQUIRES(_lock);
  std::optional<std::string> _check_stops() KVARO_REQUIRES(_lock);
  bool _stop_loss_reached_unsafe(bool zero, bool tracked) const KVARO_REQUIRES(_lock);
  std::optional<double> _session_seconds_left_unsafe() const KVARO_REQUIRES(_lock);
  std::optional<std::int64_t> _session_minutes_left_unsafe() const KVARO_REQUIRES(_lock);
  bool _session_time_expired_unsafe() const KVARO_REQUIRES(_lock);
  bool _any_bet_active_unsafe() const KVARO_REQUIRES(_lock);
  // The strategy object of a key; throws std::out_of_range for another text.
  Strategy& strategy(std::string_view key) KVARO_REQUIRES(_lock);
  StreakSignalExpiry& streak_strategy(std::string_view key) KVARO_REQUIRES(_lock);
  // By position in STRATEGY_PRIORITY (0 to 5).
  Strategy& strategy_at(std::size_t index) KVARO_REQUIRES(_lock);
  // By position in STRATEGY_PRIORITY (0 to 4); `key` names it in the error.
  StreakSignalExpiry& streak_at(std::size_t index, std::string_view key = {}) KVARO_REQUIRES(_lock);
  static constexpr std::size_t ORIGINAL_INDEX = 5;
  const StreakSignalExpiry& streak_strategy(std::string_view key) const KVARO_REQUIRES(_lock);
  // Forgets the signal identity of one strategy.
  void _forget_signal_unsafe(std::string_view key) KVARO_REQUIRES(_lock);

  // ---- fields ---------------------------------------------------------------
  mutable AnnotatedMutex _lock;

  // The six strategies, created once and never replaced.
  OriginalStrategy original KVARO_GUARDED_BY(_lock);
  ArdeloStrategy ardelo KVARO_GUARDED_BY(_lock);
  ReriveStrategy rerive KVARO_GUARDED_BY(_lock);
  DivuStrategy divu KVARO_GUARDED_BY(_lock);
  RirudiStrategy rirudi KVARO_GUARDED_BY(_lock);
  RerazaStrategy reraza KVARO_GUARDED_BY(_lock);

  // Signal identities: "<session>:<spin>:<key>:<serial>". The meaning of a
  // BET is its targets, level and recovery flag.
  struct BetMeaning {
    std::string_view target_chance;
    std::array<int, 3> sections{};
    int section_count = 0;
    int level = 0;
    bool is_recovery = false;
    friend bool operator==(const BetMeaning&, const BetMeaning&) = default;
  };
  struct SignalEntry {
    BetMeaning meaning;
    std::string id;
  };
  std::string _signal_session KVARO_GUARDED_BY(_lock);
  std::int64_t _signal_spin KVARO_GUARDED_BY(_lock) = 0;
  std::int64_t _signal_serial KVARO_GUARDED_BY(_lock) = 0;
  std::array<std::optional<SignalEntry>, 6> _signal_ids{};  // by priority index
  std::optional<std::string> _admitted_signal KVARO_GUARDED_BY(_lock);
  std::optional<Recommendation> _admitted_recommendation KVARO_GUARDED_BY(_lock);

  StrategyMode mode KVARO_GUARDED_BY(_lock) = StrategyMode::HYBRID;
  // Atomic: the Original-zero predicates read it without the lock.
  std::atomic<std::uint8_t> _active_mask{StrategySet::all().mask()};
  StrategySet active_strategies() const { return StrategySet::from_mask(_active_mask.load()); }

  double bankroll KVARO_GUARDED_BY(_lock) = 1500.0;
  double initial_bankroll KVARO_GUARDED_BY(_lock) = 1500.0;
  double session_profit KVARO_GUARDED_BY(_lock) = 0.0;
  double session_wagered KVARO_GUARDED_BY(_lock) = 0.0;
  double peak_profit KVARO_GUARDED_BY(_lock) = 0.0;
  double max_drawdown KVARO_GUARDED_BY(_lock) = 0.0;
  PnlLog per_bet_pnl KVARO_GUARDED_BY(_lock);
  std::int64_t bets_placed KVARO_GUARDED_BY(_lock) = 0;
  std::int64_t wins KVARO_GUARDED_BY(_lock) = 0;
  std::int64_t losses KVARO_GUARDED_BY(_lock) = 0;
  std::int64_t consecutive_losses KVARO_GUARDED_BY(_lock) = 0;
  // Confirmed bets and realised profit per strategy, by priority index.
  std::array<std::int64_t, 6> strategy_bets KVARO_GUARDED_BY(_lock){};
  std::array<double, 6> strategy_profit KVARO_GUARDED_BY(_lock){};

  // Atomic: the admission settings read them without the lock.
  std::atomic<double> stop_loss_pct{0.1};
  std::atomic<bool> continuous_live{false};
  double stop_win_amount KVARO_GUARDED_BY(_lock) = 100.0;
  int max_consecutive_losses KVARO_GUARDED_BY(_lock) = 6;
  std::optional<double> profit_lock_pct KVARO_GUARDED_BY(_lock);
  double profit_lock_step KVARO_GUARDED_BY(_lock) = 5.0;
  bool profit_lock_active KVARO_GUARDED_BY(_lock) = false;
  double profit_lock_peak KVARO_GUARDED_BY(_lock) = 0.0;
  double profit_lock_floor KVARO_GUARDED_BY(_lock) = 0.0;
  std::optional<double> daily_loss_cap KVARO_GUARDED_BY(_lock);
  double day_loss_before KVARO_GUARDED_BY(_lock) = 0.0;
  int max_session_minutes KVARO_GUARDED_BY(_lock) = 0;
  const Clock _clock;
  std::optional<double> _session_started_at KVARO_GUARDED_BY(_lock);
  // Atomic: the mission start may clear it when a start fails after the session began.
  std::atomic<bool> is_active{false};
  // The latched terminal reason (static storage); empty while there is none.
  std::string_view stop_reason KVARO_GUARDED_BY(_lock);
  // The key of the last confirmed bet (static storage); empty when none.
  std::string_view last_bet_strategy KVARO_GUARDED_BY(_lock);

  // Original-zero mission and balance evidence.
  std::atomic<bool> _original_zero_mission{false};
  bool _original_zero_reference_pending KVARO_GUARDED_BY(_lock) = false;
  bool _bankroll_proven KVARO_GUARDED_BY(_lock) = false;

  // Admission hooks and evidence (written by the browser session under the lock).
  bool _attempt_admission_enabled KVARO_GUARDED_BY(_lock) = false;
  bool _attempt_balance_current KVARO_GUARDED_BY(_lock) = false;
  std::optional<std::int64_t> _attempt_balance_round KVARO_GUARDED_BY(_lock);
  std::shared_ptr<const AdmissionSettings> _attempt_admission_settings KVARO_GUARDED_BY(_lock);
  PlanCheck _attempt_recovery_verifier KVARO_GUARDED_BY(_lock);
  PlanCheck _attempt_composition_verifier KVARO_GUARDED_BY(_lock);
  bool _attempt_exposure KVARO_GUARDED_BY(_lock) = false;
  std::optional<Decimal> _attempt_reference KVARO_GUARDED_BY(_lock);
  std::optional<std::int64_t> _insufficient_balance_suspect KVARO_GUARDED_BY(_lock);
  bool _admission_persistence_failed KVARO_GUARDED_BY(_lock) = false;
  // Retires the Original recovery lineage; answers true when done.
  std::function<bool()> _retire_original_recovery KVARO_GUARDED_BY(_lock);

  // The attempt builder's admission records, rebuilt only when what they are
  // built from changes (see attempt_builder.cpp).
  struct AdmissionCache;
  std::shared_ptr<AdmissionCache> _admission_cache KVARO_GUARDED_BY(_lock);

  // Settlement callbacks of the current and of earlier sessions. Guarded by
  // their own mutex (a leaf lock), so they may be registered with or without `_lock`.
  SettlementCallbacks _settlements;

 private:
  friend class AdmissionGuard;

  // Takes `_lock`; marks the status changed before releasing it.
  class KVARO_SCOPED_CAPABILITY EngineLock {
   public:
    explicit EngineLock(StrategyManager& m) KVARO_ACQUIRE(m._lock) : m_(m) { m_._lock.lock(); }
    ~EngineLock() KVARO_RELEASE() {
      m_.state_version_.fetch_add(1, std::memory_order_release);
      m_._lock.unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

   private:
    StrategyManager& m_;
  };

  void _capture_status_unsafe(EngineStatus& into) const KVARO_REQUIRES(_lock);
  // The state changed: the next reader builds the status afresh.
  void _mark_changed_unsafe() noexcept KVARO_REQUIRES(_lock);
  // Builds the status now and keeps it for readers (before a long scope).
  void _publish_status_unsafe() noexcept KVARO_REQUIRES(_lock) KVARO_EXCLUDES(status_mutex_);
  // A copy of the status as the publishing mode gives it to readers.
  EngineStatus _read_status() const KVARO_EXCLUDES(_lock, status_mutex_);
  void _stamp_signal_unsafe(Recommendation& bet) KVARO_REQUIRES(_lock);
  bool _is_current_unsafe(const Recommendation& rec) KVARO_REQUIRES(_lock);
  bool _confirm_recommendation_unsafe(const Recommendation& rec) KVARO_REQUIRES(_lock);
  void _settle_into_unsafe(int number, const StrategySet& defer, const StrategySet& tracking, NumberResult& result)
      KVARO_REQUIRES(_lock);
  void _settle_original_unsafe(int number, NumberResult& result) KVARO_REQUIRES(_lock);
  void _finish_stops_unsafe(NumberResult& result) KVARO_REQUIRES(_lock);

  // The status readers get. Every locked operation only counts a change; a
  // reader that finds the published status older builds it afresh when the
  // engine is free (try_lock, never waiting). Before a scope that may hold the
  // engine for long (an admission, with_lock), the engine publishes it itself.
  mutable AnnotatedMutex status_mutex_;
  mutable EngineStatus published_ KVARO_GUARDED_BY(status_mutex_);
  mutable std::uint64_t published_version_ KVARO_GUARDED_BY(status_mutex_) = 0;
  std::atomic<std::uint64_t> state_version_{0};
  const StatusPublishing publishing_ = StatusPublishing::after_every_operation;
};

}  // namespace kvaro
