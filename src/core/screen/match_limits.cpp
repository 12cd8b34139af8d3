#include "core/screen/match_limits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/screen/numberless_faces.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_library.hpp"

namespace kvaro::matching {

namespace {

using Reads = std::vector<NumberlessRead>;
using L = TableLimits;
using O = MatcherOptions;

double figure_of(const std::optional<double>& v) { return v.value_or(std::nan("")); }
void take_most(double& into, double v) {
  if (!std::isnan(v) && !(v <= into)) into = v;
}
void take_least(double& into, double v) {
  if (!std::isnan(v) && !(v >= into)) into = v;
}
double most_in(const PerNumberLimit& v, double NumberLimit::*side) {
  double out = std::nan("");
  for (const NumberLimit& x : v) take_most(out, x.*side);
  return out;
}
double least_in(const PerNumberLimit& v, double NumberLimit::*side) {
  double out = std::nan("");
  for (const NumberLimit& x : v) take_least(out, x.*side);
  return out;
}
bool both(const SidedLimit& s) { return !std::isnan(s.true_side) && !std::isnan(s.numberless); }

// A face the table reads as a number at its score to reach that the empty-face test lets
// through: the only faces the refusal tests' limits are set against.
bool read_as_number(const NumberlessRead& r, const L& l) {
  return r.number && r.score >= l.accept.limit && !like_empty_face(r, l);
}
bool is_blend(const NumberlessRead& r) { return r.kind == NumberlessFace::Kind::blend; }
// Refused by stray ink, own ink or the rival's share at the limits already set.
bool blend_test_refuses(const NumberlessRead& r, const L& l, const O& o) {
  return (o.max_stray_ink > 0.0 && figure_of(r.stages.stray_ink.stray) > l.stray.limit) ||
         (o.blend_own_ink > 0.0 && figure_of(r.stages.faint_own_strokes.own_ink) <= l.own_ink.limit) ||
         (o.blend_share > 0.0 && figure_of(r.stages.blend_share.share) >= l.share.limit);
}
// Read as a number, let through by every other blend test and refused by the
// unexplained share alone: the faces the share's spares must keep refusing.
bool refused_by_share_alone(const NumberlessRead& r, const L& l, const O& o) {
  if (!read_as_number(r, l) || blend_test_refuses(r, l, o)) return false;
  return figure_of(r.stages.unexplained_share.share) >
         o.unexplained_of_blend * l.blend_unexplained[static_cast<size_t>(*r.number)];
}
bool unexplained_asked(const O& o) { return o.unexplained_of_blend > 0.0; }

// Between the sides where they part (between_sides, numberless_between of the way);
// only where the option turns the test on. Where they do not part, the table's evidence
// cannot place the limit between them: it stays at what the table's own true numbers show
// with the row's headroom (s.limit, set from the true side), or at the option's constant
// where that lets more through, never at a constant stricter than the table's own
// numbers (which would refuse the very table it cannot judge). The other stages (the
// empty face first) keep its numberless faces out.
void set_between(SidedLimit& s, double fixed, const O& o, bool upper) {
  if (!(fixed > 0.0)) return;
  const double own = s.limit;
  const TwoSided t = between_sides(s.true_side, s.numberless, own, fixed, o.numberless_between, upper);
  s.apart = t.separated;
  s.limit = t.separated ? t.limit : upper ? std::max(own, fixed) : std::min(own, fixed);
}
// A spare: where the faces lie above every template, numberless_between of the way to
// them; else none (0).
void spare_below(SidedLimit& s, const O& o) {
  s.apart = s.true_side < s.numberless;
  s.limit = s.apart ? s.true_side + o.numberless_between * (s.numberless - s.true_side) : 0.0;
}

Unparted unparted_if(bool logged, const SidedLimit& s) { return {logged, s.true_side, s.numberless, s.limit}; }

// ---- per-number records before any self read: nothing measured (NaN), but the
// numberless side where it counts up from 0 (`faces_from_zero`: a best score, 0 where
// none scored).
template <PerNumberLimit L::*field, bool faces_from_zero = false>
void unmeasured(L& l, const O&, double) {
  for (NumberLimit& x : l.*field) x = {std::nan(""), faces_from_zero ? 0.0 : std::nan(""), std::nan("")};
}

// ---- empty_face: per number, the score, ink and strokes a read must show to beat the
// table's empty faces.
void empty_score_true(L& l, const SelfRead& s, const O&) {
  if (s.best) take_least(l.empty_score[s.number].true_side, s.read.score);
}
void empty_ink_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_least(l.empty_ink[s.number].true_side, figure_of(s.read.stages.empty_face.ink));
}
void empty_beyond_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_least(l.empty_beyond[s.number].true_side, figure_of(s.read.stages.empty_face.beyond));
}
void empty_side_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_least(l.empty_side[s.number].true_side, figure_of(s.read.stages.empty_face.side));
}
// The empty faces' side of the four records, and each limit between the two sides.
void empty_faces_side(L& l, const Reads& reads, const O& o, double) {
  const std::array<double, kNumbers> scores = empty_scores(reads);
  for (size_t n = 0; n < kNumbers; ++n) l.empty_score[n].numberless = scores[n];
  for (const NumberlessRead& r : reads)
    if (r.kind == NumberlessFace::Kind::empty) {
      for (size_t n = 0; n < kNumbers && n < r.inks.size(); ++n) take_most(l.empty_ink[n].numberless, r.inks[n]);
      for (size_t n = 0; n < kNumbers && n < r.beyonds.size(); ++n)
        take_most(l.empty_beyond[n].numberless, r.beyonds[n]);
      for (size_t n = 0; n < kNumbers && n < r.sides.size(); ++n) take_most(l.empty_side[n].numberless, r.sides[n]);
    }
  // Each figure between the empty face's and the true one's, where they lie apart.
  auto need = [&](const NumberLimit& x, double truth) {
    const double empty = x.numberless;
    return truth - empty >= o.empty_margin ? empty + o.empty_between * (truth - empty) : std::nan("");
  };
  for (size_t n = 0; n < kNumbers && o.empty_face; ++n) {
    NumberLimit &score = l.empty_score[n], &ink = l.empty_ink[n], &beyond = l.empty_beyond[n], &side = l.empty_side[n];
    if (!(score.numberless >= o.accept_floor)) continue;
    score.limit = need(score, std::isnan(score.true_side) ? l.accept.true_side : score.true_side);
    ink.limit = need(ink, ink.true_side);
    beyond.limit = need(beyond, beyond.true_side);
    if (o.side_strokes) side.limit = need(side, side.true_side);
    if (std::isnan(beyond.limit) && std::isnan(side.limit) && !std::isnan(side.numberless) &&
        !std::isnan(side.true_side))
      screen_log()->info("Face vazia da mesa sem separação para {} (traços ao lado da haste): {:.2f} (números {:.2f})",
                         n, side.numberless, side.true_side);
    if (std::isnan(score.limit) && std::isnan(ink.limit))
      screen_log()->info("Face vazia da mesa sem separação para {}: {:.3f} (números {:.3f}), tinta {:.2f} ({:.2f})", n,
                         score.numberless, score.true_side, ink.numberless, ink.true_side);
  }
}

// ---- score: the score a read must reach (never above the matcher's threshold).
void accept_true(L& l, const SelfRead& s, const O&) {
  if (s.best) take_least(l.accept.true_side, s.read.score);
}
void accept_fixed(L& l, const O&, double threshold) { l.accept.limit = threshold; }
void accept_from_true(L& l, const O& o, double threshold) {
  if (!std::isnan(l.accept.true_side) && o.accept_floor < threshold)
    l.accept.limit = std::clamp(l.accept.true_side - o.accept_drop, o.accept_floor, threshold);
}
// The faces under the score to reach are read by no test after it.
void accept_faces(L& l, const Reads& reads, const O& o, double threshold) {
  SidedLimit& a = l.accept;
  for (const NumberlessRead& r : reads)
    if (!like_empty_face(r, l) && !is_blend(r)) take_most(a.numberless, r.score);
  const double b = o.numberless_between;
  const TwoSided t = between_sides(a.true_side, a.numberless, a.limit, threshold, b, false);
  a.limit = t.limit;
  a.apart = t.separated;
  // Where the two sides separate, the floor gives way to them: a table whose own numbers
  // score low (a thin, blurred font) reads down to its templates' lowest score less the
  // drop, but never under the point between its templates and its empty and moved faces.
  if (o.floor_between && o.accept_floor < threshold && both(a)) {
    const TwoSided f =
        between_sides(a.true_side, a.numberless, std::min(a.true_side - o.accept_drop, threshold), threshold, b, false);
    if (f.separated) a.limit = std::min(a.limit, f.limit);
  }
  a.limit = std::min(a.limit, threshold);
}

// Each number's own score to reach (number_accept): the point between its templates'
// lowest score as their best number and their best on the table's empty and moved faces,
// where it lies under the table's score to reach.
void number_accept_true(L& l, const SelfRead& s, const O&) {
  if (s.best) take_least(l.number_accept[s.number].true_side, s.read.score);
}
void number_accept_faces(L& l, const Reads& reads, const O& o, double threshold) {
  for (NumberLimit& x : l.number_accept) x.numberless = 0.0;
  for (const NumberlessRead& r : reads)
    if (!is_blend(r))
      for (size_t n = 0; n < kNumbers && n < r.after.size(); ++n)
        l.number_accept[n].numberless = std::max(l.number_accept[n].numberless, r.after[n]);
  for (NumberLimit& x : l.number_accept) x.limit = std::nan("");
  // Only on a table whose own templates score low (their lowest score less the drop under
  // the floor) and score above its empty and moved faces: where the floor already gives
  // way to the table's evidence. A table whose templates all score high keeps its score
  // to reach for every number.
  if (!(o.number_accept_floor > 0.0) || !o.floor_between || !(o.accept_floor < threshold) || !l.accept.apart ||
      !(l.accept.true_side - o.accept_drop < o.accept_floor))
    return;
  for (size_t n = 0; n < kNumbers; ++n) {
    NumberLimit& x = l.number_accept[n];
    if (std::isnan(x.true_side)) continue;
    if (!(x.true_side > x.numberless)) {
      screen_log()->info("Pontuação própria de {} sem separação: números {:.3f}, faces sem número {:.3f}", n,
                         x.true_side, x.numberless);
      continue;
    }
    const double point = x.true_side + o.numberless_between * (x.numberless - x.true_side);
    const double need = std::max(point, o.number_accept_floor);
    if (need < l.accept.limit) x.limit = need;
  }
}

// ---- near_digits: the local score to reach (no numberless side).
void local_true(L& l, const SelfRead& s, const O&) {
  if (s.best) take_least(l.local.true_side, figure_of(s.read.stages.near_digits.local));
}
void local_from_true(L& l, const O& o, double) {
  if (o.local_score && !std::isnan(l.local.true_side))
    l.local.limit = std::max(o.accept_floor, l.local.true_side - o.local_drop);
}

// ---- the four refusal tests of a blend: stray ink, own ink, the rival's share, nested.
void stray_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_most(l.stray.true_side, figure_of(s.read.stages.stray_ink.stray));
}
void stray_fixed(L& l, const O& o, double) { l.stray.limit = o.max_stray_ink; }
void stray_from_true(L& l, const O& o, double) {
  if (!std::isnan(l.stray.true_side)) l.stray.limit = std::max(o.max_stray_ink, o.stray_headroom * l.stray.true_side);
}
// The most stray ink of a face without digits the table reads as a number.
void stray_faces(L& l, const Reads& reads, const O& o, double) {
  for (const NumberlessRead& r : reads)
    if (!is_blend(r) && read_as_number(r, l)) take_most(l.stray.numberless, figure_of(r.stages.stray_ink.stray));
  set_between(l.stray, o.max_stray_ink, o, true);
}

void own_ink_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_least(l.own_ink.true_side, figure_of(s.read.stages.faint_own_strokes.own_ink));
}
void own_ink_fixed(L& l, const O& o, double) { l.own_ink.limit = o.blend_own_ink; }
void own_ink_from_true(L& l, const O& o, double) {
  if (!std::isnan(l.own_ink.true_side))
    l.own_ink.limit = std::min(o.blend_own_ink, o.own_ink_headroom * l.own_ink.true_side);
}
void own_ink_faces(L& l, const Reads& reads, const O& o, double) {
  for (const NumberlessRead& r : reads)
    if (is_blend(r) && read_as_number(r, l))
      take_least(l.own_ink.numberless, figure_of(r.stages.faint_own_strokes.own_ink));
  set_between(l.own_ink, o.blend_own_ink, o, false);
}

void share_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_most(l.share.true_side, figure_of(s.read.stages.blend_share.share));
}
void share_fixed(L& l, const O& o, double) { l.share.limit = o.blend_share; }
void share_from_true(L& l, const O& o, double) {
  if (!std::isnan(l.share.true_side)) l.share.limit = std::max(o.share_floor, l.share.true_side + o.share_headroom);
}
void share_faces(L& l, const Reads& reads, const O& o, double) {
  for (const NumberlessRead& r : reads)
    if (is_blend(r) && read_as_number(r, l)) take_most(l.share.numberless, figure_of(r.stages.blend_share.share));
  set_between(l.share, o.blend_share, o, true);
}

void nested_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_least(l.nested.true_side, figure_of(s.read.stages.blend_share.nested_own_ink));
}
void nested_fixed(L& l, const O& o, double) { l.nested.limit = o.nested_own_ink; }
void nested_from_true(L& l, const O& o, double) {
  if (!std::isnan(l.nested.true_side))
    l.nested.limit = std::min(o.nested_own_ink, o.own_ink_headroom * l.nested.true_side);
}
void nested_faces(L& l, const Reads& reads, const O& o, double) {
  for (const NumberlessRead& r : reads)
    if (is_blend(r) && read_as_number(r, l))
      take_least(l.nested.numberless, figure_of(r.stages.blend_share.nested_own_ink));
  set_between(l.nested, o.nested_own_ink, o, false);
}

// ---- the high-passed fit's share: the least there of the blends the table reads whose
// plain share it refuses (those the second look could let through).
void high_share_true(L& l, const SelfRead& s, const O&) {
  if (s.own) take_most(l.high_share.true_side, figure_of(s.read.stages.blend_share.high_share));
}
void high_share_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.high_pass_share > 0.0 && o.blend_share > 0.0)) return;
  SidedLimit& h = l.high_share;
  for (const NumberlessRead& r : reads)
    if (is_blend(r) && read_as_number(r, l) && figure_of(r.stages.blend_share.share) >= l.share.limit)
      take_least(h.numberless, figure_of(r.stages.blend_share.high_share));
  spare_below(h, o);
}

// ---- the high-passed fit where the comparison near the digits contradicts a read: any
// face, read as a number or not, whose other candidate takes that share could be given
// to it. Two sides closer than kPickShareGap leave no room for a limit between them (four
// tables of the rendered set lay 0.001 to 0.019 apart).
void pick_share_true(L& l, const SelfRead& s, const O&) {
  if (s.best) take_least(l.pick_share.true_side, figure_of(s.read.stages.near_digits.pick_share));
}
void pick_share_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.contradiction_high_pass > 0.0 && o.local_score)) return;
  SidedLimit& p = l.pick_share;
  for (const NumberlessRead& r : reads) take_most(p.numberless, figure_of(r.stages.near_digits.face_pick_share));
  p.apart = p.numberless + kPickShareGap <= p.true_side;
  p.limit = p.apart ? p.true_side - o.numberless_between * (p.true_side - p.numberless) : 0.0;
}

// ---- unexplained_share and what spares its refusals.
const UnexplainedShareRecord& unexplained_of(const SelfRead& s) { return s.read.stages.unexplained_share; }
bool refused_by_share(const SelfRead& s, const O& o) { return s.of_blend > o.unexplained_of_blend; }

void unexplained_true(L& l, const SelfRead& s, const O&) { take_most(l.unexplained.true_side, s.of_blend); }
// What the read's template leaves unexplained on the blends the table would read and the
// other blend tests let through: the side the unexplained share alone must refuse.
void unexplained_faces(L& l, const Reads& reads, const O& o, double) {
  SidedLimit& u = l.unexplained;
  if (unexplained_asked(o))
    for (const NumberlessRead& r : reads)
      if (is_blend(r) && read_as_number(r, l) && !blend_test_refuses(r, l, o))
        take_least(u.numberless,
                   figure_of(r.stages.unexplained_share.share) / l.blend_unexplained[static_cast<size_t>(*r.number)]);
  if (both(u)) u.apart = u.true_side < u.numberless;
}

// The strokes' part of what a template leaves, where the share alone would refuse it (a
// true number over other video, the reads the part must spare).
void strokes_true(L& l, const SelfRead& s, const O& o) {
  if (o.unexplained_strokes && refused_by_share(s, o))
    take_most(l.unexplained_strokes.true_side, figure_of(unexplained_of(s).strokes));
}
// On every face the table reads that no test before this one refuses (an empty or moved
// face too): the least such a face shows. Spared only where the sides separate.
void strokes_faces(L& l, const Reads& reads, const O& o, double) {
  SidedLimit& u = l.unexplained_strokes;
  if (o.unexplained_strokes && unexplained_asked(o))
    for (const NumberlessRead& r : reads)
      if (read_as_number(r, l) && !blend_test_refuses(r, l, o))
        take_least(u.numberless, figure_of(r.stages.unexplained_share.strokes));
  spare_below(u, o);
}

// What a template the share would refuse keeps blurred (the reads a blurred share must
// spare), as a share of its number's blends.
void smooth_true(L& l, const SelfRead& s, const O& o) {
  if (o.unexplained_smooth > 0.0 && refused_by_share(s, o))
    take_most(l.smooth.true_side, figure_of(unexplained_of(s).smooth) / l.blend_smooth[s.number]);
}
// On the faces the share alone refuses, with the table's own blends of two templates the
// share refuses (derive_limits): where even the least of them keeps more than
// unexplained_smooth of its number's blends, a read keeping at most that is spared.
void smooth_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.unexplained_smooth > 0.0 && unexplained_asked(o))) return;
  SidedLimit& m = l.smooth;
  for (const NumberlessRead& r : reads)
    if (refused_by_share_alone(r, l, o))
      take_least(m.numberless,
                 figure_of(r.stages.unexplained_share.smooth) / l.blend_smooth[static_cast<size_t>(*r.number)]);
  m.apart = o.unexplained_smooth < m.numberless;
  m.limit = m.apart ? o.unexplained_smooth : 0.0;
}

// How alike a template the share would refuse stays a stroke's width away (the reads the
// lag must spare), for the table (its one figure, taken for every number) and for its
// own number.
void lagged_true(L& l, const SelfRead& s, const O& o) {
  if (!(o.unexplained_lagged > 0.0) || !refused_by_share(s, o)) return;
  const double v = figure_of(unexplained_of(s).lagged);
  for (NumberLimit& x : l.lagged) take_most(x.true_side, v);
}
void own_lagged_true(L& l, const SelfRead& s, const O& o) {
  if (o.unexplained_lagged > 0.0 && refused_by_share(s, o))
    take_most(l.own_lagged[s.number].true_side, figure_of(unexplained_of(s).lagged));
}
// On the faces the share alone refuses (each for the number it is read as), with the
// table's own blends the share refuses: a read the share refuses is spared where it
// shows at least unexplained_lagged of the way from the most of its number's to the most
// a template read as its own number shows, where that lies above. Only on a table where
// its templates lie above every number's faces: where some number's faces reach what its
// templates show, the figure does not tell the video from a second number there.
void lagged_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.unexplained_lagged > 0.0 && unexplained_asked(o))) return;
  for (const NumberlessRead& r : reads)
    if (refused_by_share_alone(r, l, o))
      take_most(l.lagged[static_cast<size_t>(*r.number)].numberless, figure_of(r.stages.unexplained_share.lagged));
  l.lagged_apart = true;
  for (const NumberLimit& x : l.lagged)
    if (!(x.true_side > x.numberless)) l.lagged_apart = false;
  for (NumberLimit& x : l.lagged)
    x.limit = l.lagged_apart ? x.numberless + o.unexplained_lagged * (x.true_side - x.numberless) : std::nan("");
  if (!o.lagged_own) return;
  // Per number: a number whose templates lie above its faces takes a limit that fraction
  // of the way between the two, where the table's one figure places it no lower.
  for (size_t n = 0; n < kNumbers; ++n) {
    NumberLimit& own = l.own_lagged[n];
    own.numberless = l.lagged[n].numberless;
    if (!l.lagged_apart || !(own.true_side > own.numberless)) continue;
    own.limit = std::min(l.lagged[n].limit, own.numberless + o.unexplained_lagged * (own.true_side - own.numberless));
  }
}
Unparted lagged_figures(const L& l, const O& o) {
  const double table = l.lagged[0].true_side;
  return {!l.lagged_apart && o.unexplained_lagged > 0.0 && !std::isnan(table), table,
          most_in(l.lagged, &NumberLimit::numberless), least_in(l.lagged, &NumberLimit::limit)};
}
// The first number whose own templates show no more there than its faces.
Unparted own_lagged_figures(const L& l, const O& o) {
  for (size_t n = 0; n < kNumbers; ++n) {
    const double own = l.own_lagged[n].true_side;
    if (!std::isnan(own) && !(own > l.lagged[n].numberless))
      return {o.lagged_own && o.unexplained_lagged > 0.0, own, l.lagged[n].numberless, l.lagged[n].limit};
  }
  return {};
}

// How evenly a read shows its own strokes: every template, refused or not.
void core_spread_true(L& l, const SelfRead& s, const O&) {
  take_most(l.core_spread.true_side, figure_of(unexplained_of(s).even));
  take_most(l.core_spread_stray.true_side, figure_of(unexplained_of(s).even));
}
// On the faces the share alone refuses (what the spare would let through): the least
// of them.
void core_spread_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.core_spread && unexplained_asked(o))) return;
  for (const NumberlessRead& r : reads)
    if (refused_by_share_alone(r, l, o))
      take_least(l.core_spread.numberless, figure_of(r.stages.unexplained_share.even));
  spare_below(l.core_spread, o);
}
// Against the faces the stray-ink test refuses.
void core_spread_stray_faces(L& l, const Reads& reads, const O& o, double) {
  if (!(o.core_spread && unexplained_asked(o))) return;
  for (const NumberlessRead& r : reads)
    if (read_as_number(r, l) && o.max_stray_ink > 0.0 && figure_of(r.stages.stray_ink.stray) > l.stray.limit)
      take_least(l.core_spread_stray.numberless, figure_of(r.stages.unexplained_share.even));
  spare_below(l.core_spread_stray, o);
}

template <SidedLimit L::*field>
Unparted unparted(const L& l, const O&) {
  return unparted_if(!(l.*field).apart, l.*field);
}
template <SidedLimit L::*field>
Unparted unparted_measured(const L& l, const O&) {
  return unparted_if(!(l.*field).apart && both(l.*field), l.*field);
}

using G = Shown::Group;
// The options the print shows a row under.
bool side_printed(const O& o) { return o.side_strokes; }
bool lagged_printed(const O& o) { return o.unexplained_lagged > 0.0; }
bool own_lagged_printed(const O& o) { return lagged_printed(o) && o.lagged_own; }
bool even_printed(const O& o) { return o.core_spread; }

const LimitRow kRows[] = {
    {"face vazia", Stage::empty_face, "per number, the score of the read's best number",
     "the lowest score its templates got as their best number / their best on the empty faces (0: none)",
     "empty_between of the way from the empty faces, where they lie empty_margin apart (the four records)",
     "not asked (NaN): the ink decides", nullptr, false, empty_score_true, unmeasured<&L::empty_score, true>, nullptr,
     empty_faces_side, nullptr, &L::empty_score, nullptr, Shown{G::empty_face, 0, 3}},
    {"face vazia, tinta", Stage::empty_face, "per number, the share of its template's ink the read shows",
     "the faintest its templates show as their own number / the most an empty face shows where it scores for it",
     "empty_between of the way from the empty faces, where they lie empty_margin apart (set with face vazia)",
     "not asked (NaN): the score decides", nullptr, false, empty_ink_true, unmeasured<&L::empty_ink>, nullptr, nullptr,
     nullptr, &L::empty_ink, nullptr, Shown{G::empty_face, 1, 2}},
    {"face vazia, traços além das faixas", Stage::empty_face,
     "per number, its template's strokes beyond the empty faces' bands",
     "the faintest its templates show as their own number / the most an empty face shows where it scores for it",
     "empty_between of the way from the empty faces, where they lie empty_margin apart (set with face vazia)",
     "not asked (NaN): the strokes off the tall columns, else the score and ink, decide", nullptr, false,
     empty_beyond_true, unmeasured<&L::empty_beyond>, nullptr, nullptr, nullptr, &L::empty_beyond, nullptr,
     Shown{G::empty_face, 2, 2, true}},
    {"face vazia, traços ao lado da haste", Stage::empty_face,
     "per number, its template's strokes off its tall columns",
     "the least its templates show as their own number / the most an empty face shows where it scores for it",
     "empty_between of the way from the empty faces, where they lie empty_margin apart, with side_strokes (set with "
     "face vazia)",
     "not asked (NaN): the score and ink decide", nullptr, false, empty_side_true, unmeasured<&L::empty_side>, nullptr,
     nullptr, nullptr, &L::empty_side, nullptr, Shown{G::empty_face, 3, 2, true, side_printed}},
    {"pontuação", Stage::threshold, "the score of the read's best number",
     "the lowest score a template got as its own number / the highest score of an empty or moved face",
     "the true side less accept_drop, no lower than numberless_between of the way to the faces",
     "the matcher's threshold", &L::accept, false, accept_true, accept_fixed, accept_from_true, accept_faces,
     unparted<&L::accept>, nullptr, nullptr, Shown{G::score, 0}},
    {"pontuação própria", Stage::threshold, "per number, the score of the read's best number",
     "the lowest score its templates got as their own number / their best on the empty and moved faces",
     "numberless_between of the way, no lower than number_accept_floor, where under the table's",
     "the table's score to reach (NaN)", nullptr, false, number_accept_true, unmeasured<&L::number_accept, true>,
     nullptr, number_accept_faces, nullptr, &L::number_accept, nullptr, Shown{G::own_score}},
    {"pontuação local", Stage::near_digits, "the local score near the digits",
     "the lowest local score a template got as its own number / none", "the true side less local_drop", "", &L::local,
     false, local_true, nullptr, local_from_true, nullptr, nullptr, nullptr, nullptr, Shown{G::score, 1}},
    {"tinta fora", Stage::stray_ink, "the share of stray ink in the read's pocket",
     "the most a template read as its own number shows / the most a face without digits read as a number shows",
     "stray_headroom over the true side, no farther than numberless_between of the way to the faces",
     "stray_headroom over the true side, or max_stray_ink where larger", &L::stray, false, stray_true, stray_fixed,
     stray_from_true, stray_faces, unparted<&L::stray>, nullptr, nullptr, Shown{G::blend_test, 0}},
    {"traços próprios", Stage::faint_own_strokes, "the read's own strokes against a near rival",
     "the faintest a template read as its own number shows / the faintest of a blend read as a number",
     "own_ink_headroom of the true side, no farther than numberless_between of the way to the faces",
     "own_ink_headroom of the true side, or blend_own_ink where lower", &L::own_ink, false, own_ink_true, own_ink_fixed,
     own_ink_from_true, own_ink_faces, unparted<&L::own_ink>, nullptr, nullptr, Shown{G::blend_test, 1}},
    {"ajuste", Stage::blend_share, "the largest share a rival takes of the two-template fit",
     "the most a template read as its own number shows / the most a blend read as a number shows",
     "share_headroom over the true side (no lower than share_floor), no farther than numberless_between of the way",
     "share_headroom over the true side, or blend_share where larger", &L::share, false, share_true, share_fixed,
     share_from_true, share_faces, unparted<&L::share>, nullptr, nullptr, Shown{G::blend_test, 2}},
    {"traços dentro", Stage::blend_share, "the read's own strokes against a nested rival",
     "the faintest a template read as its own number shows / the faintest of a blend read as a number",
     "own_ink_headroom of the true side, no farther than numberless_between of the way to the faces",
     "own_ink_headroom of the true side, or nested_own_ink where lower", &L::nested, false, nested_true, nested_fixed,
     nested_from_true, nested_faces, unparted<&L::nested>, nullptr, nullptr, Shown{G::blend_test, 3}},
    {"ajuste sem a luz suave", Stage::blend_share, "the rival's share of the high-passed two-template fit",
     "the most a template read as its own number shows / the least a blend the plain share refuses shows",
     "numberless_between of the way", "none spared (0)", &L::high_share, false, high_share_true, nullptr, nullptr,
     high_share_faces, nullptr, nullptr, nullptr, Shown{G::spare, 1}},
    {"contrariada sem a luz suave", Stage::near_digits,
     "the share the comparison's number takes of the high-passed fit where it contradicts a read",
     "the least a template took against another candidate put first / the most a face gave another candidate",
     "numberless_between of the way, where kPickShareGap apart", "refused (0)", &L::pick_share, false, pick_share_true,
     nullptr, nullptr, pick_share_faces,
     [](const L& l, const O& o) {
       return unparted_if(!l.pick_share.apart && o.contradiction_high_pass > 0.0 && both(l.pick_share), l.pick_share);
     },
     nullptr, nullptr, Shown{G::spare, 2}},
    {"sem explicar, parte das misturas", Stage::unexplained_share,
     "the share the read's template leaves unexplained, of its number's blends",
     "the most a template read as its own number left / the least a blend the other blend tests let through left",
     "unexplained_of_blend, where the sides part", "unexplained_of_blend (the figures to the log)", &L::unexplained,
     true, unexplained_true, nullptr, nullptr, unexplained_faces,
     [](const L& l, const O& o) {
       return Unparted{!l.unexplained.apart, l.unexplained.true_side, l.unexplained.numberless, o.unexplained_of_blend};
     },
     nullptr, nullptr, Shown{G::share}},
    {"sem explicar, parte em traços", Stage::unexplained_share, "the unexplained part's share in the read's strokes",
     "the most a template the share would refuse shows / the least a face read as a number shows",
     "numberless_between of the way: a read at most that is spared", "none spared (0)", &L::unexplained_strokes, true,
     strokes_true, nullptr, nullptr, strokes_faces,
     [](const L& l, const O& o) {
       return unparted_if(!l.unexplained_strokes.apart && o.unexplained_strokes && both(l.unexplained_strokes),
                          l.unexplained_strokes);
     },
     nullptr, nullptr, Shown{G::spare, 0}},
    {"sem explicar, parte suavizada", Stage::unexplained_share,
     "what the unexplained part keeps blurred, of its blends'",
     "the most a template the share would refuse kept / the least a face the share alone refuses kept",
     "unexplained_smooth, where under the faces", "none spared (0)", &L::smooth, true, smooth_true, nullptr, nullptr,
     smooth_faces,
     [](const L& l, const O& o) { return unparted_if(!l.smooth.apart && o.unexplained_smooth > 0.0, l.smooth); },
     nullptr, nullptr, Shown{G::spare, 3}},
    {"sem explicar, a um traço de distância", Stage::unexplained_share,
     "how alike the unexplained part stays a stroke's width away",
     "the most a template the share would refuse showed / per number, the most a face read as it showed",
     "unexplained_lagged of the way from the faces, where the templates lie above every number's", "none spared (NaN)",
     nullptr, true, lagged_true, unmeasured<&L::lagged>, nullptr, lagged_faces, lagged_figures, &L::lagged,
     &L::lagged_apart, Shown{G::lagged, 0, 4, false, lagged_printed}},
    {"sem explicar, a um traço de distância, por número", Stage::unexplained_share,
     "the same per number from its own templates", "the most its templates showed / the most its faces showed",
     "unexplained_lagged of the way, no higher than the table's (set with the row above)", "the table's limit (NaN)",
     nullptr, true, own_lagged_true, unmeasured<&L::own_lagged>, nullptr, nullptr, own_lagged_figures, &L::own_lagged,
     nullptr, Shown{G::own_lagged, 0, 4, false, own_lagged_printed}},
    {"traços iguais, sem explicar", Stage::unexplained_share, "how evenly a read shows its template's full strokes",
     "the most a template read as its own number shows / the least a face the share alone refuses shows",
     "numberless_between of the way: a read at most that is spared", "none spared (0)", &L::core_spread, true,
     core_spread_true, nullptr, nullptr, core_spread_faces, unparted_measured<&L::core_spread>, nullptr, nullptr,
     Shown{G::even, 0, 4, false, even_printed}},
    {"traços iguais, tinta fora", Stage::stray_ink, "how evenly a read shows its template's full strokes",
     "the most a template read as its own number shows / the least a face the stray-ink test refuses shows",
     "numberless_between of the way: a read at most that is spared", "none spared (0)", &L::core_spread_stray, true,
     nullptr, nullptr, nullptr, core_spread_stray_faces, unparted_measured<&L::core_spread_stray>, nullptr, nullptr,
     Shown{G::even, 1, 4, false, even_printed}},
};

// Appends printf's text of `format` to `out`.
__attribute__((format(printf, 2, 3))) void append_printf(std::string& out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

std::span<const LimitRow> limit_rows() { return kRows; }

const LimitRow* limit_row(SidedLimit TableLimits::*field) {
  for (const LimitRow& r : kRows)
    if (r.field == field) return &r;
  return nullptr;
}

bool like_empty_face(const NumberlessRead& r, const TemplateLibrary::Limits& l) {
  if (!r.number) return false;
  const auto n = static_cast<size_t>(*r.number);
  const double beyond = l.empty_beyond[n].limit, side = l.empty_side[n].limit;
  const EmptyFaceRecord& e = r.stages.empty_face;
  const double shows_beyond = figure_of(e.beyond), shows_side = figure_of(e.side);
  if (!std::isnan(shows_beyond) && !std::isnan(beyond)) return shows_beyond < beyond;
  if (!std::isnan(shows_side) && !std::isnan(side)) return shows_side < side;
  return r.score < l.empty_score[n].limit || figure_of(e.ink) < l.empty_ink[n].limit;
}

void set_numberless_limits(TemplateLibrary::Limits& l, const std::vector<NumberlessRead>& reads,
                           const MatcherOptions& o, double confidence_threshold) {
  for (const LimitRow& row : kRows)
    if (row.from_faces) row.from_faces(l, reads, o, confidence_threshold);
  l.numberless_reads = static_cast<int>(reads.size());
  // The blend side: where the table's own blends that its limits refuse lie (a blend
  // whose weaker number shows too faintly for any test is one number to them all).
  for (const NumberlessRead& r : reads) {
    if (!is_blend(r) || !r.number || !blend_test_refuses(r, l, o)) continue;
    take_most(l.blend_score, r.score);
    take_most(l.blend_lead, r.lead);
  }
}

void log_unparted(const TemplateLibrary::Limits& l, const MatcherOptions& o) {
  for (const LimitRow& row : kRows) {
    if (!row.figures) continue;
    const Unparted u = row.figures(l, o);
    if (u.logged)
      screen_log()->info("Limite da mesa sem separação ({}): números {:.3f}, faces sem número {:.3f} → {:.3f}",
                         row.name, u.true_side, u.numberless, u.limit);
  }
}

std::string limits_columns(const TableLimits& l, const MatcherOptions& o) {
  // The rows of each group the print shows, in their places.
  auto shown = [&](G group) {
    std::vector<const LimitRow*> rows;
    for (const LimitRow& r : kRows)
      if (r.shown.group == group && (!r.shown.printed || r.shown.printed(o))) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LimitRow* a, const LimitRow* b) { return a->shown.place < b->shown.place; });
    return rows;
  };
  auto sided = [&](const LimitRow* r) -> const SidedLimit& { return l.*(r->field); };
  auto per_number = [&](const LimitRow* r) -> const PerNumberLimit& { return l.*(r->numbers); };
  const auto tests = shown(G::blend_test), scores = shown(G::score);
  std::vector<const LimitRow*> faced;  // the scores with a numberless side
  for (const LimitRow* r : scores)
    if (r->from_faces) faced.push_back(r);
  std::string out;
  append_printf(out, ",%d,%d", l.derived ? 1 : 0, l.self_reads);
  for (const LimitRow* r : tests) append_printf(out, ",%.4f", sided(r).true_side);
  for (const LimitRow* r : tests) append_printf(out, ",%.4f", sided(r).limit);
  for (const LimitRow* r : scores) append_printf(out, ",%.4f,%.4f", sided(r).true_side, sided(r).limit);
  for (double v : l.blend_unexplained) append_printf(out, ",%.4f", v);
  append_printf(out, ",%d", l.numberless_reads);
  for (const LimitRow* r : tests) append_printf(out, ",%.4f", sided(r).numberless);
  for (const LimitRow* r : faced) append_printf(out, ",%.4f", sided(r).numberless);
  append_printf(out, ",%.4f,%.4f,", l.blend_score, l.blend_lead);
  for (const LimitRow* r : tests) append_printf(out, "%d", sided(r).apart ? 1 : 0);
  for (const LimitRow* r : faced) append_printf(out, "%d", sided(r).apart ? 1 : 0);
  for (const LimitRow* r : shown(G::share)) {
    const SidedLimit& s = sided(r);
    append_printf(out, ",%.4f,%.4f,%d", s.true_side, s.numberless, s.apart ? 1 : 0);
  }
  for (const LimitRow* r : shown(G::spare)) {
    const SidedLimit& s = sided(r);
    append_printf(out, ",%.4f,%.4f,%d,%.4f", s.true_side, s.numberless, s.apart ? 1 : 0, s.limit);
  }
  append_printf(out, ",%d,%d,%d,%.1f", l.template_reads, l.leading_reads, l.other_leading_reads, l.flatten);
  append_printf(out, ",%d,%d,%d", l.other_self_reads, l.lost_self_reads, l.gained_self_reads);
  for (double v : l.blend_smooth) append_printf(out, ",%.4f", v);
  // The empty face's records, per number, where any of the group's limits is set (the
  // rows the print leaves out too).
  std::vector<const LimitRow*> faces;
  for (const LimitRow& r : kRows)
    if (r.shown.group == G::empty_face) faces.push_back(&r);
  const auto empty = shown(G::empty_face);
  for (size_t n = 0; n < kNumbers; ++n) {
    if (std::none_of(faces.begin(), faces.end(), [&](const LimitRow* r) { return per_number(r)[n].limit > 0.0; }))
      continue;
    append_printf(out, ",%zu:", n);
    for (size_t i = 0; i < empty.size(); ++i) {
      const NumberLimit& x = per_number(empty[i])[n];
      const int d = empty[i]->shown.decimals;
      append_printf(out, "%s%.*f", i ? "/" : "", d, x.numberless);
      if (empty[i]->shown.with_true) append_printf(out, "/%.*f", d, x.true_side);
      append_printf(out, "/%.*f", d, x.limit);
    }
  }
  for (const LimitRow* r : shown(G::own_score))
    for (size_t n = 0; n < kNumbers; ++n)
      if (const NumberLimit& x = per_number(r)[n]; !std::isnan(x.limit))
        append_printf(out, ",a%zu:%.3f/%.3f/%.3f", n, x.true_side, x.numberless, x.limit);
  for (const LimitRow* r : shown(G::lagged)) {
    const PerNumberLimit& v = per_number(r);
    append_printf(out, ",lag:%.4f/%d", v[0].true_side, l.*(r->numbers_apart) ? 1 : 0);
    for (const NumberLimit& x : v) append_printf(out, "/%.4f:%.4f", x.numberless, x.limit);
  }
  for (const LimitRow* r : shown(G::own_lagged)) {
    append_printf(out, ",own:");
    for (size_t n = 0; n < kNumbers; ++n)
      append_printf(out, "%s%.4f:%.4f", n ? "/" : "", per_number(r)[n].true_side, per_number(r)[n].limit);
  }
  const auto even = shown(G::even);
  for (size_t i = 0; i < even.size(); ++i) {
    const SidedLimit& s = sided(even[i]);
    if (i == 0) append_printf(out, ",even:%.4f", s.true_side);
    append_printf(out, "/%.4f/%d/%.4f", s.numberless, s.apart ? 1 : 0, s.limit);
  }
  return out;
}

}  // namespace kvaro::matching
