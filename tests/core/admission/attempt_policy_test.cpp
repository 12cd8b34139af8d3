#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/admission/attempt_policy.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;
using admission_test::show;

constexpr const char* kDefaultTable =
    "divu/0=5,5;divu/1=10,10;rirudi/0=5,5;rirudi/1=10,10;reraza/0=5,5;reraza/1=10,10;"
    "ardelo/0=5,10;ardelo/1=15,30;rerive/0=5,10;rerive/1=15,30;original/0=5,25;original/1=30,150;";

TEST(StakeCaps, DefaultTableHasTwelveEntriesInOrderAndNoLevelTwo) {
  const CapsTable table = default_strategy_level_caps();
  EXPECT_EQ(show(table), kDefaultTable);
  EXPECT_EQ(table.find("original", 2), nullptr);
  EXPECT_EQ(MAX_ORIGINAL_RECOVERIES, 1);
}

TEST(StakeCaps, UnitsScaleTheirStrategyExactly) {
  struct Case {
    BaseUnits units;
    const char* key;
    const char* level0;
    const char* level1;
  };
  const Case cases[] = {
      {{{"divu", 2.5}}, "divu", "2.5,2.5", "5.0,5.0"},
      {{{"reraza", 0.1}}, "reraza", "0.1,0.1", "0.2,0.2"},
      {{{"ardelo", std::int64_t{4}}}, "ardelo", "4,8", "12,24"},
      {{{"ardelo", 2.5}}, "ardelo", "2.5,5.0", "7.5,15.0"},
      {{{"rerive", std::string("3")}}, "rerive", "3,6", "9,18"},
      {{{"original", 100.0}}, "original", "5,25", "30,150"},
      // A key given twice takes its later unit.
      {{{"divu", 7.0}, {"divu", 2.0}}, "divu", "2.0,2.0", "4.0,4.0"},
  };
  for (const auto& c : cases) {
    const CapsTable table = default_strategy_level_caps(c.units);
    EXPECT_EQ(show(*table.find(c.key, 0)), c.level0) << c.key;
    EXPECT_EQ(show(*table.find(c.key, 1)), c.level1) << c.key;
    EXPECT_EQ(table.size(), 12u);
  }
  // Other strategies keep their defaults.
  const CapsTable divu_only = default_strategy_level_caps({{"divu", 2.5}});
  EXPECT_EQ(show(*divu_only.find("rirudi", 1)), "10,10");
}

TEST(StakeCaps, UnreadableUnitFails) {
  EXPECT_THROW(default_strategy_level_caps({{"divu", std::string("cinco")}}), DecimalInvalidOperation);
  EXPECT_THROW(default_strategy_level_caps({{"divu", true}}), DecimalInvalidOperation);
}

TEST(StakeCaps, EveryCallBuildsItsOwnTable) {
  CapsTable a = default_strategy_level_caps();
  const CapsTable b = default_strategy_level_caps();
  a.set({"divu", 0}, cap_pair(D("1"), D("1")));
  EXPECT_EQ(show(b), kDefaultTable);
}

TEST(StakeCaps, ConfiguredTablesAreSharedReadOnlyAndDroppedLeastRecentlyUsed) {
  const BaseUnits units{{"divu", 6.0}, {"rirudi", 5.0}, {"reraza", 5.0}, {"ardelo", 5.0}, {"rerive", 5.0}};
  const CapsTablePtr first = configured_strategy_level_caps(units);
  EXPECT_EQ(configured_strategy_level_caps(BaseUnits(units)).get(), first.get());
  static_assert(std::is_same_v<CapsTablePtr, std::shared_ptr<const CapsTable>>);
  EXPECT_EQ(show(*first->find("divu", 1)), "12.0,12.0");

  for (int i = 0; i < 64; ++i) configured_strategy_level_caps({{"divu", static_cast<double>(100 + i)}});
  const CapsTablePtr rebuilt = configured_strategy_level_caps(units);
  EXPECT_NE(rebuilt.get(), first.get());
  EXPECT_EQ(*rebuilt, *first);

  // A use keeps an entry alive: 63 other sequences later it is still shared.
  for (int i = 0; i < 63; ++i) configured_strategy_level_caps({{"divu", static_cast<double>(200 + i)}});
  EXPECT_EQ(configured_strategy_level_caps(units).get(), rebuilt.get());
}

TEST(StakeCaps, ConcurrentCallersAlwaysGetTheTableOfTheirUnits) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 300; ++i) {
        const double unit = 1.0 + (i * 7 + t) % 90;  // more sequences than the memo keeps
        const CapsTablePtr table = configured_strategy_level_caps({{"ardelo", unit}});
        if (*table != default_strategy_level_caps({{"ardelo", unit}})) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(StakeCaps, PercentageCapsOnlyForDozensAndColumns) {
  EXPECT_EQ(PERCENT_CAPS()->size(), 4u);
  EXPECT_EQ(percentage_cap("ardelo", 0).to_string(), "0.02");
  EXPECT_EQ(percentage_cap("rerive", 1).to_string(), "0.05");
  EXPECT_THROW(percentage_cap("divu", 0), std::out_of_range);
  EXPECT_THROW(percentage_cap("ardelo", 2), std::out_of_range);
}

}  // namespace
}  // namespace kvaro
