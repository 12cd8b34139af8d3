#pragma once
// What the template matcher's stages say of a read (match_stages.hpp runs them): the
// stages in run order, what each said and why it refused, and each one's record of
// the figures it measured. Below the matcher's shared types (template_library.hpp), so
// that a read (MatchResult) can hold its stages' records without reaching up to the
// stages themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace kvaro {

enum class Stage : std::uint8_t {
  colour_group,
  threshold,
  sharp_scores,
  own_strokes,
  two_template_settle,
  near_digits,
  where_templates_differ,
  empty_face,
  enclosing_rival,
  stray_ink,
  faint_own_strokes,
  blend_share,
  stands_on_comparison,
  unexplained_share,
};
// The stages (the last one's place plus one; kStageList in match_stages.cpp must list
// them all, in this order).
inline constexpr std::size_t kStageCount = static_cast<std::size_t>(Stage::unexplained_share) + 1;
constexpr std::size_t index_of(Stage s) { return static_cast<std::size_t>(s); }

enum class Said : std::uint8_t { not_asked, passed, decided, refused };

// Why a stage refused a read. The first three are the opening read's (open to the
// stages that settle them); a look-alike refusal (MatchResult::look_alike) is one of
// look_alike, low_lead, contradicted_near_digits, contradicted_where_differ and
// enclosing_rival; a blend refusal (MatchResult::mixed) one of stray_ink,
// faint_own_strokes, blend_share and unexplained; like_empty_face is neither.
enum class Refusal : std::uint8_t {
  none,
  under_threshold,
  look_alike,
  low_lead,
  contradicted_near_digits,
  contradicted_where_differ,
  enclosing_rival,
  like_empty_face,
  stray_ink,
  faint_own_strokes,
  blend_share,
  unexplained,
};
constexpr bool is_open_refusal(Refusal r) {
  return r == Refusal::under_threshold || r == Refusal::look_alike || r == Refusal::low_lead;
}
constexpr bool is_look_alike_refusal(Refusal r) {
  return r == Refusal::look_alike || r == Refusal::low_lead || r == Refusal::contradicted_near_digits ||
         r == Refusal::contradicted_where_differ || r == Refusal::enclosing_rival;
}
constexpr bool is_blend_refusal(Refusal r) {
  return r == Refusal::stray_ink || r == Refusal::faint_own_strokes || r == Refusal::blend_share ||
         r == Refusal::unexplained;
}

// A figure a stage measured of a read (empty: not measured).
using Measure = std::optional<double>;

// What every stage says of a read: whether it was asked and what it said, why it
// refused, and the number it names (each stage's record below says which).
struct StageRecord {
  Said said = Said::not_asked;
  Refusal why = Refusal::none;
  std::optional<int> number;
};

// Each stage's record: what it said, and the figures it measured by name. measures()
// lists them in the order the probe prints them (bench_screen_probe --stages).
// colour_group: number: the group whose numbers compete (decided).
struct ColourGroupRecord : StageRecord {
  static constexpr std::array<Measure ColourGroupRecord::*, 0> measures() { return {}; }
};
// threshold, and sharp_scores where it opens the read again: number: the number read.
struct OpeningRecord : StageRecord {
  Measure score;     // its score
  Measure to_reach;  // the score to reach
  static constexpr auto measures() { return std::array{&OpeningRecord::score, &OpeningRecord::to_reach}; }
};
// own_strokes: number: the number read.
struct OwnStrokesRecord : StageRecord {
  Measure own;    // the read's own strokes against the rival
  Measure rival;  // the rival's own strokes against the read
  static constexpr auto measures() { return std::array{&OwnStrokesRecord::own, &OwnStrokesRecord::rival}; }
};
// two_template_settle: number: the number read.
struct TwoTemplateSettleRecord : StageRecord {
  Measure rival_share;  // the largest share a rival took of the fit
  static constexpr auto measures() { return std::array{&TwoTemplateSettleRecord::rival_share}; }
};
// near_digits: number: the number it reads or gives the read to (where it passes: the
// candidate scoring best there).
struct NearDigitsRecord : StageRecord {
  Measure local;        // its local score (in a table's own read: the best number's)
  Measure other_local;  // the best other candidate's local score
  // The share the candidate it picks takes of the high-passed two-template fit against
  // a read it contradicts (in a template's read against the rest: the least the best
  // takes against each other candidate put first).
  Measure pick_share;
  // In a numberless face's read: the most another candidate takes of that fit against
  // the best.
  Measure face_pick_share;
  static constexpr auto measures() {
    return std::array{&NearDigitsRecord::local, &NearDigitsRecord::other_local, &NearDigitsRecord::pick_share,
                      &NearDigitsRecord::face_pick_share};
  }
};
// where_templates_differ: number: as near_digits (a look-alike refusal neither
// comparison decided: the candidate pick_share reads, where it decides).
struct WhereTemplatesDifferRecord : StageRecord {
  Measure side;      // the read's side against the other candidates (the least)
  Measure to_reach;  // the side the table asks
  // The most a candidate took of the high-passed fit against the best number.
  Measure pick_share;
  static constexpr auto measures() {
    return std::array{&WhereTemplatesDifferRecord::side, &WhereTemplatesDifferRecord::to_reach,
                      &WhereTemplatesDifferRecord::pick_share};
  }
};
// empty_face: number: none.
struct EmptyFaceRecord : StageRecord {
  // How strongly the capture shows the read's strokes off the empty faces' bands.
  Measure beyond;
  // What the figure that decides must reach (beyond's, side's, or where neither
  // decides the score the number must reach).
  Measure to_reach;
  // The share of its template's ink the capture shows under its digits (in a table's
  // own read: measured only).
  Measure ink;
  // Its strokes off the glyph's tall columns (where they decide; in a table's own read:
  // measured only).
  Measure side;
  static constexpr auto measures() {
    return std::array{&EmptyFaceRecord::beyond, &EmptyFaceRecord::to_reach, &EmptyFaceRecord::ink,
                      &EmptyFaceRecord::side};
  }
};
// enclosing_rival: number: the rival.
struct EnclosingRivalRecord : StageRecord {
  Measure rival_ink;  // the rival's own strokes
  Measure limit;
  static constexpr auto measures() {
    return std::array{&EnclosingRivalRecord::rival_ink, &EnclosingRivalRecord::limit};
  }
};
// stray_ink: number: none.
struct StrayInkRecord : StageRecord {
  Measure stray;  // the stray ink's share of the pocket
  Measure limit;
  Measure even;  // how evenly the capture shows the read's full strokes (where it spares)
  static constexpr auto measures() {
    return std::array{&StrayInkRecord::stray, &StrayInkRecord::limit, &StrayInkRecord::even};
  }
};
// faint_own_strokes: number: the rival it refuses against.
struct FaintOwnStrokesRecord : StageRecord {
  Measure own_ink;  // the faintest own strokes against a near rival asked
  Measure limit;
  static constexpr auto measures() {
    return std::array{&FaintOwnStrokesRecord::own_ink, &FaintOwnStrokesRecord::limit};
  }
};
// blend_share: number: the rival it refuses against.
struct BlendShareRecord : StageRecord {
  // The largest share a rival took of the fit (in a table's own read: of a rival not
  // inside the read's strokes, the better of the two fits).
  Measure share;
  // The largest share a rival not inside the read's strokes took of the high-passed fit
  // (where asked).
  Measure high_share;
  // The faintest own strokes against a rival inside the read's strokes whose share
  // reached the limit.
  Measure nested_own_ink;
  // The largest share a rival holding one of a two-digit read's digits took of the fit
  // on the other digit (digit_share on).
  Measure digit_share;
  static constexpr auto measures() {
    return std::array{&BlendShareRecord::share, &BlendShareRecord::high_share, &BlendShareRecord::nested_own_ink,
                      &BlendShareRecord::digit_share};
  }
};
// stands_on_comparison: number: the number read.
struct StandsOnComparisonRecord : StageRecord {
  Measure score;      // the score the read stands on
  Measure runner_up;  // the best other candidate's there
  static constexpr auto measures() {
    return std::array{&StandsOnComparisonRecord::score, &StandsOnComparisonRecord::runner_up};
  }
};
// unexplained_share: number: none.
struct UnexplainedShareRecord : StageRecord {
  Measure share;  // the share of the capture the read's template leaves unexplained
  Measure limit;
  // The part of it in the strokes' band (where the table spares by it; in a table's own
  // read: measured only).
  Measure strokes;
  Measure smooth;  // the part left once blurred (unexplained_smooth on)
  Measure lagged;  // how alike it stays a stroke's width away (unexplained_lagged on)
  // How evenly the capture shows the read's template's full strokes (core_spread, where
  // it spares; in a table's own read on a flattened table: measured only).
  Measure even;
  static constexpr auto measures() {
    return std::array{&UnexplainedShareRecord::share,   &UnexplainedShareRecord::limit,
                      &UnexplainedShareRecord::strokes, &UnexplainedShareRecord::smooth,
                      &UnexplainedShareRecord::lagged,  &UnexplainedShareRecord::even};
  }
};

// Every stage's record of one read, each under its stage's name and of its own type.
#define KVARO_STAGE_RECORDS(RECORD)                          \
  RECORD(colour_group, ColourGroupRecord)                    \
  RECORD(threshold, OpeningRecord)                           \
  RECORD(sharp_scores, OpeningRecord)                        \
  RECORD(own_strokes, OwnStrokesRecord)                      \
  RECORD(two_template_settle, TwoTemplateSettleRecord)       \
  RECORD(near_digits, NearDigitsRecord)                      \
  RECORD(where_templates_differ, WhereTemplatesDifferRecord) \
  RECORD(empty_face, EmptyFaceRecord)                        \
  RECORD(enclosing_rival, EnclosingRivalRecord)              \
  RECORD(stray_ink, StrayInkRecord)                          \
  RECORD(faint_own_strokes, FaintOwnStrokesRecord)           \
  RECORD(blend_share, BlendShareRecord)                      \
  RECORD(stands_on_comparison, StandsOnComparisonRecord)     \
  RECORD(unexplained_share, UnexplainedShareRecord)
struct StageRecords {
#define KVARO_STAGE_RECORD_MEMBER(stage, Record) Record stage{};
  KVARO_STAGE_RECORDS(KVARO_STAGE_RECORD_MEMBER)
#undef KVARO_STAGE_RECORD_MEMBER
  // What stage `s` said (the part every record holds).
  const StageRecord& operator[](Stage s) const;
  StageRecord& operator[](Stage s) { return const_cast<StageRecord&>(std::as_const(*this)[s]); }
};
// Calls f(stage, its record) for every stage, in run order.
template <class Records, class F>
constexpr void for_each_stage(Records& r, F&& f) {
#define KVARO_STAGE_RECORD_CALL(stage, Record) f(Stage::stage, r.stage);
  KVARO_STAGE_RECORDS(KVARO_STAGE_RECORD_CALL)
#undef KVARO_STAGE_RECORD_CALL
}
inline const StageRecord& StageRecords::operator[](Stage s) const {
  const StageRecord* out = &colour_group;
  for_each_stage(*this, [&](Stage t, const StageRecord& r) {
    if (t == s) out = &r;
  });
  return *out;
}
// The records list every stage once, in Stage's order.
static_assert([] {
  StageRecords r;
  size_t next = 0;
  bool in_order = true;
  for_each_stage(r, [&](Stage s, const StageRecord&) { in_order = in_order && index_of(s) == next++; });
  return in_order && next == kStageCount;
}());

}  // namespace kvaro
