// load_history_numbers over the program's own folders: its own executable,
// because the program's paths are fixed once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/history/history_backfill.hpp"
#include "core/history/insights.hpp"
#include "core/runtime/paths.hpp"
#include "history_fixtures.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

TEST(LoadHistoryNumbers, ImportsFromTheProgramFoldersOnce) {
  history_test::TempDir app;
  fs::copy(history_test::fixture("backfill/data"), app / "data", fs::copy_options::recursive);
  fs::copy(history_test::fixture("backfill/logs"), app / "logs", fs::copy_options::recursive);
  ::unsetenv("KVARO_LOG_DIR");
  set_launch_facts(LaunchFacts{false, {}, app.path()});
  ASSERT_EQ(default_history_path(), app / "data" / "history" / "spins.jsonl");

  EXPECT_EQ(load_history_numbers(false), std::vector<int>{});
  EXPECT_FALSE(fs::exists(app / "data" / "history" / "spins.jsonl.imported.json"));

  const std::vector<int> first = load_history_numbers();
  EXPECT_EQ(first, (std::vector<int>{26, 26, 0, 36, 12, 3, 12, 1, 2, 21, 22, 23, 33, 34}));
  EXPECT_EQ(load_history_numbers(), first);
  EXPECT_EQ(load_history_numbers(false), first);
}

}  // namespace
}  // namespace kvaro
