// The late-number limit over simulated tables: missions of 32 numbers, each with one
// round whose number never arrives, at a random place. Counted once the rhythm knows
// the table: the normal numbers it calls late (each would stop a mission with a bet in
// play) and the lost rounds it catches (each one missed lets the next round's number
// settle the bet). The limit was chosen on the two tables of uniform rounds marked
// "chosen on"; every other table proves it on rounds it was not chosen on.
//
// Then what the user waits: from COMEÇAR to the first number after which a bet may go
// out, with the table's tab watched for some rounds before it, and how many numbers a
// round lost while the rhythm learns holds the bets back; and a table that changes its
// pace, learnt again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "mission/table_rhythm.hpp"

namespace kvaro::testing {
namespace {

using mission::TableRhythm;

constexpr int kMissions = 10000;
constexpr int kNumbers = 32;

struct Figures {
  double false_pct = 0;          // normal numbers called late, of those judged
  double caught_pct = 0;         // lost rounds caught, of those judged
  double held_pct = 0;           // numbers after the first five on which no bet may go out
  double late_of_all_pct = 0;    // normal numbers called late, of all the missions' numbers
  double missions_late_pct = 0;  // missions with a normal number called late
  double missed_of_all_pct = 0;  // lost rounds not caught where a bet could be in play, of all
  // Numbers that put the number before them in doubt (a round lost at a faster pace),
  // of the normal numbers judged, and the missions with one: each a needless check.
  double doubt_pct = 0;
  double missions_doubt_pct = 0;
};

// A table: given the mission's generator, the length of each of its rounds.
using Table = std::function<std::function<double()>(std::mt19937_64&)>;

Table uniform(double lo, double hi) {
  return [lo, hi](std::mt19937_64& g) {
    return [&g, lo, hi] { return std::uniform_real_distribution<double>(lo, hi)(g); };
  };
}

// Tables of their own: each mission's table draws its rounds' range (a from 15 to 50 s,
// up to 0.9 a wide), or a dealer whose rounds scatter normally around 20 to 50 s.
Table random_uniform() {
  return [](std::mt19937_64& g) {
    const double a = std::uniform_real_distribution<double>(15, 50)(g);
    const double w = std::uniform_real_distribution<double>(0, 0.9 * a)(g);
    return [&g, a, w] { return std::uniform_real_distribution<double>(a, a + w)(g); };
  };
}
Table random_normal() {
  return [](std::mt19937_64& g) {
    const double mu = std::uniform_real_distribution<double>(20, 50)(g);
    const double sd = mu * std::uniform_real_distribution<double>(0.02, 0.15)(g);
    return [&g, mu, sd] { return std::max(10.0, std::normal_distribution<double>(mu, sd)(g)); };
  };
}

// `watched`: numbers of the table's tab received before the mission's first, which the
// rhythm takes first.
Figures simulate(const Table& table, std::uint64_t seed, int watched = 0) {
  std::mt19937_64 g(seed);
  long normal = 0, called = 0, drops = 0, caught = 0, judged = 0, held = 0, all = 0, missions_late = 0;
  long doubts = 0, missions_doubt = 0;
  for (int m = 0; m < kMissions; ++m) {
    const long called_before = called;
    const long doubts_before = doubts;
    const std::function<double()> round = table(g);
    std::vector<double> rounds(static_cast<std::size_t>(kNumbers) + 1);
    for (double& r : rounds) r = round();
    const int dropped = std::uniform_int_distribution<int>(1, kNumbers - 1)(g);
    TableRhythm rhythm;
    double at = 0;
    for (int w = 0; w < watched; ++w, at += round()) rhythm.observe(at);
    rhythm.observe(at);
    for (int i = 0; i < kNumbers; ++i) {
      const bool lost = i == dropped;
      at += rounds[static_cast<std::size_t>(i)];
      if (lost) at += rounds[static_cast<std::size_t>(++i)];  // that round's number never came
      const TableRhythm::State state = rhythm.state();
      const bool late = rhythm.observe(at).has_value();
      ++all;
      doubts += rhythm.doubt() ? 1 : 0;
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
    missions_late += called > called_before ? 1 : 0;
    missions_doubt += doubts > doubts_before ? 1 : 0;
  }
  return {100.0 * static_cast<double>(called) / static_cast<double>(std::max(normal, 1L)),
          100.0 * static_cast<double>(caught) / static_cast<double>(std::max(drops, 1L)),
          100.0 * static_cast<double>(held) / static_cast<double>(std::max(judged, 1L)),
          100.0 * static_cast<double>(called) / static_cast<double>(std::max(all, 1L)),
          100.0 * static_cast<double>(missions_late) / kMissions,
          100.0 * static_cast<double>(drops - caught) / kMissions,
          100.0 * static_cast<double>(doubts) / static_cast<double>(std::max(normal, 1L)),
          100.0 * static_cast<double>(missions_doubt) / kMissions};
}

// The share of `values` at or below `p` (0..1), by nearest rank.
double quantile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[rank];
}

struct Wait {
  double p50_s = 0, p90_s = 0;  // of the missions that bet within their numbers
  double at_first_pct = 0;      // the first bet at the mission's first number
  double never_pct = 0;         // no bet in the mission's numbers
};

// From COMEÇAR, pressed at a random moment of a round, to the first number after which
// the rhythm lets a bet out, with `watched` numbers of the tab received before.
Wait first_bet_wait(const Table& table, int watched, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<double> waits;
  long at_first = 0, never = 0;
  for (int m = 0; m < kMissions; ++m) {
    const std::function<double()> round = table(g);
    TableRhythm rhythm;
    double at = 0;
    for (int w = 0; w < watched; ++w, at += round()) rhythm.observe(at);
    // COMEÇAR falls inside the round whose number is the mission's first.
    const double start = at - std::uniform_real_distribution<double>(0, 1)(g) * round();
    bool bet = false;
    for (int i = 0; i < kNumbers && !bet; ++i, at += round()) {
      rhythm.observe(at);
      if (rhythm.state() != TableRhythm::State::known) continue;
      bet = true;
      waits.push_back(at - start);
      at_first += i == 0 ? 1 : 0;
    }
    never += bet ? 0 : 1;
  }
  return {quantile(waits, 0.5), quantile(waits, 0.9), 100.0 * static_cast<double>(at_first) / kMissions,
          100.0 * static_cast<double>(never) / kMissions};
}

struct Held {
  double p50 = 0, p90 = 0, max = 0;  // numbers held after the one that came past the lost round
  double over_five_pct = 0;
};

// A round lost while the rhythm learns: one of the table's first four numbers after the
// first never comes, so the rhythm learns two rounds as one. Counted: the numbers after
// the one that came in its place until a bet may go out (the mission's 32 at most).
Held held_after_lost_while_learning(const Table& table, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<double> held;
  long over_five = 0;
  for (int m = 0; m < kMissions; ++m) {
    const std::function<double()> round = table(g);
    const int dropped = std::uniform_int_distribution<int>(1, static_cast<int>(TableRhythm::MIN_SAMPLES))(g);
    TableRhythm rhythm;
    double at = 0;
    rhythm.observe(at);
    int count = -1;  // not counting yet
    for (int i = 1; i <= kNumbers; ++i) {
      at += round();
      if (i == dropped) {
        at += round();
        count = 0;
        rhythm.observe(at);
        continue;
      }
      rhythm.observe(at);
      if (count < 0) continue;
      if (rhythm.state() == TableRhythm::State::known) break;
      ++count;
    }
    held.push_back(count);
    over_five += count > 5 ? 1 : 0;
  }
  return {quantile(held, 0.5), quantile(held, 0.9), *std::max_element(held.begin(), held.end()),
          100.0 * static_cast<double>(over_five) / kMissions};
}

TEST(TableRhythmSimulation, TheLimitPartsOneRoundFromTwoOnTablesItWasNotChosenOn) {
  struct Case {
    const char* name;
    Table table;
    double most_false_pct;
    double least_caught_pct;
  };
  const Case cases[] = {
      {"chosen on: uniform 20-40 s", uniform(20, 40), 0.25, 97.0},
      {"chosen on: uniform 25-35 s", uniform(25, 35), 0.0, 99.5},
      {"uniform 18-26 s", uniform(18, 26), 0.0, 99.5},
      {"uniform 30-50 s", uniform(30, 50), 0.25, 97.0},
      {"uniform 40-60 s", uniform(40, 60), 0.0, 99.5},
      {"tables of random ranges", random_uniform(), 0.25, 97.0},
      {"tables of normal rounds", random_normal(), 0.25, 97.0},
  };
  // A steady table puts a number in doubt only rarely (a round lost at a faster pace it
  // never runs): each doubt costs the user one needless check.
  constexpr double kMostDoubtPct = 0.05;
  std::printf("%-28s %8s %9s %9s %9s %9s %11s\n", "table", "watched", "false %", "caught %", "held %", "doubt %",
              "missions %");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t seed = 127 + static_cast<std::uint64_t>(&c - cases) + 1;
    // The mission alone, and after five numbers watched on the table's tab.
    for (int watched : {0, 5}) {
      SCOPED_TRACE(watched);
      const Figures f = simulate(c.table, seed, watched);
      std::printf("%-28s %8d %9.3f %9.2f %9.2f %9.3f %11.2f\n", c.name, watched, f.false_pct, f.caught_pct, f.held_pct,
                  f.doubt_pct, f.missions_doubt_pct);
      EXPECT_LE(f.false_pct, c.most_false_pct);
      EXPECT_GE(f.caught_pct, c.least_caught_pct);
      EXPECT_LE(f.doubt_pct, kMostDoubtPct);
    }
  }
}

// Where one round may run as long as two (rounds of 15 to 45 s), the two sides rarely
// part: the rhythm holds its judgement, and the bets with it, on most numbers.
TEST(TableRhythmSimulation, ATableTooWideToPartIsMostlyHeld) {
  const Figures f = simulate(uniform(15, 45), 7);
  std::printf("uniform 15-45 s: false %.3f %%, caught %.2f %%, held %.2f %%, doubt %.3f %% (missions %.2f %%)\n",
              f.false_pct, f.caught_pct, f.held_pct, f.doubt_pct, f.missions_doubt_pct);
  EXPECT_GE(f.held_pct, 50.0);
  // Its rounds run one length and two now and then: a doubt is rarer than a late call.
  EXPECT_LE(f.doubt_pct, 0.5);
}

// Tables whose one round may run about as long as two: each normal number called late
// sends a bet in play to the bet check, each lost round missed lets another round's
// number settle it. Their late calls of all the missions' numbers may not rise past what
// the rhythm gave before it learnt a change of pace (4.79, 4.59 and 1.69 % here; missed
// 5.01, 5.06 and 4.06 % of the missions' lost rounds).
TEST(TableRhythmSimulation, WideTablesCallNoMoreNumbersLate) {
  struct Case {
    const char* name;
    Table table;
    double most_late_of_all_pct;
    double most_missed_pct;
  };
  const Case cases[] = {
      {"uniform 15-45 s", uniform(15, 45), 5.34, 5.3},
      {"uniform 16-46 s", uniform(16, 46), 5.09, 5.3},
      {"uniform 22-50 s", uniform(22, 50), 1.87, 4.3},
  };
  std::printf("%-28s %10s %11s %9s %9s %9s %9s\n", "table", "late all %", "missions %", "false %", "caught %",
              "missed %", "held %");
  std::uint64_t seed = 137;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures f = simulate(c.table, ++seed);
    std::printf("%-28s %10.2f %11.2f %9.3f %9.2f %9.2f %9.2f\n", c.name, f.late_of_all_pct, f.missions_late_pct,
                f.false_pct, f.caught_pct, f.missed_of_all_pct, f.held_pct);
    EXPECT_LE(f.late_of_all_pct, c.most_late_of_all_pct);
    EXPECT_LE(f.missed_of_all_pct, c.most_missed_pct);
  }
}

// The rhythm of a table whose tab was watched six rounds of `round`, fed those numbers
// and the mission's first: that number's receipt time.
double watched_six(TableRhythm& rhythm, const std::function<double()>& round) {
  double at = 0;
  for (int w = 0; w < 6; ++w, at += round()) rhythm.observe(at);
  rhythm.observe(at);
  return at;
}

struct PaceChange {
  double first_late_pct = 0;          // missions whose first slower number was called late
  double late_after_pct = 0;          // slower normal numbers after the first called late, of those judged
  double missed_pct = 0;              // lost rounds not caught where a bet could be in play, of all
  double held_p50 = 0, held_max = 0;  // slower numbers of a mission on which no bet may go out
};

// A table watched six rounds at one pace, then slower from the mission's first number on
// or from a random one of its first 16; one round lost at a random place after the change.
PaceChange pace_change(const Table& before, const Table& after, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  long first_late = 0, judged_after = 0, late_after = 0, missed = 0;
  std::vector<double> held;
  for (int m = 0; m < kMissions; ++m) {
    const std::function<double()> old_round = before(g);
    const std::function<double()> new_round = after(g);
    const int change = std::uniform_int_distribution<int>(0, 16)(g);
    const int dropped = std::uniform_int_distribution<int>(change + 1, kNumbers - 1)(g);
    TableRhythm rhythm;
    double at = watched_six(rhythm, old_round);
    int held_here = 0;
    for (int i = 0; i < kNumbers; ++i) {
      const bool slow = i >= change;
      const bool lost = i == dropped;
      at += slow ? new_round() : old_round();
      if (lost) at += new_round();  // that round's number never came
      const TableRhythm::State state = rhythm.state();
      const bool late = rhythm.observe(at).has_value();
      if (!slow) continue;
      if (state != TableRhythm::State::known) {
        ++held_here;
      } else if (lost) {
        missed += late ? 0 : 1;
      } else if (i == change) {
        first_late += late ? 1 : 0;
      } else {
        ++judged_after;
        late_after += late ? 1 : 0;
      }
      if (lost) ++i;
    }
    held.push_back(held_here);
  }
  return {100.0 * static_cast<double>(first_late) / kMissions,
          100.0 * static_cast<double>(late_after) / static_cast<double>(std::max(judged_after, 1L)),
          100.0 * static_cast<double>(missed) / kMissions, quantile(held, 0.5),
          *std::max_element(held.begin(), held.end())};
}

// A table whose pace slows past the limit: its first slower number is called late (a
// round lost looks the same), then the bets are held until the rhythm knows the new pace,
// and no number of it is called late after; a round lost at the new pace is still caught.
// STEADY_RATIO and NEW_PACE_RATIO were set on the first row's change and on the 15-45 s
// table below; the other rows prove them on changes they were not set on. A slower pace
// that straddles the old limit (18-26 s, then 30-40 s) is learnt round by round, its
// numbers past the limit called late meanwhile, none of its lost rounds missed.
TEST(TableRhythmSimulation, ATableThatChangesItsPaceIsLearntAgain) {
  struct Case {
    const char* name;
    Table before, after;
    double most_late_after_pct, most_missed_pct;
  };
  const Case cases[] = {
      {"set on: 21.8 s, then 35 s", uniform(21.8, 21.8), uniform(35, 35), 0.0, 0.0},
      {"20-24 s, then 33-37 s", uniform(20, 24), uniform(33, 37), 0.25, 0.0},
      {"18-26 s, then 30-40 s", uniform(18, 26), uniform(30, 40), 3.0, 0.0},
      {"25-35 s, then 45-55 s", uniform(25, 35), uniform(45, 55), 0.25, 0.0},
      {"22 s, then 50 s", uniform(22, 22), uniform(50, 50), 0.0, 0.0},
  };
  std::printf("%-28s %12s %9s %9s %9s %9s\n", "table", "first late %", "late %", "missed %", "held p50", "held max");
  std::uint64_t seed = 1370;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PaceChange p = pace_change(c.before, c.after, ++seed);
    std::printf("%-28s %12.2f %9.3f %9.2f %9.0f %9.0f\n", c.name, p.first_late_pct, p.late_after_pct, p.missed_pct,
                p.held_p50, p.held_max);
    EXPECT_LE(p.late_after_pct, c.most_late_after_pct);
    EXPECT_LE(p.missed_pct, c.most_missed_pct);
  }
}

// A table watched six rounds at one pace, faster from a random one of the mission's
// first 16 numbers on, with one round lost `lost_at` rounds after the first faster one
// (its number never comes): -1 the last round of the old pace, 0 the first faster round,
// j > 0 the round right after the j-th faster number. The number after the lost round
// is caught (late, or put in doubt by the number after it: its bet goes to the check),
// held (no bet could be in play) or missed (a bet in play settled by it); and the faster
// normal numbers called late while the rhythm judged them, and the missions where a
// number after no lost round was put in doubt (a needless check).
struct SpeedUp {
  double caught_pct = 0, held_pct = 0, missed_pct = 0;  // of the missions
  double doubted_pct = 0;                               // caught by the doubt, of the missions
  double needless_doubt_pct = 0;                        // of the missions
  double late_after_pct = 0;                            // of the faster numbers judged
  double held_p50 = 0, held_max = 0;                    // faster numbers held, of a mission
};

SpeedUp speed_up(const Table& before, const Table& after, int lost_at, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  long caught = 0, held = 0, missed = 0, doubted = 0, needless = 0, judged = 0, late_after = 0;
  std::vector<double> held_numbers;
  for (int m = 0; m < kMissions; ++m) {
    const std::function<double()> old_round = before(g);
    const std::function<double()> new_round = after(g);
    const int change = std::uniform_int_distribution<int>(1, 16)(g);
    const int dropped = change + lost_at;
    TableRhythm rhythm;
    double at = watched_six(rhythm, old_round);
    int held_here = 0;
    bool unsure = false;  // the number after the lost round settled a bet: the next tells
    bool needless_here = false;
    // The next number's doubt names the one before it: the lost round's, or another.
    const auto doubt_of = [&] {
      if (!rhythm.doubt()) return;
      if (unsure) {
        ++doubted;
        ++caught;
        unsure = false;
      } else {
        needless_here = true;
      }
    };
    for (int i = 0; i < kNumbers; ++i) {
      const bool fast = i >= change;
      const bool lost = i == dropped;
      at += fast ? new_round() : old_round();
      if (lost) at += i + 1 >= change ? new_round() : old_round();  // that round's number never came
      const TableRhythm::State state = rhythm.state();
      const bool late = rhythm.observe(at).has_value();
      doubt_of();
      if (unsure) {
        ++missed;
        unsure = false;
      }
      if (lost) {
        if (state != TableRhythm::State::known)
          ++held;
        else if (late)
          ++caught;
        else
          unsure = true;
        ++i;
        continue;
      }
      if (!fast) continue;
      if (state != TableRhythm::State::known) {
        ++held_here;
        continue;
      }
      ++judged;
      late_after += late ? 1 : 0;
    }
    if (unsure) {  // the table's next number, after the mission's
      rhythm.observe(at + new_round());
      doubt_of();
      missed += unsure ? 1 : 0;
    }
    needless += needless_here ? 1 : 0;
    held_numbers.push_back(held_here);
  }
  return {100.0 * static_cast<double>(caught) / kMissions,
          100.0 * static_cast<double>(held) / kMissions,
          100.0 * static_cast<double>(missed) / kMissions,
          100.0 * static_cast<double>(doubted) / kMissions,
          100.0 * static_cast<double>(needless) / kMissions,
          100.0 * static_cast<double>(late_after) / static_cast<double>(std::max(judged, 1L)),
          quantile(held_numbers, 0.5),
          *std::max_element(held_numbers.begin(), held_numbers.end())};
}

// A table that speeds up: its numbers come well under the rounds it was learnt on, and a
// round lost at the faster pace runs about one old round, within the old limit. From
// the first faster number on, the next bet is held until the new pace is learnt, so a
// round lost after it is held or caught, never missed; the new pace's own numbers are
// then judged by their own limit. FASTER_RATIO was set on the first row; the other rows
// prove it on changes it was not set on. Before the first faster number nothing has
// shown the change: a round lost there is judged by the old pace alone (printed, not
// asserted). Where the first faster round is the one lost, the number after it, two
// faster rounds on, runs as long as one old round (40 s, then 20 s) or within the old
// limit: the next number, the first faster one, puts it in doubt, and the bet it settled
// goes to the check. Where no round was lost, a table whose two new rounds run about as
// long as one old one raises that doubt all the same (printed: a needless check).
TEST(TableRhythmSimulation, ATableThatSpeedsUpHoldsItsBetsUntilTheNewPaceIsLearnt) {
  struct Case {
    const char* name;
    Table before, after;
    double most_late_after_pct;
    double most_missed_pct;           // once the new pace is learnt, as on any table of its rounds
    bool first_round_caught = false;  // the first faster round's loss held or caught always
  };
  const Case cases[] = {
      {"set on: 35 s, then 21.8 s", uniform(35, 35), uniform(21.8, 21.8), 0.0, 0.0, true},
      {"40 s, then 20 s", uniform(40, 40), uniform(20, 20), 0.0, 0.0, true},
      {"30 s, then 18 s", uniform(30, 30), uniform(18, 18), 0.0, 0.0},
      {"33-37 s, then 20-24 s", uniform(33, 37), uniform(20, 24), 0.25, 0.05},
      {"38-42 s, then 19-21 s", uniform(38, 42), uniform(19, 21), 0.25, 0.05},
      {"45-55 s, then 25-35 s", uniform(45, 55), uniform(25, 35), 0.25, 0.05},
  };
  std::printf("%-28s %5s %9s %9s %9s %9s %9s %9s %9s %9s\n", "table", "lost", "caught %", "doubted %", "held %",
              "missed %", "needless %", "late %", "held p50", "held max");
  std::uint64_t seed = 1410;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int lost_at = -1; lost_at <= 5; ++lost_at) {
      SCOPED_TRACE(lost_at);
      const SpeedUp f = speed_up(c.before, c.after, lost_at, ++seed);
      std::printf("%-28s %5d %9.2f %9.2f %9.2f %9.2f %9.2f %9.3f %9.0f %9.0f\n", c.name, lost_at, f.caught_pct,
                  f.doubted_pct, f.held_pct, f.missed_pct, f.needless_doubt_pct, f.late_after_pct, f.held_p50,
                  f.held_max);
      if (lost_at > 0) EXPECT_LE(f.missed_pct, c.most_missed_pct);
      if (lost_at == 0 && c.first_round_caught) {
        EXPECT_EQ(f.missed_pct, 0.0);
        EXPECT_DOUBLE_EQ(f.caught_pct + f.held_pct, 100.0);
      }
      EXPECT_LE(f.late_after_pct, c.most_late_after_pct);
    }
  }
}

// Both sides of the faster limit: a speed-up's first faster number (the true side, which
// must hold the next bet) and a steady table's numbers (the false side, which should
// not), each as its interval over the limit the rhythm held for the table then (under 1:
// the next bet held). FASTER_GAPS was set on the first two rows, the others prove it.
// The sides do not part on tables known from their first few rounds, so the limit takes
// every speed-up and holds a steady table's next bet now and then: each row's share.
TEST(TableRhythmSimulation, AFasterNumberIsToldFromASteadyTablesShortRounds) {
  // Each judged number's interval over the faster limit before it; on a speed-up, only
  // its first faster number's.
  const auto ratios = [](const Table& before, const Table& after, bool speeds_up, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<double> out;
    for (int m = 0; m < kMissions; ++m) {
      const std::function<double()> old_round = before(g);
      const std::function<double()> new_round = after(g);
      const int change = speeds_up ? std::uniform_int_distribution<int>(1, 16)(g) : kNumbers;
      TableRhythm rhythm;
      double at = watched_six(rhythm, old_round);
      for (int i = 0; i < kNumbers && i <= change; ++i) {
        const double interval = i >= change ? new_round() : old_round();
        at += interval;
        const bool judged = rhythm.state() == TableRhythm::State::known && (!speeds_up || i == change);
        // A table too wide to leave any room under its rounds holds nothing for speed.
        if (judged && rhythm.sides()->faster_s > 0) out.push_back(interval / rhythm.sides()->faster_s);
        rhythm.observe(at);
      }
    }
    return out;
  };
  const auto under = [](const std::vector<double>& v) {
    const auto n = std::count_if(v.begin(), v.end(), [](double r) { return r < 1.0; });
    return 100.0 * static_cast<double>(n) / static_cast<double>(std::max<std::size_t>(v.size(), 1));
  };
  struct Case {
    const char* name;
    Table before, after;
    bool speeds_up;
    double least_under_pct, most_under_pct;
  };
  const Case cases[] = {
      {"set on: 35 s, then 21.8 s", uniform(35, 35), uniform(21.8, 21.8), true, 100.0, 100.0},
      {"set on: uniform 20-40 s", uniform(20, 40), uniform(20, 40), false, 0.0, 0.1},
      {"40 s, then 20 s", uniform(40, 40), uniform(20, 20), true, 100.0, 100.0},
      {"33-37 s, then 20-24 s", uniform(33, 37), uniform(20, 24), true, 100.0, 100.0},
      {"45-55 s, then 25-35 s", uniform(45, 55), uniform(25, 35), true, 100.0, 100.0},
      {"uniform 25-35 s", uniform(25, 35), uniform(25, 35), false, 0.0, 0.01},
      {"uniform 18-26 s", uniform(18, 26), uniform(18, 26), false, 0.0, 0.01},
      {"uniform 15-45 s", uniform(15, 45), uniform(15, 45), false, 0.0, 1.0},
      {"tables of random ranges", random_uniform(), random_uniform(), false, 0.0, 0.05},
      {"tables of normal rounds", random_normal(), random_normal(), false, 0.0, 0.25},
  };
  std::printf("%-28s %9s %9s %9s %9s\n", "table", "numbers", "under %", "lowest", "highest");
  std::uint64_t seed = 1411;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> r = ratios(c.before, c.after, c.speeds_up, ++seed);
    ASSERT_FALSE(r.empty());
    const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    std::printf("%-28s %9zu %9.3f %9.3f %9.3f\n", c.name, r.size(), under(r), *lo, *hi);
    EXPECT_GE(under(r), c.least_under_pct);
    EXPECT_LE(under(r), c.most_under_pct);
  }
}

// A user who watched the table five rounds before COMEÇAR: the first bet may go out at
// the mission's first number on a steady table, where without them it waits for the
// rhythm's five. A table whose one round may run as long as two never lets one out.
TEST(TableRhythmSimulation, AWatchedTablesFirstBetMayGoOutAtTheFirstNumber) {
  struct Case {
    const char* name;
    Table table;
    int watched;
    double least_at_first_pct;
  };
  const Case cases[] = {
      {"uniform 20-40 s", uniform(20, 40), 0, 0.0},          {"uniform 20-40 s", uniform(20, 40), 5, 97.0},
      {"uniform 25-35 s", uniform(25, 35), 0, 0.0},          {"uniform 25-35 s", uniform(25, 35), 5, 99.9},
      {"uniform 16-46 s", uniform(16, 46), 0, 0.0},          {"uniform 16-46 s", uniform(16, 46), 5, 0.0},
      {"tables of normal rounds", random_normal(), 5, 99.5},
  };
  std::printf("%-28s %8s %8s %8s %11s %9s\n", "table", "watched", "p50 s", "p90 s", "at first %", "never %");
  std::uint64_t seed = 132;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", watched " + std::to_string(c.watched));
    const Wait w = first_bet_wait(c.table, c.watched, ++seed);
    std::printf("%-28s %8d %8.1f %8.1f %11.2f %9.2f\n", c.name, c.watched, w.p50_s, w.p90_s, w.at_first_pct,
                w.never_pct);
    EXPECT_GE(w.at_first_pct, c.least_at_first_pct);
    // Unwatched, the rhythm needs its five numbers first.
    if (c.watched == 0) EXPECT_EQ(w.at_first_pct, 0.0);
  }
}

// One interval far outside the others while the rhythm learns (two rounds learnt as one)
// holds a steady table's bets back for at most the next five numbers.
TEST(TableRhythmSimulation, ARoundLostWhileLearningHoldsASteadyTableAtMostFiveNumbers) {
  struct Case {
    const char* name;
    Table table;
    double most_over_five_pct;
  };
  const Case cases[] = {
      {"uniform 25-35 s", uniform(25, 35), 0.0},
      {"uniform 18-26 s", uniform(18, 26), 0.0},
      {"uniform 20-40 s", uniform(20, 40), 1.0},
      {"tables of normal rounds", random_normal(), 0.25},
  };
  std::printf("%-28s %6s %6s %6s %9s\n", "table", "p50", "p90", "max", "over 5 %");
  std::uint64_t seed = 1320;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Held h = held_after_lost_while_learning(c.table, ++seed);
    std::printf("%-28s %6.0f %6.0f %6.0f %9.2f\n", c.name, h.p50, h.p90, h.max, h.over_five_pct);
    EXPECT_LE(h.over_five_pct, c.most_over_five_pct);
  }
}

}  // namespace
}  // namespace kvaro::testing
