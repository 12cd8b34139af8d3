// An append to the spin history cut short at each of its file operations in
// turn leaves a prefix of whole lines, and the next append still lands whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "../../support/crash_loop.hpp"
#include "core/history/history_store.hpp"
#include "history_fixtures.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

TEST(HistoryCrashLoop, SpinHistoryKeepsWholeLinesAfterEveryOperation) {
  history_test::TempDir dir;
  const auto path = dir / "history" / "spins.jsonl";
  const std::vector<int> old_numbers = {1, 2, 3};
  const std::vector<int> added = {7, 8, 9};
  std::string old_bytes;
  const int points = test::crash_at_every_file_operation(
      [&] {
        std::filesystem::remove_all(dir / "history");
        HistoryStore store(path);
        store.append_many(std::span<const int>(old_numbers));
        old_bytes = read_file(path);
      },
      [&] {
        HistoryStore store(path);
        store.append_many(std::span<const int>(added));
      },
      [&](int n) {
        ASSERT_EQ(read_file(path).substr(0, old_bytes.size()), old_bytes) << "operation " << n;
        HistoryStore store(path);
        std::vector<int> seen = store.numbers();
        const std::vector<int> all = {1, 2, 3, 7, 8, 9};
        ASSERT_GE(seen.size(), old_numbers.size()) << "operation " << n;
        ASSERT_LE(seen.size(), all.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin())) << "operation " << n;
        // The next append after the crash is read back whole.
        store.append(nlohmann::ordered_json(11));
        seen.push_back(11);
        EXPECT_EQ(store.numbers(), seen) << "operation " << n;
      });
  EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace kvaro
