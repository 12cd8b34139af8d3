#pragma once
// What a profile's session records claim about one daily-ledger reservation key, and
// whether a recovery may take their word for it. A record lists the keys of the bets it
// booked ("settled_bets") with each result ("settled_profits"): after a kill between a
// record's write and the ledger's, that list is the only proof of a screen bet's result,
// and for every bet it says "booked here already". The sessions file is only a file, so
// the gate in front of every booking that trusts such a claim asks that the record be
// this profile's and of the key's mission, that it list the key once, and that its own
// totals hold what its keys say (record_totals_hold_keys).
//
// Thread contract: pure functions on values.
#include <string>
#include <string_view>
#include <vector>
#include "core/profiles/reservation_key.hpp"

#include <nlohmann/json.hpp>

#include "core/profiles/counted_sessions.hpp"
#include "core/profiles/session_record.hpp"

namespace kvaro {

struct RecordClaim {
  enum class Kind {
    none,      // no record lists the key
    trusted,   // one record of this profile's, of the key's mission, whose totals hold it
    disputed,  // listed, but the claim cannot be trusted: nothing may be booked from it
  };
  Kind kind = Kind::none;
  double profit = 0.0;     // trusted: the result the record booked for the key
  std::string session_id;  // the record that lists the key (the first such one)
  std::string reason;      // disputed: what disagrees, in Portuguese for the user
};

// The records' claim about `key` ("<mission risk id>:..."), for the profile `username`.
RecordClaim record_claim(const std::vector<SessionRecord>& records, std::string_view username,
                         const ReservationKey& key);

// Whether some record's "settled_bets" holds `key`: the bet is booked there.
bool booked_in_any(const std::vector<SessionRecord>& records, std::string_view key);

// Why the records' word that `key` names a bet of the profile `username` that went out
// unreserved ("unreserved_bets", not yet booked in any record's "settled_bets") cannot
// be taken, in Portuguese for the user; "" when it can, and when no record lists it. It
// can when exactly one record lists a key of its signal, once, and that record is the
// profile's, one of its missions (`named`: the missions the profile names as its own,
// none when it names none yet) and the key's own mission.
std::string unreserved_claim_doubt(const std::vector<SessionRecord>& records, std::string_view username,
                                   const std::optional<CountedSessions>& named, const ReservationKey& key);

// Whether a record's totals are the sum of the results its keys list: one result per
// key, no key twice, every bet of the record keyed, its wins and losses those results'
// (a win is a profit above 0), and its profit their sum (within half a cent). A record
// with a bet booked without a key proves nothing about its keys.
bool record_totals_hold_keys(const SessionRecord& record);

// Why the day's loss may not take a saved record's profit as it stands, in Portuguese
// for the user ("" when it may): the element is no complete record, it is another
// profile's, it lists keys its totals do not hold, or the profile `username`'s totals
// (`counted`) do not hold it as it stands (none of its missions, or another profit).
std::string saved_record_doubt(const nlohmann::ordered_json& element, std::string_view username,
                               const CountedSessions& counted);

}  // namespace kvaro
