// The typed events between the mission thread and the window thread, under
// ThreadSanitizer: the mission thread posts every kind of event, round after round,
// while the window thread drains and visits them and a stop request comes from a third
// thread. Nothing races, nothing is lost, and the mission's end is seen exactly once.
// Built with the instrumented engine in every build but the sanitizer one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/engine/strategy_manager.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"

namespace kvaro::mission {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKinds = std::variant_size_v<MissionEvent>;
constexpr std::uint64_t kToken = 41;

template <std::size_t I>
void post_kind(AppShared& s) {
  if constexpr (!std::is_same_v<std::variant_alternative_t<I, MissionEvent>, MissionStopped>) {
    s.post(MissionEvent(std::in_place_index<I>));
  }
}

// One event of every kind but the mission's end, in the variant's order, and a number.
template <std::size_t... I>
void post_round(AppShared& s, int n, std::index_sequence<I...>) {
  (post_kind<I>(s), ...);
  s.post(NumberShown{n % 37});
}

TEST(MissionEventsTsan, EveryKindArrivesAndTheEndIsSeenOnce) {
  auto shared = std::make_shared<AppShared>();
  shared->strategy_manager = std::make_shared<StrategyManager>();
  shared->is_running = true;
  auto rounds = std::make_shared<std::atomic<int>>(0);
  auto mission = BackgroundThread::start("mission", [shared, rounds] {
    int n = 0;
    while (shared->is_running.load()) {
      // Every kind but the end, then one more number, and the engine read as the bet path does.
      post_round(*shared, n, std::make_index_sequence<kKinds>{});
      shared->strategy_manager->process_number(n % 37);
      (void)shared->strategy_manager->status_snapshot();
      rounds->store(++n);
    }
    shared->post(MissionStopped{kToken});
  });
  // The stop request, from another thread, once the mission is well under way.
  std::thread stopper([shared, rounds] {
    while (rounds->load() < 200) std::this_thread::yield();
    shared->is_running = false;
    shared->notify_stop();
  });

  std::array<int, kKinds> seen{};
  int ends = 0, numbers = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<MissionEvent> e = shared->gui_queue.take();
    if (!e) {
      if (ends > 0 && !mission->is_alive()) break;
      std::this_thread::yield();
      continue;
    }
    ++seen[e->index()];
    std::visit(Overloaded{[&](const MissionStopped& s) {
                            EXPECT_EQ(s.token, kToken);
                            ++ends;
                          },
                          [&](const NumberShown&) { ++numbers; }, [](const auto&) {}},
               *e);
  }
  stopper.join();
  ASSERT_TRUE(mission->join_for(5s));
  const int n = rounds->load();
  EXPECT_GE(n, 200);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(numbers, 2 * n);  // the round's own and the extra one
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (k == MissionEvent(MissionStopped{}).index()) {
      EXPECT_EQ(seen[k], 1);
    } else if (k == MissionEvent(NumberShown{}).index()) {
      EXPECT_EQ(seen[k], 2 * n);
    } else {
      EXPECT_EQ(seen[k], n) << "kind " << k;
    }
  }
  EXPECT_TRUE(shared->gui_queue.empty());
  mission.reset();
  EXPECT_TRUE(wait_for_background_threads(1s));
}

}  // namespace
}  // namespace kvaro::mission
