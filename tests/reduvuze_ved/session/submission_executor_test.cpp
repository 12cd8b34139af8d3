// The executor's settings for one plan, and the removal of the submission's
// own arm pointer, on real files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/session/submission_executor.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;
using session::BetCaps;
using session::discard_own_arm_pointer;
using session::executor_options;
using session::ExecutorBinding;

constexpr const char* kOwnArm = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kNewerArm = "6c2f0b8e-1d3a-4b5c-9e7f-0a1b2c3d4e5f";

std::string pointer_of(const char* arm_id) {
  return _arm_pointer_line(std::string(32, 'a'), ArmPointerReceipt{arm_id, 1718000000.5, 1718000030.5});
}

TEST(SubmissionExecutor, CapsCrossAsTheSameDecimal) {
  TempDir tmp;
  plan::StrategyExecutionPlan plan;
  const ExecutorBinding binding{(tmp.path() / "store").string(), std::string(32, 'c'),
                                std::make_shared<const providers::SemanticCapabilityMap>(table_map("T9", "playtech")),
                                nullptr};
  for (const char* amount : {"2.50", "12.35", "0.10", "5000.00", "1234567.89", "0.125"}) {
    const execution::BetExecutorOptions o =
        executor_options(plan, true, binding, {}, BetCaps{dec(amount), dec(amount)});
    EXPECT_EQ(o.max_real_amount.to_string(), amount);
    EXPECT_EQ(o.max_real_total_amount.to_string(), amount);
  }
}

TEST(SubmissionExecutor, OptionsBindThePlanToTheSessionsTable) {
  TempDir tmp;
  plan::StrategyExecutionPlan plan;
  plan.amount_per_target = dec("5.00");
  plan.total_amount = dec("25.00");
  const ExecutorBinding binding{(tmp.path() / "store").string(), std::string(32, 'c'),
                                std::make_shared<const providers::SemanticCapabilityMap>(table_map("T9", "playtech")),
                                nullptr};
  int guard_calls = 0;
  const execution::AdmissionGuard guard = [&] {
    ++guard_calls;
    return std::shared_ptr<void>();
  };

  const execution::BetExecutorOptions real =
      executor_options(plan, true, binding, guard, BetCaps{dec("2.50"), dec("12.50")});
  EXPECT_TRUE(real.allow_real);
  EXPECT_EQ(real.max_real_amount.to_string(), "2.50");
  EXPECT_EQ(real.max_real_total_amount.to_string(), "12.50");
  EXPECT_EQ(real.real_bet_arm_storage_dir, binding.storage_dir);
  EXPECT_EQ(real.provider, std::optional<std::optional<std::string>>(std::string("playtech")));
  EXPECT_EQ(real.table_id, "T9");
  EXPECT_EQ(real.session_id, binding.session_id);
  EXPECT_EQ(real.current_capability_map, binding.map);
  ASSERT_TRUE(real.admission_guard);
  real.admission_guard();
  EXPECT_EQ(guard_calls, 1);

  const execution::BetExecutorOptions dry = executor_options(plan, false, binding);
  EXPECT_FALSE(dry.allow_real);
  EXPECT_EQ(dry.max_real_amount.to_string(), "5.00");
  EXPECT_EQ(dry.max_real_total_amount.to_string(), "25.00");
  EXPECT_FALSE(dry.admission_guard);
  // Everything the session does not set keeps the executor's default.
  const execution::BetExecutorOptions defaults;
  for (const execution::BetExecutorOptions* o : {&real, &dry}) {
    EXPECT_EQ(o->base_chip, defaults.base_chip);
    EXPECT_EQ(o->click_delay, defaults.click_delay);
    EXPECT_EQ(o->denominations, defaults.denominations);
    EXPECT_EQ(o->round_id, defaults.round_id);
    EXPECT_EQ(o->run_id, defaults.run_id);
    EXPECT_FALSE(o->click_observer);
  }

  ExecutorBinding no_map = binding;
  no_map.map = nullptr;
  EXPECT_THROW(executor_options(plan, false, no_map), std::invalid_argument);
}

TEST(SubmissionExecutor, OnlyTheOwnArmPointerIsRemoved) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no pointer file
    bool removed;
  };
  for (const Case& c : {
           Case{"no pointer", std::nullopt, false},
           Case{"own arm", pointer_of(kOwnArm), true},
           Case{"newer arm", pointer_of(kNewerArm), false},
           Case{"invalid json", std::string("{\"arm_id\":\"") + kOwnArm, false},
           Case{"missing keys", std::string("{\"enabled\":true,\"arm_id\":\"") + kOwnArm + "\"}\n", false},
           Case{"upper-case id", pointer_of("0F8FAD5B-D9CB-469F-A165-70867728950E"), false},
       }) {
    TempDir tmp;
    const fs::path store = tmp.path() / "missing" / "store";
    const fs::path pointer = store / "real_bets_armed.flag";
    if (c.bytes) write_file(pointer, *c.bytes);
    EXPECT_TRUE(discard_own_arm_pointer(store.string(), kOwnArm)) << c.name;
    EXPECT_TRUE(fs::is_directory(store)) << c.name;
    EXPECT_EQ(fs::exists(pointer), c.bytes && !c.removed) << c.name;
    if (c.bytes && !c.removed) {
      EXPECT_EQ(read_file(pointer), *c.bytes) << c.name;
    }
  }
}

TEST(SubmissionExecutor, ARefusedRemovalLeavesThePointerAndAnswersFalse) {
  TempDir tmp;
  const fs::path store = tmp.path() / "store";
  const fs::path pointer = store / "real_bets_armed.flag";
  write_file(pointer, pointer_of(kOwnArm));
  {
    const Undeletable hold(pointer);
    if (!hold.active()) GTEST_SKIP() << "no way to make a file undeletable here";
    EXPECT_FALSE(discard_own_arm_pointer(store.string(), kOwnArm));
    EXPECT_EQ(read_file(pointer), pointer_of(kOwnArm));
    // Another arm's pointer is never touched, so nothing is refused.
    EXPECT_TRUE(discard_own_arm_pointer(store.string(), kNewerArm));
  }
  EXPECT_TRUE(discard_own_arm_pointer(store.string(), kOwnArm));
  EXPECT_FALSE(fs::exists(pointer));
}

}  // namespace
}  // namespace kvaro::test
