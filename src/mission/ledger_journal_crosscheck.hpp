#pragma once
// What the daily ledger and the bet journal vouch for each other at the program's start,
// where a copy of one of them put back over the other's later state would otherwise pass
// unseen: the journal's clicked bets that the ledger lost (booked again, counted lost
// until checked), and the ledger's record of a first click that can move money, which
// keeps a journal that lost that click from closing the bet as never placed.
//
// Thread contract: free functions; what they return may be called on any thread and
// opens its own connections (the journal's read-only SQLite file, the profile store's
// ledger through its locks).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/ledger/profile_ledger.hpp"

namespace kvaro {
class DataManager;
}

namespace kvaro::mission {

// The journal's bets in `storage_dir` whose attempt started a click on a bet target and
// is still owed to the bet check (no settlement; never reconciled, or reconciled as having
// had an effect), admitted recently enough that the daily ledger still keeps the keys it
// booked for them (its retention, less two days for a mission across midnight). A
// journal that is missing or cannot be read gives none, logged.
JournalBets journal_clicked_bets(std::filesystem::path storage_dir);

// The session's question before it closes an attempt as never placed: whether the
// profile's daily ledger holds the attempt's first click that can move money as about to
// go out. Yes as well when the store is gone or its ledger cannot be read (logged).
std::function<bool(const std::string& attempt_id)> ledger_money_click_noted(std::weak_ptr<DataManager> books);

}  // namespace kvaro::mission
