// The late-number limit over simulated tables: missions of 32 numbers, each with one
// round whose number never arrives, at a random place. Counted once the rhythm knows
// the table: the normal numbers it calls late (each would stop a mission with a bet in
// play) and the lost rounds it catches (each one missed lets the next round's number
// settle the bet). The limit was chosen on the two tables of uniform rounds marked
// "chosen on"; every other table proves it on rounds it was not chosen on.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "mission/table_rhythm.hpp"

namespace kvaro::testing {
namespace {

using mission::TableRhythm;

struct Figures {
  double false_pct = 0;   // normal numbers called late, of those judged
  double caught_pct = 0;  // lost rounds caught, of those judged
  double held_pct = 0;    // numbers after the first five that the rhythm found too wide to judge
};

// A table: given the mission's generator, the length of each of its rounds.
using Table = std::function<std::function<double()>(std::mt19937_64&)>;

Table uniform(double lo, double hi) {
  return [lo, hi](std::mt19937_64& g) {
    return [&g, lo, hi] { return std::uniform_real_distribution<double>(lo, hi)(g); };
  };
}

Figures simulate(const Table& table, std::uint64_t seed, int missions = 10000, int numbers = 32) {
  std::mt19937_64 g(seed);
  long normal = 0, called = 0, drops = 0, caught = 0, judged = 0, held = 0;
  for (int m = 0; m < missions; ++m) {
    const std::function<double()> round = table(g);
    std::vector<double> rounds(static_cast<std::size_t>(numbers) + 1);
    for (double& r : rounds) r = round();
    const int dropped = std::uniform_int_distribution<int>(1, numbers - 1)(g);
    TableRhythm rhythm;
    double at = 0;
    rhythm.observe(at);
    for (int i = 0; i < numbers; ++i) {
      const bool lost = i == dropped;
      at += rounds[static_cast<std::size_t>(i)];
      if (lost) at += rounds[static_cast<std::size_t>(++i)];  // that round's number never came
      const TableRhythm::State state = rhythm.state();
      const bool late = rhythm.observe(at).has_value();
      if (state == TableRhythm::State::learning) continue;
      ++judged;
      if (state != TableRhythm::State::known) {
        ++held;
        continue;
      }
      if (lost) {
        ++drops;
        caught += late ? 1 : 0;
      } else {
        ++normal;
        called += late ? 1 : 0;
      }
    }
  }
  return {100.0 * static_cast<double>(called) / static_cast<double>(std::max(normal, 1L)),
          100.0 * static_cast<double>(caught) / static_cast<double>(std::max(drops, 1L)),
          100.0 * static_cast<double>(held) / static_cast<double>(std::max(judged, 1L))};
}

TEST(TableRhythmSimulation, TheLimitPartsOneRoundFromTwoOnTablesItWasNotChosenOn) {
  struct Case {
    const char* name;
    Table table;
    double most_false_pct;
    double least_caught_pct;
  };
  // Tables of their own: each mission's table draws its rounds' range (a from 15 to 50 s,
  // up to 0.9 a wide), or a dealer whose rounds scatter normally around 20 to 50 s.
  const Table random_uniform = [](std::mt19937_64& g) {
    const double a = std::uniform_real_distribution<double>(15, 50)(g);
    const double w = std::uniform_real_distribution<double>(0, 0.9 * a)(g);
    return [&g, a, w] { return std::uniform_real_distribution<double>(a, a + w)(g); };
  };
  const Table random_normal = [](std::mt19937_64& g) {
    const double mu = std::uniform_real_distribution<double>(20, 50)(g);
    const double sd = mu * std::uniform_real_distribution<double>(0.02, 0.15)(g);
    return [&g, mu, sd] { return std::max(10.0, std::normal_distribution<double>(mu, sd)(g)); };
  };
  const Case cases[] = {
      {"chosen on: uniform 20-40 s", uniform(20, 40), 0.25, 97.0},
      {"chosen on: uniform 25-35 s", uniform(25, 35), 0.0, 99.5},
      {"uniform 18-26 s", uniform(18, 26), 0.0, 99.5},
      {"uniform 30-50 s", uniform(30, 50), 0.25, 97.0},
      {"uniform 40-60 s", uniform(40, 60), 0.0, 99.5},
      {"tables of random ranges", random_uniform, 0.25, 97.0},
      {"tables of normal rounds", random_normal, 0.25, 97.0},
  };
  std::uint64_t seed = 127;
  std::printf("%-28s %9s %9s %9s\n", "table", "false %", "caught %", "held %");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures f = simulate(c.table, ++seed);
    std::printf("%-28s %9.3f %9.2f %9.2f\n", c.name, f.false_pct, f.caught_pct, f.held_pct);
    EXPECT_LE(f.false_pct, c.most_false_pct);
    EXPECT_GE(f.caught_pct, c.least_caught_pct);
  }
}

// Where one round may run as long as two (rounds of 15 to 45 s), the two sides rarely
// part: the rhythm holds its judgement, and the bets with it, on most numbers.
TEST(TableRhythmSimulation, ATableTooWideToPartIsMostlyHeld) {
  const Figures f = simulate(uniform(15, 45), 7);
  std::printf("uniform 15-45 s: false %.3f %%, caught %.2f %%, held %.2f %%\n", f.false_pct, f.caught_pct, f.held_pct);
  EXPECT_GE(f.held_pct, 50.0);
}

}  // namespace
}  // namespace kvaro::testing
