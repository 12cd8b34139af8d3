#pragma once
// MissionRunner: the mission below the window. It owns the bet path and its state: the
// per-number callback (the spin recorded once, settlement, the bookings in the profile
// and the daily risk ledger), the reservation of every stake before its first click,
// the clicks-done marks and missed spins, the mission thread with its restart rule,
// stop requests (the first stop reason wins), mission tokens, the partial-placement
// notice and the spin-flow monitor. It tells the window what happened only through
// typed events on the shared block (AppShared::post) and never touches a widget.
//
// Thread contract. Window thread: construction, set_runtime, the lifecycle calls
// (begin_mission, reset_risk_state, set_risk_ledger, request_stop, the continuous
// limits, start_mission_thread, start_spin_flow, end_spin_flow) and every setter.
// Mission thread: the bet path (process_number_with_persistence, confirm_legacy_bet,
// recommend_with_reservation, risk_release_unclicked and the calls they make).
// Any thread: stop_auto, stop_browser_mission, loop_should_stop, bet_in_flight,
// mission_may_restart, mission_token_now, stop_requested, spin_flow_is_live and the
// getters marked so. book_settlement, book_attempt_settlement and the ledger
// failure calls may also run on the window thread (the bet check).
//
// Lifetime: held by shared_ptr; the mission thread holds the runner too, so the window
// may go while the thread still runs. What the runner reaches lives in AppShared, which
// it holds.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/engine_status.hpp"
#include "core/engine/recommendation.hpp"
#include "core/ledger/profile_ledger.hpp"
#include "core/live_source/spin_flow_watchdog.hpp"
#include "core/profiles/bet_booking.hpp"
#include "core/runtime/round_state.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/mission_backend.hpp"
#include "mission/mission_stop.hpp"
#include "mission/play_loop.hpp"
#include "mission/table_rhythm.hpp"
#include "reduvuze_ved/plan/recommendation_input.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"
#include "util/annotated_mutex.hpp"
#include "util/refusal_code.hpp"
#include "util/timefmt.hpp"

namespace kvaro {
class DailyRiskLedger;
class LiveNumberSource;
class ProfileLedger;
namespace session {
class SingleTableSession;
struct SettledAttempt;
}  // namespace session
namespace table {
struct BalanceRefusalView;
}
}  // namespace kvaro

namespace kvaro::mission {

class SpinFlowMonitor;
// The browser group's observation mission (observation_mission.hpp).
class ObservationMission;

inline constexpr std::string_view kAutoNoEffectText =
    "aposta não colocada (recusa antes do 1º alvo) — resolvida automaticamente como SEM EFEITO";
inline constexpr std::string_view kInsufficientBalanceText =
    "Saldo insuficiente para a aposta normal; sessão encerrada.";

// How a kept receipt is matched to the recommendation the play loop confirms: the
// signal id and the whole recommendation, compared field by field.
struct RecommendationIdentity {
  std::string signal_id;
  Recommendation recommendation;
  friend bool operator==(const RecommendationIdentity&, const RecommendationIdentity&) = default;
};

// What a browser submission answers: placed (its receipt is kept for the confirmation),
// not placed, or a pre-click refusal a live continuous mission may go on after
// (reason code and the refused plan's level).
struct BrowserSubmission {
  bool placed = false;
  std::optional<std::pair<RefusalCode, std::int64_t>> continuous = std::nullopt;
};

// The optional parts of a recorded browser refusal.
struct RefusalDetail {
  std::optional<session::SessionStatus> status = std::nullopt;  // none: a fresh snapshot is taken
  std::optional<std::string> plan_total = std::nullopt;
  std::optional<std::string> reserve = std::nullopt;
  std::optional<std::string> shown = std::nullopt;  // a display code
};

// The balance-proof prompt's detail: "balance" and "expected" as decimal texts (null
// when unknown) and "confirmable".
nlohmann::ordered_json balance_refusal_json(const table::BalanceRefusalView& view);

// A number that cannot settle the bets in play: what the log and the user are told.
struct UntiedNumber {
  std::string logged;
  std::string told;
  // Logged in place of `logged` when no bet is in play: no bet's round was lost, so none
  // is named. Empty: `logged` holds either way.
  std::string idle = {};
};

// What a user's stop request found and decided.
struct StopRequest {
  bool in_flight = false;  // a bet was waiting for its result when the stop came
  bool again = false;      // a stop had been requested before
  bool waits = false;      // the stop waits for the bet's result (first, unforced stop)
};

// A reservation key (ReservationKey) names its bet's journal attempt by its signal's
// digest. A browser bet's key is journaled: its clicks are journaled, so the journal's
// silence about its signal proves that nothing was clicked, in the journal the bet
// would have been written to, whose identity (journal::journal_identity when the
// reservation is made) the key carries when it could be read.
std::string reservation_key(const std::string& mission_uid, std::string_view signal_id, const std::string& strategy,
                            bool journaled = false, const std::optional<std::string>& journal_identity = std::nullopt);
bool reservation_key_journaled(std::string_view key);
// Whether the key was made for the bet of `signal_id` (any key, for an empty signal).
bool reservation_key_of_signal(std::string_view key, std::string_view signal_id);
bool reservation_key_of_signal(const ReservationKey& key, std::string_view signal_id);
// The journal identity a browser bet's key carries; none for other keys and for a
// browser key made without one.
std::optional<std::string> reservation_journal_identity(std::string_view key);
// What the bet journal in `storage_dir` proves of the bet behind a reservation key:
// its result once settled (payout less stake), 0 once reconciled without effect,
// open while the attempt is not resolved (or the journal cannot be read), 0 for a
// browser bet's key whose signal no attempt carries when journal_release_verdict
// allows it (kept open otherwise, with the reason in the fate's doubt), and unknown
// when no journaled attempt carries the key's signal otherwise.
ReservationProof journal_reservation_proof(std::filesystem::path storage_dir);
// The bets the journal in `storage_dir` settled (by its number or by the operator's word
// at the bet check), by their signal's digest, read in passes: each pass after the first
// reads only what the journal gained since; none without a journal. Throws when the
// journal cannot be read.
CheckedBetReader journal_checked_bets(std::filesystem::path storage_dir);

// What the user reads of a book that could not be written (`book`: which; `detail`:
// why): whatever was about to bet does not, and the books are tried again once writing
// works.
std::string books_unwritten_text(std::string_view book, const std::string& detail);

class MissionRunner : public std::enable_shared_from_this<MissionRunner> {
 public:
  // A number more than this long after a bet's clicks belongs to a later round.
  static constexpr double SETTLEMENT_WINDOW_SECONDS = 50.0;

  explicit MissionRunner(std::shared_ptr<AppShared> shared);
  virtual ~MissionRunner();
  MissionRunner(const MissionRunner&) = delete;
  MissionRunner& operator=(const MissionRunner&) = delete;

  const std::shared_ptr<AppShared>& shared() const { return shared_; }

  // ---- the runtime (window thread, before any mission) ----
  // Keeps the screen reader and the play loop and points the loop's six slots at the
  // event queue (they only post; they never reach the window).
  void set_runtime(std::shared_ptr<ScreenReader> reader, std::shared_ptr<PlayLoop> loop);
  std::shared_ptr<ScreenReader> screen_reader() const { return reader_; }
  std::shared_ptr<PlayLoop> play_loop() const { return std::atomic_load(&loop_); }
  // Replaces the play loop only (its slots are left as they are).
  void set_play_loop(std::shared_ptr<PlayLoop> loop) { std::atomic_store(&loop_, std::move(loop)); }

  // ---- number path and bet path (mission thread) ----
  // The per-number callback: records the spin once, settles the open bets the number
  // may settle and books them (profile, history, daily ledger), ends on a terminal stop.
  void process_number_with_persistence(int number);
  // Screen confirmation after successful clicks: opens the bet, marks its clicks done.
  void confirm_legacy_bet(StrategyKey strategy, double stake);
  // `at`: performance-counter seconds (loop_seconds()); none: now.
  void mark_bet_clicks_done(const std::string& strategy, std::optional<double> at = std::nullopt);
  // Why the number being processed cannot be tied to the round and table of the bets
  // in play (none: it can), in a browser mission: since the mission's last number the
  // live source lost its continuity (restarted, reconnected the results socket,
  // dropped a queued number), the numbers came from another table (another socket or
  // provider) or the session's table changed; or, on a table whose dealer's phase is
  // read, the table opened and closed a whole round after the bets' clicks before
  // the number came. Sets the baseline of the next number. Mission thread.
  std::optional<UntiedNumber> number_untied(int number);
  // The rhythm starts with the numbers the table's tab delivered before the mission's
  // first, received at `received` (see LiveNumberSource::table_tab_receipts): those of
  // one unbroken run that reaches this very number. Mission thread.
  void seed_table_rhythm(const LiveNumberSource& source, double received);
  // What ties numbers to the table, forgotten at a mission's start. Mission thread.
  void forget_table_ties();
  // The rhythm doubts the number before `number`: a round may have been lost before it,
  // at the faster pace `number` shows. The browser bets it settled go to the bet check,
  // told; where a doubt cannot be recorded, real betting stops. Mission thread.
  void doubt_settled_round(int number, const TableRhythm::Doubt& doubt);
  // Binds the live source's table page to the tab the mission's session drives, and
  // waits up to kTableBindSeconds for the tab to show the marker.
  void bind_table_tab(LiveNumberSource& source);
  static constexpr double kTableBindSeconds = 10.0;
  // The watch on the table's round while a browser bet waits for its number (the
  // browser road's while_waiting): one read of the dealer's phase every 0.5 s at
  // most; a table that gives no phase gives nothing to watch. Mission thread.
  void watch_round();
  // Whether the number of a bet placed now could be proven its round's: by the table's
  // dealer phase, which the round watch reads from the clicks on, or, on a table that
  // shows none, by its rhythm once known. None when it could; otherwise what holds the
  // bet back, for the user. Mission thread.
  std::optional<std::string> round_unproven();
  // Strategies whose clicks finished after the number being processed was received.
  std::set<std::string> results_before_clicks_done();
  // Strategies whose clicks finished more than SETTLEMENT_WINDOW_SECONDS before it.
  std::set<std::string> results_after_settlement_window();
  // `told`: the user was already told that this number settles none of the bets in play.
  void flag_missed_spin(const std::set<std::string>& late, bool told = false);
  // A screen mission's end with clicked bets whose number was never read (an abort):
  // each is booked as lost in every book (engine, session record, daily ledger), the
  // user told. Mission thread, after the loop.
  void settle_abandoned_screen_bets();
  // A browser mission's end with confirmed bets whose number it never read (a forced
  // stop, a failed loop): each attempt is marked settlement-uncertain in the session,
  // so the user is asked for the round's number and no later mission's number settles
  // it. Mission thread, after the loop.
  void abandon_browser_bets_in_play();
  void abandon_missed_spin_bet(const std::string& strategy);
  // A browser mission's start: the clicks-done marks of strategies without a confirmed,
  // unsettled browser bet are stale (no number can settle them) and go. Window thread,
  // before the mission thread starts.
  void drop_stale_clicks_marks();
  // The time the number being processed was received (the play loop's field), or none.
  std::optional<double> result_received_at() const;
  // The road's recommendation: a BET leaves only with its whole stake reserved.
  // `refresh` false: no table balance is read before the selection.
  Recommendation recommend_with_reservation(bool refresh = true);
  bool browser_executor_will_refuse() const;
  // Reads the table balance, binds the session's selection into the engine and hands
  // the engine the balance (none: unknown).
  void refresh_attempt_balance(const std::shared_ptr<session::SingleTableSession>& session);
  void track_balance_unknown(const Recommendation& rec);

  // ---- the browser bet path (mission thread) ----
  using SessionPtr = std::shared_ptr<session::SingleTableSession>;
  // The browser road's placement of a real bet.
  bool execute_browser_bet(const Recommendation& rec);
  bool handle_continuous_refusal(const SessionPtr& session, const Recommendation& rec, RefusalCode reason,
                                 std::int64_t level);
  void decide_base_balance(const SessionPtr& session, bool refresh);
  std::optional<Recommendation> next_base_recommendation(const Recommendation& refused);
  void stop_insufficient_balance();
  // Whether an attempt exists or cannot be ruled out after a failed submission.
  bool browser_attempt_uncertain(const SessionPtr& session, const session::SubmissionReceipt* receipt,
                                 const session::SessionStatus& issued);
  BrowserSubmission submit_browser_bet(const SessionPtr& session, const Recommendation& rec)
      KVARO_EXCLUDES(shared_->chromium_confirmation_lock);
  void record_browser_refusal(const std::string& reason, RefusalDetail detail = {});
  void record_browser_refusal(RefusalCode reason, RefusalDetail detail = {}) {
    record_browser_refusal(std::string(to_text(reason)), std::move(detail));
  }
  // The browser road's refusal code of the last bet (display only; the mission thread's).
  std::string browser_refusal_reason() const { return browser_refusal_; }
  // The same, for the window's thread: what the one-click panel shows of it.
  std::string shown_browser_refusal() const KVARO_EXCLUDES(shown_refusal_mutex_) {
    AnnotatedLock lock(shown_refusal_mutex_);
    return shown_refusal_;
  }
  void release_strategy_admission();
  // The browser road's round state, or none.
  std::optional<RoundState> browser_bets_open();
  // The session's settlement of the strategy's confirmed browser bet.
  void apply_browser_settlement(const std::string& strategy);
  static std::optional<RecommendationIdentity> recommendation_identity(const Recommendation& rec);
  // Drops kept receipts that no longer match `status` (a fresh snapshot). Any thread.
  void prune_browser_confirmations_locked(const session::SessionStatus& status)
      KVARO_REQUIRES(shared_->chromium_confirmation_lock);
  std::optional<Recommendation> browser_placed_recommendation(const Recommendation& rec) const;
  // The browser road's confirmation: the kept receipt's proof consumed once.
  bool confirm_browser_recommendation(const Recommendation& rec) KVARO_EXCLUDES(shared_->chromium_confirmation_lock);
  // The same for the window when it applies a new status of the current session. Any thread.
  void prune_browser_confirmations(const session::SessionStatus& status)
      KVARO_EXCLUDES(shared_->chromium_confirmation_lock);
  // Forgets every kept receipt (a mission or the browser stopped, a new session). Any thread.
  void clear_browser_confirmations() KVARO_EXCLUDES(shared_->chromium_confirmation_lock);
  // The in-flight count and the number of kept receipts, read as plain values. Any thread.
  int browser_submissions_inflight() const { return browser_inflight_.load(); }
  std::size_t browser_receipts_kept() const { return browser_kept_.load(); }
  // The strategy's confirmed, unsettled attempt id (mission thread).
  std::optional<std::string> browser_unsettled(const std::string& strategy) const;

  // ---- the daily ledger bridge and the one booking of a settled bet ----
  // None of these holds a lock across a ledger call or a stop.
  // `signal_id`: the engine's signal of the bet, whose journal attempt the key names.
  // False when no reservation was made and the bet must not go out (the daily cap, or
  // a ledger that cannot be written while the cap is on: the mission is stopped). A
  // ledger that cannot be written with the cap off lets the bet out unreserved.
  bool risk_add_pending(const std::string& strategy, double bet_size, std::string_view signal_id = {})
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // Before the first click of the bet of `signal_id`, records with its reservation in
  // the daily ledger that the journal admitted `attempt_id`: the proof, out of the
  // journal's reach, that a journal without that attempt is not the one the bet was
  // clicked under. True when recorded, or when nothing is reserved for that signal;
  // false when the ledger could not take it (no click may start). Submitting thread.
  bool risk_note_admission(const std::string& signal_id, const std::string& attempt_id)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // Before the first click of that attempt that can move money (a target's), records
  // with its reservation that it is about to be made: a journal from any moment before
  // it, put back later, then cannot pass the bet off as never clicked. As
  // risk_note_admission otherwise.
  bool risk_note_first_click(const std::string& signal_id, const std::string& attempt_id)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // Gives back the reservation made for `rec` (its signal's) when none of its clicks
  // began; the reservation of a clicked bet of the same strategy is never touched.
  void risk_release_unclicked(const Recommendation& rec) KVARO_EXCLUDES(risk_pending_mutex_);
  // The reservation key the strategy's current bet holds ("" for none).
  std::string reservation_of(const std::string& strategy) const KVARO_EXCLUDES(risk_pending_mutex_);
  // The one booking of a settled bet, whichever road settled it: the number in the
  // mission (screen or browser), the bet check in the same run or after a restart, a
  // screen bet abandoned at the mission's end. (A restart's ledger recovery books
  // through the same session-record half, DataManager::book_settled_bet, inside the
  // ledger's own recovery.) A browser bet's journal holds its settlement before this
  // is called: that is what proves it. Through the books' one door
  // (DataManager::book_first_result), in order, each keyed by the reservation and
  // at most once whatever road and order: the mission's session record and the
  // profile, then the daily ledger (`ledger`; none: the mission's). A book that
  // cannot be written stops real betting (books_unwritten; the daily ledger only with
  // its cap on, risk_ledger_failed); what the others booked
  // waits, the reservation pending and counted as lost, for the ledger's recovery.
  // True when every book took it. Mission thread, or the window thread for the bet
  // check.
  bool book_settlement(const BetBooking& bet, std::shared_ptr<DailyRiskLedger> ledger = nullptr)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // The bet check's settlement of a journal attempt: booked by book_settlement against
  // the one pending reservation its signal names, in the mission's ledger or, without
  // a mission, the profile's; a bet that went out unreserved (the ledger failed with the
  // cap off), of this run or kept with a record, is booked once under the key its
  // reservation would have had (book_unreserved_attempt). A bet booked already by the number the program read
  // for its round, whose journal settlement (the operator's) says otherwise, is booked
  // again by the journal's (rebook_checked_bet). False when nothing was booked.
  bool book_attempt_settlement(const session::SettledAttempt& attempt)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // The check's booking of an attempt whose bet went out unreserved (this run's key, or
  // a record's for an earlier run): none when no unreserved key names its signal, or the
  // ledger holds a reservation for it (a key beside it is refused, told; the reservation
  // books the bet). A key the record cannot vouch for, or two keys, are refused and told,
  // the stake kept counted as lost in the ledger under the first until the operator's
  // word closes it (false). Otherwise book_settlement's answer under the one key.
  std::optional<bool> book_unreserved_attempt(const session::SettledAttempt& attempt,
                                              const std::shared_ptr<DailyRiskLedger>& ledger)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // The unreserved bet none of whose `keys` the records can vouch for (`doubt`): the
  // journal's settlement, the operator's word, books it under the first key once in every
  // book, its stake first counted lost in `ledger` (none: the ledger could not say what it
  // holds, and nothing is booked); each key refused, told.
  bool book_unvouched_unreserved(const session::SettledAttempt& attempt, const std::shared_ptr<DailyRiskLedger>& ledger,
                                 const std::vector<std::string>& keys, const std::string& doubt)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  // An unreserved bet's key the check refuses: logged and told, with why.
  void refuse_unreserved(const std::string& key, const std::string& why);
  bool rebook_checked_bet(const session::SettledAttempt& attempt, DailyRiskLedger& ledger)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  void risk_ledger_failed(const std::string& error) KVARO_EXCLUDES(stop_reason_mutex_);
  // The key of an unreserved bet left to the check whose signal is `signal_id`, taken
  // out so that it is booked at most once; none when there is no such bet.
  std::optional<ReservationKey> take_unreserved_unchecked(std::string_view signal_id)
      KVARO_EXCLUDES(risk_pending_mutex_);
  // A book that could not be written (`book`: which, for the user; `detail`: why):
  // real betting stops before the next click and the window's LOG says so, in
  // books_unwritten_text. Any thread.
  void books_unwritten(std::string_view book, const std::string& detail) KVARO_EXCLUDES(stop_reason_mutex_);
  // The day's loss as the daily ledger counts it (its realised net less every stake
  // still reserved), as last read after one of the mission's ledger writes or set by
  // the window from the profile's ledger; none before any. What the window shows.
  // Any thread.
  std::optional<double> ledger_day_loss() const;
  void set_ledger_day_loss(double loss) { ledger_day_loss_.store(loss); }
  // Whether a book failed a write since the flag was last taken (the window then has
  // the ledger's recovery book what the others hold). Any thread.
  bool take_books_owed() { return books_owed_.exchange(false); }
  // The engine's daily loss cap (none: off).
  std::optional<double> engine_daily_loss_cap() const;
  // The cap the daily ledger applies: during a continuous mission, whose engine runs
  // without one, the profile's cap kept aside by enter_continuous_limits; otherwise the
  // engine's. Any thread.
  std::optional<double> ledger_daily_loss_cap() const KVARO_EXCLUDES(kept_cap_mutex_);
  // The per-mission risk state: reset for a new mission of `today`, then the mission's
  // ledger (none: nothing is written to the ledger). Window thread, before the thread.
  void reset_risk_state(const Date& today) KVARO_EXCLUDES(risk_pending_mutex_);
  void set_risk_ledger(std::shared_ptr<ProfileLedger> ledger);
  // Called through the UI-call queue when the ledger cannot be written with the cap off
  // (the window's day-loss indicator). Set before the mission thread starts.
  void on_ledger_unavailable(std::function<void()> ui_call) { ledger_unavailable_ui_ = std::move(ui_call); }

  // ---- stops ----
  // The immediate stop: the mission flag cleared, the browser side told, the play loop
  // stopped. Answers whether the mission-end event was posted here (the mission was
  // armed and its thread had already ended), so the window can wake its event pass.
  // `background`: the session's revocation runs on a worker when it may wait (a caller
  // on the window thread never waits for a submission in progress).
  virtual bool stop_auto(const MissionStop& stop = RefusalCode::mission_stopped, bool background = false)
      KVARO_EXCLUDES(stop_reason_mutex_);
  // The browser side of the mission is told to stop; in this build it only keeps the
  // armed mission's first stop reason.
  virtual void stop_browser_mission(const MissionStop& stop = RefusalCode::mission_stopped)
      KVARO_EXCLUDES(stop_reason_mutex_);
  // The same stop, handed to the worker "ChromiumMissionStop" when the session has a
  // mission or real betting to revoke; in place otherwise. Window thread.
  void stop_browser_mission_off_gui(const MissionStop& stop = RefusalCode::mission_stopped)
      KVARO_EXCLUDES(stop_reason_mutex_);
  // The user's stop: marks the request and keeps the first reason of a continuous
  // mission; the window then stops at once when it does not wait for a bet's result.
  // Window thread.
  StopRequest request_stop(const MissionStop& stop, bool force) KVARO_EXCLUDES(stop_reason_mutex_);
  // The mission flags back to rest after the mission end. Window thread.
  void clear_stop_request() { stop_requested_.store(false); }
  bool stop_requested() const { return stop_requested_.load(); }  // any thread
  void set_stop_requested(bool on);
  // The first stop reason of the mission (none yet).
  std::optional<MissionStop> mission_stop_reason() const KVARO_EXCLUDES(stop_reason_mutex_);
  void clear_mission_stop_reason() KVARO_EXCLUDES(stop_reason_mutex_);

  // ---- the mission thread and its predicates ----
  // A new mission's token: one more than the last. Window thread.
  std::uint64_t begin_mission();
  std::optional<std::uint64_t> mission_token() const { return mission_token_; }  // window thread
  void set_mission_token(std::optional<std::uint64_t> token);
  std::uint64_t mission_token_now() const { return mission_token_now_.load(); }  // any thread
  // Starts the mission thread for the current mission. Window thread.
  void start_mission_thread(bool browser);
  std::shared_ptr<BackgroundThread> mission_thread() const { return std::atomic_load(&thread_); }
  void set_mission_thread(std::shared_ptr<BackgroundThread> thread) { std::atomic_store(&thread_, std::move(thread)); }
  // The mission thread's body: runs the play loop down the mission's bet road (a
  // ScreenRoad or a BrowserRoad, bet_roads.hpp), runs a failed continuous loop again
  // while its mission is current, and always ends by posting MissionStopped with the
  // mission's token.
  void run_mission_thread(bool browser);
  // The loop ends: the mission is no longer running, its browser went away by itself,
  // or a stop came and no bet waits for its result (or it waited longer than the
  // settlement window). Any thread.
  bool loop_should_stop();
  // The browser mission's browser went away by itself (killed, crashed), or the
  // user closed the table's tab: the first time, the mission stops and the user is
  // told which; its bet in play goes to the bet check at the mission thread's end.
  // Any thread.
  bool browser_lost_during_mission() KVARO_EXCLUDES(stop_reason_mutex_);
  bool bet_in_flight();
  bool mission_may_restart(std::uint64_t token);
  bool mission_thread_dead() const;

  // ---- mission facts ----
  // Chromium for a browser mission, else generic. Any thread.
  MissionBackend backend() const {
    return browser_backend_.load() ? MissionBackend::chromium : MissionBackend::generic;
  }
  void set_backend(MissionBackend backend) { browser_backend_.store(backend == MissionBackend::chromium); }
  // "real" or "observation" while a mission is under way. Window thread.
  std::optional<std::string> mission_kind() const { return mission_kind_; }
  void set_mission_kind(std::string kind) { mission_kind_ = std::move(kind); }
  std::optional<std::string> take_mission_kind();
  // The bankroll the user gave for the next one-click mission (none: the mission starts
  // without one); the next start takes it once in place of the profile's. Window thread.
  void set_mission_bankroll(std::optional<double> bankroll) { typed_bankroll_.emplace(bankroll); }
  bool has_mission_bankroll() const { return typed_bankroll_.has_value(); }
  // The given bankroll, cleared; the outer none when none was given.
  std::optional<std::optional<double>> take_mission_bankroll() { return std::exchange(typed_bankroll_, std::nullopt); }
  // The running real mission's session record and the risk id its daily-ledger keys
  // carry; set at the start, before the mission thread. Window thread.
  const std::string& risk_session_id() const { return risk_session_id_; }
  void set_risk_session_id(std::string id) { risk_session_id_ = std::move(id); }
  const std::string& risk_session_uid() const { return risk_session_uid_; }
  void set_risk_session_uid(std::string uid) { risk_session_uid_ = std::move(uid); }
  // The mission's daily ledger (none: nothing is written to it). Window thread.
  std::shared_ptr<DailyRiskLedger> risk_ledger() const { return risk_ledger_; }
  // The loop ended on a partial placement: set by the mission thread before its end
  // event; taken once by the mission end.
  void set_partial_placement_notice() { partial_placement_notice_.store(true); }
  bool take_partial_placement_notice() { return partial_placement_notice_.exchange(false); }
  // The browser bet whose clicks the page controller ended stopped the mission: what
  // the mission end tells in its place of the stop's code (click_refusal_text). Set by
  // the mission thread before it stops the mission; taken once by the mission end.
  void set_click_refusal_notice(std::string text) KVARO_EXCLUDES(click_refusal_mutex_) {
    AnnotatedLock lock(click_refusal_mutex_);
    click_refusal_notice_ = std::move(text);
  }
  std::optional<std::string> take_click_refusal_notice() KVARO_EXCLUDES(click_refusal_mutex_) {
    AnnotatedLock lock(click_refusal_mutex_);
    return std::exchange(click_refusal_notice_, std::nullopt);
  }
  // The registered observation mission (null: none), replaced atomically: the window
  // registers and clears it, the mission thread reads it at every number.
  bool observing() const { return observation() != nullptr; }
  void clear_observation() { set_observation(nullptr); }
  std::shared_ptr<ObservationMission> observation() const { return std::atomic_load(&observation_); }
  void set_observation(std::shared_ptr<ObservationMission> mission) {
    std::atomic_store(&observation_, std::move(mission));
  }
  // The browser table session (none without one), replaced atomically. Any thread.
  std::shared_ptr<session::SingleTableSession> browser_session() const { return std::atomic_load(&browser_session_); }
  // A new session forgets the attempt confirmed last under the one before.
  void set_browser_session(std::shared_ptr<session::SingleTableSession> session)
      KVARO_EXCLUDES(shared_->chromium_confirmation_lock);

  // ---- the continuous mission's limits (window thread) ----
  void enter_continuous_limits();
  void restore_profile_limits();
  bool continuous_mission_running() const;

  // ---- the spin-flow watch ----
  // A new monitor over the play loop's live source, started now; the listeners are
  // cleared. Window thread.
  std::shared_ptr<SpinFlowMonitor> start_spin_flow();
  // Removes the monitor and answers it (null when none ran). Window thread.
  std::shared_ptr<SpinFlowMonitor> end_spin_flow();
  std::shared_ptr<SpinFlowMonitor> spin_flow() const { return std::atomic_load(&spin_flow_); }
  void set_spin_flow(std::shared_ptr<SpinFlowMonitor> monitor) { std::atomic_store(&spin_flow_, std::move(monitor)); }
  // The bet gate: true without a monitor. Any thread.
  bool spin_flow_is_live() const;
  // Called by the window's poll with each event ("warn", "stop", "recovered"). Window thread.
  std::vector<std::function<void(const std::string&, const FlowState&)>>& spin_flow_listeners() {
    return spin_flow_listeners_;
  }

 protected:
  // The three calls of the session that a browser bet makes (browser_session_calls.cpp).
  virtual session::SubmissionReceipt submit_to_session(const SessionPtr& session, const plan::RecommendationInput& bet,
                                                       const EngineStatus& figures,
                                                       const session::SessionStatus& issued,
                                                       std::optional<double> result_at);
  bool verify_with_session(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                           const plan::RecommendationInput& bet, const session::SessionStatus& issued);
  bool confirm_with_session(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                            const plan::RecommendationInput& bet, const session::SessionStatus& issued);

 private:
  friend struct MissionRunnerTestAccess;

  // Drops the strategy entries that hold `key`.
  void forget_reservation(const std::string& key) KVARO_EXCLUDES(risk_pending_mutex_);
  // The pending journaled reservation of the bet of `signal_id`, if any.
  std::optional<std::string> journaled_reservation_of(const std::string& signal_id) const
      KVARO_EXCLUDES(risk_pending_mutex_);
  // One record of a bet's journal step with its reservation (`note`), before the clicks
  // it allows; false, logged with `refused` and the ledger's failure handled, when the
  // ledger could not take it.
  bool risk_note_step(const std::string& signal_id, std::string_view refused,
                      const std::function<void(DailyRiskLedger&, const std::string&)>& note)
      KVARO_EXCLUDES(risk_pending_mutex_, stop_reason_mutex_);
  friend struct BrowserPathAccess;

  std::shared_ptr<AppShared> shared_;
  std::shared_ptr<ScreenReader> reader_;
  std::shared_ptr<PlayLoop> loop_;            // atomic_load/atomic_store
  std::shared_ptr<BackgroundThread> thread_;  // atomic_load/atomic_store

  // Mission identity and stops.
  std::optional<std::uint64_t> mission_token_;       // window thread
  std::atomic<std::uint64_t> mission_token_now_{0};  // mirrors mission_token_ for other threads
  std::atomic<bool> stop_requested_{false};
  std::atomic<double> stop_requested_at_{0.0};  // loop_seconds() of the first stop request
  std::atomic<bool> stop_wait_ended_{false};
  std::atomic<bool> browser_loss_told_{false};
  std::atomic<bool> browser_backend_{false};
  mutable AnnotatedMutex stop_reason_mutex_;
  std::optional<MissionStop> mission_stop_reason_ KVARO_GUARDED_BY(stop_reason_mutex_);
  std::optional<std::string> mission_kind_;              // window thread
  std::optional<std::optional<double>> typed_bankroll_;  // window thread
  std::string risk_session_id_;                          // the session record of the running real mission
  std::atomic<bool> partial_placement_notice_{false};
  mutable AnnotatedMutex click_refusal_mutex_;
  std::optional<std::string> click_refusal_notice_ KVARO_GUARDED_BY(click_refusal_mutex_);
  std::shared_ptr<ObservationMission> observation_;  // the registered observation mission
  std::optional<std::pair<std::optional<double>, int>> continuous_saved_limits_;
  // The profile's cap while a continuous mission holds it aside (the outer none: no
  // continuous limits entered); read by the mission thread's reservations.
  mutable AnnotatedMutex kept_cap_mutex_;
  std::optional<std::optional<double>> kept_daily_cap_ KVARO_GUARDED_BY(kept_cap_mutex_);

  // The bet path's state; mission thread unless said otherwise.
  // Clicks-done marks: strategy key -> performance-counter seconds.
  std::map<std::string, double> bet_clicks_done_;
  // What tied the mission's last number to its table: the live source with its
  // continuity and table-change counts, and the session's table.
  struct NumberTie {
    const LiveNumberSource* source = nullptr;
    std::uint64_t breaks = 0;
    std::uint64_t tables = 0;
    std::string table;
  };
  std::optional<NumberTie> live_continuity_;
  // The dealer's phases the table showed since the clicks of the browser bets in play
  // (the earliest mark, `since`): closed once (the bet's round ended), opened again
  // (the next round took bets), closed again at `lost_at` (the end of that read: a
  // whole round passed, whose number, if any, is not the bet's).
  struct RoundWatch {
    double since = 0.0;
    bool closed = false;
    bool reopened = false;
    std::optional<double> lost_at;
    double next_read = 0.0;
  };
  std::optional<RoundWatch> round_watch_;
  // The mission's table's round, learnt from its numbers' receipt times, and whether
  // the numbers its tab delivered before the mission were offered to it.
  TableRhythm table_rhythm_;
  bool rhythm_seeded_ = false;
  // What the user was last told of a bet held back by the rhythm: its state and, while
  // learning, the numbers learnt; each is told once.
  std::optional<std::pair<TableRhythm::State, std::size_t>> rhythm_told_;
  // The last number and the browser bets it settled (strategy key, attempt id), whose
  // round the next number may put in doubt.
  struct LastSettled {
    int number = 0;
    std::vector<std::pair<std::string, std::string>> bets;
  };
  LastSettled last_settled_;
  // Strategy key -> stake of its clicked, unsettled screen bet.
  std::map<std::string, double> screen_stakes_;
  // Strategy key -> journal attempt id of its confirmed, unsettled browser bet.
  std::map<std::string, std::string> browser_unsettled_;
  // Strategy key -> journal attempt id of its clicked browser bet whose receipt its
  // footer never proved: the number read settles it in every book but the journal, which
  // keeps that number for the bet check. Mission thread.
  std::map<std::string, std::string> browser_unproven_;
  // The browser table session (atomic_load/atomic_store).
  std::shared_ptr<session::SingleTableSession> browser_session_;
  // The kept receipts of submissions whose clicks completed (at most one), keyed by
  // (signal id, attempt id), and the submissions under way.
  struct KeptReceipt {
    session::SubmissionReceipt receipt;
    session::SessionStatus issued;
    RecommendationIdentity identity;
    // The recommendation as submitted, with the input read from it then: its
    // confirmation reads it no second time.
    plan::RecommendationInput bet;
  };
  std::map<std::pair<std::string, std::string>, KeptReceipt> browser_confirmations_
      KVARO_GUARDED_BY(shared_->chromium_confirmation_lock);
  // Keeps the receipt of a submission whose clicks completed, when the mission that made
  // it still runs on the same session and no other is kept; false otherwise.
  bool keep_browser_receipt(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                            const session::SessionStatus& issued, const Recommendation& rec,
                            const plan::RecommendationInput& bet) KVARO_EXCLUDES(shared_->chromium_confirmation_lock);
  std::atomic<int> browser_inflight_{0};      // changed only under the lock
  std::atomic<std::size_t> browser_kept_{0};  // mirrors browser_confirmations_.size()
  // Mission thread: a base bet that stood in for a refused recovery (the recovery's
  // identity, the base), the time of the last submission's first target click and the
  // (session id, attempt id) confirmed last (also reset by a new session).
  std::optional<std::pair<RecommendationIdentity, Recommendation>> browser_substitution_;
  std::optional<double> browser_clicks_done_at_;
  std::optional<std::pair<std::string, std::string>> browser_confirmed_attempt_
      KVARO_GUARDED_BY(shared_->chromium_confirmation_lock);
  // Per-mission daily risk (set up at mission start before the mission thread runs).
  std::shared_ptr<DailyRiskLedger> risk_ledger_;
  std::string risk_session_uid_;
  Date risk_session_date_ = Date::today_local();
  // Strategy key -> reservation key; both threads. Never held across a ledger call.
  mutable AnnotatedMutex risk_pending_mutex_;
  std::map<std::string, std::string> risk_pending_ KVARO_GUARDED_BY(risk_pending_mutex_);
  // Strategy key -> the key a bet in play would have been reserved under when the
  // ledger failed with the cap off and let it out unreserved (the open record keeps it
  // too, from then on); and those keys of such bets left to the bet check (their round
  // lost), which books each once by it. Kept across the run's missions: the check may
  // come after the next mission's start.
  std::map<std::string, std::string> unreserved_in_play_ KVARO_GUARDED_BY(risk_pending_mutex_);
  std::set<std::string> unreserved_unchecked_ KVARO_GUARDED_BY(risk_pending_mutex_);
  std::set<std::string> risk_unreserved_;
  std::atomic<bool> books_owed_{false};
  std::atomic<double> ledger_day_loss_{-1.0};  // below 0: none read yet
  // Reads the day's loss back from `ledger` after a write of the mission's.
  void note_ledger_day_loss(DailyRiskLedger& ledger);
  std::function<void()> ledger_unavailable_ui_;
  // The last pre-click refusal code of a browser bet ("" for none) and the key of the
  // last refusal shown (shown code, session id, mission id).
  std::string browser_refusal_;
  std::optional<std::array<std::string, 3>> last_browser_refusal_;
  // Sets browser_refusal_ and the window's copy of it.
  void set_browser_refusal(std::string reason) KVARO_EXCLUDES(shown_refusal_mutex_);
  mutable AnnotatedMutex shown_refusal_mutex_;
  std::string shown_refusal_ KVARO_GUARDED_BY(shown_refusal_mutex_);
  // Balance-unknown tracking (not reset at mission start).
  std::optional<std::int64_t> balance_unknown_spin_;
  int balance_unknown_streak_ = 0;
  std::optional<nlohmann::ordered_json> balance_proof_prompt_sent_;

  // The spin-flow watch (atomic_load/atomic_store) and its listeners (window thread).
  std::shared_ptr<SpinFlowMonitor> spin_flow_;
  std::vector<std::function<void(const std::string&, const FlowState&)>> spin_flow_listeners_;
};

}  // namespace kvaro::mission
