// The intake state both collectors share: the snapshot store's two orders and
// its bounds, and the number queue's counters.
#include <gtest/gtest.h>

#include "core/live_source/live_intake.hpp"

namespace kvaro {
namespace {

using nlohmann::json;

std::shared_ptr<const json> page(const std::string& name) { return std::make_shared<const json>(json{{"n", name}}); }

std::vector<std::string> names(const LiveSnapshotStore& store, double now) {
  std::vector<std::string> out;
  for (const auto& p : store.fresh(now, 1e9)) out.push_back((*p)["n"].get<std::string>());
  return out;
}

TEST(LiveSnapshotStore, OrderAndBoundsInBothModes) {
  struct Case {
    bool moves_last;
    std::vector<std::string> after_restore;  // a, b, c stored, then a again
    std::vector<std::string> after_bound;    // then d with room for three
  };
  const Case cases[] = {
      {false, {"a2", "b", "c"}, {"a2", "c", "d"}},  // a keeps its place; b is the oldest stamp
      {true, {"b", "c", "a2"}, {"c", "a2", "d"}},   // least recently stored first
  };
  for (const Case& c : cases) {
    LiveSnapshotStore store({.max_snapshots = 3, .restored_moves_last = c.moves_last});
    EXPECT_EQ(store.store("a", page("a"), 1.0, 10), 0u);
    store.store("b", page("b"), 2.0, 10);
    store.store("c", page("c"), 3.0, 10);
    store.store("a", page("a2"), 4.0, 10);
    EXPECT_EQ(names(store, 4.0), c.after_restore) << c.moves_last;
    EXPECT_EQ(store.store("d", page("d"), 5.0, 10), 1u);
    EXPECT_EQ(names(store, 5.0), c.after_bound) << c.moves_last;
    EXPECT_EQ(store.bytes(), 30u);
  }
}

TEST(LiveSnapshotStore, ByteBoundNeverDropsTheSnapshotJustStoredAndAgeOnlyPrunesAboveItsCount) {
  LiveSnapshotStore store({.max_snapshots = 10, .max_bytes = 100, .prune_above = 2, .prune_age = 30.0});
  store.store("old", page("old"), 0.0, 40);
  store.store("mid", page("mid"), 20.0, 40);
  EXPECT_EQ(names(store, 20.0), (std::vector<std::string>{"old", "mid"}));
  // A third snapshot goes over the count for pruning: the one older than 30 s goes.
  EXPECT_EQ(store.store("new", page("new"), 31.0, 10), 0u);
  EXPECT_EQ(names(store, 31.0), (std::vector<std::string>{"mid", "new"}));
  // One snapshot bigger than the whole budget stays alone.
  EXPECT_EQ(store.store("huge", page("huge"), 32.0, 500), 2u);
  EXPECT_EQ(names(store, 32.0), (std::vector<std::string>{"huge"}));
  EXPECT_EQ(store.bytes(), 500u);
  // Freshness is measured from the time asked about.
  EXPECT_TRUE(store.fresh(50.0, 10.0).empty());
}

TEST(LiveIntake, NumbersAreCountedQueuedAndDropsCounted) {
  LiveIntake intake({.result_queue_capacity = 2, .snapshots = {}});
  EXPECT_EQ(intake.take_number(1), 0u);
  EXPECT_EQ(intake.take_number(2), 0u);
  EXPECT_EQ(intake.take_number(3), 1u);
  intake.queue().set_stopped(true);
  EXPECT_EQ(intake.take_number(4, /*unless_stopped=*/true), 0u);
  intake.queue().set_stopped(false);
  EXPECT_EQ(intake.wait_for_number(0.1).first, 2);
  EXPECT_EQ(intake.wait_for_number(0.1).first, 3);
  EXPECT_EQ(intake.wait_for_number(0.0).first, std::nullopt);
  const LiveTraffic t = intake.traffic();
  EXPECT_EQ(t.result_count, 4u);
  EXPECT_EQ(t.last_number, 3);
  EXPECT_EQ(intake.dropped_results(), 1u);
}

}  // namespace
}  // namespace kvaro
