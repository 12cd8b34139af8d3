// The profile store's one door for a bet's result: the daily ledger, the session record
// and the profile take it in that order (books()), each once by the bet's reservation key
// and the journal's settlement, each saying what it holds for a key. The bet check hands
// it one result; each read of the day's loss replays every settlement of the journal
// through it, so that a cut check is finished and a book put back from a copy gets back
// what it lacks, and hands it what a record alone claims of a bet the ledger lost. A
// bet's first booking (book_first_result: the number read, the ledger opening's
// recovery) takes the same books with the ledger last: the record, the profile, then the
// ledger. A session's end and the profile's opening pass through the record and the
// profile the same way: no other road writes a book.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"

namespace kvaro {
namespace {

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Whether the ledger holds bets of `mission` one by one (a reservation of it, pending or
// settled), not only its record imported whole.
bool holds_bets_of(const std::vector<std::string>& held, const std::string& mission) {
  return std::any_of(held.begin(), held.end(), [&](const std::string& key) {
    return key.find(":rebooked:") == std::string::npos && ReservationKey(key).mission() == mission;
  });
}

// The keys `ledger` holds with `tag` (reservation_key_tags): from its index where it
// keeps one, else read from every key it holds.
std::vector<std::string> held_keys_with(ProfileLedger& ledger, const std::string& tag) {
  if (std::optional<std::vector<std::string>> indexed = ledger.held_keys_tagged(tag)) return std::move(*indexed);
  std::vector<std::string> out;
  for (std::string& key : ledger.held_keys()) {
    const std::vector<std::string> tags = reservation_key_tags(key);
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) out.push_back(std::move(key));
  }
  return out;
}

}  // namespace

std::optional<DataManager::Rebooked> DataManager::book_result(const CheckedBet& given, ProfileLedger& ledger) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_locked() || given.signal_digest.empty() || !given.net.is_finite()) return std::nullopt;
  CheckedBet result = given;
  // The journal's own settlement of the signal, when it can be read: its key, whether the
  // operator gave it, and what the number read had booked.
  if (checked_bets_) {
    try {
      read_checked_bets();
      if (const CheckedBet* bet = seen_settlements_.last_of(given.signal_digest)) result = *bet;
    } catch (const std::exception& e) {
      get_logger("core.data_manager")->warning("Liquidações do diário de apostas não lidas: {}", e.what());
    }
  }
  // The bet's reservation: the one key of its signal the ledger and the records hold.
  std::vector<std::string> keys;
  const auto take = [&](const std::string& key) {
    if (ReservationKey(key).signal_digest() == result.signal_digest && !contains(keys, key)) keys.push_back(key);
  };
  for (const std::string& key : held_keys_with(ledger, "signal:" + result.signal_digest)) take(key);
  // A key carries its signal's digest in its text: only those that do are read.
  for (const SessionRecord& r : all_records_locked())
    for (const std::string& key : r.settled_bets)
      if (key.find(result.signal_digest) != std::string::npos) take(key);
  if (keys.size() != 1) {
    if (keys.size() > 1)
      get_logger("core.data_manager")
          ->warning("Liquidação do diário de apostas não lançada: {} reservas para o mesmo sinal ({})", keys.size(),
                    result.settlement);
    return std::nullopt;
  }
  return book_result_under(keys.front(), result, ledger);
}

std::optional<DataManager::Rebooked> DataManager::book_result_under(const std::string& key, const CheckedBet& result,
                                                                    ProfileLedger& ledger) {
  ResultInBooks r;
  r.key = key;
  r.result = result;
  // The record that lists the bet, when one alone does, and the result it holds.
  for (const SessionRecord& record : all_records_locked())
    for (std::size_t i = 0; i < record.settled_bets.size(); ++i)
      if (record.settled_bets[i] == key) {
        ++r.listings;
        r.lister = record;
        r.at = i;
      }
  if (r.listings == 1 && r.lister->settled_profits.size() == r.lister->settled_bets.size())
    r.recorded = r.lister->settled_profits[r.at];
  // A bet without effect that a record lists is one the record has yet to un-count.
  r.record_holds = !result.no_effect && r.recorded && same_result(*r.recorded, result.net);
  pass_through_books(r, &ledger);
  return r.answer;
}

bool DataManager::book_first_result(const BetBooking& bet, ProfileLedger* ledger, const Date& day,
                                    const std::string& mission) {
  AnnotatedRecursiveLock lock(mutex_);
  ResultInBooks r;
  r.key = bet.key.text();
  r.result = {.signal_digest = std::string(bet.key.signal_digest()),
              .settlement = {},
              .by_operator = false,
              .net = bet.profit,
              .read = std::nullopt,
              .attempt_id = {},
              .stake = bet.wagered};
  r.first = bet;
  r.day = day;
  r.mission = mission;
  pass_through_books(r, ledger);
  return !r.unwritten;
}

std::span<const DataManager::Book> DataManager::books() {
  // The books in the order a later result reaches them, each taking it once by its key
  // and saying whether it holds it already: a new book is one more entry here (and one
  // more column of the kill-point tables).
  static constexpr Book kBooks[] = {
      {.take = &DataManager::ledger_takes_result, .holds = &BooksAtHand::ledger_holds, .reserves = true},
      {.take = &DataManager::record_takes_result, .holds = &BooksAtHand::record_holds},
      {.take = &DataManager::profile_takes_result, .holds = &BooksAtHand::profile_holds},
  };
  return kBooks;
}

void DataManager::pass_through_books(ResultInBooks& r, ProfileLedger* ledger) {
  const std::span<const Book> all = books();
  if (!r.first) {
    for (const Book& book : all) (this->*book.take)(r, ledger);
    return;
  }
  // A first booking reaches the book that keeps its reservation last. The record first:
  // once it holds the key, no road books the bet there again, while the ledger's
  // reservation, still pending, keeps the stake counted as lost until the ledger takes the
  // result (a cut between the two is settled once by the next start's recovery). A later
  // result reaches the ledger first, under a key of its own, and the journal keeps it owed
  // until the record takes it. A book that could not take it stops the books after it.
  for (const bool reserves : {false, true})
    for (const Book& book : all)
      if (book.reserves == reserves && !r.unwritten) (this->*book.take)(r, ledger);
}

void DataManager::ledger_takes_result(ResultInBooks& r, ProfileLedger* into) {
  // A session's end, the profile's opening and a save again are none of the ledger's: the
  // day's import reads the ended records.
  if (!into || r.ending || r.opening || r.again) return;
  ProfileLedger& ledger = *into;
  const std::string& key = r.key;
  if (r.claimed_by) return ledger_takes_record_claim(r, ledger);
  if (r.word_in_result) return ledger.book_once(rebooking_key(key), r.day, 0.0, r.mission);
  if (r.first) {
    ledger.settle_reserved(key, r.day, r.first->profit.to_double(), r.mission);
    return;
  }
  const CheckedBet& result = r.result;
  const std::string mission = ReservationKey(key).mission();
  const double amount = result.net.to_double();
  // A reservation still pending is settled by its own road (the recovery's proof, the
  // check), at the journal's result.
  if (ledger.orphan_stakes({}).contains(key)) return;
  const std::optional<Date> held_on = ledger.held_day(key);
  std::optional<Date> day = held_on;
  if (!day && r.lister) day = start_day(*r.lister);
  // A day the ledger no longer keeps would drop what is booked again at its write.
  if (!day || *day < today_or(std::nullopt).add_days(-(RETENTION_DAYS - 1))) return;
  const bool rebooked = ledger.held_day(rebooking_key(key)).has_value();
  try {
    if (held_on) {
      if (!result.by_operator || rebooked) return;
      // Booked by the number the program read: the difference the operator's word makes
      // over what the ledger itself booked under the key, then the journal's figure of
      // that number. A ledger of an older build keeps no figure: where the journal kept
      // none either, the record's (what it held before its check, or holds) may only add
      // to the loss.
      std::optional<double> before = ledger.held_result(key);
      const bool own = before.has_value();
      if (!before && result.read) before = result.read->to_double();
      if (!before && r.lister) {
        const std::vector<std::string>& marks = r.lister->rebooked_bets;
        const auto mark = std::find(marks.begin(), marks.end(), key);
        if (mark != marks.end() && r.lister->rebooked_profits.size() == marks.size())
          before = r.lister->rebooked_profits[static_cast<std::size_t>(mark - marks.begin())];
        else
          before = r.recorded;
      }
      double delta = before ? amount - *before : 0.0;
      if (!own && !result.read) delta = std::min(delta, 0.0);
      if (same_result(delta, Decimal(0))) return;
      const auto book = [&] { ledger.book_once(rebooking_key(key), *day, delta, mission); };
      // A check the ledger lost while the record kept it (or no record of the profile
      // lists it): the ledger was put back. A check cut before the record took it is only
      // finished.
      if (r.record_holds || r.listings == 0)
        repair_lost(
            {.kind = RepairNotice::Kind::difference_lost, .key = key, .settlement = result.settlement, .amount = delta},
            book);
      else
        book();
    } else if (!held_keys_with(ledger, "mission:" + mission).empty()) {
      // A bet of a mission the ledger holds bets of, lost from it (put back from a copy
      // taken between two of the mission's bets): booked at the journal's result, the
      // operator's difference taken with it.
      repair_lost({.kind = RepairNotice::Kind::bet_lost, .key = key, .settlement = result.settlement, .amount = amount},
                  [&] {
                    if (result.by_operator) ledger.book_once(rebooking_key(key), *day, 0.0, mission);
                    ledger.book_once(key, *day, amount, mission);
                  });
    } else if (r.recorded && !r.record_holds && result.by_operator && !rebooked &&
               ledger.unknown_sessions({mission}).empty()) {
      // A mission the day's import took whole, with the record as it stood: the record has
      // yet to take the check, so the ledger holds the result it had.
      ledger.book_once(rebooking_key(key), *day, amount - *r.recorded, mission);
    }
    // A mission the ledger does not know reaches it by the day's import, as its record
    // then stands.
  } catch (const std::exception& e) {
    // The journal keeps the result owed: the next read of the day's loss books it.
    last_save_error_ = e.what();
    tell_unrebooked(key, fmt::format("o registro diário não foi gravado ({})", e.what()), amount, true);
    throw;
  }
}

void DataManager::record_takes_result(ResultInBooks& r, ProfileLedger*) {
  // The record that lists the bet; an ended one is handed on to the profile (r.count). A
  // record's claim is what the record holds already; a result the ledger settles itself is
  // the recovery's, which booked the record first.
  if (r.claimed_by || r.word_in_result) return;
  if (r.again) return save_sessions();
  if (r.ending) return record_takes_end(r);
  if (r.opening) return record_takes_opening(*r.opening);
  if (r.first) {
    r.unwritten = !record_takes_first(r);
    return;
  }
  if (r.listings == 0) return;
  // A bet the journal settled as having had no effect is un-counted, at its stake; one
  // whose stake the journal does not give takes profit 0 as any other check.
  std::optional<double> no_effect_stake;
  if (r.result.no_effect && r.result.stake.is_finite() && r.result.stake.to_double() > 0.0)
    no_effect_stake = r.result.stake.to_double();
  r.answer = record_takes_check(r, no_effect_stake);
}

DataManager::BooksAtHand DataManager::books_at_hand(ProfileLedger& ledger) const {
  BooksAtHand at;
  // By signal digest, the keys the ledger and the records hold.
  const auto take = [&](const std::string& key) {
    const std::string digest(ReservationKey(key).signal_digest());
    if (digest.empty()) return;
    std::vector<std::string>& of = at.keys[digest];
    if (!contains(of, key)) of.push_back(key);
  };
  const std::vector<std::string> held = ledger.held_keys();
  for (const std::string& key : held)
    if (key.find(":rebooked:") == std::string::npos) take(key);
  const std::vector<SessionRecord> records = all_records_locked();
  for (const SessionRecord& r : records)
    for (const std::string& key : r.settled_bets) take(key);
  at.held.insert(held.begin(), held.end());
  at.pending = ledger.orphan_stakes({});
  for (const std::string& key : held) {
    if (const std::optional<std::string_view> base = rebooking_base(key))
      at.rebooked.insert(std::string(*base));
    else if (key.find(":rebooked:") == std::string::npos)
      at.keyed.insert(ReservationKey(key).mission());
  }
  for (const SessionRecord& r : records) {
    const bool paired = r.settled_profits.size() == r.settled_bets.size();
    for (std::size_t i = 0; i < r.settled_bets.size(); ++i) {
      auto& [count, profit] = at.listed[r.settled_bets[i]];
      ++count;
      profit = paired ? std::optional<double>(r.settled_profits[i]) : std::nullopt;
    }
    for (const std::string& key : r.unreserved_bets)
      at.unreserved.insert(std::string(ReservationKey(key).signal_digest()));
  }
  return at;
}

bool DataManager::BooksAtHand::record_holds(const std::string& key, const CheckedBet& bet) const {
  const auto listing = listed.find(key);
  // A bet without effect is held by a record that no longer lists it.
  return listing == listed.end() || (!bet.no_effect && listing->second.first == 1 && listing->second.second &&
                                     same_result(*listing->second.second, bet.net));
}

bool DataManager::BooksAtHand::profile_holds(const std::string& key, const CheckedBet& bet) const {
  // The profile takes a result only as the ended record that lists it moves: it holds
  // what the record holds. What it lacks of a record that holds the result (its own write
  // lost after the record's) its next opening adds, by what it names as counted.
  return record_holds(key, bet);
}

bool DataManager::BooksAtHand::ledger_holds(const std::string& key, const CheckedBet& bet) const {
  if (pending.contains(key)) return true;
  if (held.contains(key)) return !bet.by_operator || rebooked.contains(key);
  return !keyed.contains(ReservationKey(key).mission());
}

bool DataManager::BooksAtHand::in_every_book(const std::string& key, const CheckedBet& bet) const {
  const std::span<const Book> all = books();
  return std::all_of(all.begin(), all.end(), [&](const Book& book) { return (this->*book.holds)(key, bet); });
}

void DataManager::replay_results(ProfileLedger& ledger) {
  if (!current_locked()) return;
  bool journal_read = false;
  if (checked_bets_) {
    try {
      read_checked_bets();
      journal_read = true;
    } catch (const std::exception& e) {
      get_logger("core.data_manager")->warning("Liquidações do diário de apostas não lidas: {}", e.what());
    }
  }
  const BooksAtHand at = books_at_hand(ledger);
  // The settlements of the signals the books hold, oldest first: those of any other
  // signal move nothing here.
  std::vector<CheckedBet> settled;
  if (journal_read) {
    std::vector<std::string_view> signals(at.unreserved.begin(), at.unreserved.end());
    for (const auto& [digest, of] : at.keys) signals.push_back(digest);
    settled = seen_settlements_.of_signals(signals);
  }
  // Its recovery books what the journal settled of a bet reserved again.
  if (replay_settlements(settled, at, ledger)) ledger.recover_orphans(live_risk_ids(), booking_proof(ledger, true, {}));
  if (journal_read) refuse_unheld_marks();
  replay_record_claims(journal_read, ledger);
}

bool DataManager::replay_settlements(const std::vector<CheckedBet>& settled, const BooksAtHand& at,
                                     ProfileLedger& ledger) {
  const std::vector<std::string> live = live_risk_ids();
  bool restored = false;
  for (const CheckedBet& bet : settled) {
    const auto of = at.keys.find(bet.signal_digest);
    if (of == at.keys.end()) {
      if (at.unreserved.contains(bet.signal_digest)) restored = reserve_unreserved(bet, ledger) || restored;
      continue;
    }
    if (of->second.size() != 1) continue;
    const std::string& key = of->second.front();
    // The running mission's bets are booked by its own roads, with the engine.
    if (contains(live, ReservationKey(key).mission()) || at.in_every_book(key, bet)) continue;
    const std::optional<Rebooked> done = book_result_under(key, bet, ledger);
    if (done && done->delta != 0.0)
      get_logger("core.data_manager")
          ->info("Liquidação do diário de apostas lançada na abertura: {} R$ {:.2f}", done->key, done->delta);
  }
  return restored;
}

void DataManager::refuse_unheld_marks() {
  // A record's mark of a check the journal does not hold moves nothing: it is told once
  // and dropped from the record. The journal holds one check per bet, made over the
  // result the number read had booked.
  Logger* log = get_logger("core.data_manager");
  std::map<std::string, int> marks;
  bool dropped = false;
  for (SessionRecord& r : sessions_cache_) {
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < r.rebooked_bets.size(); ++i) {
      const std::string& key = r.rebooked_bets[i];
      const int nth = ++marks[key];
      const CheckedBet* bet = seen_settlements_.operator_word(ReservationKey(key).signal_digest());
      const std::optional<double> before = r.rebooked_profits.size() == r.rebooked_bets.size()
                                               ? std::optional<double>(r.rebooked_profits[i])
                                               : std::nullopt;
      if (bet && nth == 1 && (!bet->read || (before && same_result(*before, *bet->read)))) continue;
      refused.push_back(i);
      log->warning("Marca de conferência sem liquidação no diário de apostas recusada: {} ({})", key, r.session_id);
      if (told_doubts_.insert(fmt::format("{}:rebooked:mark:{}", key, nth)).second)
        notice(
            fmt::format("A sessão salva {} marca a aposta {} como conferida de novo, e o diário de apostas não "
                        "guarda essa conferência: a marca foi recusada, tirada da sessão, e não move dinheiro "
                        "em nenhum registro.",
                        r.session_id, key));
    }
    const bool paired = r.rebooked_profits.size() == r.rebooked_bets.size();
    for (auto i = refused.rbegin(); i != refused.rend(); ++i) {
      r.rebooked_bets.erase(r.rebooked_bets.begin() + static_cast<std::ptrdiff_t>(*i));
      if (paired) r.rebooked_profits.erase(r.rebooked_profits.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    if (!paired && !refused.empty()) r.rebooked_profits.clear();
    dropped = dropped || !refused.empty();
  }
  if (!dropped) return;
  try {
    save_sessions();
  } catch (const std::exception& e) {
    // Still in the file: told and dropped again at the next opening.
    log->warning("Sessões salvas não gravadas sem as marcas recusadas: {}", e.what());
  }
}

void DataManager::replay_record_claims(bool journal_read, ProfileLedger& ledger) {
  // A bet of a mission the ledger knows that it lost, that only its record vouches for
  // (a screen bet): what the record claims reaches the ledger through the door, as a
  // loss, never as a gain.
  const std::vector<std::string> live = live_risk_ids();
  const std::string& username = current_locked()->username;
  std::vector<std::string> held = ledger.held_keys();
  const Date oldest = today_or(std::nullopt).add_days(-(RETENTION_DAYS - 1));
  for (const SessionRecord& r : sessions_cache_) {
    if (r.username != username || r.risk_id.empty() || contains(live, r.risk_id)) continue;
    if (r.settled_profits.size() != r.settled_bets.size()) continue;
    const std::optional<Date> day = start_day(r);
    if (!day || *day < oldest || !holds_bets_of(held, r.risk_id)) continue;
    for (std::size_t i = 0; i < r.settled_bets.size(); ++i) {
      const std::string& key = r.settled_bets[i];
      const ReservationKey reservation(key);
      if (!reservation.well_formed() || reservation.mission() != r.risk_id || contains(held, key)) continue;
      const std::string digest(reservation.signal_digest());
      if (!digest.empty() && journal_read && seen_settlements_.last_of(digest)) continue;
      // A journaled bet's gain waits for its check, which books the journal's result.
      if (r.settled_profits[i] > 0.0 && reservation.kind() == ReservationKey::Kind::journaled) continue;
      ResultInBooks claim;
      claim.key = key;
      claim.result.signal_digest = digest;
      claim.result.net = Decimal::from_double(r.settled_profits[i]);
      claim.claimed_by = r.session_id;
      claim.day = *day;
      claim.mission = r.risk_id;
      pass_through_books(claim, &ledger);
      held.push_back(key);
    }
  }
}

void DataManager::ledger_takes_record_claim(const ResultInBooks& r, ProfileLedger& ledger) {
  const double claimed = r.result.net.to_double();
  const double booked = std::min(claimed, 0.0);
  repair_lost({.kind = RepairNotice::Kind::record_bet_lost, .key = r.key, .session = *r.claimed_by, .amount = claimed},
              [&] { ledger.book_once(r.key, r.day, booked, r.mission); });
}

bool DataManager::reserve_unreserved(const CheckedBet& bet, ProfileLedger& ledger) {
  if (bet.attempt_id.empty() || !bet.stake.is_finite()) return false;
  const std::vector<UnreservedClaim> claims = unreserved_claims(
      [&](std::string_view key) { return ReservationKey(std::string(key)).signal_digest() == bet.signal_digest; });
  if (claims.empty()) return false;
  const ReservationKey key(claims.front().key);
  if (!key.well_formed() || contains(live_risk_ids(), key.mission())) return false;
  std::optional<Date> day;
  for (const SessionRecord& r : all_records_locked())
    if (r.session_id == claims.front().session_id && !day) day = start_day(r);
  if (!ledger.restore_pending(key.text(), day ? *day : today_or(std::nullopt), bet.stake.to_double(), key.mission(),
                              bet.attempt_id))
    return false;
  get_logger("core.data_manager")
      ->warning("Aposta sem reserva liquidada no diário de apostas reservada de novo: {} ({})", key.text(),
                bet.attempt_id);
  return true;
}

void DataManager::repair_lost(const RepairNotice& notice, const std::function<void()>& write) {
  // Told from before the ledger's write, once per key, and kept on disk until shown: a
  // run killed right after the write still tells it at the next start. A failed write
  // takes it back; the next read of the day's loss tries again.
  const std::string told = notice.told_key();
  const bool tell = told_doubts_.insert(told).second;
  if (tell) repair_notice(notice);
  try {
    write();
  } catch (...) {
    if (tell) {
      told_doubts_.erase(told);
      drop_repair_notice(told);
    }
    throw;
  }
  get_logger("core.data_manager")->warning("Registro diário completado: {}", notice.text());
}

}  // namespace kvaro
