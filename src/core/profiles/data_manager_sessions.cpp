// The profile store's session records: the open record, its booking into the
// profile, and the file "sessions_<user>.json".

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/profiles/record_claim.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::size_t kSessionsKept = 100;
// The stop reason of the open record while it is saved, and the one it is ended
// with when a later opening of the profile finds it so.
constexpr const char* kOpenStopReason = "in_progress";
constexpr const char* kRestartStopReason = "process_restarted";
// The spin history's source of a live number that follows rounds the program may
// not have received.
constexpr const char* kAfterGapSource = "live_after_gap";

// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_risk_id() {
  auto id = uuid4_hex();
  if (!id) throw std::runtime_error("gerador aleatório indisponível");
  return std::move(*id);
}

std::vector<SessionRecord> parse_sessions(std::string_view bytes) {
  const ordered_json data = py_json_loads(bytes);
  if (!data.is_array()) throw std::invalid_argument("o arquivo de sessões não contém uma lista");
  std::vector<SessionRecord> out;
  out.reserve(data.size());
  for (const auto& element : data) out.push_back(SessionRecord::from_json(element));
  return out;
}

CountedSessions& counted_sessions_of(UserProfile& user) {
  if (!user.counted_sessions) user.counted_sessions.emplace();
  return *user.counted_sessions;
}

// Adds to the profile's lifetime totals what an ended record holds beyond `counted`
// (the counters the totals already hold of it), and names the record as counted in full.
void add_to_totals(UserProfile& user, const SessionRecord& r, const CountedRecord& counted) {
  user.total_bets += r.bets_placed - counted.bets_placed;
  user.total_wins += r.wins - counted.wins;
  user.total_losses += r.losses - counted.losses;
  user.total_profit += r.profit - counted.profit;
  user.total_wagered += r.wagered - counted.wagered;
  if (r.profit > user.best_session) user.best_session = r.profit;
  if (r.profit < user.worst_session) user.worst_session = r.profit;
  // A strategy's session counts while the record holds a bet of it: a bet un-counted
  // (it had no effect) takes its session back with its profit.
  if (r.ardelo_bets > 0 || counted.ardelo_bets > 0) {
    user.ardelo_sessions += (r.ardelo_bets > 0 ? 1 : 0) - (counted.ardelo_bets > 0 ? 1 : 0);
    user.ardelo_profit += r.ardelo_profit - counted.ardelo_profit;
  }
  if (r.original_bets > 0 || counted.original_bets > 0) {
    user.original_sessions += (r.original_bets > 0 ? 1 : 0) - (counted.original_bets > 0 ? 1 : 0);
    user.original_profit += r.original_profit - counted.original_profit;
  }
  if (!r.risk_id.empty()) set_counted(counted_sessions_of(user), r.risk_id, counted_of(r));
}

// The profile's book for an ended record: its totals and bankroll take what `r` holds
// beyond `counted`, what they held of it (a check's difference, bets whose profile write
// was lost), once: the entry then names the record as it stands.
void profile_takes_record(UserProfile& user, const SessionRecord& r, const CountedRecord& counted) {
  const double moved = r.profit - counted.profit;
  add_to_totals(user, r, counted);
  user.bankroll = std::max(0.0, user.bankroll + moved);
}

// Why the profile's totals cannot hold what it names as counted of its records, in
// Portuguese for the user ("" when they can). Each record's bets, wins, losses and money
// wagered reach the totals only through what the profile names as counted of it, and a
// record no longer named keeps in them what it had: the totals hold at least the sum of
// every entry's counters.
std::string over_claim(const UserProfile& user, const CountedSessions& counted,
                       const std::vector<SessionRecord>& records) {
  constexpr double kHalfCent = 0.005;
  CountedRecord claimed;
  std::vector<std::string> which;
  for (const auto& named : counted) {
    const std::string& risk_id = named.first;
    const std::optional<CountedRecord>& entry = named.second;
    if (!entry) continue;
    claimed.bets_placed += entry->bets_placed;
    claimed.wins += entry->wins;
    claimed.losses += entry->losses;
    claimed.profit += entry->profit;
    claimed.wagered += entry->wagered;
    const auto record = std::find_if(records.begin(), records.end(), [&](const SessionRecord& r) {
      return r.risk_id == risk_id && r.username == user.username;
    });
    if (entry->bets_placed > 0 || entry->wagered > 0.0)
      which.push_back(record == records.end() ? fmt::format("a missão {}", risk_id) : record->session_id);
  }
  if (which.empty() || (claimed.bets_placed <= user.total_bets && claimed.wins <= user.total_wins &&
                        claimed.losses <= user.total_losses && claimed.wagered <= user.total_wagered + kHalfCent))
    return {};
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < which.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + which[i];
  if (which.size() > kNamed) names += fmt::format(" e mais {}", which.size() - kNamed);
  const auto bets = [](std::int64_t n) { return fmt::format("{} {}", n, n == 1 ? "aposta" : "apostas"); };
  return fmt::format(
      "Os totais do perfil ({}, R$ {:.2f}) não contêm o que ele diz ter contado {} {} ({}, R$ {:.2f}): os totais "
      "não conferem com as sessões salvas, e nada delas é somado a eles até que confiram.",
      bets(user.total_bets), user.total_profit, which.size() == 1 ? "da sessão salva" : "das sessões salvas", names,
      bets(claimed.bets_placed), claimed.profit);
}

// Adds one ended record the profile never counted to its lifetime totals: a session
// more, with its spins.
void add_session_to_totals(UserProfile& user, const SessionRecord& r) {
  user.total_sessions += 1;
  user.total_spins += r.spins;
  add_to_totals(user, r, CountedRecord{});
}

// A bet's reservation key and its result kept with a record. A record whose results
// do not follow its keys one for one (an older file) gets none more.
void add_settled_key(SessionRecord& r, std::string_view key, double profit) {
  const bool paired = r.settled_profits.size() == r.settled_bets.size();
  r.settled_bets.emplace_back(key);
  if (paired) r.settled_profits.push_back(profit);
}

// The record's own figures of the strategies it keeps apart (Ardelo and Original), by
// the strategy's key text as a settled bet's key holds it.
struct StrategyTally {
  std::int64_t* bets;
  double* profit;
  std::int64_t* wins;
};
std::optional<StrategyTally> strategy_tally(SessionRecord& r, std::string_view strategy) {
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  if (key == StrategyKey::ardelo) return StrategyTally{&r.ardelo_bets, &r.ardelo_profit, &r.ardelo_wins};
  if (key == StrategyKey::original) return StrategyTally{&r.original_bets, &r.original_profit, &r.original_wins};
  return std::nullopt;
}

// The result of the bet at `at` in a record that booked it already becomes `profit`:
// its totals and its strategy's figures move with it. Answers the difference.
double rebook_in_record(SessionRecord& r, std::size_t at, double profit) {
  const double booked = r.settled_profits[at];
  const double delta = profit - booked;
  const bool was_won = booked > 0.0;
  const bool won = profit > 0.0;
  r.settled_profits[at] = profit;
  r.profit += delta;
  r.ending_bankroll += delta;
  if (was_won != won) {
    r.wins += won ? 1 : -1;
    r.losses += won ? -1 : 1;
  }
  if (const std::optional<StrategyTally> tally = strategy_tally(r, ReservationKey(r.settled_bets[at]).strategy())) {
    *tally->profit += delta;
    if (was_won != won) *tally->wins += won ? 1 : -1;
  }
  return delta;
}

// The bet at `at` of a record that booked it by the number read had no effect: it leaves
// the record's keys, counters and money (`stake` of what it wagered), its result kept
// with its mark in rebooked_bets. Answers the difference.
double uncount_in_record(SessionRecord& r, std::size_t at, double stake) {
  const double booked = r.settled_profits[at];
  const bool won = booked > 0.0;
  const std::string key = r.settled_bets[at];
  r.bets_placed -= 1;
  (won ? r.wins : r.losses) -= 1;
  r.profit -= booked;
  r.ending_bankroll -= booked;
  r.wagered -= stake;
  if (const std::optional<StrategyTally> tally = strategy_tally(r, ReservationKey(key).strategy())) {
    *tally->bets -= 1;
    *tally->profit -= booked;
    if (won) *tally->wins -= 1;
  }
  r.settled_bets.erase(r.settled_bets.begin() + static_cast<std::ptrdiff_t>(at));
  r.settled_profits.erase(r.settled_profits.begin() + static_cast<std::ptrdiff_t>(at));
  r.rebooked_bets.push_back(key);
  r.rebooked_profits.push_back(booked);
  return -booked;
}

// The record as it stood before its last `undone` rebookings (the results it keeps with
// rebooked_bets, newest last); none when its marks do not match its keys. A mark whose
// key the record no longer lists is a bet it un-counted (it had no effect): counted back,
// last, at its result and the stake `no_effect_stake` answers for its key (none: the
// record before it is unknown).
std::optional<SessionRecord> before_rebookings(
    SessionRecord r, std::size_t undone,
    const std::function<std::optional<double>(const std::string& key)>& no_effect_stake) {
  if (r.rebooked_profits.size() != r.rebooked_bets.size() || undone > r.rebooked_bets.size() ||
      r.settled_profits.size() != r.settled_bets.size())
    return std::nullopt;
  for (std::size_t i = r.rebooked_bets.size(); i-- > r.rebooked_bets.size() - undone;) {
    const std::string key = r.rebooked_bets[i];
    const auto at = std::find(r.settled_bets.begin(), r.settled_bets.end(), key);
    if (at == r.settled_bets.end()) {
      const std::optional<double> stake = no_effect_stake ? no_effect_stake(key) : std::nullopt;
      if (!stake) return std::nullopt;
      const double profit = r.rebooked_profits[i];
      r.settled_bets.push_back(key);
      r.settled_profits.push_back(profit);
      r.bets_placed += 1;
      (profit > 0.0 ? r.wins : r.losses) += 1;
      r.profit += profit;
      r.ending_bankroll += profit;
      r.wagered += *stake;
      if (const std::optional<StrategyTally> tally = strategy_tally(r, ReservationKey(key).strategy())) {
        *tally->bets += 1;
        *tally->profit += profit;
        if (profit > 0.0) *tally->wins += 1;
      }
      continue;
    }
    if (std::count(at, r.settled_bets.end(), *at) != 1) return std::nullopt;
    rebook_in_record(r, static_cast<std::size_t>(at - r.settled_bets.begin()), r.rebooked_profits[i]);
  }
  return r;
}

// Whether a record of `records` un-counted the bet `key` (marked, no longer listed).
bool uncounted_in_any(const std::vector<SessionRecord>& records, std::string_view key) {
  return std::any_of(records.begin(), records.end(), [&](const SessionRecord& r) {
    return std::find(r.rebooked_bets.begin(), r.rebooked_bets.end(), key) != r.rebooked_bets.end() &&
           std::find(r.settled_bets.begin(), r.settled_bets.end(), key) == r.settled_bets.end();
  });
}

// What the profile's totals hold of the record: its entry, where it counts the same bets
// and money wagered (a result edited in the record since is none of the profile's), else
// the record as it stands.
CountedRecord profile_counted_of(const UserProfile& user, const SessionRecord& r) {
  CountedRecord counted = counted_of(r);
  if (user.counted_sessions)
    for (const auto& [risk_id, entry] : *user.counted_sessions)
      if (risk_id == r.risk_id && entry && entry->bets_placed == counted.bets_placed &&
          std::abs(entry->wagered - counted.wagered) <= 0.005)
        counted = *entry;
  return counted;
}

// One settled bet added to a record.
void add_bet_to_record(SessionRecord& r, std::string_view strategy, bool won, double profit, double wagered) {
  r.bets_placed += 1;
  r.wagered += wagered;
  r.profit += profit;
  if (won) {
    r.wins += 1;
  } else {
    r.losses += 1;
  }
  if (const std::optional<StrategyTally> tally = strategy_tally(r, strategy)) {
    *tally->bets += 1;
    *tally->profit += profit;
    if (won) *tally->wins += 1;
  }
  if (r.profit > r.peak_profit) r.peak_profit = r.profit;
  const double drawdown = r.peak_profit - r.profit;
  if (drawdown > r.max_drawdown) r.max_drawdown = drawdown;
}

}  // namespace

std::string DataManager::start_session(const std::string& strategy_mode) {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  if (!user) return "";
  // A record still open is booked and saved, never dropped.
  if (current_session_) end_session("replaced");
  const DateTime t = now();
  SessionRecord r;
  r.session_id = t.strftime("%Y%m%d_%H%M%S");
  r.risk_id = new_risk_id();
  r.username = user->username;
  r.start_time = t.isoformat();
  r.strategy_mode = strategy_mode;
  r.starting_bankroll = user->bankroll;
  // The profile names the mission before its record is ever saved, so that a record
  // of it that its totals lack is known for its own at the next opening. A profile
  // that cannot be saved opens no mission.
  UserProfile* profile = current_locked();
  const UserProfile kept_user = *profile;
  set_counted(counted_sessions_of(*profile), r.risk_id, std::nullopt);
  current_session_ = std::move(r);
  current_session_booked_ = false;
  try {
    save_users();
  } catch (...) {
    *profile = kept_user;
    current_session_.reset();
    throw;
  }
  return current_session_->session_id;
}

void DataManager::end_session(const std::string& stop_reason, std::optional<double> ending_bankroll) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_ || !current_locked()) return;
  if (!current_session_booked_ && ending_bankroll && !(std::isfinite(*ending_bankroll) && *ending_bankroll >= 0.0))
    throw std::invalid_argument("ending_bankroll deve ser número finito ≥ 0 (recebido " +
                                py_float_repr(*ending_bankroll) + ")");
  // Through the books' door: the record ends and is saved, then the profile counts it and
  // is saved. A failure leaves the booked record open; the next end_session of it only
  // saves again.
  ResultInBooks end;
  end.ending = ResultInBooks::SessionEnd{.stop_reason = stop_reason, .ending_bankroll = ending_bankroll};
  pass_through_books(end, nullptr);
  if (end.ending->unsaved) std::rethrow_exception(end.ending->unsaved);
  current_session_.reset();
  current_session_booked_ = false;
}

void DataManager::record_takes_end(ResultInBooks& r) {
  if (!current_session_booked_) {
    // The ending bankroll (the table's balance, for a browser mission) is the record's and
    // becomes the profile's; the session's profit stays what its settled bets made. The
    // gap between the bankroll the record opened at and the one it ends at is no result:
    // a fresh profile's default, a balance moved by another table or by a check.
    SessionRecord& ended = *current_session_;
    ended.end_time = now().isoformat();
    ended.stop_reason = r.ending->stop_reason;
    ended.ending_bankroll = r.ending->ending_bankroll.value_or(current_locked()->bankroll);
    sessions_cache_.push_back(ended);
    current_session_booked_ = true;
    r.count = ResultInBooks::Count{.before = std::nullopt, .after = ended};
  }
  // A failed write keeps the end booked in memory, the profile's count with it: the
  // profile is saved once the records are.
  try {
    save_sessions();
  } catch (...) {
    r.ending->unsaved = std::current_exception();
  }
}

void DataManager::profile_takes_end(ResultInBooks& r, UserProfile& user) {
  if (r.count) {
    user.bankroll = r.count->after.ending_bankroll;
    add_session_to_totals(user, r.count->after);
  }
  if (!r.ending->unsaved) save_users();
}

void DataManager::record_spin(int number, bool after_gap) {
  AnnotatedRecursiveLock lock(mutex_);
  if (current_session_ && !current_session_booked_) {
    SessionRecord& r = *current_session_;
    r.spins += 1;
    r.numbers_history.push_back(number);
    if (r.numbers_history.size() > SessionRecord::kNumbersKept)
      r.numbers_history.erase(r.numbers_history.begin(),
                              r.numbers_history.end() - static_cast<std::ptrdiff_t>(SessionRecord::kNumbersKept));
  }
  record_history(number, after_gap);
}

void DataManager::record_history(int number, bool after_gap) {
  try {
    if (!history_store_) {
      if (!history_factory_) return;
      history_store_ = history_factory_();
      if (!history_store_) return;
    }
    const std::optional<std::string> session =
        current_session_ ? std::optional<std::string>(current_session_->session_id) : std::nullopt;
    history_store_->append(number, session, after_gap ? kAfterGapSource : "live");
  } catch (...) {
    // The spin history never stops the counting of a spin.
  }
}

bool DataManager::record_bet(std::string_view strategy, bool won, double profit, double wagered,
                             std::string_view bet_key) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_ || current_session_booked_) return true;
  SessionRecord& r = *current_session_;
  if (!bet_key.empty()) {
    if (std::find(r.settled_bets.begin(), r.settled_bets.end(), bet_key) != r.settled_bets.end()) return true;
    add_settled_key(r, bet_key, profit);
  }
  add_bet_to_record(r, strategy, won, profit, wagered);
  // The open record is saved with every settled bet, so that a run that is killed
  // loses at most the bet in flight; the next opening of the profile ends it.
  return save_open_record();
}

bool DataManager::save_open_record() {
  try {
    save_sessions();
  } catch (const std::exception& e) {
    get_logger("core.data_manager")->warning("Sessão aberta não salva: {}", e.what());
    last_save_error_ = e.what();
    return false;
  }
  return true;
}

bool DataManager::keep_unreserved_bet(const std::string& key) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_ || current_session_booked_) return true;
  SessionRecord& r = *current_session_;
  if (std::find(r.unreserved_bets.begin(), r.unreserved_bets.end(), key) != r.unreserved_bets.end()) return true;
  r.unreserved_bets.push_back(key);
  if (save_open_record()) return true;
  // Not saved: the bet does not go out, and the record does not keep it either.
  r.unreserved_bets.pop_back();
  return false;
}

void DataManager::drop_unreserved_bet(const std::string& key) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_ || current_session_booked_) return;
  std::vector<std::string>& kept = current_session_->unreserved_bets;
  if (std::erase(kept, key) == 0) return;
  // A record that still lists it only names a bet no check will ever find.
  (void)save_open_record();
}

std::vector<SessionRecord> DataManager::all_records_locked() const {
  std::vector<SessionRecord> records = sessions_cache_;
  if (current_session_ && !current_session_booked_) records.push_back(*current_session_);
  return records;
}

std::string DataManager::unreserved_doubt_locked(const ReservationKey& key) const {
  const UserProfile* user = current_locked();
  return unreserved_claim_doubt(all_records_locked(), user ? user->username : "",
                                user ? user->counted_sessions : std::nullopt, key);
}

std::vector<DataManager::UnreservedClaim> DataManager::unreserved_claims(
    const std::function<bool(std::string_view key)>& names) {
  AnnotatedRecursiveLock lock(mutex_);
  std::vector<UnreservedClaim> out;
  const UserProfile* user = current_locked();
  if (!user) return out;
  const std::vector<SessionRecord> records = all_records_locked();
  for (const SessionRecord& r : records)
    for (const std::string& key : r.unreserved_bets)
      if (names(key) && !booked_in_any(records, key))
        out.push_back({key, r.session_id,
                       unreserved_claim_doubt(records, user->username, user->counted_sessions, ReservationKey(key))});
  return out;
}

ReservationProof DataManager::booking_proof(ProfileLedger& ledger, bool unknown_open,
                                            std::map<std::string, double> stakes) {
  // recover_orphans calls it on this thread while the caller holds the store's lock, and
  // outside the ledger's own.
  ReservationProof decide = [this, proof = reservation_proof_, unknown_open, stakes = std::move(stakes)](
                                const std::string& key, const ReservationMarks& marks) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    const ReservationKey reservation(key);
    // Through the books' door, the record and the profile: the ledger, which asked,
    // settles its own entry once this answers.
    const auto booked_in_record = [&](const ReservationFate& settled) KVARO_NO_THREAD_SAFETY_ANALYSIS {
      return book_first_result({.key = reservation,
                                .strategy = reservation.strategy(),
                                .won = settled.profit > 0.0,
                                .profit = Decimal::from_double(settled.profit),
                                .wagered = Decimal::from_double(settled.stake)},
                               nullptr, today_or(std::nullopt), reservation.mission());
    };
    // The operator's word for a kept reservation stands in for the journal's; the key
    // stays kept until close_kept_reservation sees it booked.
    const auto word = operator_word_.find(key);
    // A reservation the bet check made for a bet that went out unreserved, whose key a
    // record lists that cannot vouch for it: the operator's word alone closes it.
    const std::string unreserved_doubt = word == operator_word_.end() ? unreserved_doubt_locked(reservation) : "";
    ReservationFate fate = word != operator_word_.end() ? word->second
                           : !unreserved_doubt.empty()  ? ReservationFate{ReservationFate::Kind::open}
                           : proof                      ? proof(key, marks)
                                                        : ReservationFate{};
    if (!unreserved_doubt.empty()) {
      // The record's word cannot say the key is the bet's; the journal's settlement of the
      // bet's attempt (the operator's word at the bet check) can: it books the bet.
      const ReservationFate settled = proof ? proof(key, marks) : ReservationFate{};
      if (settled.kind == ReservationFate::Kind::proven && settled.bet)
        fate = settled;
      else
        fate.doubt = unreserved_doubt;
    }
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const KeptReservation& k) { return k.key == key; });
    if (word == operator_word_.end() && fate.kind == ReservationFate::Kind::open && !fate.doubt.empty()) {
      // The journal's word keeps it: the operator's closes it at the bet check.
      const auto stake = stakes.find(key);
      if (kept == kept_.end())
        kept_.push_back({key, stake == stakes.end() ? 0.0 : stake->second, fate.doubt});
      else if (stake != stakes.end())
        kept->stake = stake->second;
    } else if (word == operator_word_.end() && kept != kept_.end()) {
      kept_.erase(kept);
    }
    if (fate.kind == ReservationFate::Kind::unknown) {
      // A bet its mission's record booked (settled by its number) in a run
      // killed, or a ledger that failed, before the ledger's write: the
      // ledger books the record's result, when the record can be trusted.
      const UserProfile* user = current_locked();
      const RecordClaim claim = record_claim(sessions_cache_, user ? user->username : "", reservation);
      if (claim.kind == RecordClaim::Kind::trusted) {
        get_logger("core.data_manager")
            ->info("Reserva liquidada como na sessão que a lançou: {} R$ {:.2f}", key, claim.profit);
        return ReservationFate{ReservationFate::Kind::proven, claim.profit};
      }
      if (claim.kind == RecordClaim::Kind::disputed) {
        fate.kind = ReservationFate::Kind::open;
        fate.doubt = claim.reason;
      }
    }
    if (unknown_open && fate.kind == ReservationFate::Kind::unknown) fate.kind = ReservationFate::Kind::open;
    if (fate.kind == ReservationFate::Kind::proven && fate.bet && !booked_in_record(fate))
      fate.kind = ReservationFate::Kind::open;
    if (fate.kind == ReservationFate::Kind::unknown) {
      // Nothing proves what the table did with the stake: the ledger counts it
      // lost, and so do the mission's record and the profile.
      const auto stake = stakes.find(key);
      const ReservationFate lost{ReservationFate::Kind::proven, stake == stakes.end() ? 0.0 : -stake->second, true,
                                 stake == stakes.end() ? 0.0 : stake->second};
      // Told from before the record's write: the ledger's, after it, finds the record
      // holding the loss and tells nothing more.
      if (stake != stakes.end()) tell_unproven_loss(reservation, stake->second);
      if (stake == stakes.end() || !booked_in_record(lost)) {
        if (stake != stakes.end())
          drop_repair_notice(RepairNotice{.kind = RepairNotice::Kind::unproven, .key = reservation.text()}.told_key());
        fate.kind = ReservationFate::Kind::open;
      }
    }
    if (fate.kind == ReservationFate::Kind::open && !fate.doubt.empty()) tell_doubt(key, fate.doubt);
    return fate;
  };
  return [this, decide = std::move(decide), &ledger](const std::string& key, const ReservationMarks& marks)
             KVARO_NO_THREAD_SAFETY_ANALYSIS { return taken_with_rebookings(decide(key, marks), key, ledger); };
}

ReservationFate DataManager::taken_with_rebookings(ReservationFate fate, const std::string& key,
                                                   ProfileLedger& ledger) {
  if (fate.kind != ReservationFate::Kind::proven) return fate;
  // Settled at the journal's result, which holds the operator's word where the bet check
  // gave it: the difference that word makes over the number read is in it, and its key
  // is taken first, at 0, so that no later start books it again (replay_results).
  const std::string digest(ReservationKey(key).signal_digest());
  bool rebooked = false;
  if (checked_bets_ && !digest.empty()) {
    try {
      read_checked_bets();
      rebooked = seen_settlements_.operator_word(digest) != nullptr;
    } catch (const std::exception& e) {
      get_logger("core.data_manager")->warning("Reserva mantida: diário de apostas ilegível ({}): {}", e.what(), key);
      return ReservationFate{ReservationFate::Kind::open};
    }
  }
  // Without the journal's settlements at hand, the record's own marks say it.
  if (!checked_bets_)
    for (const SessionRecord& r : all_records_locked())
      rebooked = rebooked || std::find(r.rebooked_bets.begin(), r.rebooked_bets.end(), key) != r.rebooked_bets.end();
  if (!rebooked) return fate;
  try {
    // Through the books' door: the ledger takes the check's key, the record has nothing
    // to take (the result it books is the journal's).
    ResultInBooks taken;
    taken.key = key;
    taken.word_in_result = true;
    taken.day = ledger.held_day(key).value_or(today_or(std::nullopt));
    taken.mission = ReservationKey(key).mission();
    pass_through_books(taken, &ledger);
  } catch (const std::exception& e) {
    // Kept reserved until its rebooking key can be taken with it.
    get_logger("core.data_manager")
        ->warning("Reserva mantida: diferença conferida não marcada ({}): {}", e.what(), key);
    return ReservationFate{ReservationFate::Kind::open};
  }
  return fate;
}

std::vector<DataManager::KeptReservation> DataManager::kept_reservations() const {
  AnnotatedRecursiveLock lock(mutex_);
  return kept_;
}

bool DataManager::close_kept_reservation(const std::string& key, bool effect) {
  AnnotatedRecursiveLock lock(mutex_);
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const KeptReservation& k) { return k.key == key; });
  if (kept == kept_.end()) return false;
  try {
    const std::shared_ptr<ProfileLedger> ledger = daily_ledger();
    const std::map<std::string, double> stakes = ledger->orphan_stakes(live_risk_ids());
    const auto stake = stakes.find(key);
    if (stake == stakes.end()) {
      kept_.erase(kept);
      return false;
    }
    // The recovery books the word as it books a proven bet: the record and the
    // profile first, then the ledger.
    operator_word_[key] = effect ? ReservationFate{ReservationFate::Kind::proven, -stake->second, true, stake->second}
                                 : ReservationFate{ReservationFate::Kind::proven, 0.0};
    ledger->recover_orphans(live_risk_ids(), booking_proof(*ledger, true, {}));
    operator_word_.erase(key);
    if (ledger->orphan_stakes(live_risk_ids()).contains(key)) return false;
  } catch (const std::exception& e) {
    operator_word_.erase(key);
    get_logger("core.data_manager")->warning("Reserva conferida não lançada: {}", e.what());
    last_save_error_ = e.what();
    return false;
  }
  std::erase_if(kept_, [&](const KeptReservation& k) { return k.key == key; });
  get_logger("core.data_manager")
      ->info("Reserva mantida fechada pela palavra do operador ({}): {}", effect ? "com efeito" : "sem efeito", key);
  return true;
}

void DataManager::tell_doubt(const std::string& key, const std::string& doubt) {
  get_logger("core.data_manager")->warning("Reserva mantida no registro diário ({}): {}", doubt, key);
  if (!told_doubts_.insert(key).second) return;
  notice(
      fmt::format("Uma aposta de uma missão anterior não foi lançada no registro diário: {}. A reserva dela "
                  "continua contada como perda do dia até ser conferida em Conferir aposta (reserva {}).",
                  doubt, key));
}

void DataManager::tell_unreserved_doubts(const std::map<std::string, double>& reserved) {
  const std::vector<UnreservedClaim> claims =
      unreserved_claims([&](std::string_view key) { return !reserved.contains(std::string(key)); });
  std::set<std::string> told;
  for (const UnreservedClaim& claim : claims) {
    if (claim.doubt.empty() || !told.insert(claim.key).second) continue;
    get_logger("core.data_manager")->warning("Aposta sem reserva recusada ({}): {}", claim.doubt, claim.key);
    notice(
        fmt::format("A chave {} de uma aposta sem reserva, listada nas sessões salvas, foi recusada: {}. A aposta "
                    "não é lançada na sessão, no perfil nem no registro diário a partir dela.",
                    claim.key, claim.doubt));
  }
}

void DataManager::tell_unproven_loss(const ReservationKey& key, double stake) {
  repair_notice({.kind = RepairNotice::Kind::unproven, .key = key.text(), .amount = stake});
}

bool DataManager::book_settled_bet(const BetBooking& bet) {
  AnnotatedRecursiveLock lock(mutex_);
  // Through the books' door, with no ledger: the record, then the profile.
  return book_first_result(bet, nullptr, Date{}, bet.key.mission());
}

bool DataManager::record_takes_first(ResultInBooks& r) {
  const BetBooking& bet = *r.first;
  // A bet the table never took is none of the record's or the profile's: only the
  // ledger's reservation is released.
  if (bet.no_effect) return true;
  // A bet a record un-counted since (checked as having had no effect) is booked nowhere
  // again.
  if (!bet.key.plain() && uncounted_in_any(all_records_locked(), bet.key.text())) return true;
  // The session record keeps the money as the engine's figures (doubles).
  const double profit = bet.profit.to_double();
  const double wagered = bet.wagered.to_double();
  // A bet without a reservation key belongs to the open record, if any; the open record
  // reaches the profile at its end.
  if (bet.key.plain()) return record_bet(bet.strategy, bet.won, profit, wagered, bet.key.text());
  if (current_session_ && !current_session_booked_ && current_session_->risk_id == bet.key.mission())
    return record_bet(bet.strategy, bet.won, profit, wagered, bet.key.text());
  return ended_record_takes(r);
}

bool DataManager::ended_record_takes(ResultInBooks& in) {
  const BetBooking& bet = *in.first;
  const UserProfile* user = current_locked();
  if (!user || !bet.profit.is_finite() || !bet.wagered.is_finite()) return false;
  const std::string& key = bet.key.text();
  const double profit = bet.profit.to_double();
  const double wagered = bet.wagered.to_double();
  // A key of another form names no mission record: there is nothing to book besides
  // the ledger.
  if (!bet.key.well_formed()) return true;
  const std::string& risk_id = bet.key.mission();
  const std::string& strategy = bet.strategy;
  if (risk_id.empty()) return true;
  if (current_session_ && current_session_->risk_id == risk_id) return false;
  // A record that already lists the key holds the bet only when it can be trusted and
  // lists the result proven now; anything else keeps the reservation and is told.
  const RecordClaim claim = record_claim(sessions_cache_, user->username, bet.key);
  if (claim.kind == RecordClaim::Kind::trusted && same_result(claim.profit, bet.profit)) return true;
  if (claim.kind != RecordClaim::Kind::none) {
    tell_doubt(key, claim.kind == RecordClaim::Kind::disputed
                        ? claim.reason
                        : fmt::format("a sessão salva {} lista R$ {:.2f} para ela e a prova dá R$ {:.2f}",
                                      claim.session_id, claim.profit, profit));
    return false;
  }
  const bool won = bet.won;
  std::vector<SessionRecord> before = sessions_cache_;
  auto record = std::find_if(sessions_cache_.rbegin(), sessions_cache_.rend(), [&](const SessionRecord& r) {
    return r.risk_id == risk_id && r.username == user->username;
  });
  ResultInBooks::Count count;
  try {
    if (record != sessions_cache_.rend()) {
      SessionRecord& r = *record;
      count.before = r;
      add_settled_key(r, key, profit);
      add_bet_to_record(r, strategy, won, profit, wagered);
      r.ending_bankroll += profit;
      count.after = r;
    } else {
      // The mission's record was never saved (killed before its first settled bet):
      // it is made now, ended as a restarted run.
      SessionRecord r;
      const DateTime t = now();
      r.session_id = t.strftime("%Y%m%d_%H%M%S");
      r.risk_id = risk_id;
      r.username = user->username;
      r.start_time = t.isoformat();
      r.end_time = t.isoformat();
      r.stop_reason = kRestartStopReason;
      r.starting_bankroll = user->bankroll;
      add_settled_key(r, key, profit);
      add_bet_to_record(r, strategy, won, profit, wagered);
      r.ending_bankroll = r.starting_bankroll + r.profit;
      count.after = r;
      sessions_cache_.push_back(std::move(r));
    }
    // The record first: once it holds the key, no later recovery books the bet again.
    save_sessions();
  } catch (const std::exception& e) {
    sessions_cache_ = std::move(before);
    get_logger("core.data_manager")->warning("Aposta liquidada após reinício não lançada na sessão: {}", e.what());
    last_save_error_ = e.what();
    return false;
  }
  // The profile's totals take the bet as the ended record now holds it.
  in.count = std::move(count);
  get_logger("core.data_manager")
      ->info("Aposta liquidada após reinício lançada na sessão {}: {} R$ {:.2f}", risk_id, strategy, profit);
  return true;
}

void DataManager::profile_takes_result(ResultInBooks& r, ProfileLedger*) {
  // The profile moves only as an ended record moved, by what the record's entry hands on
  // (r.count); the open record reaches it at its end.
  if (r.opening) return profile_takes_opening(*r.opening);
  UserProfile* user = current_locked();
  if (!user) return;
  if (r.again) return save_users();
  if (r.ending) return profile_takes_end(r, *user);
  if (!r.count) return;
  const ResultInBooks::Count& count = *r.count;
  if (r.first) {
    // A bet booked after its mission's end: the totals take it as the record now holds it.
    if (count.before)
      add_to_totals(*user, count.after, counted_of(*count.before));
    else
      add_session_to_totals(*user, count.after);
    user->bankroll = std::max(0.0, user->bankroll + r.first->profit.to_double());
  } else {
    // A check: the totals move by what the record holds beyond the profile's entry.
    profile_takes_record(*user, count.after, profile_counted_of(*user, *count.before));
  }
  try {
    save_users();
  } catch (const std::exception& e) {
    // The profile names the record with what its totals hold; the next opening adds the
    // difference when this write is lost.
    if (r.first)
      get_logger("core.data_manager")->warning("Perfil não salvo após liquidação tardia: {}", e.what());
    else
      get_logger("core.data_manager")->warning("Perfil não salvo após a conferência: {}", e.what());
  }
}

std::optional<Date> DataManager::start_day(const SessionRecord& r) {
  try {
    return DateTime::fromisoformat(r.start_time).date();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string DataManager::rebooking_doubt(const SessionRecord& record, const std::string& key, int listings) const {
  if (listings != 1) return "as sessões salvas listam esta aposta mais de uma vez";
  const UserProfile* user = current_locked();
  const RecordClaim claim = record_claim(all_records_locked(), user ? user->username : "", ReservationKey(key));
  if (claim.kind != RecordClaim::Kind::trusted) return claim.reason;
  if (!start_day(record)) return fmt::format("a sessão salva {} não tem um início legível", record.session_id);
  return {};
}

std::optional<DataManager::Rebooked> DataManager::record_takes_check(ResultInBooks& in,
                                                                     std::optional<double> no_effect_stake) {
  const std::string& key = in.key;
  const Decimal& result = in.result.net;
  if (!current_locked() || !result.is_finite()) return std::nullopt;
  // The session record keeps the money as the engine's figures (doubles).
  const double profit = result.to_double();
  const bool open = current_session_ && !current_session_booked_;
  SessionRecord* record = nullptr;
  std::size_t at = 0;
  int listings = 0;
  const auto look = [&](SessionRecord& r) {
    for (std::size_t i = 0; i < r.settled_bets.size(); ++i)
      if (r.settled_bets[i] == key) {
        ++listings;
        record = &r;
        at = i;
      }
  };
  if (open) look(*current_session_);
  for (SessionRecord& r : sessions_cache_) look(r);
  if (listings == 0) return std::nullopt;
  const bool in_open = open && record == &*current_session_;
  // Booked already as now proven: nothing is owed, whatever else the record holds.
  if (!no_effect_stake && listings == 1 && at < record->settled_profits.size() &&
      same_result(record->settled_profits[at], result))
    return Rebooked{key, 0.0, record->start_time, in_open};
  // The record's word for what it booked decides the difference every book takes: it
  // must be this profile's own record of the key's mission, listing the key once, its
  // totals the sum of its keys.
  const std::string doubt = rebooking_doubt(*record, key, listings);
  if (!doubt.empty()) {
    // It keeps what it booked, and the user learns that the books disagree.
    get_logger("core.data_manager")->warning("Aposta conferida não relançada ({}): {}", doubt, key);
    tell_unrebooked(key, doubt, profit, false, true);
    return std::nullopt;
  }
  SessionRecord& r = *record;
  const double booked = r.settled_profits[at];
  const Rebooked answer{key, profit - booked, r.start_time, in_open};
  const std::optional<SessionRecord> kept_open = current_session_;
  const std::vector<SessionRecord> before = sessions_cache_;
  const SessionRecord was = r;
  try {
    if (no_effect_stake) {
      // No bet of the record's: out of its keys and counters, its result kept with its
      // mark, as a rebooking's is.
      uncount_in_record(r, at, *no_effect_stake);
    } else {
      rebook_in_record(r, at, profit);
      // What it booked before stays with the record: the profile's totals, saved after
      // it, may still hold that (book_uncounted_records).
      r.rebooked_bets.push_back(key);
      r.rebooked_profits.push_back(booked);
    }
    save_sessions();
  } catch (const std::exception& e) {
    current_session_ = kept_open;
    sessions_cache_ = before;
    get_logger("core.data_manager")->warning("Aposta conferida não relançada na sessão: {}", e.what());
    last_save_error_ = e.what();
    tell_unrebooked(key, fmt::format("a sessão não foi gravada ({})", e.what()), profit, true);
    return std::nullopt;
  }
  // The open record reaches the profile at its end; an ended one now, after the records'
  // write (the record keeps what the profile held of the bet: the next opening adds the
  // difference when the profile's write is lost).
  if (!in_open) in.count = ResultInBooks::Count{.before = was, .after = r};
  get_logger("core.data_manager")
      ->info("Aposta conferida relançada na sessão {}: R$ {:.2f} em vez de R$ {:.2f}", r.risk_id, profit, booked);
  return answer;
}

void DataManager::tell_unrebooked(const std::string& key, const std::string& why, double profit, bool owed,
                                  bool ledger_follows) {
  if (!told_doubts_.insert(key + ":rebooked").second) return;
  if (owed) {
    notice(
        fmt::format("A aposta conferida {} ainda não foi lançada de novo em todos os registros: {}. O diário de "
                    "apostas a liquidou em R$ {:.2f}; a diferença fica devida e é lançada quando a gravação voltar.",
                    key, why, profit));
    return;
  }
  notice(fmt::format(
      "A aposta conferida {} não foi lançada de novo pelo diário de apostas: {}. O diário de apostas "
      "a liquidou em R$ {:.2f}, e {} continuam com o resultado lido antes: confira esses registros "
      "antes da próxima missão.",
      key, why, profit,
      ledger_follows ? "o registro diário o segue; a sessão e o perfil" : "a sessão, o perfil e o registro diário"));
}

void DataManager::save_books() {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_locked()) return;
  // Through the books' door: the records, then the profile, as the store holds them.
  ResultInBooks again;
  again.again = true;
  pass_through_books(again, nullptr);
  if (current_session_ && current_session_booked_) {
    current_session_.reset();
    current_session_booked_ = false;
  }
}

std::string DataManager::last_save_error() const {
  AnnotatedRecursiveLock lock(mutex_);
  return last_save_error_;
}

std::optional<SessionRecord> DataManager::current_session() const {
  AnnotatedRecursiveLock lock(mutex_);
  return current_session_;
}

std::vector<SessionRecord> DataManager::sessions_cache() const {
  AnnotatedRecursiveLock lock(mutex_);
  return sessions_cache_;
}

void DataManager::load_user_sessions() {
  const UserProfile* user = current_locked();
  if (!user) return;
  const fs::path path = sessions_file(user->username);
  sessions_file_unreadable_ = false;
  std::optional<std::string> bytes;
  // Not readable as a file (a folder in its place), not UTF-8, not JSON, or a
  // record refused (a field of the wrong kind, an amount that is not finite):
  // set aside like every other corruption.
  const auto set_aside = [&](const char* reason) KVARO_REQUIRES(mutex_) {
    std::fputs(fmt::format("Erro ao carregar sessões: {}\n", reason).c_str(), stdout);
    std::fflush(stdout);
    get_logger("core.data_manager")->warning("Sessões salvas ilegíveis ({}): {}", path.string(), reason);
    sessions_cache_.clear();
    sessions_file_unreadable_ = true;
    notice(
        fmt::format("As sessões salvas em {} estão ilegíveis. O arquivo não será sobrescrito: antes da próxima "
                    "gravação ele será guardado como {}.",
                    path.string(), profile_files::corrupt_name(path, bytes).string()));
  };
  try {
    bytes = profile_files::read_bytes(path);
    if (bytes) sessions_cache_ = parse_sessions(*bytes);
  } catch (const FileError& e) {
    set_aside(e.what());
  } catch (const std::invalid_argument& e) {
    set_aside(e.what());
  }
  // After the records: a notices file lost is made again from them.
  take_in_repair_notices();
  book_uncounted_records();
}

std::set<std::string> DataManager::refuse_repeated_counted(const UserProfile& user, CountedSessions& counted) {
  // A record the profile names more than once: the file keeps one of its entries, and
  // nothing tells which (if any) the totals hold. It is refused: no longer named, so
  // nothing of it is ever added, and its gain stays out of the day's loss.
  std::set<std::string> refused;
  const auto repeated = repeated_counted_.find(current_key_.value_or(user.username));
  if (repeated == repeated_counted_.end()) return refused;
  refused = std::move(repeated->second);
  repeated_counted_.erase(repeated);
  std::erase_if(counted, [&](const auto& entry) { return refused.contains(entry.first); });
  for (const std::string& risk_id : refused) {
    const auto record = std::find_if(sessions_cache_.begin(), sessions_cache_.end(), [&](const SessionRecord& r) {
      return r.risk_id == risk_id && r.username == user.username;
    });
    get_logger("core.data_manager")
        ->warning("Perfil nomeia a missão {} mais de uma vez entre as que os totais contam; recusada", risk_id);
    // Refused for good by the profile's next write: told until shown.
    repair_notice({.kind = RepairNotice::Kind::refused_counted,
                   .session = record == sessions_cache_.end() ? std::string() : record->session_id,
                   .mission = risk_id});
  }
  return refused;
}

bool DataManager::add_uncounted_bets(UserProfile& user, const SessionRecord& r, const CountedRecord& held,
                                     const std::function<std::optional<double>(const std::string&)>& no_effect_stake) {
  // The profile's write after a rebooking's lost: its totals hold some bets of the
  // record as they were booked before (the record keeps that).
  bool rebooked = false;
  for (std::size_t undone = 1; !rebooked && undone <= r.rebooked_bets.size(); ++undone) {
    const std::optional<SessionRecord> before = before_rebookings(r, undone, no_effect_stake);
    rebooked = before && counted_as_of(held, *before);
  }
  Logger* log = get_logger("core.data_manager");
  if (!rebooked && !counted_as_of(held, r)) {
    // The totals claim what the record never held (more bets, money without a
    // bet, another profit than it had at as many bets): nothing is taken from
    // either, and the entry stays as it is, told.
    log->warning("Sessão salva não confere com o que o perfil somou dela; nada somado: {}", r.risk_id);
    notice(
        fmt::format("A sessão salva {} não confere com o que os totais do perfil contam dela ({} apostas e "
                    "R$ {:.2f} contadas; {} apostas e R$ {:.2f} na sessão): ela foi recusada e nada dela é "
                    "somado aos totais do perfil.",
                    r.session_id, held.bets_placed, held.profit, r.bets_placed, r.profit));
    return false;
  }
  // Bets booked into it (or booked again) after its end whose profile write was
  // lost: added once now.
  profile_takes_record(user, r, held);
  log->info("Apostas da sessão salva somadas ao perfil na abertura: {} (R$ {:.2f})", r.risk_id, r.profit - held.profit);
  return true;
}

std::optional<CountedRecord>* DataManager::Opening::entry(CountedSessions& counted, const std::string& risk_id) const {
  const auto at = place.find(risk_id);
  return at == place.end() ? nullptr : &counted[at->second].second;
}

void DataManager::book_uncounted_records() {
  UserProfile* user = current_locked();
  if (!user) return;
  Logger* log = get_logger("core.data_manager");
  Opening o;
  for (const SessionRecord& r : sessions_cache_)
    if (r.username == user->username && !r.risk_id.empty()) ++o.missions[r.risk_id];
  // A profile that never named a record and has none keeps the file's older shape.
  if (!user->counted_sessions && o.missions.empty()) return;
  if (!user->counted_sessions) {
    // A profile saved before it named its records: its totals hold every ended record
    // as it stands, and none left open.
    CountedSessions& counted = counted_sessions_of(*user);
    std::set<std::string> named;
    for (const SessionRecord& r : sessions_cache_)
      if (o.missions.contains(r.risk_id) && named.insert(r.risk_id).second)
        counted.emplace_back(
            r.risk_id, r.stop_reason == kOpenStopReason ? std::nullopt : std::optional<CountedRecord>(counted_of(r)));
  }
  CountedSessions& counted = *user->counted_sessions;
  o.refused = refuse_repeated_counted(*user, counted);
  // Totals that cannot hold what the profile says they hold of its records: nothing is
  // added from what it says (it is no measure of what they lack), told at every opening
  // until the files agree.
  o.over = over_claim(*user, counted, sessions_cache_);
  if (!o.over.empty()) {
    log->warning("Totais do perfil menores que o que ele diz ter contado das sessões salvas; nada somado");
    notice(o.over);
  }
  // By risk id, the place of its entry: one look-up per record, whatever the number
  // of names.
  for (std::size_t i = 0; i < counted.size(); ++i) o.place.emplace(counted[i].first, i);
  // The stake of a bet a record un-counted, as the journal settled it without effect (its
  // settlements read once, when a record needs one): no file vouches for what it wagered.
  std::optional<bool> settlements;
  o.no_effect_stake = [&](const std::string& key) KVARO_NO_THREAD_SAFETY_ANALYSIS -> std::optional<double> {
    if (!settlements) {
      settlements = false;
      try {
        // Read here, under the lock.
        if (checked_bets_) {
          read_checked_bets();
          settlements = true;
        }
      } catch (const std::exception& e) {
        log->warning("Liquidações do diário de apostas não lidas: {}", e.what());
      }
    }
    if (!*settlements) return std::nullopt;
    const std::string digest(ReservationKey(key).signal_digest());
    for (const CheckedBet& bet : seen_settlements_.of_signals({digest}))
      if (!digest.empty() && bet.signal_digest == digest && bet.no_effect && bet.stake.is_finite() &&
          bet.stake.to_double() > 0.0)
        return bet.stake.to_double();
    return std::nullopt;
  };
  // Through the books' door: the records a killed run left open are ended and saved, then
  // the profile adds what its records hold beyond what it counted (saved by the
  // activation, with what its totals now hold of them: a failure in between is added at
  // the next opening).
  ResultInBooks opening;
  opening.opening = &o;
  pass_through_books(opening, nullptr);
}

void DataManager::record_takes_opening(const Opening& o) {
  const UserProfile* user = current_locked();
  if (!user) return;
  Logger* log = get_logger("core.data_manager");
  bool closed = false;
  for (SessionRecord& r : sessions_cache_) {
    const auto mission = o.missions.find(r.risk_id);
    // The records of a mission the file repeats are left as they are.
    if (r.username != user->username || mission == o.missions.end() || mission->second > 1) continue;
    if (r.stop_reason != kOpenStopReason) continue;
    // Saved while open by a run that did not end it: ended now with what it had booked.
    r.end_time = now().isoformat();
    r.stop_reason = kRestartStopReason;
    r.ending_bankroll = r.starting_bankroll + r.profit;
    closed = true;
    if (!o.place.contains(r.risk_id) && !o.refused.contains(r.risk_id)) {
      // Not a mission of this profile's: its bets are none of the totals'.
      log->warning("Sessão salva aberta sem registro no perfil encerrada sem somar aos totais: {}", r.risk_id);
      // Ended for good by the records' write below: told until shown.
      repair_notice({.kind = RepairNotice::Kind::closed_unnamed, .session = r.session_id, .mission = r.risk_id});
    }
  }
  // The records are saved ended before the profile.
  if (closed) save_sessions();
}

void DataManager::profile_takes_opening(const Opening& o) {
  UserProfile* user = current_locked();
  if (!user || !user->counted_sessions) return;
  CountedSessions& counted = *user->counted_sessions;
  Logger* log = get_logger("core.data_manager");
  for (const SessionRecord& r : sessions_cache_) {
    const auto mission = o.missions.find(r.risk_id);
    if (r.username != user->username || mission == o.missions.end()) continue;
    if (mission->second > 1) {
      log->warning("Sessões salvas repetem a missão {}: nada delas é somado ao perfil", r.risk_id);
      continue;
    }
    std::optional<CountedRecord>* entry = o.entry(counted, r.risk_id);
    if (!entry) continue;  // none of this profile's missions: added nothing
    if (!*entry) {
      // Its end (or its first bet) was saved, the profile's write lost: added once now.
      user->bankroll = r.ending_bankroll;
      add_session_to_totals(*user, r);
      log->info("Sessão salva somada ao perfil na abertura: {} ({} apostas)", r.risk_id, r.bets_placed);
    } else if (**entry != counted_of(r) && o.over.empty()) {
      (void)add_uncounted_bets(*user, r, **entry, o.no_effect_stake);
    }
  }
}

void DataManager::prune_counted_sessions() {
  UserProfile* user = current_locked();
  if (!user || !user->counted_sessions) return;
  // The records the sessions file keeps and the open one; of the missions named at
  // their start whose record was never saved, the newest kSessionsKept.
  std::set<std::string> kept;
  const std::size_t first = sessions_cache_.size() > kSessionsKept ? sessions_cache_.size() - kSessionsKept : 0;
  for (std::size_t i = first; i < sessions_cache_.size(); ++i)
    if (sessions_cache_[i].username == user->username) kept.insert(sessions_cache_[i].risk_id);
  if (current_session_) kept.insert(current_session_->risk_id);
  CountedSessions& counted = *user->counted_sessions;
  CountedSessions newest_first;
  std::size_t unsaved = 0;
  for (auto it = counted.rbegin(); it != counted.rend(); ++it)
    if (kept.contains(it->first) || (!it->second && ++unsaved <= kSessionsKept)) newest_first.push_back(*it);
  counted.assign(newest_first.rbegin(), newest_first.rend());
}

void DataManager::save_sessions() {
  const UserProfile* user = current_locked();
  if (!user) return;
  const fs::path path = sessions_file(user->username);
  if (sessions_file_unreadable_) {
    // The file that failed to load moves aside before a new one is written.
    std::optional<std::string> bytes;
    try {
      bytes = profile_files::read_bytes(path);
    } catch (const FileError&) {
      // Unreadable as well: it moves aside all the same.
    }
    if (fs::exists(path)) fs::rename(path, profile_files::corrupt_name(path, bytes));
    sessions_file_unreadable_ = false;
  }
  const std::size_t first = sessions_cache_.size() > kSessionsKept ? sessions_cache_.size() - kSessionsKept : 0;
  std::vector<SessionRecord> kept(sessions_cache_.begin() + static_cast<std::ptrdiff_t>(first), sessions_cache_.end());
  if (current_session_ && !current_session_booked_) {
    // The open record, last, marked as still in progress.
    if (kept.size() == kSessionsKept) kept.erase(kept.begin());
    kept.push_back(*current_session_);
    kept.back().end_time.clear();
    kept.back().stop_reason = kOpenStopReason;
  }
  atomic_write_file(path, sessions_file_text(kept));
}

}  // namespace kvaro
