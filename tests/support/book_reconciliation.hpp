#pragma once
// The books of one profile after a fault, read from its files as the program left them:
// the bet journal (its settled attempts' net, its target clicks), the daily risk
// ledger, the session records and the profile's totals. A fault test compares them with
// what the table took (the fixture casino's bet book, or the fixture table's clicks)
// through one call: either every book tells the same result, or the bet is still
// uncertain in all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../reduvuze_ved/journal/journal_fixtures.hpp"
#include "core/ledger/daily_risk_ledger.hpp"

namespace kvaro::testing {

struct Books {
  // The journal (none in a screen mission).
  bool journal = false;
  double journal_net = 0.0;                // payout less stake of every settled attempt
  long long journal_attempts = 0;          // admitted attempts
  long long journal_unsettled = 0;         // of them without a settlement
  std::vector<std::string> target_clicks;  // the locators of every target click started
  // The daily ledger.
  double ledger_net = 0.0;  // the realised net of every day
  std::size_t pending = 0;  // reservations still counted as lost
  double pending_stake = 0.0;
  std::size_t converted = 0;  // reservations turned into a loss without proof
  // The session records (the profile's own) and the profile.
  std::size_t records = 0;
  std::vector<std::string> stop_reasons;
  std::int64_t record_bets = 0;
  double record_profit = 0.0;
  double record_wagered = 0.0;
  std::int64_t profile_bets = 0;
  double profile_profit = 0.0;
  double profile_wagered = 0.0;
};

inline nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream f(file);
  return nlohmann::json::parse(f, nullptr, false);
}

// `journal_dir`: the journal's folder (empty: a screen profile without one).
inline Books read_books(const std::filesystem::path& data, const std::string& user,
                        const std::filesystem::path& journal_dir = {}) {
  Books b;
  if (!journal_dir.empty() && std::filesystem::exists(test::db_file(journal_dir))) {
    b.journal = true;
    test::RawDb db(test::db_file(journal_dir));
    for (const std::string& row : db.column("SELECT s.payout_amount || '|' || a.total_amount FROM attempt_settlements "
                                            "s JOIN attempts a ON a.attempt_id = s.attempt_id")) {
      const std::size_t bar = row.find('|');
      b.journal_net += std::stod(row.substr(0, bar)) - std::stod(row.substr(bar + 1));
    }
    b.journal_attempts = db.scalar("SELECT COUNT(*) FROM attempts");
    b.journal_unsettled =
        db.scalar("SELECT COUNT(*) FROM attempts WHERE attempt_id NOT IN (SELECT attempt_id FROM attempt_settlements)");
    b.target_clicks = db.column(
        "SELECT locator_key FROM audit_events WHERE event_type = 'click_started' AND click_kind != 'chip' "
        "ORDER BY event_seq");
  }
  if (const std::filesystem::path file = data / ("daily_risk_" + user + ".json"); std::filesystem::exists(file)) {
    const LedgerMaps ledger = read_ledger(file);
    for (const auto& [day, net] : ledger.days) b.ledger_net += net;
    b.pending = ledger.pending.size();
    for (const auto& [key, entry] : ledger.pending) b.pending_stake += entry.stake;
    b.converted = ledger.converted.size();
  }
  // The profile's own records: one of another profile in its file, or one of a mission
  // the profile does not name as its own (when it names its missions), is none of its
  // books.
  const nlohmann::json users = read_json_file(data / "users.json");
  const nlohmann::json* named = nullptr;
  if (users.is_object() && users.contains(user) && users[user].contains("counted_sessions"))
    named = &users[user]["counted_sessions"];
  const nlohmann::json sessions = read_json_file(data / ("sessions_" + user + ".json"));
  if (sessions.is_array()) {
    for (const auto& r : sessions) {
      if (!r.is_object() || r.value("username", user) != user) continue;
      if (named && !named->contains(r.value("risk_id", std::string()))) continue;
      ++b.records;
      b.stop_reasons.push_back(r.value("stop_reason", std::string()));
      b.record_bets += r.value("bets_placed", std::int64_t{0});
      b.record_profit += r.value("profit", 0.0);
      b.record_wagered += r.value("wagered", 0.0);
    }
  }
  if (users.is_object() && users.contains(user)) {
    b.profile_bets = users[user].value("total_bets", std::int64_t{0});
    b.profile_profit = users[user].value("total_profit", 0.0);
    b.profile_wagered = users[user].value("total_wagered", 0.0);
  }
  return b;
}

// Every book tells the same settled story: `bets` bets for `net` reais in the session
// records, the profile and the ledger (and the journal, when there is one), nothing
// left reserved; `table_targets` (when given) are the target clicks the table took,
// which must be the journal's. `unproven`: of those bets, the ones nothing could prove
// (a screen bet's clicks are kept by no journal), which the ledger turned into a loss
// of their stake and the records and the profile booked the same way; a journal
// proves every bet it keeps, so with one there are none.
inline void expect_books_settled(const Books& b, std::int64_t bets, double net, const std::string& cell,
                                 const std::vector<std::string>* table_targets = nullptr, std::size_t unproven = 0) {
  SCOPED_TRACE(cell);
  if (b.journal) {
    EXPECT_EQ(b.journal_unsettled, 0);
    EXPECT_DOUBLE_EQ(b.journal_net, net);
    if (table_targets) EXPECT_EQ(*table_targets, b.target_clicks);
    EXPECT_EQ(unproven, 0u);
  }
  EXPECT_EQ(b.pending, 0u);
  EXPECT_EQ(b.converted, unproven);
  EXPECT_DOUBLE_EQ(b.ledger_net, net);
  EXPECT_EQ(b.record_bets, bets);
  EXPECT_DOUBLE_EQ(b.record_profit, net);
  EXPECT_EQ(b.profile_bets, bets);
  EXPECT_DOUBLE_EQ(b.profile_profit, net);
}

// The bet in play is uncertain in every book: the journal holds it unsettled, the
// ledger keeps its stake reserved (counted as lost), and neither the session records
// nor the profile book it; the settled bets before it agree (`unproven` of them booked
// as losses without proof, as in expect_books_settled).
inline void expect_books_uncertain(const Books& b, std::int64_t settled_bets, double settled_net, double stake,
                                   const std::string& cell, std::size_t unproven = 0) {
  SCOPED_TRACE(cell);
  if (b.journal) {
    EXPECT_EQ(b.journal_unsettled, 1);
    EXPECT_DOUBLE_EQ(b.journal_net, settled_net);
  }
  EXPECT_EQ(b.pending, 1u);
  EXPECT_DOUBLE_EQ(b.pending_stake, stake);
  EXPECT_EQ(b.converted, unproven);
  EXPECT_DOUBLE_EQ(b.ledger_net, settled_net);
  EXPECT_EQ(b.record_bets, settled_bets);
  EXPECT_DOUBLE_EQ(b.record_profit, settled_net);
  EXPECT_EQ(b.profile_bets, settled_bets);
  EXPECT_DOUBLE_EQ(b.profile_profit, settled_net);
}

}  // namespace kvaro::testing
