#pragma once
// The profile store: the local profiles of "users.json", the active profile with
// its instance lock, its bankroll and risk preferences, the open session record
// and the saved session records "sessions_<user>.json", the day's loss through
// the daily risk ledger, and the statistics shown from them.
//
// Thread contract: every public operation takes the store's one mutex, so the
// window thread (settings, bankroll, sessions, closing) and the mission thread
// (record_spin, record_bet) may call it at any time. Lock order: the store's
// mutex, then the instance lock (never waits), then the ledger's own locks,
// then the spin history's mutex. The store calls out to nothing else while it
// holds its mutex. Accessors return copies, never references into the store.
//
// Files: "users.json" and the session records are replaced atomically. A file
// that fails to load is never overwritten: a profiles file that was refused is
// copied beside itself under a ".corrupt" name and no profile can be opened
// until it is mended; an unreadable session records file is moved to a
// ".corrupt" name before the next save writes a new one (a folder or another
// entry in its place as well); an unreadable daily
// ledger is left as it is and refuses the day's loss. Each case leaves a
// Portuguese notice for the user (take_notices).
//
// Per-user files take the user name reduced by profile_file_stem(); the
// display name stays as typed.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ledger/instance_lock.hpp"
#include "core/ledger/profile_ledger.hpp"
#include "core/profiles/bet_booking.hpp"
#include "core/profiles/repair_notices.hpp"
#include "core/profiles/seen_settlements.hpp"
#include "core/profiles/session_record.hpp"
#include "core/profiles/spin_history_sink.hpp"
#include "core/profiles/user_profile.hpp"
#include "util/annotated_mutex.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

struct ProfileResolution {
  bool ok = false;
  std::optional<std::string> name;
  std::string message;
};

class DataManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The program's data folder.
  DataManager();
  // Creates `data_dir` with its parents when missing (a failure throws) and
  // loads "users.json" from it. Activates nothing, locks nothing, writes nothing.
  explicit DataManager(std::filesystem::path data_dir);
  // Releases the instance lock; saves nothing (clear_active_profile saves).
  ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  // Collaborators, plugged by the program before the profile opens.
  void set_history_factory(SpinHistoryFactory factory);
  void set_ledger_provider(std::shared_ptr<ProfileLedgerProvider> provider);
  // What the bet journal proves of a dead mission's reservations (none: each
  // becomes a definitive loss of its day).
  void set_reservation_proof(ReservationProof proof);
  // Every bet the journal settled, by its number or by the operator's word, which each
  // read of the day's loss replays through book_result (none: no check of an earlier run
  // is finished there, and a ledger put back gets back only what the records vouch for).
  void set_checked_bets(CheckedBets bets);
  // The same, read in passes: the first read of the day's loss after the ledger's opening
  // takes the journal whole, each later one what the journal gained since.
  void set_checked_bets(CheckedBetReader bets);
  // The bet journal's clicked bets, which the ledger's opening books again where neither
  // the ledger nor any session record (this profile's or another's of the folder) holds
  // them: counted lost until checked, and told (none: nothing is looked at).
  void set_journal_bets(JournalBets bets);
  // The wall clock (tests); the system clock by default.
  void set_clock(Clock clock);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path users_file() const;
  std::filesystem::path sessions_file(std::string_view username) const;
  std::filesystem::path ledger_file(std::string_view username) const;
  std::filesystem::path instance_lock_file(std::string_view username) const;
  // The notices of the repairs a start made to the profile's books, kept until shown.
  std::filesystem::path repair_notices_file(std::string_view username) const;

  // Portuguese texts for the user about files that could not be used and about the
  // repairs the store made to the books; each notice is handed out once. A repair's
  // notice handed out here counts as shown (for callers that show it at once).
  std::vector<std::string> take_notices();
  // The same texts for a window that shows them a moment later, each with the key of the
  // repair it tells ("" for none). A repair's notice stays on disk until notices_shown
  // names its key: a run that ends before shows it at the next opening of the profile.
  std::vector<RepairNotices::Notice> take_notices_to_show();
  void notices_shown(const std::vector<std::string>& repair_keys);
  // Adds the notice of another data file checked at start-up (the spin
  // history), handed out with the store's own.
  void add_notice(std::string text);

  // ---- Profiles and "users.json" ----
  bool users_load_error() const;
  ProfileMap users() const;
  // The name is acceptable as a profile name (not blank, nothing that leaves
  // the data folder) and equals the profile's username exactly.
  static bool is_valid_profile_identity(std::string_view name, const UserProfile& profile);
  // Whether the file at `path` still holds `original` (nullopt: still absent).
  // Throws FileError when it cannot be read.
  static bool users_file_matches_snapshot(const std::filesystem::path& path,
                                          const std::optional<std::string>& original);
  // Puts `original` back (atomically), or removes the file for nullopt.
  static void restore_users_file(const std::filesystem::path& path, const std::optional<std::string>& original);

  // ---- Activation ----
  ProfileResolution resolve_single_local_profile() const;
  // Makes the profile active (found without regard to case; created when
  // missing and allowed) and takes its instance lock. Refusals are returned;
  // every failure leaves the store as it was. Throws DailyRiskLedgerError when
  // the lock file cannot be made, and what loading the session records throws.
  std::pair<bool, std::string> activate_profile(std::string_view username, bool create_if_missing);
  // Ends an open session record ("logout"), saves "users.json", releases the
  // instance lock and leaves no profile active; an error of the first two
  // propagates after the release.
  void clear_active_profile();
  std::optional<UserProfile> get_current_user() const;
  bool is_logged_in() const;

  // ---- The day's loss ----
  // The active profile's ledger, opened once per opening of the profile (with
  // orphan recovery). Throws std::runtime_error("Nenhum usuário logado") with
  // no active profile, ProfileInUseError, DailyRiskLedgerError.
  std::shared_ptr<ProfileLedger> daily_ledger();
  // The day's loss with the day's saved sessions imported into the ledger and,
  // with a reservation proof, what the journal has proven since of the
  // reservations of missions that are no longer open. A saved session that is not
  // the profile's own as it stands (saved_record_doubt) is imported with its loss
  // and without its gain, and the user is told (take_notices).
  double day_loss_today(std::optional<Date> today = std::nullopt);
  // The same figure without lock, import, write or notice (observation missions).
  double peek_day_loss_today(std::optional<Date> today = std::nullopt);
  // The saved sessions of `day` as (ledger id, profit), in file order.
  std::vector<SavedSessionItem> saved_sessions(const Date& day) const;

  // A reservation of an ended mission the journal's word keeps counted as lost (a
  // journal put back from a copy lacks the attempt the ledger says it admitted): only
  // the operator's word at the bet check closes it.
  struct KeptReservation {
    std::string key;
    double stake = 0.0;
    std::string doubt;
  };
  // Those found by the last recovery of the active profile's ledger, oldest first.
  std::vector<KeptReservation> kept_reservations() const;
  // The operator's word for a kept reservation: `effect`, the bet reached the table
  // (settled as the check settles an effect it cannot attribute: no prize, the whole
  // stake lost), or it never did (released at 0). Booked in the mission's record and
  // the profile, then in the ledger. False, with nothing booked twice, when the key is
  // no longer kept or a book could not be written (last_save_error).
  bool close_kept_reservation(const std::string& key, bool effect);

  // ---- Session records ----
  // Opens a record; a record still open is ended first with the reason
  // "replaced". "" with no active profile. The profile names the new mission in
  // "users.json" first; when that save throws, no record is opened.
  std::string start_session(const std::string& strategy_mode = "hybrid");
  // Through the books' door: the record ends and the session records are saved, then the
  // profile counts it once and "users.json" is saved; a retry after a failed save only
  // saves, and a booked record counts no further spins or bets.
  // Throws std::invalid_argument for an ending bankroll that is not finite or
  // is negative, before anything changes.
  void end_session(const std::string& stop_reason = "manual", std::optional<double> ending_bankroll = std::nullopt);
  // `after_gap`: rounds may have ended unseen before this one; the spin history
  // marks the number so that the numbers around the gap are not taken as consecutive.
  void record_spin(int number, bool after_gap = false);
  // `bet_key`: the bet's daily-ledger reservation key (empty: none), kept with the
  // record so that the bet is never booked there a second time. False when the open
  // record could not be saved (it keeps the bet for its next save).
  bool record_bet(std::string_view strategy, bool won, double profit, double wagered, std::string_view bet_key = {});
  // Keeps `key`, the would-be reservation key of a bet that goes out unreserved (the
  // daily ledger failed with its cap off), with the open record, saved at once before
  // the bet goes out: after a kill at any later moment, the bet check finds it there.
  // True as well with no open record (no record books the bet); false when it could
  // not be saved (the bet must not go out).
  bool keep_unreserved_bet(const std::string& key);
  // The bet of `key` never went out (none of its clicks began): the open record forgets it.
  void drop_unreserved_bet(const std::string& key);
  // A record's word that a key names a bet that went out unreserved, not yet booked in
  // any record: the key, the record's session id and why it cannot be taken ("" when
  // it can: unreserved_claim_doubt).
  struct UnreservedClaim {
    std::string key;
    std::string session_id;
    std::string doubt;
  };
  // Of every record in the profile's file and the open one, those claims whose key
  // `names` picks.
  std::vector<UnreservedClaim> unreserved_claims(const std::function<bool(std::string_view key)>& names);
  // The session-record and profile half of the one booking of a settled bet, whatever
  // road settled it (its number, the bet check, a restart's recovery, a mission's end):
  // book_first_result without a ledger, booked once, by its reservation key, in the
  // record of the mission that reserved it (the open one, an ended one, or one made now
  // and ended "process_restarted") and, for an ended record, in the profile. True once
  // the record holds the bet saved (also when it held it already); false when it could
  // not be saved: the open record keeps the bet for its next save, an ended one is left
  // as it was.
  bool book_settled_bet(const BetBooking& bet);
  // What the books answer for a result a record already lists by another figure: the
  // bet's key, the difference now booked (0 when they agreed), the record's start and
  // whether it is the open one.
  struct Rebooked {
    std::string key;
    double delta = 0.0;
    std::string start_time;
    bool open_record = false;
  };
  // The one door through which a bet's result as the journal settled it reaches the
  // books: the ledger, then the session record, then (for an ended record) the profile,
  // each taking it once by the key of the bet's reservation (the one key of its signal the
  // ledger and the profile's records hold) and of the journal's settlement. The ledger
  // takes what it lacks: a bet of a mission it knows that it no longer holds, or the
  // difference the operator's word makes over the number the program read (worked out
  // from the journal, never from a record's marks); a ledger put back from a copy that
  // lacks either while the record holds the result is told once with the figure. The
  // record then takes `profit` as its result and its strategy's figures (keeping the one
  // it had with its mark), and an ended record the profile's totals and bankroll (the
  // open one reaches them at its end). `result`'s settlement, its read number's figure
  // and whether the operator gave it are taken from the journal (set_checked_bets) when
  // it holds the signal's settlement. None when no key or more than one holds the
  // signal, the record cannot be trusted, or it could not be saved (told: take_notices;
  // the ledger holds the difference, and the next try books the rest). Throws what the
  // ledger's write throws.
  std::optional<Rebooked> book_result(const CheckedBet& result, ProfileLedger& ledger);
  // The first booking of a settled bet (by the number the program read, the bet check of
  // a reservation still pending or of an unreserved bet, a screen bet, one abandoned at
  // the mission's end), through the same books as book_result: the bet's record and (for
  // an ended record) the profile take `bet` once by its reservation key, then `ledger` (none:
  // no ledger to book, or the ledger's own recovery, which settles its entry once this
  // answers) replaces its reservation by the result (settle_reserved, `day` and `mission`
  // where none is pending). A bet with no effect is none of the record's: only
  // the ledger releases its reservation, at 0. False, the ledger untouched (its
  // reservation pending and counted as lost, for the recovery), when the record could not
  // take it (last_save_error). Throws what the ledger's write throws, the record holding
  // the bet: the next start's recovery settles the reservation once.
  bool book_first_result(const BetBooking& bet, ProfileLedger* ledger, const Date& day, const std::string& mission);
  // Why the last session-record save of a settled bet failed ("" before any failure).
  std::string last_save_error() const;
  // Saves the session records and "users.json" as the store holds them (through the
  // books' door), and closes a record whose end was booked but could not be saved; throws
  // what a save throws.
  void save_books();
  std::optional<SessionRecord> current_session() const;
  std::vector<SessionRecord> sessions_cache() const;

  // ---- Bankroll and settings ----
  double get_bankroll() const;
  // Throws std::invalid_argument for a value that is not finite or is negative.
  void update_bankroll(double new_value);
  bool deposit(double amount);
  std::pair<bool, std::string> withdraw(double amount);
  // The risk preferences stop_loss_pct, stop_win_amount, profit_lock_step,
  // daily_loss_cap and max_session_minutes, given as a JSON object of name to
  // value and checked as the engine's configure checks them (daily_loss_cap
  // null, 0, false or "" means no cap). Another profile field is refused; a
  // name that is no profile field is skipped. Throws std::invalid_argument
  // before anything changes; saves once.
  void update_user_settings(const nlohmann::ordered_json& settings);

  // ---- Statistics (read only) ----
  nlohmann::ordered_json get_user_stats() const;
  nlohmann::ordered_json get_session_stats() const;
  std::string calculate_duration(std::string_view start_time) const;
  nlohmann::ordered_json get_recent_sessions(int limit = 10) const;
  nlohmann::ordered_json get_profit_history(int days = 30) const;
  // Throws std::out_of_range for a kept number outside 0..36.
  std::map<int, std::int64_t> get_numbers_frequency() const;

 private:
  UserProfile* current_locked() KVARO_REQUIRES(mutex_);
  const UserProfile* current_locked() const KVARO_REQUIRES(mutex_);
  // The steps of activate_profile, with mutex_ held.
  std::optional<std::string> profile_key_for(std::string_view username) const KVARO_REQUIRES(mutex_);
  // Takes the profiles from the file another instance saved; the refusal when the
  // profile is no longer there under the name whose lock was taken.
  std::optional<std::pair<bool, std::string>> reload_users_for(const std::optional<std::string>& snapshot,
                                                               std::string_view username, const std::string& name,
                                                               bool create_if_missing, std::string& key)
      KVARO_REQUIRES(mutex_);
  std::pair<bool, std::string> save_activation(std::unique_ptr<InstanceLock> new_lock,
                                               const std::filesystem::path& path,
                                               const std::optional<std::string>& snapshot,
                                               const std::function<void()>& restore_runtime_state)
      KVARO_REQUIRES(mutex_);
  void load_users() KVARO_REQUIRES(mutex_);
  void refuse_users_file(const std::optional<std::string>& bytes, std::string_view reason) KVARO_REQUIRES(mutex_);
  void save_users() KVARO_REQUIRES(mutex_);
  void load_user_sessions() KVARO_REQUIRES(mutex_);
  // Writes the kept records and, while one is open, the open record last.
  void save_sessions() KVARO_REQUIRES(mutex_);
  // save_sessions for the open record; false (the error kept) when it failed.
  bool save_open_record() KVARO_REQUIRES(mutex_);
  // Adds to the profile's totals, once, what its own loaded records hold beyond what the
  // profile names as counted (a write of "users.json" lost after the records'), ending
  // the records a killed run saved open, both through the books' door (the record's
  // entry, then the profile's). A profile saved before it named its records takes them
  // as counted as they stand.
  void book_uncounted_records() KVARO_REQUIRES(mutex_);
  // The records the profile names more than once (repeated_counted_): no longer named,
  // told; their risk ids.
  std::set<std::string> refuse_repeated_counted(const UserProfile& user, CountedSessions& counted)
      KVARO_REQUIRES(mutex_);
  // What the ended record `r` holds beyond what the profile's entry `held` counts of it,
  // added to `user`'s totals and bankroll once; false (told, nothing added) when the
  // entry claims what the record never held, before or after its rebookings.
  bool add_uncounted_bets(UserProfile& user, const SessionRecord& r, const CountedRecord& held,
                          const std::function<std::optional<double>(const std::string&)>& no_effect_stake)
      KVARO_REQUIRES(mutex_);
  // Keeps the profile's named records bounded: those the sessions file keeps, the open
  // one, and the newest missions named whose record was never saved.
  void prune_counted_sessions() KVARO_REQUIRES(mutex_);
  void record_history(int number, bool after_gap = false) KVARO_REQUIRES(mutex_);
  void acquire_instance_lock() KVARO_REQUIRES(mutex_);
  void release_instance_lock() KVARO_REQUIRES(mutex_);
  std::vector<SavedSessionItem> saved_sessions_locked(const Date& day) const KVARO_REQUIRES(mutex_);
  // One saved session of the day, its record's session_id, and why the day's loss may
  // not take its profit as it stands ("" when it may: saved_record_doubt).
  struct DaySession {
    SavedSessionItem item;
    std::string session_id;
    std::string doubt;
  };
  std::vector<DaySession> day_sessions_locked(const Date& day) const KVARO_REQUIRES(mutex_);
  // The day's saved sessions as the day's loss takes them: one that is not the
  // profile's own as it stands counts its loss, never its gain (those are `withheld`).
  std::vector<SavedSessionItem> vouched_sessions_locked(const Date& day, std::vector<DaySession>* withheld) const
      KVARO_REQUIRES(mutex_);
  // A gain left out of the day's loss: logged each time, told once per session.
  void tell_withheld(const DaySession& session) KVARO_REQUIRES(mutex_);
  // The item of one element of the sessions file when it is a session of `day`.
  static std::optional<SavedSessionItem> saved_session_of(const nlohmann::ordered_json& element, const Date& day,
                                                          std::map<std::string, int>& seen);
  Date today_or(const std::optional<Date>& today) const KVARO_REQUIRES(mutex_);
  // The reservation proof as the ledger's recovery asks it: a bet the journal proves
  // settled is first booked in its mission's session record and the profile, once,
  // through the books' door (book_first_result, the ledger that asks settling its own
  // entry after).
  // `unknown_open`: the journal's silence keeps the reservation open; otherwise the
  // ledger makes it a loss of its stake (`stakes`, by key), booked so there too.
  // A proven reservation is settled at its journal's result, the operator's word
  // included: taken_with_rebookings first takes the bet's rebooking key in `ledger` at 0.
  ReservationProof booking_proof(ProfileLedger& ledger, bool unknown_open, std::map<std::string, double> stakes)
      KVARO_REQUIRES(mutex_);
  // `fate` as the ledger may take it: a proven one once the ledger took the bet's
  // rebooking key at 0 (where the journal holds the operator's word for it, or, with no
  // journal's settlements at hand, the record marks it rebooked: so that no later start
  // books a difference the settlement holds), else kept open (the write failed).
  ReservationFate taken_with_rebookings(ReservationFate fate, const std::string& key, ProfileLedger& ledger)
      KVARO_REQUIRES(mutex_);
  // Every settlement of the journal (set_checked_bets), once, through book_result, for
  // the bets of missions that are no longer open; then every settled bet of a record of
  // the profile that the ledger lost although it knows the bet's mission and that no
  // journal settlement vouches for (a screen bet), booked there by what the record claims
  // when that is a loss, at 0 when a gain (a record alone never makes the day's loss
  // smaller), told. Throws what the ledger's write throws.
  void replay_results(ProfileLedger& ledger) KVARO_REQUIRES(mutex_);
  // What the books hold, read once per replay, so that a settlement every book holds
  // already costs a few look-ups: by signal digest the keys the ledger and the records
  // hold; the ledger's keys (settled, pending, with a check's difference, of which
  // missions); the records' results by key (how many list it, the last one's figure);
  // the signals of unreserved keys.
  struct BooksAtHand {
    std::map<std::string, std::vector<std::string>> keys;
    std::set<std::string> held;
    std::map<std::string, double> pending;
    std::set<std::string> rebooked;
    std::set<std::string> keyed;
    std::map<std::string, std::pair<int, std::optional<double>>> listed;
    std::set<std::string> unreserved;
    // What each book holds for a key: whether it holds `bet` under `key` already.
    bool ledger_holds(const std::string& key, const CheckedBet& bet) const;
    bool record_holds(const std::string& key, const CheckedBet& bet) const;
    bool profile_holds(const std::string& key, const CheckedBet& bet) const;
    // Whether every book does (nothing for the door to do).
    bool in_every_book(const std::string& key, const CheckedBet& bet) const;
  };
  BooksAtHand books_at_hand(ProfileLedger& ledger) const KVARO_REQUIRES(mutex_);
  // The journal's settlements that some book lacks, each through the door (book_result_under);
  // true when an unreserved bet was reserved again, for the recovery to book.
  bool replay_settlements(const std::vector<CheckedBet>& settled, const BooksAtHand& at, ProfileLedger& ledger)
      KVARO_REQUIRES(mutex_);
  // Every record's check mark the journal does not hold (the operator's word of the run's
  // settlements, by signal): told once, dropped from the record, saved.
  void refuse_unheld_marks() KVARO_REQUIRES(mutex_);
  // Every settled bet of a record the ledger lost although it knows its mission, that no
  // journal settlement vouches for (none when the journal could not be read): the
  // record's claim, through the door.
  void replay_record_claims(bool journal_read, ProfileLedger& ledger) KVARO_REQUIRES(mutex_);
  // Brings seen_settlements_ up to the journal (checked_bets_, set): whole after the
  // ledger's opening, else from where the last read ended. Throws what the reader throws.
  void read_checked_bets() KVARO_REQUIRES(mutex_);
  // book_result for the key chosen.
  std::optional<Rebooked> book_result_under(const std::string& key, const CheckedBet& result, ProfileLedger& ledger)
      KVARO_REQUIRES(mutex_);
  struct Opening;
  // One result on its way through the books: the journal's settlement under the bet's
  // key, what the profile's records hold of it, and the records' answer.
  struct ResultInBooks {
    std::string key;
    CheckedBet result;
    int listings = 0;  // the records that list the key
    std::optional<SessionRecord> lister;
    std::size_t at = 0;
    std::optional<double> recorded;  // the one lister's result for it
    bool record_holds = false;       // ... the journal's
    std::optional<Rebooked> answer = std::nullopt;
    // A first booking: the bet as the program booked it, the day and mission its ledger
    // entry takes where no reservation is pending; `unwritten`: a book could not take it,
    // and no book after it may.
    std::optional<BetBooking> first = std::nullopt;
    Date day = {};
    std::string mission = {};
    bool unwritten = false;
    // A record's claim, the session that holds it (`result.net` its figure, `day` and
    // `mission` its record's): no journal settlement vouches for the bet.
    std::optional<std::string> claimed_by = std::nullopt;
    // The ledger's recovery settles the key itself at the journal's result, the
    // operator's word in it: the ledger takes the check's key at 0 first (on `day`, under
    // `mission`), so that no later start books the difference again.
    bool word_in_result = false;
    // What the record's entry hands on to the profile's: the ended record it moved, as it
    // stood before (none: made now, a session the profile never counted) and as it is now
    // saved. The open record reaches the profile at its end.
    struct Count {
      std::optional<SessionRecord> before;
      SessionRecord after;
    };
    std::optional<Count> count = std::nullopt;
    // The open record's end (end_session): the record's entry ends it and saves the
    // records, the profile's counts it (`count`, once) and saves "users.json" unless the
    // records' write failed (`unsaved`, thrown by end_session after the door). Each write
    // again where the end was booked and a save failed.
    struct SessionEnd {
      std::string stop_reason;
      std::optional<double> ending_bankroll;
      std::exception_ptr unsaved = nullptr;
    };
    std::optional<SessionEnd> ending = std::nullopt;
    // The books saved again as the store holds them (save_books): each throws what its
    // write throws.
    bool again = false;
    // The profile's opening (book_uncounted_records): the record's entry ends the records a
    // killed run saved open and saves them; the profile's adds what its records hold
    // beyond what it names as counted (saved by the activation's write).
    const Opening* opening = nullptr;
  };
  // What the profile's opening hands the door: by risk id, how many of the profile's
  // records hold it and the place of its entry among those the profile names (none: not
  // one of its missions); the
  // entries refused as named twice; why the totals cannot hold what the profile says
  // they hold ("" when they can); the stake of a bet a record un-counted, as the journal
  // settled it.
  struct Opening {
    std::map<std::string, int> missions;
    std::map<std::string, std::size_t> place;
    std::set<std::string> refused;
    std::string over;
    std::function<std::optional<double>(const std::string&)> no_effect_stake;
    // The profile's entry for `risk_id` among `counted`, or nullptr when it names none.
    std::optional<CountedRecord>* entry(CountedSessions& counted, const std::string& risk_id) const;
  };
  // One book behind the door: how it takes a result once by its key, whether it holds a
  // journal's settlement already, and whether it keeps the bet's reservation (a first
  // booking reaches that one last).
  struct Book {
    void (DataManager::*take)(ResultInBooks& r, ProfileLedger* ledger);
    bool (BooksAtHand::*holds)(const std::string& key, const CheckedBet& bet) const;
    bool reserves = false;
  };
  // The books, in the order a later result reaches them (a first booking reaches the one
  // that keeps the reservation last).
  static std::span<const Book> books();
  // Hands `r` to each book in turn (books()).
  void pass_through_books(ResultInBooks& r, ProfileLedger* ledger) KVARO_REQUIRES(mutex_);
  // The books' handlers of pass_through_books, in its order: the ledger, the record, the
  // profile (a first booking: the record, the profile, then the ledger). Each throws what
  // its write throws (a later result's told, owed).
  void ledger_takes_result(ResultInBooks& r, ProfileLedger* ledger) KVARO_REQUIRES(mutex_);
  void record_takes_result(ResultInBooks& r, ProfileLedger* ledger) KVARO_REQUIRES(mutex_);
  void profile_takes_result(ResultInBooks& r, ProfileLedger* ledger) KVARO_REQUIRES(mutex_);
  // The record's entry for a first booking: the open record (record_bet) or an ended one
  // (ended_record_takes); false when it could not be saved.
  bool record_takes_first(ResultInBooks& r) KVARO_REQUIRES(mutex_);
  // The record's half of a first booking (r.first) for a mission that is no longer
  // open: its ended record, or one made now and ended "process_restarted", saved, and
  // handed on to the profile's entry (r.count). True as well when a record already holds
  // it (record_claim trusted, with the same result); false when it could not be saved
  // or when a record lists the key and cannot be trusted (told): the ledger keeps it open.
  bool ended_record_takes(ResultInBooks& r) KVARO_REQUIRES(mutex_);
  // The record's and the profile's entries for a session's end and for the profile's
  // opening (r.ending, r.opening).
  void record_takes_end(ResultInBooks& r) KVARO_REQUIRES(mutex_);
  void profile_takes_end(ResultInBooks& r, UserProfile& user) KVARO_REQUIRES(mutex_);
  void record_takes_opening(const Opening& o) KVARO_REQUIRES(mutex_);
  void profile_takes_opening(const Opening& o) KVARO_REQUIRES(mutex_);
  // The ledger's half of a record's claim: a loss as the record has it, a gain at R$ 0,
  // told (repair_lost).
  void ledger_takes_record_claim(const ResultInBooks& r, ProfileLedger& ledger) KVARO_REQUIRES(mutex_);
  // The record's half of book_result, once the ledger took its own: the one record that
  // lists `r.key` takes `r.result` (keeping what it held with its mark), saved; an ended
  // one is handed on to the profile's entry (r.count), which moves the profile by its
  // counted entry. With `no_effect_stake`, the bet had no effect (its profit 0): the
  // record un-counts it, that stake taken from what it wagered. Answers as book_result.
  std::optional<Rebooked> record_takes_check(ResultInBooks& r, std::optional<double> no_effect_stake)
      KVARO_REQUIRES(mutex_);
  // The day a record's mission started on; none when its start cannot be read.
  static std::optional<Date> start_day(const SessionRecord& r);
  // Why the record that lists `key` (`listings` records do) cannot say what it booked of
  // the bet ("" when it can).
  std::string rebooking_doubt(const SessionRecord& record, const std::string& key, int listings) const
      KVARO_REQUIRES(mutex_);
  // A settled bet of the journal that went out unreserved and that no book holds under a
  // key (its check cut after the journal's settlement): reserved again under the key a
  // record lists for it, for the recovery to book the journal's result. False when
  // nothing was reserved.
  bool reserve_unreserved(const CheckedBet& bet, ProfileLedger& ledger) KVARO_REQUIRES(mutex_);
  // A bet or a difference the ledger had lost, booked again by `write`: told once per
  // key, from before the write, until the window has shown it.
  void repair_lost(const RepairNotice& notice, const std::function<void()>& write) KVARO_REQUIRES(mutex_);
  // A check whose result the books could not take: `owed`, a write failed and the
  // difference waits for it; otherwise the record that lists the bet cannot be trusted.
  // Told to the user once per key (take_notices).
  // `ledger_follows`: the ledger took the journal's result all the same.
  void tell_unrebooked(const std::string& key, const std::string& why, double profit, bool owed,
                       bool ledger_follows = false) KVARO_REQUIRES(mutex_);
  // A reservation kept because a record's or the journal's word for it could not be
  // trusted: logged each time, and told to the user once per key (take_notices).
  void tell_doubt(const std::string& key, const std::string& doubt) KVARO_REQUIRES(mutex_);
  // At the opening of `ledger`: every journal bet (set_journal_bets) that no book of the
  // folder's profiles holds is reserved in it again, under a mission of its own, as the
  // bet path would have reserved it, and told; its recovery then books what the journal
  // proves of it.
  void restore_journal_bets(ProfileLedger& ledger) KVARO_REQUIRES(mutex_);
  // The records of the profile's file and, while one is open, the open record, last.
  std::vector<SessionRecord> all_records_locked() const KVARO_REQUIRES(mutex_);
  // Why a record's word that the reservation `key` is an unreserved bet cannot be taken
  // ("" when it can, or no record says so).
  std::string unreserved_doubt_locked(const ReservationKey& key) const KVARO_REQUIRES(mutex_);
  // Every record's unreserved key that cannot be taken and that no reservation of the
  // ledger (`reserved`: its pending stakes by key) keeps counted: told to the user at
  // each opening of the ledger, as long as the files stay so.
  void tell_unreserved_doubts(const std::map<std::string, double>& reserved) KVARO_REQUIRES(mutex_);
  // A dead mission's reservation that nothing proves, booked as a loss of its stake in
  // every book at an opening of the ledger: told to the user (take_notices).
  // Its notice is kept (repair_notice): tell it before the record's write, and drop it
  // when the loss could not be booked.
  void tell_unproven_loss(const ReservationKey& key, double stake) KVARO_REQUIRES(mutex_);
  // The risk id of the open session record, the one mission whose reservations are live.
  std::vector<std::string> live_risk_ids() const KVARO_REQUIRES(mutex_);
  // The local wall clock now (naive, as datetime.now()).
  DateTime now() const KVARO_REQUIRES(mutex_);
  void notice(std::string text) KVARO_REQUIRES(mutex_);
  // The notice of a repair of the books (kept under its told_key, the same for the same
  // repair whatever run makes it): kept on disk first, so call it before the repair's own
  // write, and handed out until shown. A notice that cannot be kept on disk is logged and
  // handed out all the same.
  void repair_notice(const RepairNotice& notice) KVARO_REQUIRES(mutex_);
  // The repair of `key` was not made after all (its write failed): its notice goes.
  void drop_repair_notice(const std::string& key) KVARO_REQUIRES(mutex_);
  // The repairs' notices an earlier run kept and never showed, handed out again. A
  // notices file refused as a whole is set aside; one refused or missing is made again
  // from the repairs the books show (repairs_in_books), with a notice that tells what
  // became of it (file_refused, file_lost) kept in it until shown like the others.
  void take_in_repair_notices() KVARO_REQUIRES(mutex_);
  // The repairs whose notices the books alone show to be pending, for a notices file
  // lost: a clicked bet of the journal still unsettled that the ledger holds under the
  // mission restore_journal_bets names after its attempt. The other repairs leave
  // nothing in the books that tells them from a booking.
  std::vector<RepairNotice> repairs_in_books() KVARO_REQUIRES(mutex_);
  // The mission restore_journal_bets reserves the journal's bet of `attempt_id` under:
  // 32 hex digits of its own, which no other mission is given.
  static std::string restored_mission(std::string_view attempt_id);
  struct NoticeBooks;
  // Whether the books hold what a notice read from the file says (for a withheld gain,
  // its doubt is filled from them); none when the books cannot tell now.
  std::optional<bool> books_hold(RepairNotice& notice, NoticeBooks& books) KVARO_REQUIRES(mutex_);

  // Re-entered: public operations call one another with it held.
  mutable AnnotatedRecursiveMutex mutex_;
  std::filesystem::path data_dir_;
  Clock clock_ KVARO_GUARDED_BY(mutex_);
  SpinHistoryFactory history_factory_ KVARO_GUARDED_BY(mutex_);
  std::shared_ptr<ProfileLedgerProvider> ledger_provider_ KVARO_GUARDED_BY(mutex_);
  ReservationProof reservation_proof_ KVARO_GUARDED_BY(mutex_);
  CheckedBetReader checked_bets_ KVARO_GUARDED_BY(mutex_);
  // The journal's settlements this run has read (checked_bets_), since the ledger's
  // opening.
  SeenSettlements seen_settlements_ KVARO_GUARDED_BY(mutex_);
  JournalBets journal_bets_ KVARO_GUARDED_BY(mutex_);

  ProfileMap users_ KVARO_GUARDED_BY(mutex_);
  // The bytes `users_` was last read from or written as (nullopt: no file).
  std::optional<std::string> users_bytes_ KVARO_GUARDED_BY(mutex_);
  bool users_load_error_ KVARO_GUARDED_BY(mutex_) = false;
  std::optional<std::string> current_key_ KVARO_GUARDED_BY(mutex_);
  std::optional<SessionRecord> current_session_ KVARO_GUARDED_BY(mutex_);
  // The open record's totals are in the profile already (a save failed after).
  bool current_session_booked_ KVARO_GUARDED_BY(mutex_) = false;
  std::vector<SessionRecord> sessions_cache_ KVARO_GUARDED_BY(mutex_);
  // The active profile's session records file that failed to load.
  bool sessions_file_unreadable_ KVARO_GUARDED_BY(mutex_) = false;
  std::shared_ptr<ProfileLedger> daily_ledger_ KVARO_GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> daily_ledger_path_ KVARO_GUARDED_BY(mutex_);
  // The unreadable ledger the user was last told about.
  std::optional<std::filesystem::path> ledger_notice_path_ KVARO_GUARDED_BY(mutex_);
  std::unique_ptr<InstanceLock> instance_lock_ KVARO_GUARDED_BY(mutex_);
  std::shared_ptr<SpinHistorySink> history_store_ KVARO_GUARDED_BY(mutex_);
  // A notice not yet handed out: a text of this run, or a repair's notice, worded when
  // handed out; one the notices file held is checked against the books then.
  struct HeldNotice {
    std::string text;
    std::optional<RepairNotice> repair;
    bool from_file = false;
  };
  // The notices not yet handed out, oldest first.
  std::vector<HeldNotice> notices_ KVARO_GUARDED_BY(mutex_);
  // The keys of the repairs' notices handed out to be shown, and not yet shown.
  std::set<std::string> handed_repairs_ KVARO_GUARDED_BY(mutex_);
  std::string last_save_error_ KVARO_GUARDED_BY(mutex_);
  // The reservation keys already told by tell_doubt (and tell_unrebooked).
  std::set<std::string> told_doubts_ KVARO_GUARDED_BY(mutex_);
  // The reservations the journal's word kept (kept_reservations), by key, in the
  // order they were found, and the operator's word being booked for one of them.
  std::vector<KeptReservation> kept_ KVARO_GUARDED_BY(mutex_);
  std::map<std::string, ReservationFate> operator_word_ KVARO_GUARDED_BY(mutex_);
  // The saved sessions whose gain tell_withheld told.
  std::set<std::string> told_sessions_ KVARO_GUARDED_BY(mutex_);
  // By profile key, the risk ids its "counted_sessions" named more than once when
  // "users.json" was last read (book_uncounted_records refuses them).
  RepeatedCounted repeated_counted_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro
