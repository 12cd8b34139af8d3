// page_mode reads the open modes on the caller's thread while the session
// thread writes them: the mode table, under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reduvuze_ved/shared_session/session_tasks.hpp"

namespace kvaro {
namespace {

TEST(PageModeTable, ReadersRaceTheSessionThreadWithoutADataRace) {
  PageModeTable modes;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const char* steps[] = {"lobby-popup", "url", "adotada", "lobby", "lobby-url"};
    for (int i = 0; i < 20000; ++i) {
      const std::string source = "mesa_" + std::to_string(i % 7);
      if (i % 5 == 4) {
        modes.erase(source);
      } else {
        modes.set(source, steps[i % 5]);
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<long> seen{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!done) {
        const auto mode = modes.get("mesa_" + std::to_string(r)).value_or("aba");
        if (!mode.empty()) ++seen;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(seen.load(), 0);
  modes.set("mesa_1", "url");
  EXPECT_EQ(modes.get("mesa_1"), "url");
  EXPECT_EQ(modes.get("nunca"), std::nullopt);
}

}  // namespace
}  // namespace kvaro
