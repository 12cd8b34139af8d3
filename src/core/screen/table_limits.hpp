#pragma once
// The limits a table's own evidence sets (TemplateLibrary::Limits), one record per
// stage: each from both sides of that evidence, what the table's true numbers show and
// what its numberless faces show, and the limit in force. Values; the rows that set them
// are limit_rows() (match_limits.hpp).
#include <array>
#include <cmath>

namespace kvaro {

inline constexpr int kNumbers = 37;

// One limit from both sides of a table's evidence: what its templates read as their own
// number showed (true_side) and what its numberless faces read as a number showed
// (numberless), NaN where not measured; the limit in force, and whether the two sides
// parted (where they did not, the row says what the limit is).
struct SidedLimit {
  double true_side = std::nan("");
  double numberless = std::nan("");
  double limit = 0.0;
  bool apart = true;
};

// One number's limit from both sides of a table's evidence, as SidedLimit is the
// table's: what its templates read as it showed (true_side), what the table's
// numberless faces showed where read as it (numberless), and the limit in force; its row
// (limit_rows) says what each is and what the limit is where the sides do not part. All
// 0 in limits never set (Limits{}); once a table's limits are set, NaN where not
// measured unless the row says otherwise.
struct NumberLimit {
  double true_side = 0.0;
  double numberless = 0.0;
  double limit = 0.0;
};
using PerNumberLimit = std::array<NumberLimit, kNumbers>;

struct TableLimits {
  bool derived = false;
  int self_reads = 0;  // templates read as their own number against the others
  // stray_ink: the largest stray ink (the limit refuses above it).
  SidedLimit stray{};
  // faint_own_strokes: the faintest own strokes against a near rival (refuses at or under).
  SidedLimit own_ink{};
  // blend_share: the largest rival share of the two-template fit (refuses above), and
  // the read's own strokes against a nested rival (refuses at or under).
  SidedLimit share{};
  SidedLimit nested{};
  // The rival's share of the two-template fit on high-passed images (MatcherOptions::
  // high_pass_share): the most a template read as its own number showed (over its best
  // rivals that are not nested), and the least a blend face read as a number showed that
  // the plain share refuses. Where the first lies under the second a share refusal whose
  // high-passed fit gives every such rival at most the limit, between the two, is spared;
  // else none is (limit 0).
  SidedLimit high_share{.apart = false};
  // The score a read must reach (MatcherOptions::accept_floor): the lowest score a
  // template got as its own number, also under the threshold, and the highest score an
  // empty or moved face got.
  SidedLimit accept{.limit = 0.82};
  // near_digits: the lowest local score a template got as its own number where it was
  // the best one, and the local score a read decided near the digits must reach (the
  // first less MatcherOptions::local_drop; NaN: that comparison is not made on this
  // table). No numberless side.
  SidedLimit local{.limit = std::nan("")};
  // The share the comparison's number takes of the high-passed two-template fit where
  // the comparison near the digits gives a read to another number (MatcherOptions::
  // contradiction_high_pass): the least a template read as its own number took against
  // each other candidate put first, and the most a numberless face gave another
  // candidate against its best number. Where the first lies above the second such a read
  // is given to the comparison's number where it takes at least the limit, between the
  // two; else it is refused (limit 0).
  SidedLimit pick_share{.apart = false};
  // unexplained_share. Per number, the share its first template leaves unexplained on
  // itself blended with each other number's first template at kBlendWeakShare, the
  // median over those numbers; NaN where not measured, 0 where the test is off or the
  // templates set no limits.
  std::array<double, kNumbers> blend_unexplained{};
  // The unexplained share from both sides, each as a share of blend_unexplained for the
  // number read: the most a template read as its own number left (a true number over
  // another frame of the video behind it), and the least a blend face read as a number
  // left that the other blend tests let through. Where the first is not under the second
  // this table's evidence does not tell a true read over new video from a blend by that
  // share, and the test keeps the option's share (the limit is not used).
  SidedLimit unexplained{};
  // What the unexplained part is made of: its share in the band of the read's own
  // strokes (UnexplainedFit::Parts::strokes). The most a template read as its own number
  // showed where its unexplained share exceeded MatcherOptions::unexplained_of_blend (a
  // true number over another frame of the video: wide, soft light), and the least a
  // numberless face read as a number showed that no test before the unexplained share
  // refuses (a second number's strokes). Where the first lies under the second, a read
  // whose part is at most the limit, between the two, is no blend to that test; else the
  // limit is 0 and the share alone refuses.
  SidedLimit unexplained_strokes{.apart = false};
  // What is left once blurred (MatcherOptions::unexplained_smooth): per number, the
  // median over the same blends as blend_unexplained of the share of the blend's
  // variance the residual keeps blurred at kUnexplainedSmooth (NaN where not measured).
  // Then, as shares of it for the number read: the most a template read as its own
  // number kept where its share alone would refuse it (measured only), and the least
  // kept by a blend the share refuses (those blends, and the faces read as a number
  // that no other blend test refuses). Where unexplained_smooth lies under the second a
  // read the share refuses is spared where it keeps at most the limit, that share; else
  // the limit is 0 and none is.
  std::array<double, kNumbers> blend_smooth{};
  SidedLimit smooth{.apart = false};
  // How evenly a read shows its template's full strokes (MatcherOptions::core_spread;
  // matching::core_spread): the most a template read as its own number shows, and the
  // least a numberless face shows that the table reads as a number, no other blend test
  // refuses and the share does. Where the first lies under the second a read the share
  // refuses is spared where it shows at most the limit, between them (numberless_between
  // of the way); else the limit is 0 and none is.
  SidedLimit core_spread{.apart = false};
  // The same against the faces the stray-ink test refuses (read as a number, no empty
  // face): on a flattened table a read that test refuses is spared where it shows at most
  // the limit. Its true side is core_spread's.
  SidedLimit core_spread_stray{.apart = false};
  // How alike the unexplained part stays a stroke's width away (MatcherOptions::
  // unexplained_lagged; UnexplainedFit::Parts::lagged), where the share alone would
  // refuse, per number: the most a template read as its own number showed (the table's
  // one figure, alike for every number), the most a numberless face read as that number
  // showed (its blends of blend_unexplained the share refuses, and the faces read as it
  // that no other blend test refuses), and the limit. Where the first lies above every
  // number's second (lagged_apart), a read the share refuses is spared where it shows at
  // least its number's limit, unexplained_lagged of the way from its faces; else that
  // limit is NaN and none is.
  PerNumberLimit lagged{};
  bool lagged_apart = false;
  // The same per number from its own templates (MatcherOptions::lagged_own): the most
  // that number's templates read as it showed where the share alone would refuse them,
  // its faces' (lagged's numberless side), and, where the first lies above the second and
  // lagged_apart holds, the limit that fraction of the way between the two, no higher
  // than lagged's; else NaN. A read is spared at the lower of the two limits.
  PerNumberLimit own_lagged{};
  // The numberless faces read (numberless_faces.hpp; 0: none).
  int numberless_reads = 0;
  // The highest score and lead a blend of two of the table's templates that its
  // limits refuse got: a read beyond both is no blend of this table (blend_share,
  // unexplained_share).
  double blend_score = std::nan("");
  double blend_lead = std::nan("");
  // empty_face, per number, four figures a read of it must show to beat the table's
  // empty faces. The score: the lowest a template got as its best number (NaN: none),
  // its templates' best on the empty faces (0: none) and what a read must reach (NaN:
  // not asked). Its ink: the faintest a template showed as its own number, the most an
  // empty face showed where it scored for the number and what a read must show (NaN:
  // none, not asked). Its strokes beyond the empty faces' bands, alike (the limit NaN:
  // that figure does not separate, and the score and ink decide); and its strokes off
  // its tall columns (side_strokes), asked where the figure beyond does not separate.
  PerNumberLimit empty_score{};
  PerNumberLimit empty_ink{};
  PerNumberLimit empty_beyond{};
  PerNumberLimit empty_side{};
  // A number's own score to reach (MatcherOptions::number_accept_floor): the lowest
  // score a template got as its best number (empty_score's true side), its templates'
  // best on the table's empty and moved faces (0: none scored) and the score a read of
  // it must reach where that lies under the table's (NaN: the table's).
  PerNumberLimit number_accept{};
  // The self reads made, those whose best number was their own, leading every other
  // by the look-alike margin, with this table's forms, and as many with the forms
  // flattened the other way where those were read too (-1: not read); the blur taken
  // off this table's CLAHE forms (0: none; video_flatten).
  int template_reads = 0;
  int leading_reads = 0;
  int other_leading_reads = -1;
  double flatten = 0.0;
  // The templates read as their own number with the forms flattened the other way, and
  // of those read so one way, the ones the other way does not (lost: read plain, not
  // flattened; gained: the reverse; -1: not read that way).
  int other_self_reads = -1;
  int lost_self_reads = -1;
  int gained_self_reads = -1;
};

}  // namespace kvaro
