// The notices the store hands the window: its own texts of this run, and the notices of
// the repairs it made to the books, kept on disk until shown (RepairNotices).
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/profiles/bet_booking.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"

namespace kvaro {
namespace {

Logger* repairs_log() { return get_logger("core.data_manager"); }

// Within a cent: the books keep the engine's figures as doubles.
bool within_cent(double a, double b) { return std::abs(a - b) < 0.005; }

bool record_lists_bet(const SessionRecord& r, const std::string& key, std::optional<double> profit) {
  const auto at = std::find(r.settled_bets.begin(), r.settled_bets.end(), key);
  if (at == r.settled_bets.end()) return false;
  if (!profit || r.settled_profits.size() != r.settled_bets.size()) return !profit;
  return within_cent(r.settled_profits[static_cast<std::size_t>(at - r.settled_bets.begin())], *profit);
}

}  // namespace

// What the books hold, each read once per hand-out and only when a notice asks.
struct DataManager::NoticeBooks {
  std::optional<std::optional<std::vector<std::string>>> ledger_keys;
  std::optional<std::vector<SessionRecord>> records;
  std::optional<std::vector<JournalBet>> journal_bets;
  // Whether the journal's settlements were read (seen_settlements_); unset until asked.
  std::optional<bool> journal_read;
  std::optional<std::vector<DaySession>> today;
};

std::vector<std::string> DataManager::take_notices() {
  AnnotatedRecursiveLock lock(mutex_);
  std::vector<std::string> texts;
  std::vector<std::string> repairs;
  for (RepairNotices::Notice& n : take_notices_to_show()) {
    if (!n.key.empty()) repairs.push_back(std::move(n.key));
    texts.push_back(std::move(n.text));
  }
  notices_shown(repairs);
  return texts;
}

std::vector<RepairNotices::Notice> DataManager::take_notices_to_show() {
  AnnotatedRecursiveLock lock(mutex_);
  std::vector<RepairNotices::Notice> out;
  std::vector<std::string> refused;
  NoticeBooks books;
  std::optional<std::vector<RepairNotice>> in_books;
  std::vector<RepairNotice> corrected;
  for (HeldNotice& held : std::exchange(notices_, {})) {
    if (!held.repair) {
      out.push_back({"", std::move(held.text)});
      continue;
    }
    const std::string key = held.repair->told_key();
    if (!held.repair->well_formed()) {
      // Ids from the books of no form of theirs (a record edited by hand): nothing of
      // them reaches the user's box.
      if (refused.size() < 5) repairs_log()->warning("Aviso de reparo recusado, fora da forma do programa");
      refused.push_back(key);
      continue;
    }
    if (held.from_file && !held.repair->of_the_file()) {
      // The file is anyone's to edit: only what the books bear out is told.
      const std::optional<bool> holds = books_hold(*held.repair, books);
      if (!holds) {
        repairs_log()->warning("Aviso de reparo não conferido com os livros, guardado para a próxima abertura: {}",
                               key);
        continue;
      }
      if (!*holds) {
        if (refused.size() < 5)
          repairs_log()->warning("Aviso de reparo recusado, os livros não guardam o que ele diz: {}", key);
        // An entry edited where the books still show its repair: told as they show it.
        if (!in_books) in_books = repairs_in_books();
        const auto shown = std::find_if(in_books->begin(), in_books->end(),
                                        [&](const RepairNotice& n) { return n.told_key() == key; });
        if (shown == in_books->end()) {
          refused.push_back(key);
          continue;
        }
        held.repair = *shown;
        corrected.push_back(*shown);
      }
    }
    handed_repairs_.insert(key);
    out.push_back({key, held.repair->text()});
  }
  if (refused.size() > 5)
    repairs_log()->warning("Avisos de reparo recusados, os livros não guardam o que dizem: {} ao todo", refused.size());
  if (!refused.empty() || !corrected.empty()) {
    if (const UserProfile* user = current_locked()) {
      try {
        RepairNotices file(repair_notices_file(user->username));
        for (const RepairNotice& n : corrected) file.add(n);
        file.shown(refused);
      } catch (const std::exception& e) {
        repairs_log()->warning("Avisos de reparo recusados não apagados: {}", e.what());
      }
    }
  }
  return out;
}

void DataManager::notices_shown(const std::vector<std::string>& repair_keys) {
  AnnotatedRecursiveLock lock(mutex_);
  std::vector<std::string> keys;
  for (const std::string& key : repair_keys) {
    if (key.empty()) continue;
    handed_repairs_.erase(key);
    keys.push_back(key);
  }
  const UserProfile* user = current_locked();
  if (!user || keys.empty()) return;
  try {
    RepairNotices(repair_notices_file(user->username)).shown(keys);
  } catch (const std::exception& e) {
    // Shown again at the next opening: better twice than never.
    repairs_log()->warning("Avisos de reparo mostrados e não apagados ({}): {}", keys.front(), e.what());
  }
}

void DataManager::notice(std::string text) { notices_.push_back({std::move(text), std::nullopt}); }

void DataManager::repair_notice(const RepairNotice& notice) {
  const std::string key = notice.told_key();
  if (const UserProfile* user = current_locked()) {
    try {
      RepairNotices(repair_notices_file(user->username)).add(notice);
    } catch (const std::exception& e) {
      repairs_log()->warning("Aviso de reparo não guardado ({}): {}", key, e.what());
    }
  }
  handed_repairs_.erase(key);
  const auto same = std::find_if(notices_.begin(), notices_.end(),
                                 [&](const HeldNotice& n) { return n.repair && n.repair->told_key() == key; });
  if (same != notices_.end()) {
    *same = {"", notice};
  } else {
    notices_.push_back({"", notice});
  }
}

void DataManager::drop_repair_notice(const std::string& key) {
  std::erase_if(notices_, [&](const HeldNotice& n) { return n.repair && n.repair->told_key() == key; });
  if (const UserProfile* user = current_locked()) {
    try {
      RepairNotices(repair_notices_file(user->username)).shown({key});
    } catch (const std::exception& e) {
      repairs_log()->warning("Aviso de reparo não feito não apagado ({}): {}", key, e.what());
    }
  }
}

void DataManager::take_in_repair_notices() {
  const UserProfile* user = current_locked();
  if (!user) return;
  const RepairNotices file(repair_notices_file(user->username));
  const RepairNotices::Held held = file.read();
  std::vector<RepairNotice> pending = held.notices;
  // That the file was refused or lost is told by a notice of its own, written with the
  // notices made again from the books before any is shown: a run that ends before its
  // window showed them tells them all at the next start.
  if (held.state == RepairNotices::Held::State::refused) {
    RepairNotice refused{.kind = RepairNotice::Kind::file_refused, .refusal = held.refusal};
    try {
      refused.aside = file.set_aside();
    } catch (const std::exception& e) {
      repairs_log()->warning("Avisos de reparo recusados não guardados à parte ({}): {}", file.file().string(),
                             e.what());
    }
    if (!refused.well_formed()) refused.aside = 0;
    pending = repairs_in_books();
    pending.insert(pending.begin(), refused);
  } else if (held.state == RepairNotices::Held::State::absent) {
    // Every repair writes the file before its own write: books that show a pending
    // repair without it lost it.
    pending = repairs_in_books();
    if (!pending.empty()) pending.insert(pending.begin(), RepairNotice{.kind = RepairNotice::Kind::file_lost});
  }
  if (held.state == RepairNotices::Held::State::whole && held.refused_entries > 0) {
    // Entries not the program's may stand where its own were.
    for (RepairNotice& n : repairs_in_books())
      if (std::none_of(pending.begin(), pending.end(),
                       [&](const RepairNotice& p) { return p.told_key() == n.told_key(); }))
        pending.push_back(std::move(n));
  }
  if (held.state != RepairNotices::Held::State::whole || held.refused_entries > 0) {
    if (!pending.empty() || held.state != RepairNotices::Held::State::absent) {
      try {
        file.write(pending);
      } catch (const std::exception& e) {
        // Told all the same, from memory: by this run's window only.
        repairs_log()->warning("Avisos de reparo não refeitos ({}): {}", file.file().string(), e.what());
      }
    }
  }
  std::set<std::string> kept(handed_repairs_);
  for (const HeldNotice& m : notices_)
    if (m.repair) kept.insert(m.repair->told_key());
  for (RepairNotice& n : pending) {
    // The program's own words of its own file, whatever wrote the entry.
    if (n.of_the_file()) n.file = file.file().string();
    if (kept.insert(n.told_key()).second) notices_.push_back({"", std::move(n), true});
  }
}

std::vector<RepairNotice> DataManager::repairs_in_books() {
  const UserProfile* user = current_locked();
  if (!user || !journal_bets_ || !ledger_provider_) return {};
  // Only a clicked bet the journal still holds open is put back: without one, the
  // ledger is not read.
  const std::vector<JournalBet> bets = journal_bets_();
  if (bets.empty()) return {};
  const std::optional<std::vector<std::string>> keys = ledger_provider_->peek_keys(ledger_file(user->username));
  if (!keys) return {};
  std::vector<RepairNotice> out;
  for (const std::string& key : *keys) {
    const ReservationKey k(key);
    if (!k.well_formed() || k.kind() != ReservationKey::Kind::journaled || k.signal_digest().empty() ||
        !is_notice_id(key))
      continue;
    const auto bet = std::find_if(bets.begin(), bets.end(), [&](const JournalBet& b) {
      return b.signal_digest == k.signal_digest() && k.mission() == restored_mission(b.attempt_id) &&
             is_notice_id(b.attempt_id) && std::isfinite(b.stake) && b.stake > 0.0;
    });
    if (bet == bets.end()) continue;
    repairs_log()->warning("Aviso de reparo refeito a partir dos livros: {} ({})", key, bet->attempt_id);
    out.push_back({.kind = RepairNotice::Kind::restored, .key = key, .attempt = bet->attempt_id, .amount = bet->stake});
  }
  return out;
}

std::optional<bool> DataManager::books_hold(RepairNotice& n, NoticeBooks& books) {
  const UserProfile* user = current_locked();
  if (!user) return std::nullopt;
  using Kind = RepairNotice::Kind;
  // The look-ups below run inside this call, under its lock.
  const auto ledger_holds = [&](const std::string& key) KVARO_NO_THREAD_SAFETY_ANALYSIS -> std::optional<bool> {
    if (!books.ledger_keys)
      books.ledger_keys = ledger_provider_ ? ledger_provider_->peek_keys(ledger_file(user->username)) : std::nullopt;
    if (!*books.ledger_keys) return std::nullopt;
    return std::find((*books.ledger_keys)->begin(), (*books.ledger_keys)->end(), key) != (*books.ledger_keys)->end();
  };
  const auto records = [&]() KVARO_NO_THREAD_SAFETY_ANALYSIS -> const std::vector<SessionRecord>& {
    if (!books.records) books.records = all_records_locked();
    return *books.records;
  };
  // The journal's settlements of `digest`, the run's copy brought up to the journal once
  // per hand-out; none when it cannot be read.
  const auto settled_of = [&](const std::string& digest)
                              KVARO_NO_THREAD_SAFETY_ANALYSIS -> std::optional<std::vector<CheckedBet>> {
    if (!books.journal_read) {
      books.journal_read = false;
      try {
        if (checked_bets_) {
          read_checked_bets();
          books.journal_read = true;
        }
      } catch (const std::exception& e) {
        repairs_log()->warning("Liquidações do diário de apostas não lidas: {}", e.what());
      }
    }
    if (!*books.journal_read) return std::nullopt;
    return seen_settlements_.of_signals({digest});
  };
  const auto settlement = [&]() -> std::optional<std::optional<CheckedBet>> {
    const std::string digest(ReservationKey(n.key).signal_digest());
    const std::optional<std::vector<CheckedBet>> bets = settled_of(digest);
    if (!bets) return std::nullopt;
    for (const CheckedBet& bet : *bets)
      if (bet.settlement == n.settlement && !digest.empty()) return std::optional<CheckedBet>(bet);
    return std::optional<CheckedBet>();
  };
  const auto counted = [&](const std::string& mission) {
    return user->counted_sessions && std::any_of(user->counted_sessions->begin(), user->counted_sessions->end(),
                                                 [&](const auto& entry) { return entry.first == mission; });
  };
  const auto record_of = [&](const std::string& session, const std::string& mission) {
    return std::any_of(records().begin(), records().end(),
                       [&](const SessionRecord& r) { return r.session_id == session && r.risk_id == mission; });
  };
  switch (n.kind) {
    case Kind::restored: {
      if (ReservationKey(n.key).mission() != restored_mission(n.attempt)) return false;
      const std::optional<bool> held = ledger_holds(n.key);
      if (!held || !*held) return held;
      const std::string digest(ReservationKey(n.key).signal_digest());
      if (!books.journal_bets) books.journal_bets = journal_bets_ ? journal_bets_() : std::vector<JournalBet>{};
      for (const JournalBet& bet : *books.journal_bets)
        if (bet.attempt_id == n.attempt && bet.signal_digest == digest) return within_cent(bet.stake, n.amount);
      // Settled since (by its check): the journal's settlement names it.
      const std::optional<std::vector<CheckedBet>> settled = settled_of(digest);
      if (!settled) return std::nullopt;
      for (const CheckedBet& bet : *settled)
        if (bet.attempt_id == n.attempt) return bet.stake.is_finite() && within_cent(bet.stake.to_double(), n.amount);
      return false;
    }
    case Kind::unproven:
      return std::any_of(records().begin(), records().end(),
                         [&](const SessionRecord& r) { return record_lists_bet(r, n.key, -n.amount); });
    case Kind::difference_lost: {
      const std::optional<bool> held = ledger_holds(rebooking_key(n.key));
      if (!held || !*held) return held;
      const auto bet = settlement();
      if (!bet) return std::nullopt;
      return *bet && (*bet)->by_operator;
    }
    case Kind::bet_lost: {
      const std::optional<bool> held = ledger_holds(n.key);
      if (!held || !*held) return held;
      const auto bet = settlement();
      if (!bet) return std::nullopt;
      return *bet && (*bet)->net.is_finite() && within_cent((*bet)->net.to_double(), n.amount);
    }
    case Kind::record_bet_lost: {
      const std::optional<bool> held = ledger_holds(n.key);
      if (!held || !*held) return held;
      return std::any_of(records().begin(), records().end(), [&](const SessionRecord& r) {
        return r.session_id == n.session && record_lists_bet(r, n.key, n.amount);
      });
    }
    case Kind::closed_unnamed:
      return record_of(n.session, n.mission) && !counted(n.mission);
    case Kind::refused_counted:
      return !counted(n.mission) && (n.session.empty() || record_of(n.session, n.mission));
    case Kind::withheld: {
      if (!books.today) books.today = day_sessions_locked(today_or(std::nullopt));
      for (const DaySession& s : *books.today) {
        if (s.session_id != n.session || s.item.id != n.mission) continue;
        if (s.doubt.empty() || !within_cent(s.item.profit, n.amount)) return false;
        n.doubt = s.doubt;
        return true;
      }
      return false;
    }
    case Kind::file_lost:
    case Kind::file_refused:
      // Of the notices file itself: nothing in the books to hold it to.
      return true;
  }
  return false;
}

}  // namespace kvaro
