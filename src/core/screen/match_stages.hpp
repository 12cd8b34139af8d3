#pragma once
// How the template matcher decides a read: the passes measure the capture once (the
// evidence), then the stages below, in this order, each look at that evidence and at
// the read so far and say one thing: they decide a number, refuse the read with a
// typed reason, or pass it on. This list is the one place that says which test runs
// when; each stage's settings table stands beside its description, one row per knob,
// in matcher_settings.hpp, and what each stage says of a read is in stage_records.hpp.
//
// The evidence (built by the passes, read-only afterwards):
// - the CLAHE pass over every template of every number, at the prepared scales, each
//   template only near its own place in the region (max_offset) and only where the
//   capture shows its digits' ink (min_ink_ratio); every number's best score before and
//   after that ink test, and where (which template, which part of the capture) it scored;
// - the binary pass, the same over the Otsu forms, where the CLAHE pass's best is not a
//   sure score (kClearScore);
// - the blurred pass, where the sharp read is not clear and the table's own templates set
//   its limits: the blur_candidates best numbers scored again against their templates
//   blurred as much as the capture looks blurred; a blurred score under the table's own
//   lowest true score competes only as a runner-up. Both copies are kept: the sharp
//   scores, and the sharp merged with the blurred.
//
// The stages, in run order (Stage's order):
//  1 colour_group       an unsure read, or one whose blend tests would ask a rival of
//                       another colour group, competes within the colour group its
//                       pocket clearly shows (decides which numbers compete);
//  2 threshold          the opening read: the best number where it reaches the score to
//                       reach and leads every other by the look-alike margin (and, under
//                       the matcher's own threshold, by accept_lead); a look-alike, a low
//                       lead or a score under the threshold is refused, and the stages
//                       that settle such refusals may still read it;
//  3 sharp_scores       a read its blurred templates made that does not lead by
//                       kUnconfirmedMargin, or whose number no sharp template found, is
//                       opened again on the sharp scores;
//  4 own_strokes        a look-alike pair read by the strokes only one of the two has;
//  5 two_template_settle a look-alike refusal read where the read's template alone
//                       explains the capture (the fit on two templates);
//  6 near_digits        an unsure read compared again near the best numbers' digits;
//  7 where_templates_differ an unsure read compared where two look-alikes' templates
//                       differ (a look-alike refusal neither comparison decides: on the
//                       high-passed fit against the best number);
//  8 empty_face         a read that does not beat the table's empty face for its
//                       number (a thin glyph on a face with a band or rim like it);
//  9 enclosing_rival    a one-digit read whose two-digit rival's other digit shows;
// 10 stray_ink          strokes no part of the read's template explains in its pocket;
// 11 faint_own_strokes  a near rival against which the read's own strokes show faint;
// 12 blend_share        a rival taking a good share of the fit on two templates (not
//                       asked of a read beyond every blend of the table);
// 13 stands_on_comparison a read decided near the digits or where the templates differ
//                       stands on that comparison's score from here on;
// 14 unexplained_share  a read its template alone leaves as unexplained as a blend (not
//                       asked of a read beyond every blend of the table), unless what it
//                       leaves lies below the band of its strokes (video behind the badge).
// A refusal ends the read, except the opening read's (threshold, and sharp_scores when
// it opens the read again): stages 4 to 7 may still decide those. A stage that does not
// apply to the read so far is not asked (Said::not_asked). On a table whose templates
// set no limits (derive_limits), stages 6, 7, 8 and 14, the blurred pass and the second
// look of a blend refusal (another template) are not asked.
//
// The same stages read each template of a table as a capture of its own number against
// the table's other templates, to set the table's limits (TemplateLibrary::Limits):
// there the refusal tests of stages 10 to 12 and 14 measure and refuse nothing, stage 6
// measures the read's local score, and stages 1, 7 and 8 are not asked. They read the table's
// numberless faces the same way, against all its templates (numberless_faces.hpp).
#include "core/screen/match_evidence.hpp"
#include "core/screen/matcher_settings.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/stage_records.hpp"

namespace kvaro::matching {

// The stages run over the evidence, in order (see the top of this file).
MatchResult read_evidence(const Evidence& ev);

}  // namespace kvaro::matching
