#pragma once
// The bet executor's options for one real submission on a detected table, as
// the table session builds them: real betting on, both caps, the storage
// folder of the arm pointer, the map's provider and table, session "S1".
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/execution/bet_executor.hpp"

namespace kvaro::test {

inline execution::BetExecutorOptions real_bet_options(
    const std::shared_ptr<const providers::SemanticCapabilityMap>& map, const std::string& store,
    const Decimal& max_amount, const Decimal& max_total, std::shared_ptr<RealBetJournal> journal = nullptr) {
  execution::BetExecutorOptions o;
  o.allow_real = true;
  o.max_real_amount = max_amount;
  o.max_real_total_amount = max_total;
  o.real_bet_arm_storage_dir = store;
  o.provider = std::optional<std::string>(map->provider());
  o.table_id = map->table_id();
  o.current_capability_map = map;
  o.session_id = "S1";
  o.journal = std::move(journal);
  return o;
}

}  // namespace kvaro::test
