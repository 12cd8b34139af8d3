#pragma once
// StrategyManager: the strategy engine. It runs the six strategies of a
// mission, settles every winning number, answers one recommendation per spin
// ("BET", "SKIP" or "STOP"), binds an admitted BET to its clicks, books placed
// bets and latches the terminal stops.
//
// Thread contract. One non-re-entrant mutex, `mutex_`, guards the engine's
// state (the records of core/engine/engine_state.hpp and the attempt builder).
// Every public operation takes it for its whole duration; the functions that
// expect it held are marked KVARO_REQUIRES(mutex_) and never call a public
// operation (that would deadlock). Clang proves both at compile time
// (-Wthread-safety). Code that must work under the mutex (the browser session
// binding its hooks, the window after a missed spin) goes through `with_lock`
// and the operations marked KVARO_REQUIRES below. Settlement callbacks run
// after the mutex is released, on the thread that called `process_number`.
//
// Readers that must not wait for the engine (the window's refresh) use
// `get_status`, `status_snapshot` and the lock-free predicates: a reader builds
// the status itself when the engine is free (it only tries the engine's
// mutex), and an engine about to hold its mutex for long (an admission scope,
// with_lock) publishes the status first, so a reader never waits behind long
// work done under the mutex.
#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/attempt_builder.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/engine_status.hpp"
#include "core/engine/number_result.hpp"
#include "core/engine/recommendation.hpp"
#include "core/engine/settlement_callbacks.hpp"
#include "core/engine/strategy_set.hpp"
#include "core/strategies/strategy_mode.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro {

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
// caller must not call a locking engine operation inside the scope; the
// operations that expect the mutex held are reachable through engine().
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
  void set_mode(StrategyMode mode) KVARO_EXCLUDES(mutex_);
  void set_active_strategies(const StrategySet& strategies) KVARO_EXCLUDES(mutex_);
  bool is_strategy_active(std::string_view name) const KVARO_EXCLUDES(mutex_);
  // Seeds `bankroll` and `initial_bankroll`. Throws std::invalid_argument for a
  // value that is not finite or is negative, changing nothing.
  void set_bankroll(double bankroll) KVARO_EXCLUDES(mutex_);
  template <class T>
  requires std::same_as<T, bool>
  void set_bankroll(T) = delete;  // a truth value is no amount
  // Puts back a bankroll and a starting bankroll read before a set_bankroll that is
  // being undone (a refused start), both as they were. Same checks as set_bankroll.
  void restore_bankroll(double bankroll, double initial_bankroll) KVARO_EXCLUDES(mutex_);
  // Between missions: a bet checked by hand after its mission was booked in the
  // profile, whose bankroll is now `bankroll`, and in a session record whose result is
  // now `session_profit`; the figures shown take both. The caller calls it only while
  // no mission runs (a running one keeps its own figures); the engine's session stays
  // active after its mission has ended, so that alone cannot tell. Same checks as
  // set_bankroll (and a finite profit).
  void book_checked_bet(double bankroll, double session_profit) KVARO_EXCLUDES(mutex_);
  // A settled bet's result corrected by `delta` (the bet check's settlement against the
  // number the engine settled it with): the bankroll (at least 0) and the session's
  // profit move by it. Throws std::invalid_argument for a delta that is not finite.
  void move_settled_result(double delta) KVARO_EXCLUDES(mutex_);
  // Applies named settings: a JSON object from setting name to value; a missing
  // name is not given, null is "absent". Names not listed are ignored. Every
  // value is checked before any is stored; a refused value throws
  // std::invalid_argument whose message ends with "(recebido <value>)".
  void configure(const nlohmann::json& settings) KVARO_EXCLUDES(mutex_);
  // The day's loss before this session. Throws std::invalid_argument for a
  // value that is not finite or below 0.
  void set_daily_context(double day_loss_before) KVARO_EXCLUDES(mutex_);
  template <class T>
  requires std::same_as<T, bool>
  void set_daily_context(T) = delete;

  // ---- session --------------------------------------------------------------
  void start_session(bool chromium_original_zero = false, bool original_zero_base_opt_in = false)
      KVARO_EXCLUDES(mutex_);
  template <class A, class B>
  void start_session(A, B) = delete;  // only truth values make the Original-zero contract
  void reset() KVARO_EXCLUDES(mutex_);

  // ---- numbers, recommendations, bets --------------------------------------
  // Settles the number. `defer`: strategies whose open bet this number must not
  // settle. Runs the settlement callbacks after releasing the mutex; every one
  // is called, and failures are listed in `callback_errors` (and logged).
  NumberResult process_number(int number, const StrategySet& defer = {}) KVARO_EXCLUDES(mutex_);
  // The (strategy key, profit) pairs of the bets a result settled, in the
  // result's order.
  static std::vector<std::pair<std::string, double>> iter_settled(const NumberResult& result);
  // Records a terminal stop decided outside the engine. Throws
  // std::invalid_argument for a reason outside TERMINAL_STOP_REASONS.
  void latch_external_stop(std::string_view reason) KVARO_EXCLUDES(mutex_);

  Recommendation get_bet_recommendation() KVARO_EXCLUDES(mutex_);
  bool is_recommendation_current(const Recommendation& rec) KVARO_EXCLUDES(mutex_);
  // Holds the mutex for the returned scope; admitted when `rec` is a BET equal
  // to the current recommendation.
  // (The analysis cannot follow a mutex handed to the returned scope.)
  AdmissionGuard recommendation_admission(const Recommendation& rec) KVARO_NO_THREAD_SAFETY_ANALYSIS;
  void release_admission() KVARO_EXCLUDES(mutex_);
  bool confirm_recommendation(const Recommendation& rec) KVARO_EXCLUDES(mutex_);
  void confirm_bet(std::string_view strategy, double bet_size) KVARO_EXCLUDES(mutex_);
  void confirm_bet(StrategyKey strategy, double bet_size) KVARO_EXCLUDES(mutex_) {
    confirm_bet(to_text(strategy), bet_size);
  }
  bool has_active_bet() const KVARO_EXCLUDES(mutex_);

  // ---- balance evidence and Original-zero -----------------------------------
  // A table balance for admission: an exact decimal amount, or none when it
  // could not be read.
  void update_attempt_balance(const std::optional<Decimal>& balance) KVARO_EXCLUDES(mutex_);
  // A balance for an Original-zero mission: null (not read), a number, or a
  // text holding a number; anything else is ignored.
  void update_original_zero_balance(const nlohmann::json& balance) KVARO_EXCLUDES(mutex_);
  bool downgrade_to_base(std::string_view strategy) KVARO_EXCLUDES(mutex_);
  // Drops the future intent of a strategy's cycle after the browser session
  // declined its attempt (counters and losses stay); an unknown key does nothing.
  void discard_attempt_cycle(std::string_view strategy) KVARO_EXCLUDES(mutex_);
  // What the browser session's plan admission reads of the engine: whether
  // persisting an admission change failed, and the stop-loss fraction (0.1 is 10 %).
  struct AttemptAdmissionView {
    bool persistence_failed = false;
    double stop_loss_pct = 0.1;
  };
  AttemptAdmissionView attempt_admission_view() const KVARO_EXCLUDES(mutex_);
  bool bankroll_proven() const KVARO_EXCLUDES(mutex_);
  // The spin counter of the signal identities: one more for every processed number.
  std::int64_t signal_spin() const KVARO_EXCLUDES(mutex_);
  // Lock-free predicates: they read atomic fields only (the active strategies,
  // the mission flag and the Original's atomic `max_level`), hence no analysis.
  bool is_original_zero_only() const KVARO_NO_THREAD_SAFETY_ANALYSIS;
  bool has_original_zero() const KVARO_NO_THREAD_SAFETY_ANALYSIS;
  bool _original_zero_mission_enabled() const KVARO_NO_THREAD_SAFETY_ANALYSIS;
  StrategySet active_strategies() const { return StrategySet::from_mask(active_mask_.load()); }
  // Whether a session runs. Atomic: the mission start may clear it when a start
  // fails after the session began.
  std::atomic<bool> is_active{false};

  // ---- status -----------------------------------------------------------------
  // The flat 90-key status dictionary from the latest published snapshot; never
  // waits for the engine's mutex.
  nlohmann::ordered_json get_status() const KVARO_EXCLUDES(mutex_);
  std::shared_ptr<const EngineStatus> status_snapshot() const KVARO_EXCLUDES(mutex_);
  // The engine clock's reading, for a reader of a snapshot that needs the minutes left
  // of the session (session_minutes_left) as the status dictionary gives them.
  double clock_now() const { return clock_(); }

  // Settlement callbacks of the current and of earlier sessions. Guarded by
  // their own mutex (a leaf lock), so they may be registered with or without
  // the engine's mutex.
  SettlementCallbacks& settlements() { return settlements_; }

  // ---- under the engine's mutex -----------------------------------------------
  // Runs fn(*this) with the mutex held. The status as it stands is published
  // first (readers see it while fn runs), and marked changed afterwards.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) KVARO_EXCLUDES(mutex_) {
    EngineLock held(*this);
    publish_status();
    return std::forward<Fn>(fn)(*this);
  }
  // The admission hooks and evidence; the browser session binds its hooks here.
  AttemptAdmission& attempt_admission() KVARO_REQUIRES(mutex_) { return admission_; }
  // The settings the engine's selection judges by: those the browser session
  // bound, else the engine's own; continuous when the engine is.
  AdmissionSettings attempt_settings() KVARO_REQUIRES(mutex_);
  // The current recommendation with its signal identity stamped.
  Recommendation current_recommendation() KVARO_REQUIRES(mutex_);
  // Is a bet admitted for clicking, or placed and not yet settled?
  bool any_bet_active() const KVARO_REQUIRES(mutex_);
  // Settles a number (without the callbacks); `tracking`: the strategies whose
  // signals and histories follow it.
  NumberResult settle_number(int number, const StrategySet& defer = {},
                             const StrategySet& tracking = StrategySet::all()) KVARO_REQUIRES(mutex_);
  // Latches a terminal stop reason (a text of TERMINAL_STOP_REASONS); the
  // first one stays until the next session.
  void latch_stop(std::string_view reason) KVARO_REQUIRES(mutex_) { book_.latch_stop(reason); }
  void latch_stop(StopReason reason) KVARO_REQUIRES(mutex_) { book_.latch_stop(reason); }
  // The strategy object of a key; throws std::out_of_range for another text.
  Strategy& strategy(std::string_view key) KVARO_REQUIRES(mutex_) { return strategies_.by_key(key); }
  // The status dictionary of the state at this instant.
  nlohmann::ordered_json status_now() const KVARO_REQUIRES(mutex_);

 private:
  friend class AdmissionGuard;
  // Tests reach the state through this (defined by the engine's tests only).
  friend struct StrategyManagerTestAccess;

  static constexpr std::size_t ORIGINAL_INDEX = StrategyObjects::ORIGINAL_INDEX;

  // Takes the mutex; marks the status changed before releasing it.
  class KVARO_SCOPED_CAPABILITY EngineLock {
   public:
    explicit EngineLock(StrategyManager& m) KVARO_ACQUIRE(m.mutex_) : m_(m) { m_.mutex_.lock(); }
    ~EngineLock() KVARO_RELEASE() {
      m_.state_version_.fetch_add(1, std::memory_order_release);
      m_.mutex_.unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

   private:
    StrategyManager& m_;
  };

  // ---- configuration and session
  void apply_mode(StrategyMode mode) KVARO_REQUIRES(mutex_);
  void apply_active_strategies(const StrategySet& strategies) KVARO_REQUIRES(mutex_);
  void apply_settings(const EngineSettings& settings) KVARO_REQUIRES(mutex_);
  double day_loss() const KVARO_REQUIRES(mutex_);
  void begin_session() KVARO_REQUIRES(mutex_);
  void clear_session() KVARO_REQUIRES(mutex_);

  // ---- recommendation and admission
  void stamp_signal(Recommendation& bet) KVARO_REQUIRES(mutex_);
  // Both write into `out`, a default-constructed record.
  void checked_recommendation(Recommendation& out) KVARO_REQUIRES(mutex_);
  void select_bet(Recommendation& out) KVARO_REQUIRES(mutex_);
  bool is_current(const Recommendation& rec) KVARO_REQUIRES(mutex_);
  // The current recommendation rebuilt for the confirmation of `rec`, without
  // asking the recovery verifier again for an admitted Original recovery.
  Recommendation confirmation_recommendation(const Recommendation& rec) KVARO_REQUIRES(mutex_);
  bool confirm_locked(const Recommendation& rec) KVARO_REQUIRES(mutex_);
  void book_bet(std::string_view strategy, double bet_size) KVARO_REQUIRES(mutex_);

  // ---- settlement
  void settle_into(int number, const StrategySet& defer, const StrategySet& tracking, NumberResult& result)
      KVARO_REQUIRES(mutex_);
  void settle_original(int number, NumberResult& result) KVARO_REQUIRES(mutex_);
  void finish_stops(NumberResult& result) KVARO_REQUIRES(mutex_);
  void restart_original_progression() KVARO_REQUIRES(mutex_);
  void record_bet_result(std::string_view strategy, bool won, double profit, double wagered) KVARO_REQUIRES(mutex_);
  void update_profit_lock() KVARO_REQUIRES(mutex_);
  // Runs after the mutex was released: first the orphans whose strategy is not
  // deferred, then the callback of each strategy the result settled. Every
  // callback is removed before it is called and every one is called: a failing
  // callback does not stop the others. Returns one text per failure (and logs it).
  std::vector<std::string> notify_settlements(int number, const NumberResult& result, const StrategySet& defer)
      KVARO_EXCLUDES(mutex_);

  // ---- stops and the session clock
  std::optional<StopReason> check_stops() KVARO_REQUIRES(mutex_);
  bool stop_loss_reached(bool zero, bool tracked) const KVARO_REQUIRES(mutex_);
  std::optional<double> session_seconds_left() const KVARO_REQUIRES(mutex_);
  bool session_time_expired() const KVARO_REQUIRES(mutex_);

  // ---- status
  void capture_status(EngineStatus& into) const KVARO_REQUIRES(mutex_);
  // The state changed: the next reader builds the status afresh.
  void mark_changed() noexcept KVARO_REQUIRES(mutex_);
  // Builds the status now and keeps it for readers (before a long scope).
  void publish_status() noexcept KVARO_REQUIRES(mutex_) KVARO_EXCLUDES(status_mutex_);
  // A copy of the status as the publishing mode gives it to readers.
  EngineStatus read_status() const KVARO_EXCLUDES(mutex_, status_mutex_);

  // ---- fields ---------------------------------------------------------------
  mutable AnnotatedMutex mutex_;

  StrategyObjects strategies_ KVARO_GUARDED_BY(mutex_);
  SessionBook book_ KVARO_GUARDED_BY(mutex_);
  StopSettings stops_ KVARO_GUARDED_BY(mutex_);
  SignalIdentity signals_ KVARO_GUARDED_BY(mutex_);
  AttemptAdmission admission_ KVARO_GUARDED_BY(mutex_);
  StrategyMode mode_ KVARO_GUARDED_BY(mutex_) = StrategyMode::HYBRID;
  // Atomic: the Original-zero predicates read them without the mutex.
  std::atomic<std::uint8_t> active_mask_{StrategySet::all().mask()};
  std::atomic<bool> original_zero_mission_{false};
  const Clock clock_;
  // Works on the records above; constructed with references to them.
  AttemptBuilder builder_ KVARO_GUARDED_BY(mutex_);

  SettlementCallbacks settlements_;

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
