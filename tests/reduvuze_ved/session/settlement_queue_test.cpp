// The settlement queue: a replaced entry keeps its place, one drain at a time
// removes only what it finished with, and the missed settlement answers only
// for its own attempt.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/session/settlement_queue.hpp"

namespace kvaro::test {
namespace {

using session::SettlementEvidence;
using session::SettlementQueue;

std::vector<std::string> ids(const std::vector<SettlementQueue::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.first);
  return out;
}

TEST(SettlementQueue, ReplacedEntryKeepsItsPlaceAndOneDrainRunsAtATime) {
  AnnotatedRecursiveMutex owner;
  SettlementQueue queue(owner);
  EXPECT_EQ(queue.begin_drain(), std::nullopt);  // nothing queued: no drain starts
  queue.put("a", {1, "spin:1", "m"});
  queue.put("b", {2, "spin:2", "m"});
  queue.put("a", {3, "spin:3", "m"});
  const std::vector<SettlementQueue::Entry> entries = queue.entries();
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entries.front().second, (SettlementEvidence{3, "spin:3", "m"}));

  const auto batch = queue.begin_drain();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, entries);
  EXPECT_EQ(queue.begin_drain(), std::nullopt);  // a drain inside the drain starts nothing
  queue.put("c", {4, "spin:4", "m"});            // arrives while draining
  queue.remove("a");
  queue.end_drain();
  EXPECT_EQ(ids(queue.entries()), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(queue.begin_drain());  // the next drain starts again
}

TEST(SettlementQueue, MissedSettlementAnswersOnlyForItsAttempt) {
  AnnotatedRecursiveMutex owner;
  SettlementQueue queue(owner);
  EXPECT_FALSE(queue.missed(""));
  EXPECT_EQ(queue.missed_detail(), std::nullopt);
  queue.mark_missed("a", Decimal(5), 12.5);
  EXPECT_TRUE(queue.missed("a"));
  EXPECT_FALSE(queue.missed("b"));
  EXPECT_EQ(queue.missed_detail(), std::make_optional(SettlementQueue::MissedDetail{Decimal(5), 12.5}));
  queue.clear_missed("b");  // another attempt's settlement leaves it
  EXPECT_TRUE(queue.missed("a"));
  queue.clear_missed("a");
  EXPECT_FALSE(queue.missed("a"));
  EXPECT_EQ(queue.missed_detail(), std::nullopt);
}

}  // namespace
}  // namespace kvaro::test
