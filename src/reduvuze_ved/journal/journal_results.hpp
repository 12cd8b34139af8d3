#pragma once
// The journal's settled bets as the other books take them: one settlement per attempt
// (the table's number, or the operator's word at the bet check), append-only, the one
// proof of what a bet made.
//
// Thread contract: a free function, safe on any thread; it opens its own read-only
// SQLite connection and closes it before it returns.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/decimal.hpp"

namespace kvaro::journal {

struct JournalSettlement {
  std::string attempt_id;
  // The signal the attempt carries (its lineage's), whose digest the bet's reservation
  // key holds.
  std::string signal_id;
  // The settlement's own key in the journal: its result id.
  std::string result_id;
  // Settled by the operator's word at the bet check, over whatever the program read.
  bool by_operator = false;
  Decimal stake;
  Decimal net;  // payout less stake
  // What the bet made by the number the program read for its own round, as the journal
  // kept it for the check (none: no such number kept, or two numbers for the round).
  std::optional<Decimal> read_net;
};

// Every settlement of the journal in `storage_dir`, oldest first; none without a
// journal. Throws when the journal cannot be read.
std::vector<JournalSettlement> journal_settlements(const std::filesystem::path& storage_dir);

}  // namespace kvaro::journal
