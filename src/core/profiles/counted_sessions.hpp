#pragma once
// What a profile's lifetime totals hold of each of its own session records. The
// profile store adds a record to the totals when it ends (and each bet booked into it
// later), and saves the session records before "users.json": a kill between the two
// writes leaves a record whose bets the totals lack. So the profile names, in the same
// write as its totals ("counted_sessions" in "users.json"), every record of its own by
// risk id with what the totals hold of it; the next opening adds what a record lists
// beyond that, once. A mission is named there when it starts, before its record is ever
// saved: a record the profile does not name is none of its own and is added nothing.
//
// Thread contract: plain values and pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/profiles/session_record.hpp"

namespace kvaro {

// The counters of a session record that its booking adds to the profile's totals,
// under the record's own field names.
struct CountedRecord {
  std::int64_t bets_placed = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double profit = 0.0;
  double wagered = 0.0;
  std::int64_t ardelo_bets = 0;
  double ardelo_profit = 0.0;
  std::int64_t original_bets = 0;
  double original_profit = 0.0;
  bool operator==(const CountedRecord&) const = default;
};

// By risk id, oldest first: what the totals hold of the record, or nothing for a
// mission named at its start whose record the totals do not hold yet.
using CountedSessions = std::vector<std::pair<std::string, std::optional<CountedRecord>>>;

CountedRecord counted_of(const SessionRecord& record);

// Whether a record's counters `now` can have grown from those `counted` by bets booked
// into it since: no counter fewer, each added bet a win or a loss, and no money (within
// half a cent) moved without a bet. Anything else is an entry that disagrees with its record.
bool counted_within(const CountedRecord& counted, const CountedRecord& now);

// The profit `r` held when it had booked its first `bets` bets: its profit less the
// results it lists for the bets booked after those. None when its lists cannot show them
// (keys and results not paired, or not listing every later bet).
std::optional<double> profit_as_of(const SessionRecord& r, std::int64_t bets);

// Whether `counted` is what the totals can hold of `r` as it stood at some earlier
// moment: counted_within its counters, and the profit `r` held at `counted`'s bets
// (within a cent). An entry that claims another profit for as many bets would move the
// bankroll by what no record holds.
bool counted_as_of(const CountedRecord& counted, const SessionRecord& r);

// The entry of `risk_id`, or nullptr when the profile does not name it.
std::optional<CountedRecord>* find_counted(CountedSessions& counted, std::string_view risk_id);
const std::optional<CountedRecord>* find_counted(const CountedSessions& counted, std::string_view risk_id);

// Sets the entry of `risk_id`, added at the end when the profile did not name it.
void set_counted(CountedSessions& counted, const std::string& risk_id, std::optional<CountedRecord> entry);

// The member's value: an object of risk id to null or the counters object.
nlohmann::ordered_json counted_sessions_to_json(const CountedSessions& counted);
// Throws std::invalid_argument (record_fields::RecordFieldError) for any other shape.
CountedSessions counted_sessions_from_json(const nlohmann::ordered_json& value);

}  // namespace kvaro
