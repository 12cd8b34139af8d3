#pragma once
// How long the rounds of the mission's table last, learnt from the times its recent
// numbers were received, and the limit past which a number is late: a round ended in
// between whose number never arrived, even with the socket open and the table's other
// ties intact. Rounds differ between tables (a fast table spins every 22 s, a slow one
// every 50 s, some vary by half their length), so the limit is the table's own.
//
// The table's own evidence has two sides: how long one of its rounds runs (the number
// after a normal round) and how long two run (the number after a lost round). The limit
// sits half way between the longest single round the table is likely to run (the longest
// seen, plus the gap that the rounds seen leave between each other) and the shortest two
// consecutive rounds seen. Until MIN_SAMPLES rounds are known the rhythm is learning, and
// where the two sides do not part (a table whose spread is as wide as a round) it judges
// nothing: a caller that needs a round proven holds its bets back in both cases.
//
// A number lost while the rhythm learns (or a pause of the table) teaches it one interval
// as long as two rounds or more, and the sides stop parting. The rhythm does not wait for
// that interval to leave its window: where the other rounds, MIN_SAMPLES of them at least,
// part and would call it late, it is judged as it would have been had it come after them,
// no round of this table. So the order in which a table's rounds came does not decide
// whether it can be judged.
//
// A table changes its pace (another dealer, a slower game): its numbers then keep coming
// past the limit at one steady length. The first such number may follow a round lost,
// and the rhythm is off pace: the next number tells, and the caller holds its bets back
// until it does. One within the limit keeps the pace: what came past the limit before it
// was a round lost, or, where it ran as long as one round of that length rather than
// two (a table slowing by degrees), a slow round, learnt as one. One past the limit
// again, at the same length as the one before it and well past the longest round of the
// old pace, is the table's new pace. The rounds of the old pace are then forgotten and
// the new one is learnt from those two intervals on, the bets held back until it is
// known, as while the rhythm first learns. Every number past the limit is still late:
// until the next one tells, it may follow a round lost.
//
// A table speeds up too: its numbers then come well under the shortest round it ran, and
// a round lost at the faster pace runs about as long as one of the old ones, within the
// limit. The first such number leaves the rhythm off pace, the next bets held back, until
// the numbers after it tell: more as short, at the same length, are the table's new
// pace once FASTER_NUMBERS came so, learnt again from them as after a slower one; one
// about two or three times as long is a round lost at the faster pace (late, and the
// next number tells again); any other shows the short ones were rounds of this pace,
// learnt as such.
//
// The first round at the faster pace may be the one lost: the number after it then comes
// after two fast rounds, about one old round, within the limit, and nothing at that
// moment tells it from the old pace's next. The evidence comes one number later: where
// the first number well under the rounds comes right after one the rhythm judged within
// the limit, and that one's interval runs about two or three of the new one, the number
// before may have followed a round lost at the faster pace (doubt()). Whatever it
// settled is then its caller's to have checked. A table whose old round runs as long as
// two of its new ones (40 s, then 20 s) raises the doubt at every such change, lost round
// or not: nothing else can tell them apart.
//
// The rounds may start before the caller's own numbers do: the times the same tab's
// numbers were received before are observed first, in order, and count as if they had
// come to the caller.
//
// Pure: it reads no clock, the caller passes receipt times of one monotonic clock.
// Not thread-safe; its one owner (the mission thread) serialises every call.
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace kvaro::mission {

class TableRhythm {
 public:
  // Rounds known before the rhythm judges anything (the table's first five numbers),
  // and how many recent ones count.
  static constexpr std::size_t MIN_SAMPLES = 4;
  static constexpr std::size_t MAX_SAMPLES = 20;
  // No roulette round is this short: a shorter interval is two numbers taken in one
  // burst (a queue that filled while the loop was busy), no round's length.
  static constexpr double SHORTEST_ROUND_S = 10.0;
  // Two intervals past the limit are one pace where the longer runs less than this many
  // times the shorter: half way, by ratio, between two rounds of one length (1) and a
  // round beside two (2).
  static constexpr double STEADY_RATIO = 1.4142135623730951;
  // Numbers past the limit in a row, at one length, that are a new pace; each of them
  // runs at least NEW_PACE_RATIO times the longest round of the pace it was judged by:
  // half way, by ratio, between that round (1) and the limit of a steady table (1.5).
  // Below it they are as likely the long rounds of a table that varies as wide as its
  // limit allows.
  static constexpr std::size_t PACE_CHANGE_NUMBERS = 2;
  static constexpr double NEW_PACE_RATIO = 1.2247448713915890;
  // A number is well under the table's rounds, maybe the first of a faster pace, where
  // it runs less than FASTER_RATIO times the shortest round the table is likely to run
  // less FASTER_GAPS more of the gaps its rounds leave, and where a round lost at its pace
  // (two of its rounds) would come within the limit: only then would a bet go out on a
  // round lost unseen. The ratio lies half way, by ratio, between that round (1) and the
  // pace whose lost round runs as long as the limit of a steady table (0.75); the gaps
  // keep a table known from its first few rounds, whose shortest may lie further below
  // those seen, from taking its own short round for a faster pace.
  static constexpr double FASTER_RATIO = 0.8660254037844386;
  static constexpr double FASTER_GAPS = 2;
  // Numbers as short in a row, at one length, that are a faster pace: one more than a
  // slower pace needs, as a table whose rounds vary runs two short ones in a row often
  // enough, and forgetting its rounds for them would judge it by too narrow a pace.
  static constexpr std::size_t FASTER_NUMBERS = 3;
  // The interval before a first faster number runs about two or three of it, a round lost
  // at its pace, where it lies within this ratio of that many: the square root of
  // STEADY_RATIO, as two rounds of one pace, both of them inside, rarely part further.
  static constexpr double DOUBT_RATIO = 1.1892071150027210;

  // learning: fewer than MIN_SAMPLES rounds known; too_wide: the sides do not part;
  // known: the limit judges; off_pace: the last number came past the limit, a round lost
  // or a new pace; new_pace: learning the pace the table changed to.
  enum class State { learning, too_wide, known, off_pace, new_pace };

  // Both sides of the table's evidence and the limit between them.
  struct Sides {
    double single_s;        // the longest one round of this table is likely to run
    double two_s;           // the shortest two consecutive rounds seen
    double limit_s;         // half way between; meaningful only where two_s > single_s
    double shortest_s = 0;  // the shortest one round of this table is likely to run
    // A number that came sooner than this after the one before it came well under the
    // table's rounds, maybe at a faster pace whose lost round the limit would miss.
    double faster_s = 0;
  };
  struct Late {
    double interval_s;  // since the previous number
    Sides sides;        // of the pace it was judged by
    bool new_pace;      // the second past the limit at one length: the table's pace changed
                        // (for a faster one, the last short one that taught it)
    // Of a table that may have sped up: the number came well under its rounds (off pace),
    // or it is a round lost at the faster pace that number showed.
    bool faster = false;
  };

  // Forgets every number (a new mission, another table).
  void reset();
  // Takes the receipt time of the next number: the interval and the table's sides when
  // the rhythm is known and the number came past its limit, otherwise none. A late
  // interval is learnt as a round only once the numbers after it show it was one.
  std::optional<Late> observe(double received_at);
  State state() const;
  // While off_pace or new_pace: the last number that came past the limit.
  std::optional<Late> off_pace() const;
  // The sides once MIN_SAMPLES rounds are known and two of them follow each other.
  std::optional<Sides> sides() const;
  // Of the number observed last, where it was the first well under the rounds and came
  // right after one judged within the limit whose interval ran about `rounds` of its own:
  // that number (the one before it) may have followed a round lost at the faster pace.
  struct Doubt {
    double interval_s;  // of the number observed last
    double previous_s;  // of the one before it, judged within the limit
    int rounds;         // of the new pace the previous interval ran, about
  };
  std::optional<Doubt> doubt() const;
  // Numbers of this table that taught it a round, counting the first: at most
  // MIN_SAMPLES + 1, the count the rhythm needs.
  std::size_t numbers_learnt() const;

 private:
  struct Round {
    double seconds;
    bool follows;  // the round right after the one before it in the window
  };
  // The sides of the rounds in the window but the one at `skip`; the two rounds around
  // it do not follow each other.
  std::optional<Sides> sides_without(std::optional<std::size_t> skip) const;
  // The state the rounds in the window give, whatever came past the limit since.
  State rounds_state() const;
  // observe's judgement of one number, whatever doubt it raises.
  std::optional<Late> judge(double received_at);
  std::optional<double> last_;
  bool last_learnt_ = false;  // the interval before the next one was learnt
  // The interval before the number observed last, where the rhythm was known and judged
  // it within the limit (a bet in play was settled by it); the doubt the last one raised.
  std::optional<double> judged_within_;
  std::optional<Doubt> doubt_;
  std::deque<Round> rounds_;
  // The intervals past the limit in a row at one length, since the last within it;
  // whether the first of them follows a round learnt, and whether the last of them is
  // the interval right before the next one (no burst in between).
  std::vector<double> past_limit_;
  bool past_limit_follows_ = false;
  bool past_limit_last_ = false;
  std::optional<Late> last_late_;
  bool relearning_ = false;  // the rounds in the window are a new pace's, still too few
  // Since a number came well under the rounds, until the numbers after it tell what it
  // was: each interval, whether it follows the one before it (no burst in between), and
  // whether it was taken for a round lost at the faster pace.
  struct Pending {
    double seconds;
    bool follows;
    bool lost;
  };
  std::vector<Pending> faster_;
  bool faster_burst_ = false;  // a burst came after the last of them
  // Handles a number while faster_ waits: a late interval when it is a round lost at the
  // faster pace, the table's new pace learnt when FASTER_NUMBERS came as short; otherwise
  // the short ones are learnt back as this pace's rounds and the number is judged as any
  // other (false returned).
  bool after_faster(double interval, const Sides& s, std::optional<Late>& late);
};

}  // namespace kvaro::mission
