#pragma once
// The account of one real betting mission of the active profile, as the
// session records file "sessions_<user>.json" holds it. A plain value.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// Money in reais, never rounded. The field order is the key order of the file.
struct SessionRecord {
  std::string session_id;  // local start time "%Y%m%d_%H%M%S"
  std::string username;
  std::string start_time;  // local ISO date-time without zone
  std::string end_time;    // empty while open
  std::string strategy_mode = "hybrid";
  std::int64_t spins = 0;
  std::int64_t bets_placed = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double starting_bankroll = 0.0;
  double ending_bankroll = 0.0;
  double profit = 0.0;  // running sum while open; ending - starting once ended
  double wagered = 0.0;
  double peak_profit = 0.0;
  double max_drawdown = 0.0;
  std::int64_t ardelo_bets = 0;
  std::int64_t ardelo_wins = 0;
  double ardelo_profit = 0.0;
  std::int64_t original_bets = 0;
  std::int64_t original_wins = 0;
  double original_profit = 0.0;
  std::string stop_reason;
  std::vector<std::int64_t> numbers_history;  // the last 500 numbers, oldest first
  std::string risk_id;                        // the session's mark in the daily risk ledger (uuid4 hex)
  // The daily-ledger reservation keys of the bets booked here (written only when
  // there is one): a bet settled again after a restart is never booked twice.
  std::vector<std::string> settled_bets;
  // The result (profit) booked for each of settled_bets, in the same order: the one
  // proof of a screen bet's result, whose clicks no journal keeps, when the run that
  // booked it here was killed before the daily ledger's write. Older files lack it.
  std::vector<double> settled_profits;
  // The keys of the bets that went out unreserved (the daily ledger failed with its
  // cap off), kept from the moment each went out (written only when there is one): a
  // bet whose key settled_bets does not hold yet is booked under it, once, in every
  // book by the bet check, also after a restart.
  std::vector<std::string> unreserved_bets;
  // The keys of the bets booked here again by a later proof (the operator's number at
  // the bet check against the number the program read), each with the result it had
  // before (written only when there is one): the profile's totals, written after the
  // record, may still hold that earlier result, which the next opening then mends.
  std::vector<std::string> rebooked_bets;
  std::vector<double> rebooked_profits;
  // The text fields above that the file held as null, one bit each (end_time,
  // stop_reason, risk_id). While such a field stays empty it is written back as
  // null: a saved session without a risk mark is known to the ledger by a key
  // made of its stored members, which must not change.
  unsigned null_texts = 0;

  // The most numbers numbers_history keeps.
  static constexpr std::size_t kNumbersKept = 500;

  // All 24 fields in file order, then "settled_bets" and "settled_profits" when the
  // record holds a key, "unreserved_bets" when it holds one, and "rebooked_bets" and
  // "rebooked_profits" when it holds one.
  nlohmann::ordered_json to_json() const;

  // A record from a JSON object that holds session_id, username and
  // start_time; missing fields take their defaults. Throws
  // std::invalid_argument for a member that names no field, a missing required
  // field or a value of the wrong kind.
  static SessionRecord from_json(const nlohmann::ordered_json& obj);
};

// The text of a session records file for `records` (the caller picks which):
// indented by 2, every non-ASCII character escaped, "[]" when empty.
std::string sessions_file_text(const std::vector<SessionRecord>& records);

}  // namespace kvaro
