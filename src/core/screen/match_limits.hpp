#pragma once
// The rows that derive a table's limits (TableLimits, table_limits.hpp) from its own
// evidence.
//
// Each template of a number with others is read as a capture against the rest, and what
// a true number shows there, with headroom, sets how much stray ink, how faint own
// strokes and how large a rival's share of the fit a read may show (each rule in its
// stage's settings, matcher_settings.hpp), no farther than its table's numberless faces
// allow (numberless_limits, numberless_faces.hpp). With fewer than min_self_reads such
// reads, or derive_limits off, the options' limits hold (derived false).
//
// A derived limit is one row of limit_rows(): which measure, what the table's true
// numbers and its numberless faces show of it, how the limit is set between the two,
// and what it is where they do not part; a limit set per number is a row of its own
// too, over a record of both sides and the limit for each number (PerNumberLimit). The
// matcher's derivation (derive_limits), its numberless side (set_numberless_limits), the
// log of the limits whose sides did not part and the probe's print all walk the rows.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen/numberless_faces.hpp"
#include "core/screen/table_limits.hpp"
#include "core/screen/template_library.hpp"

namespace kvaro {
namespace matching {

// A template read as a capture against the table's other templates, as a row takes it:
// the read, its template's number, and (once the blends are measured) the share it left
// unexplained as a share of its number's blends (NaN before).
struct SelfRead {
  const MatchResult& read;
  size_t number;
  bool best;  // its best number was its own
  bool own;   // read as its own number
  double of_blend;
};

// A row's figures where its sides did not part, for the log.
struct Unparted {
  bool logged = false;
  double true_side = std::nan(""), numberless = std::nan(""), limit = std::nan("");
};

// Where the probe's print (limits_columns) shows a row's record: the group of columns it
// stands in and its place among that group's rows. The groups, in the print's order:
//   blend_test  its true side, then its limit, then its numberless side, then its flag
//               (one digit), each among the other blend tests';
//   score       its true side and limit; where it has a numberless side, that after the
//               blend tests' and its flag after theirs;
//   share       its true side, numberless side and flag;
//   spare       its true side, numberless side, flag and limit;
//   empty_face  per number where any of the group's limits is set (n:), its numberless
//               side, (with_true) its true side and its limit, at `decimals`;
//   own_score   per number where its limit is set (a<n>:), true side, numberless side
//               and limit;
//   lagged      (lag:) its first number's true side and its flag, then per number its
//               numberless side and limit;
//   own_lagged  (own:) per number its true side and limit;
//   even        (even:) the first row's true side, and each row's numberless side, flag
//               and limit.
// `printed`: where the print shows it (null: always).
struct Shown {
  enum class Group : std::uint8_t {
    none,
    blend_test,
    score,
    share,
    spare,
    empty_face,
    own_score,
    lagged,
    own_lagged,
    even,
  };
  Group group = Group::none;
  int place = 0;
  int decimals = 4;
  bool with_true = false;
  bool (*printed)(const MatcherOptions& o) = nullptr;
};

struct LimitRow {
  std::string_view name;  // as the log names it
  Stage stage;            // the stage whose test the limit is (threshold: the score to reach)
  // What it measures, what each side of the table's evidence gives, how the limit lies
  // between them, and what it is where they do not part.
  std::string_view measure, sides, between, unparted;
  // The row's record (null: a row of per-number figures, numbers).
  SidedLimit TableLimits::*field = nullptr;
  // Measured on the self reads after the blends of two templates (blend_unexplained).
  bool after_blends = false;
  // Takes one self read into the row's true side (null: none).
  void (*take_true)(TableLimits& l, const SelfRead& s, const MatcherOptions& o) = nullptr;
  // The limit before any self read (the option's; a per-number record's figures
  // unmeasured), and from the true side alone once the table derives its limits (null:
  // none).
  void (*fixed)(TableLimits& l, const MatcherOptions& o, double threshold) = nullptr;
  void (*from_true)(TableLimits& l, const MatcherOptions& o, double threshold) = nullptr;
  // Takes the numberless faces' reads into the row's numberless side and sets the limit
  // between the sides, the rows before it set (null: no numberless side).
  void (*from_faces)(TableLimits& l, const std::vector<NumberlessRead>& reads, const MatcherOptions& o,
                     double threshold) = nullptr;
  // The figures to log where the sides did not part.
  Unparted (*figures)(const TableLimits& l, const MatcherOptions& o) = nullptr;
  // The row's per-number record (null: a row of one figure, field), and whether its
  // sides parted (null: per number, by its limit).
  PerNumberLimit TableLimits::*numbers = nullptr;
  bool TableLimits::*numbers_apart = nullptr;
  // Where the probe's print shows it.
  Shown shown{};
};

// The rows in the order they are set (a row's faces are judged by the limits of the
// rows before it).
std::span<const LimitRow> limit_rows();
// The row of that record; null where none.
const LimitRow* limit_row(SidedLimit TableLimits::*field);

// A table's limits as the probe prints them (bench_screen_probe --limits, after the
// table's name), comma-separated: derived and the self reads, then each row's figures in
// its group (Shown), the table's own figures among them (the blends' unexplained share,
// the faces read, the blends' score and lead, the self reads with each form, the blends'
// smooth part).
std::string limits_columns(const TableLimits& l, const MatcherOptions& o);

// Sets the score each number must reach against the empty faces (empty_face,
// match_stages.hpp), then each of l's limits between its true side (already set from the
// table's own reads) and the numberless side of `reads`.
void set_numberless_limits(TemplateLibrary::Limits& l, const std::vector<NumberlessRead>& reads,
                           const MatcherOptions& o, double confidence_threshold);

// Whether the empty_face stage refuses a face read as a number (as match_stages.cpp
// decides): by its strokes beyond the empty faces where that figure separates, else by
// its score and ink.
bool like_empty_face(const NumberlessRead& r, const TemplateLibrary::Limits& l);

// Logs each of l's limits whose two sides did not part, with both sides' figures: the
// table's own evidence does not tell a true number from a face without one there.
void log_unparted(const TemplateLibrary::Limits& l, const MatcherOptions& o);

}  // namespace matching

}  // namespace kvaro
