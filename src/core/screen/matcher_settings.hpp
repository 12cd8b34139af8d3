#pragma once
// The template matcher's settings tables: every knob of the passes (the evidence, the
// table's own limits) and of each stage of match_stages.hpp, beside the description of
// what it sets. Below the matcher's shared types (template_library.hpp, whose
// MatcherOptions has one field per row), so that they reach no stage for them.
//
// Settings: every knob is one row of its stage's table below,
//   ROW(type, field of MatcherOptions, default, probe flag, grid, documentation)
// with the values the leave-one-style-out grid tries ("" none; "beside: V" measured
// beside the grid and never chosen). MatcherOptions, the flags of bench_screen_probe
// (--FLAG=VALUE; a switch is off at 0) and the grid of bench/screen/leave_one_style_out.py
// (bench_screen_probe --settings) are made from these rows. The figures behind the
// defaults come from the rendered table set (tests/tools/gen_screen_recognition_set.py,
// bench/screen): nine table styles at three display scales with JPEG, blur, shifts,
// light changes, noise and an edge covered by a translucent overlay; a value "chosen
// leaving one style out" is the one the other eight styles chose with each style held
// out in turn, by the goals 0 wrong, 99.5 % right and 99 % of numberless captures read
// as no number.
#include <cstddef>
#include <vector>

#include "core/screen/read_clarity.hpp"

namespace kvaro {

// ---- Settings of the passes (the evidence) ----
// The prepared templates are the central part of each template (template_margin) tried
// at a few scales: a template of the region's own size has no room to slide, and a
// capture 2 px off, or with one edge covered, then correlates better with another
// number's template; with a quarter cut from each side the digits stay whole and the
// template slides over +-15 px of the enlarged region, and most of the moving video
// around a ring badge is left out. Templates and region images both pass through the
// enlargement to a 60 px smaller side, so a template taken from the same calibrated
// region matches at 1.0; 0.9 and 1.1 cover a region recalibrated a little larger or
// smaller (the far scales, 0.5 to 0.8, only let a shrunken template of one number fit
// inside the digits of another).
// An empty pocket (the placeholder a table shows between rounds) has no digits, but the
// contrast stretch and equalisation before matching turn its faint shading, noise or the
// video behind it into strokes that a thin digit's template correlates with above 0.8:
// the side of a badge's rim looks like a 1, an arc of it like a 2 or a 7. Two tests keep
// such a template from scoring: its digits must sit where the template holds them, give
// or take max_offset of the region's width and height (a capture a few pixels off still
// matches; a rim at the region's edge does not), and they must stand out in the capture
// itself: before any stretch, the capture's pixels under the template's digits must
// differ from the rest of the matched part the same way round and at least
// min_ink_ratio as much as they do in the template.
// The blurred pass: the templates come from sharp captures, and a blurred capture of
// the true number falls under the threshold or behind a look-alike. How blurred is the
// capture's own: the blur of the best number's template that correlates best with it, at
// most half the width of the template's strokes (more leaves no stroke to tell; a best
// fit at that end measures nothing, as on a soft glow of an empty pocket). Every
// candidate is blurred the same and keeps the better of its two scores, and the sharp
// ink test holds. Of none, 2, 3, 5 and 8 candidates every fold kept 5 leaving one style
// out (8 reads the same captures); on the rendered set, measured without the comparison
// near the digits and the sharp_scores rule, 5 reads 29 true numbers that none refuses
// (25 of them blurred captures), refuses 3 it read, reads no wrong number and one blend
// fewer.
// Grey levels by which a template's digits must stand out in its own core; a template of
// an empty pocket shows none and scores nothing.
inline constexpr double kMinTemplateInk = 8.0;
#define KVARO_PASS_SETTINGS(ROW)                                                                                   \
  ROW(int, threads, 4, "threads", "", "Threads that score the numbers of one match; 1: the calling thread.")       \
  ROW(bool, prepared_scales, true, "prepared-scales", "",                                                          \
      "Use the templates' scaled forms prepared at load; off resizes them at every match (the same scores).")      \
  ROW(bool, plain_path, false, "plain", "", "Match on the image-library path even though OpenCV is present.")      \
  ROW(double, template_margin, 0.25, "margin", "",                                                                 \
      "Share of each side cut from the prepared (CLAHE and binary) template forms, so that a template can slide "  \
      "over a capture a few pixels off or with its border covered; the file keeps the whole capture. 0 keeps the " \
      "whole template.")                                                                                           \
  ROW(std::vector<double>, scales, (std::vector<double>{0.9, 1.0, 1.1}), "scales", "",                             \
      "The scales the prepared templates are tried at, in order (a comma list); empty: the eleven of "             \
      "MultiScaleTemplateMatcher::kScales.")                                                                       \
  ROW(double, flatten_sigma, 0.0, "flatten", "",                                                                   \
      "Standard deviation of the blur whose result is taken off the CLAHE forms; 0 keeps them as they are.")       \
  ROW(double, max_offset, 0.12, "offset", "",                                                                      \
      "How far (share of the region's width and height) a sliding template's centre may sit from the region's "    \
      "centre; 0: anywhere.")                                                                                      \
  ROW(double, min_reach_px, 4.0, "reach-px", "",                                                                   \
      "...and at least this many pixels of the capture: on the smallest regions max_offset is under a handful of " \
      "pixels, and a shift of 3 or 4 px moves the true digit out of its place while a part of it (the 6 of a 16) " \
      "stays in.")                                                                                                 \
  ROW(double, min_ink_ratio, 0.5, "ink", "",                                                                       \
      "A template scores only where the capture, before any contrast stretch, shows its digits at least this "     \
      "share as strongly as the template does; 0: off.")                                                           \
  ROW(int, blur_candidates, 5, "blur", "0 2 3 8",                                                                  \
      "The numbers of a read that is not clear scored again against blurred templates; 0: off. A blurred score "   \
      "makes a read only where it reaches the lowest score the table's own templates got as their own number "     \
      "(TemplateLibrary::Limits::accept.true_side); under it, it competes as a runner-up.")

// ---- Settings of the table's own limits ----
// Each template of a number with others is read as a capture of that number against the
// rest (a self read): what it shows to the refusal tests, with each stage's headroom,
// sets this table's limits (TemplateLibrary::Limits).
#define KVARO_LIMIT_SETTINGS(ROW)                                                                               \
  ROW(bool, derive_limits, true, "derive", "beside: 0",                                                         \
      "Set the refusal limits, the score to reach and the local threshold per table from its own templates; "   \
      "off: the options' limits on every table, and no blurred pass, comparison near the digits, comparison "   \
      "where templates differ, unexplained share or second look at a blend refusal.")                           \
  ROW(int, min_self_reads, 12, "self-reads", "",                                                                \
      "The least templates that must be read as their own number for a table to set its limits (and the least " \
      "templates, at least 4, a table learns its colour groups from).")

// ---- Settings of a table's flattened forms ----
// Over moving video behind a translucent ring the soft light the video casts lies under
// the digits of every template and capture alike, and the CLAHE forms correlate on it:
// two numbers' templates fit a capture almost as well (leads of 0.0004 to 0.02 on clean
// captures), and a third of such a table's own templates, read against the rest, do not
// lead their own number by the look-alike margin. Taking the blurred form off (the CLAHE
// form less its Gaussian blur, flatten_sigma) leaves the strokes. A table flattens its
// forms where its own templates say so: where more than kFlattenGain of its self reads
// do not lead, its templates are prepared flattened by video_flatten and read against
// each other again, and the table keeps the flattened forms (every limit derived on
// them, every capture read with them) where kFlattenGain more of those reads lead there.
// On the rendered set the moving ring's tables lead in 64, 72 and 71 of their 111 self
// reads plain and in 103, 108 and 105 flattened (all three flatten: 165 more true
// numbers read than plain, no wrong one, no numberless capture more); every other table
// leads in 93 or more plain, and the two that ask (the strip at 100 and 150 %) gain at
// most one read flattened. Sigmas of 2 and 4 lead as often there. Flattening every table
// instead reads three wrong numbers (on the banded badge and the metallic tile) and two
// more numberless captures.
// A lead is not all a table's reads rest on: flattened, its blends and its true side
// move too, and every limit with them. The tests after the scores read the plain grey
// (the stray ink, the read's own strokes, the two-template fits, what a template leaves
// unexplained), and there the video's blobs stay, as bright as a digit's strokes against
// the pocket: a rival's template takes them, and true reads are refused as blends. So a
// flattened table takes the same blur off that grey too, its templates' and every
// capture's (flatten_grey); only the ink test, which asks whether the capture shows a
// template's digits at all, reads them plain, as a blurred capture's strokes spread wider
// than the blur taken off. Its binary forms, Otsu's split of the grey, split the blobs
// from the rest as readily as the digits: they are split from the grey less the blur
// (flatten_binary). On the rendered set the grey reads 1,752 of the moving ring's 1,776
// numbered captures against 1,659 (98.65 % against 93.41 %), the binary forms 1,759
// (99.04 %), no wrong one, and no other table changes a read. A table could flatten
// only where its flattened forms still read as their own number every template its
// plain forms read so (flatten_keeps_reads): with the CLAHE forms alone flattened, the
// moving ring at 150 % led in 104 of its 111 self reads flattened, yet one template read
// as its own number plain was not, and on its captures they refused as many reads as
// they added. With its grey and binary forms flattened too that table reads 41 more of
// its templates as their own number and one fewer, and 589 of its 592 numbered captures
// against 537 plain: the lead alone decides.
// Flattened, a badge caught mid-change leads too: its stronger number's strokes stand
// out as a true number's do, and the lead that kept it out plain (a transition of the
// 125 % ring read as 30 by 0.001 plain, by 0.03 flattened) no longer does. Such a read
// stays unsure and, on plain forms, waits for text recognition, which reads the stronger
// number as well. On a flattened table the unexplained share (what the read's template
// leaves of the capture, against the table's own blends of that number, with its spares
// for the video behind the ring) asks the unsure reads too (flatten_asks_unsure): it
// measures the second number a lead no longer shows.
inline constexpr double kFlattenGain = 0.15;
#define KVARO_FLATTEN_SETTINGS(ROW)                                                                              \
  ROW(double, video_flatten, 3.0, "video-flatten", "0 2 4",                                                      \
      "The blur (Gaussian sigma, pixels of the enlarged region) taken off the CLAHE forms of a table whose own " \
      "templates lead their number clearly more often so (kFlattenGain); 0: no table flattens. Only where "      \
      "flatten_sigma is 0 and the table derives its limits.")                                                    \
  ROW(bool, flatten_keeps_reads, false, "flatten-keeps-reads", "1",                                              \
      "A table flattens its forms only where every template its plain forms read as its own number is read so "  \
      "flattened too (0: the lead alone decides).")                                                              \
  ROW(bool, flatten_grey, true, "flatten-grey", "0",                                                             \
      "A table whose forms are flattened takes the same blur off the grey its tests after the scores read, its " \
      "templates' and the capture's; the ink test reads the plain grey (0: every test reads the plain grey).")   \
  ROW(bool, flatten_binary, true, "flatten-binary", "0",                                                         \
      "A table whose forms are flattened splits its binary forms from the grey less the same blur (0: from the " \
      "plain grey).")                                                                                            \
  ROW(bool, flatten_asks_unsure, true, "flatten-asks-unsure", "0",                                               \
      "On a table whose forms are flattened the unexplained share asks every read, an unsure one too (0: only "  \
      "those that stand, as on plain forms).")

// ---- Settings of the numberless side ----
// What a table's true numbers show sets how far a true read goes; nothing in it keeps a
// face without a number out (an empty glossy badge whose highlight streak stands where a
// 1's stroke would read as 1 at 0.88, its stray ink 0.13 under the 0.42 its true
// templates allowed). So the table's numberless faces are read too (numberless_faces.hpp:
// its empty faces, blends of two of its templates at 35, 50 and 65 %, its templates
// moved off centre), and each limit lies between the two sides: the true side's rule
// where it lies no farther than numberless_between of the way to the numberless side,
// else that point. Where the sides do not separate, a refusal test's limit stays at the
// true side's rule, or at the option's constant where that lets more through: never at a
// constant stricter than the table's own numbers (a gradient badge's empty faces show
// less stray ink than its antialiased digits); the empty face's stage keeps such a
// table's placeholders out. The score to reach keeps the matcher's threshold there.
#define KVARO_NUMBERLESS_SETTINGS(ROW)                                                                              \
  ROW(bool, numberless_limits, true, "numberless", "0",                                                             \
      "Set each limit a table derives between its true numbers and its numberless faces, and the score an "         \
      "empty face asks (empty_face); off: the true side alone.")                                                    \
  ROW(double, numberless_between, 0.5, "numberless-between", "0.3 0.7",                                             \
      "How far a limit may lie from the true side's figure towards the numberless side's (0: at the true side, 1: " \
      "at the numberless side).")

// ---- 1 colour_group ----
// The matcher works in grey, where a blurred 25 over moving video looks most like a 28.
// On a table whose templates fall into clear colour groups (the pocket drawn in its
// number's colour), each template's pocket colour is a weighted mean of two chroma
// planes over the cells where the table's templates differ in colour, each template
// moved onto its number's first; the templates are grouped by single linkage, cut at the
// largest jump between successive links where every number's templates stay together and
// each group holds two or more. A capture is of a group when it lies within the margin of
// that group's centre (in units of the distance to the nearest other centre): the margin
// is colour_headroom times the largest such distance a template of the table shows, and
// nothing is learnt over kColourMaxMix (a blend's weaker number, at 35 % or more, moves
// its colour that far), so a two-colour blend decides none. On an unsure read whose
// capture clearly shows one group, the numbers of the other groups leave the competition
// (as best, runner-up, look-alike and blend rival) and every later stage is asked of
// what remains; a sure read keeps the read and its best rivals of the group. Jumps 3 and
// 8 and headrooms 1.5 and 3 were tried leaving one style out; no fold chose another.
// On a banded badge the digit's white and the band cover another share of the pocket on
// each number, and a lit rim shows on some templates of every number: weighed where all
// templates differ, its red templates lie 0.13-0.16 of the way to the nearest other
// group (margins 0.26-0.32, too wide). Where the margin is too wide, the cells are
// weighed again by how the groups found differ beyond how a group's own templates do
// (colour_between), and the table learns the groups where that cut finds the same groups
// within kColourMaxMix (the banded badge: spreads 0.08-0.09, margins 0.16-0.19; glossy
// at 125 and 150 % as well). Tables that learnt groups before keep their weights.
inline constexpr int kColourGrid = 16;          // the signature's grid
inline constexpr int kColourTemplateShift = 3;  // px a template may move onto its number's first
inline constexpr int kColourCaptureShift = 5;   // px a capture may move onto its best number's first
inline constexpr int kColourMaxCuts = 6;        // the most cuts of the links tried
inline constexpr double kColourMaxMix = 0.25;   // the largest margin learnt
#define KVARO_COLOUR_SETTINGS(ROW)                                                              \
  ROW(bool, colour_groups, true, "colour", "0", "The colour test of unsure reads; off: never.") \
  ROW(double, colour_gap, 5.0, "colour-gap", "3 8",                                             \
      "The least jump (ratio of successive links) the templates' colour groups are cut at.")    \
  ROW(double, colour_headroom, 2.0, "colour-headroom", "1.5 3.0",                               \
      "A table's margin: this times the largest spread its own templates show.")                \
  ROW(bool, colour_between, true, "colour-between", "0",                                        \
      "Where the templates' spread is too wide for groups, weigh the cells again by how the "   \
      "groups differ beyond how a group's own templates do; off: that table learns no groups.")

// ---- 2 threshold (the opening read) and 3 sharp_scores ----
// A table whose own templates score low as their own number (a ring over video, a
// blurred font) reads from a lower score: the lowest such score less accept_drop, between
// accept_floor and the matcher's 0.82, and under 0.82 a read must lead every other number
// by accept_lead. Leaving one style out, drops of 0.05 to 0.3 and floors of 0.6 and 0.7
// gave no wrong read on any style (nor fixed thresholds down to 0.55), eight folds of
// nine kept 0.1 (glossy's chose 0.15); the floor stays at 0.6 where the table's own
// evidence does not say more. A thin strip's 1 scores as low as 0.48 as its own number:
// where a table's templates score above its empty and moved faces (numberless_limits)
// the floor gives way to them, the score to reach lying at least numberless_between of
// the way from the templates' lowest score to those faces' highest (floor_between). The
// other numbers compete with their scores before the ink test, so that test never turns
// a look-alike refusal into a read.
// The faces that set that point are some number's: a thin glyph (a strip's 1) scores
// nothing on an empty strip, yet a JPEG or noisy capture of it scores under what another
// number's moved face does. So each number also gets its own point, numberless_between of
// the way from its templates' lowest score as their own number to the best they score on
// the table's empty and moved faces, where that lies under the table's score to reach
// (never under number_accept_floor): no face of the table reaches it as that number.
// Only on a table whose templates score low (their lowest less accept_drop under the
// floor) and above its faces, where the floor gives way already: one whose templates
// all score high keeps its score to reach for every number.
// sharp_scores: blurring takes off the strokes that tell look-alikes apart (6 and 8, 16
// and 18), and on a capture blurred about as much as the templates' strokes are wide the
// blurred forms of both score high; a read its blurred template made is opened again on
// the sharp scores (the other numbers' blurred scores still competing) unless it leads
// the next number by kUnconfirmedMargin and a sharp template of its number scored too.
#define KVARO_THRESHOLD_SETTINGS(ROW)                                                                            \
  ROW(double, look_alike_margin, 0.015, "look-alike", "",                                                        \
      "A read whose best other number scores within this margin of the best is refused as a look-alike.")        \
  ROW(double, accept_floor, 0.6, "accept-floor", "0.7 0.82",                                                     \
      "The lowest score to reach a table's own templates may set; at or above the matcher's threshold it holds " \
      "on every table. A table's score to reach: its templates' lowest score as their own number less "          \
      "accept_drop, between accept_floor and the matcher's threshold.")                                          \
  ROW(double, accept_drop, 0.1, "accept-drop", "0.05 0.15 0.2 0.3", "See accept_floor.")                         \
  ROW(bool, floor_between, true, "floor-between", "0",                                                           \
      "Where a table's templates score above its empty and moved faces, its score to reach may lie under "       \
      "accept_floor, as far as numberless_between of the way to those faces; only with numberless_limits. "      \
      "Off: accept_floor is the least.")                                                                         \
  ROW(double, accept_lead, kUnconfirmedMargin, "accept-lead", "",                                                \
      "Under the matcher's threshold a read must lead every other number (before the ink test) by this much.")   \
  ROW(double, number_accept_floor, 0.5, "number-floor", "0 0.45 0.55",                                           \
      "A number's own score to reach (TemplateLibrary::Limits::number_accept): the point numberless_between of " \
      "the way from its templates' lowest score as their own number to their best on the table's empty and "     \
      "moved faces, where it lies under the table's score to reach, never under this; only on a table whose "    \
      "templates' lowest score less accept_drop lies under accept_floor, with numberless_limits and "            \
      "floor_between. 0: off.")

// ---- 4 own_strokes ----
// Two look-alikes where one number is the other with a digit or stroke more (1 and 17,
// 3 and 35, 6 and 16): when the strokes only one of the two has show at least
// kSettleInk of its digits' strength while the other's own strokes (where it has any)
// stay under kSettleBlank, the capture is that one; every third number must still trail
// it by the look-alike margin.
inline constexpr double kSettleInk = 0.95;
inline constexpr double kSettleBlank = 0.25;
#define KVARO_OWN_STROKES_SETTINGS(ROW) \
  ROW(bool, settle_look_alikes, true, "settle", "", "Settle a look-alike pair by the strokes only one of the two has.")

// ---- 5 two_template_settle ----
// The capture fitted on the read's and a rival's templates together (each where it
// matched, a pixel off or blurred allowed): a look-alike refusal is read where every
// number within the look-alike margin and every best rival takes at most settle_share.
// On the rendered set the look-alike refusals of a true number gave the rival at most
// 0.25, those of blends at least 0.28.
#define KVARO_TWO_TEMPLATE_SETTLE_SETTINGS(ROW)                                                     \
  ROW(double, settle_share, 0.2, "settle-share", "",                                                \
      "The largest share a rival may take of the fit for a look-alike refusal to be read; 0: off.") \
  ROW(bool, settle_needs_lead, true, "settle-lead", "",                                             \
      "The fit settles only a read that stands on its own scores (kClearScore, or a lead of "       \
      "kUnconfirmedMargin); off lets it settle any read (the earlier rule, for comparison).")

// ---- 6 near_digits ----
// A thin digit over moving video or a flat tile scores low against its own template
// everywhere (most of the template's core is background that differs from capture to
// capture), and another number's template may score as high. Near the digits the capture
// tells them apart: a read that is not sure (or refused) is compared again on the
// local_candidates best numbers, each template's grey against the capture's over its
// digits grown by local_reach stroke widths, where it matched. The best one is read
// where it reaches the table's local threshold, leads every other candidate by
// local_lead and scored at least the accept floor (or, where the table's evidence lets
// its score to reach for that number under the floor, that score: local_at_accept);
// every later stage is asked of it, and it then stands on its local score. A read the
// templates accepted that the comparison gives to another number is refused. On a thin
// strip at 125 % a JPEG 1 scoring 0.50 (the table reads from 0.43), too near another
// number on its score, leads near its digits 0.94 to 0.52. Leaving one style out, over
// drops of 0 to 0.1, leads of 0.03 to 0.12 and reaches of 0.5 and 1 stroke width, six
// folds of nine kept these; on the rendered set, measured without the blurred pass, it
// reads 35 more true numbers, no wrong one, and one more blend on ring.
// Over video behind a ring the read's template may score best though the comparison near
// the digits gives the capture to another number: the templates' grey also matches the
// video's soft light, which the comparison leaves out. Such a contradiction is then asked
// once more of the fit on the two templates with the smooth light taken off the capture
// and both (a Gaussian blur of contradiction_high_pass pixels, as for blend_share): where
// the comparison's number takes at least the table's pick_share of that fit, it is read
// (every later stage is asked of it) instead of refusing. The limit lies between the two
// sides of the table's own evidence: the least share a template read as its own number
// took against each other candidate of its comparison put first, and the most a
// numberless face (empty, blended, moved) gave any other candidate against its best
// number; a table whose two sides do not lie kPickShareGap apart refuses as before
// (TemplateLibrary::Limits::pick_share). On the rendered set the moving ring's
// contradicted true numbers take 0.54 to 1.02 there, the one numberless capture so
// refused (a thin strip's transition) 0.49. But a table's blends give another candidate
// up to 0.64 to 0.87 of that fit, and a template against a look-alike put first (an 18
// against a 16) may take as little as 0.54: of the moving ring's tables only the one at
// 125 % separates (templates from 0.71, faces up to 0.64), where it reads 7 more true
// numbers, no wrong one and no numberless capture.
// The same fit settles a look-alike refusal neither comparison decides (its candidates
// too close near the digits, or under the local threshold, and no side where the
// templates differ): over moving video the best number's template often takes the soft
// light, and the true number is the runner-up. Every other candidate of the comparison
// near the digits is fitted with the best number put first, and the one taking the most
// is read where it takes at least the table's pick_share (the same two sides: a template
// read as its own number with another candidate put first takes at least the true side,
// a numberless face gives any candidate against its best at most the numberless side).
// It stands on its own score against the numbers other than the best the fit set aside,
// and every later stage is asked of it. On the rendered set, over the tables that
// separate, a candidate other than the true number took at most 0.48 of the fit on the
// look-alike refusals, a transition's at most 0.64 (but one glossy transition's 0.77,
// against a limit of 0.67: the matcher reads it with a lead of 0.01, which the hybrid
// read does not take alone), the true numbers read 0.68 to 0.97; it reads 8 more true
// numbers (the moving ring at 125 % 4, and 3 more that then wait for text recognition's
// confirmation; the metal tile and the video ring at 100 % 2 each), no wrong one, and
// no numberless capture the hybrid read takes.
inline constexpr double kPickShareGap = 0.03;
#define KVARO_NEAR_DIGITS_SETTINGS(ROW)                                                                               \
  ROW(bool, local_score, true, "local", "0",                                                                          \
      "The comparison near the digits; made only on a table whose own templates set its threshold (the lowest "       \
      "local score a template of the table got as its own number less local_drop, at least the accept floor).")       \
  ROW(int, local_candidates, 3, "local-candidates", "", "The best numbers compared (2 or more).")                     \
  ROW(double, local_reach, 0.5, "local-reach", "1.0", "How far around the digits, in stroke widths.")                 \
  ROW(double, local_drop, 0.03, "local-drop", "0.0 0.1", "See local_score.")                                          \
  ROW(bool, local_at_accept, true, "local-at-accept", "0",                                                            \
      "The pick's template score must reach the table's score to reach for its number where that lies under "         \
      "the accept floor. Off: the accept floor.")                                                                     \
  ROW(double, local_lead, 0.08, "local-lead", "0.05 0.12", "The lead the read's local score needs over the others'.") \
  ROW(double, contradiction_high_pass, 4.0, "contradiction-high-pass", "0",                                           \
      "The blur (Gaussian sigma, pixels) taken off the capture and the two templates where the comparison gives "     \
      "a read to another number; 0: off (the read is refused). See near_digits.")                                     \
  ROW(bool, look_alike_pick, true, "look-alike-pick", "0",                                                            \
      "A look-alike refusal the comparison does not decide is read as the other candidate that takes at least the "   \
      "table's pick_share of the high-passed fit against the best number; only where the table separates on it "      \
      "(TemplateLibrary::Limits::pick_share.apart). Off: the refusal stands. See near_digits.")

// ---- 7 where_templates_differ ----
// Two look-alikes (a 1 and a 7, a 26 and a 28, a 16 and an 18) share most of their
// strokes; the evidence lies where their templates differ. An unsure read compares its
// kPairCandidates best numbers (and the best on the sharp templates) two by two there:
// each template placed where it matched, its grey scaled so that its pocket is 0 and its
// digits 1, the difference region where the two differ by at least kPairLevel; the
// capture on the pair's common scale and its mean distance from each template there give
// the side, (d_B - d_A) / (d_A + d_B). A number is read where its side against every
// other candidate reaches the side the table's own templates ask: another template of
// the number against the two (its true side) and that template blended with the rival's
// at kBlendWeakShare (a blend's side), each blurred as much as the capture looks blurred;
// the limit lies pair_between of the way from the blend's side to the true one. No
// decision where the difference region holds under kPairMinShare of the two templates'
// digits, where the number has one template, or where the true side leads the blend's by
// less than pair_min_gap. The read then stands on its fit over the difference region
// against the best other candidate's, and must reach the fit its template got on the
// table's blend. A read under kClearScore the comparison gives to another number that
// cannot be read is refused. Leaving one style out, over pair_between 0.3 to 0.6,
// pair_min_gap 0.05 to 0.2 and the comparison off, these were kept (a limit nearer the
// blend's side is the less safe one); on the rendered set it reads 14 more true numbers,
// no wrong one and no numberless capture.
inline constexpr int kPairCandidates = 3;
#define KVARO_WHERE_TEMPLATES_DIFFER_SETTINGS(ROW)                                                                \
  ROW(bool, pair_difference, true, "pair", "0",                                                                   \
      "The comparison where two look-alikes' templates differ; made only on a table whose own templates set its " \
      "limits.")                                                                                                  \
  ROW(double, pair_between, 0.5, "pair-between", "0.3 0.4 0.6",                                                   \
      "Where the side to reach lies, from the blend's side (0) to the true one (1).")                             \
  ROW(double, pair_min_gap, 0.1, "pair-gap", "0.05 0.2",                                                          \
      "The least lead of the true side over the blend's for the comparison to decide.")

// ---- 8 empty_face ----
// A thin glyph (a 1, a 7, an 11) is a few strokes on the pocket, and a face without a
// number whose body carries a band or a rim where such a stroke stands matches its
// template well (a vertical highlight streak reads as 1 at 0.95, a score its true 1s
// show too). The numbers the table's empty faces score for at the accept floor or more
// are read only where they beat the face, on each of two figures set the same way: the
// score, and the ink (how strongly the capture shows the template's digits, as a share
// of the template's own: a streak is fainter than a stroke). Each asks empty_between of
// the way from what the empty face shows for the number (its best score there; the ink
// of a face read as it) to the least its own templates show as their own number; where
// the two do not lie empty_margin apart, that figure asks nothing (the figures go to the
// log at load).
// A true number's strokes do not all lie on the face's band: the bowl of a 0, the bar of
// a 7 stand off it, and a blurred or shifted true capture shows them clearly though its
// score and ink fall as low as the face's. So a third figure comes first: how strongly
// the capture shows the read template's strokes that lie off every empty face's bands
// (where the face stands out from its pocket by half the template's digit contrast), on
// the scale of its own digits, set between the most an empty face shows for the number
// and the least its templates show as their own number the same way; where those lie
// empty_margin apart it alone decides, else score and ink do. On the banded badge it
// separates for the 0, 3, 5, 7 and 9 (empty faces 0.19-0.65, templates 0.95-1.19) and
// not for the 1, whose strokes the face's band and its digit ghosts cover (0.84 against
// 0.75 at 100 %; at 125 and 150 % too few of them lie off the band to measure).
// Where that figure does not separate, a fourth asks before score and ink: how strongly
// the capture shows the template's strokes in the columns its glyph does not fill to
// half its height (the flag of a 1 beside its stem), against the rest of those columns,
// on the scale of its own digits. A band, a streak or a bar standing where the stem would
// leaves them as flat as the pocket. On the banded badge's 1 the empty faces show at most
// 0.14 / 0.15 / 0.28 and the templates at least 0.57 / 0.68 / 0.83 (100 / 125 / 150 %);
// its set's placeholders and empty captures show at most 0.11 / 0.11 / 0.14 and its true
// 1s at least 0.24 (a blurred one scoring 0.91) / 0.53 / 0.68.
#define KVARO_EMPTY_FACE_SETTINGS(ROW)                                                                         \
  ROW(bool, empty_face, true, "empty-face", "0",                                                               \
      "Refuse a read that does not beat the table's empty face for its number; only on a table whose "         \
      "templates set its limits, with numberless_limits.")                                                     \
  ROW(double, empty_between, 0.5, "empty-between", "0.3 0.7",                                                  \
      "Where the score to reach lies, from the empty face's score (0) to the number's lowest true score (1).") \
  ROW(double, empty_margin, 0.03, "empty-margin", "0.01 0.06",                                                 \
      "The least gap between the empty face's figure and the true one for that figure to ask anything.")       \
  ROW(bool, side_strokes, true, "side-strokes", "0",                                                           \
      "Where the strokes off the bands do not separate, let the strokes off the glyph's tall columns decide "  \
      "(the flag of a 1), set between the table's empty faces and its templates the same way.")

// ---- 9 enclosing_rival ----
// A one-digit read with a two-digit rival holding its digit (6 and 16, its 1 off the
// calibrated place) scoring within kUnconfirmedMargin of it, or reaching both the table's
// score to reach and the matcher's threshold however far behind: where the strokes only
// that rival has show inked in the capture, the capture is more than the read's digit. A
// margin alone lets through a rival the matcher would read on its own score: a gradient
// badge's 14 moved 3 px left, its 1 whole in the region, reads as 4 at 0.943 with the 14
// 0.041 behind at 0.902, and no blend test asks a read beyond every blend of its table.
// The score to reach alone is not enough where a table lowers it (accept_drop 0.3): the
// metallic tile's texture then inks the place of a rival's other digit on 91 of its true
// one-digit captures.
#define KVARO_ENCLOSING_SETTINGS(ROW)              \
  ROW(double, enclosing_ink, 0.5, "enclosing", "", \
      "The rival's own strokes, as a share of the digits' strength, that refuse the read; 0: off.")

// ---- 10 stray_ink ----
// Two numbers blended (a badge caught mid-change) show the weaker number's strokes in the
// pocket of the stronger one's template, at 35 to 65 % of the digits' strength, and the
// contrast stretch lets the stronger read as a number. A capture of one number shows its
// pocket flat: noise, JPEG and the video behind a ring stay under stray_level of the way
// from the pocket's grey to the digits'. On the rendered set the captures read right show
// at most 0.039 (a ring capture of the committed sample 0.049), the blends that were read
// up to 0.39; at 0.06, 16 of the 50 blends read with text recognition on are refused and
// no right read. A blend whose weaker number's strokes lie under the stronger one's, or
// below stray_level, looks like one dim number: the later stages look for it. Leaving one
// style out, eight folds of nine chose x2.0 for the headroom (the ninth tied).
// A true capture shifted or blurred off its template's place shows its own strokes' edge
// just past the pocket's inner edge (the banded badge at 150 %: a row of ink under the
// digits' foot, 0.06-0.09 of the pocket against a 0.06 limit), where a second number's
// strokes run across the pocket: for a read at a clear score, ink that close to the
// digits is not counted. A weaker read keeps the whole pocket: some blends' weaker
// number lies in that ring, and text recognition would be asked to confirm the read.
#define KVARO_STRAY_INK_SETTINGS(ROW)                                                                           \
  ROW(double, stray_level, 0.3, "stray-level", "",                                                              \
      "Share of the way from the pocket's grey to the digits' at which a pocket pixel counts as stray ink.")    \
  ROW(double, max_stray_ink, 0.06, "stray", "",                                                                 \
      "A read whose stray ink exceeds this share of its template's pocket is refused; 0: off. A table whose "   \
      "templates set its limits refuses above the larger of it and stray_headroom times the most stray ink a "  \
      "template of the table showed as its own number.")                                                        \
  ROW(double, stray_headroom, 2.0, "stray-headroom", "1.0 1.5 3.0", "See max_stray_ink.")                       \
  ROW(int, stray_gap, 1, "stray-gap", "0 2",                                                                    \
      "Pocket ink within this many px of the pocket's inner edge (towards the digits) is not counted as stray " \
      "for a read at a clear score; 0: all of the pocket.")

// ---- 11 faint_own_strokes ----
// Two numbers blended mid-change where the weaker one's strokes hide under the stronger
// one's: the stronger one's own strokes (those the weaker lacks) show fainter than the
// strokes the two share. A rival scoring at least blend_rival_score (the kBlendRivals
// best) against which the read's own strokes show at most blend_own_ink of its digits'
// strength is the other half of a blend. Strokes count as the read's own where they lie
// farther than the part's side over kBlendNearDivisor from the rival's (a weaker number's
// strokes often differ from the stronger one's by a short stroke only). A refusal here, in
// stage 11 or in stage 13 is asked again of the template of the read's number that
// explains the capture best (see the settings of another template below).
inline constexpr std::size_t kBlendRivals = 3;
inline constexpr double kBlendNearDivisor = 24.0;
#define KVARO_FAINT_OWN_STROKES_SETTINGS(ROW)                                                                   \
  ROW(double, blend_rival_score, 0.89, "blend-rival", "", "The least score of a rival this test asks.")         \
  ROW(double, blend_own_ink, 0.75, "blend-ink", "",                                                             \
      "The read's own strokes, as a share of its digits' strength, at or under which a near rival refuses it; " \
      "0: off. A table whose templates set its limits refuses at the smaller of it and own_ink_headroom times " \
      "the faintest own strokes a template of the table showed as its own number (and so for nested_own_ink).") \
  ROW(double, own_ink_headroom, 0.85, "own-headroom", "0.7 1.0", "See blend_own_ink.")

// ---- 12 blend_share ----
// Two numbers blended where the weaker one's strokes lie close to the stronger one's:
// fitted on the read's and a rival's templates together, with either allowed to sit a
// pixel off or blurred, the rival takes at least blend_share of the digits. Where another
// number scores within kBlendFitLead of the read their templates are too alike for the
// fit to split the capture, and it is not asked. On the rendered set 0.35 refuses 12 of
// the 19 blends read before and no right read (whose rival, leading by kBlendFitLead,
// took up to 0.33). A rival whose strokes lie inside the read's own (the 8 of an 18, the
// 3 of a 13, the 1 of a 4 or a 7: at most kNestedOutside of its strokes away from the
// read's digits) explains part of a true capture: its share refuses only where the read's
// own strokes also show at most nested_own_ink. A table's own limit is its largest true
// share plus share_headroom, at least share_floor (stricter than the fixed blend_share);
// a rival holding one of the read's digits (16 beside 18) keeps the fixed blend_share.
// Where both numbers have two digits (22 beside 29, 24 beside 34) that rival is judged
// on the digit it does not hold as well: the fit on the read's columns beyond the gap
// between its digits (its ones where the two share their tens, its tens where they share
// their ones), where it refuses at digit_share (or the table's limit, the larger). That
// fit is asked where the whole one is not, another number scoring within kBlendFitLead:
// two numbers blended score alike (a 17 over a 12), their digits apart do not. There
// the shared digit explains nothing: on the rendered set the 12,645 right reads the whole
// fit asked gave such a rival at most 0.23 there (a 26 moved 4 px on the banded badge),
// the 137 it did not ask at most 0.24 (a blurred 18 on the video ring); the blends read
// before gave 0.35 (a 22 and a 29 on the moving ring at 100 %, read as 29) and 0.37 (a
// 15 and a 31 on the glossy badge at 125 %, read as 31, unconfirmed); the strip's blend
// read as 14 at 125 % gave 0.24 and is still read. It changes no other read. Of 216
// blends of such pairs over the moving ring's video, the weaker number at 34 to 42 %
// (the committed tables at 125 and 150 %), 72 were read as a number before and 26 are
// now (13 of them with the weaker number not among the three best rivals).
// A refusal by a rival that is not nested is looked at once more on the fit with the
// smooth light (a Gaussian blur of high_pass_share pixels) taken off the capture and
// both templates: video behind a translucent face is soft light the plain fit may give
// the rival, while a second number's strokes stay. It is spared where there every such
// best rival takes at most the table's high_share, which lies between the most its
// templates' own reads showed and the least its blends the plain share refuses showed;
// a table whose two sides do not separate spares nothing.
// Of floors from 0.35 to 0.1, eight folds of nine kept 0.15 (the strip's chose 0.2); on
// the rendered set 0.15 refuses 7 of the 20 blends read at 0.35, and 6 right reads.
inline constexpr double kBlendFitLead = 0.02;
inline constexpr double kNestedOutside = 0.1;
#define KVARO_BLEND_SHARE_SETTINGS(ROW)                                                                          \
  ROW(double, blend_share, 0.35, "blend-share", "",                                                              \
      "The rival's share of the two-template fit that refuses a read; 0: off. A table whose templates set its "  \
      "limits refuses at the larger of share_floor and its templates' largest true share plus share_headroom.")  \
  ROW(double, share_headroom, 0.1, "share-headroom", "0.0 0.2", "See blend_share.")                              \
  ROW(double, digit_share, 0.3, "digit-share", "0 0.25 0.35",                                                    \
      "The share of the fit on the digit it does not hold at which a rival holding one of a two-digit read's "   \
      "digits, itself of two digits, refuses the read (the table's limit where larger) besides its whole fit's " \
      "blend_share; 0: off.")                                                                                    \
  ROW(double, share_floor, 0.15, "share-floor", "0.3 0.25 0.2 0.15 0.1", "See blend_share.")                     \
  ROW(double, nested_own_ink, 0.85, "nested-own", "",                                                            \
      "A nested rival's share refuses only where the read's own strokes show at most this share of its digits' " \
      "strength; 0: never (a large value: the share alone refuses).")                                            \
  ROW(bool, beyond_blends, true, "beyond-blends", "0",                                                           \
      "A read whose score and lead both exceed every blend of the table's own templates "                        \
      "(TemplateLibrary::Limits::blend_score, blend_lead) passes this test and unexplained_share; only on a "    \
      "table whose templates set its limits, with numberless_limits.")                                           \
  ROW(double, high_pass_share, 4.0, "high-pass-share", "",                                                       \
      "The blur (Gaussian sigma, pixels) taken off the capture and both templates for the fit's second look; "   \
      "0: off. A share refusal by a rival that is not nested is spared where that fit gives every such best "    \
      "rival at most the table's limit (TemplateLibrary::Limits::high_share): only on a table whose templates "  \
      "and blends separate on it, with numberless_limits.")

// ---- 14 unexplained_share ----
// Two numbers blended where no template finds the weaker one (its strokes under the ink
// test's strength, its score under the stronger one's look-alikes): fitted alone (a pixel
// off, blurred at kUnexplainedBlurs), the read's template leaves the weaker number's
// strokes, and its own strokes the weaker lacks at a fraction of their strength,
// unexplained. What it leaves on a blend is measured on the table's own templates: each
// number's first template blended with every other number's first at kBlendWeakShare
// (the faintest weaker number a change shows), the median over the others. A read that
// stands on its own scores (a weaker one waits for text recognition's confirming read,
// since a moved, noisy true capture leaves as much unexplained) leaving more than
// unexplained_of_blend of that median for its number is refused. Of 0.5 to 1.0 every fold
// of nine kept 0.7; on the rendered set it refuses 12 of the 13 blends read before and 4
// right reads (thin, blurred or shifted numbers over the video behind a ring).
// Both sides of the share are measured at load, as shares of that median: the most a
// template read as its own number leaves (another frame of the video behind it) and the
// least a blend face the other blend tests let through leaves. Over fast, high-contrast
// video the two do not separate (a template over another frame leaves up to 0.85 to 1.41
// of the median, a blend of two close rivals 0.16 to 0.18), nor do the captures (true
// reads refused leave 0.7 to 3.6 of it, blends and placeholders reaching the test 0.74
// to 4.9); the test then keeps unexplained_of_blend, which the table's evidence cannot
// move (TemplateLibrary::Limits::unexplained.apart).
// What the two leave differs in shape, not size: the video is large, soft patches of
// light, a second number's digits thin strokes with sharp edges. So the test also
// measures how much of what is left lies in the band of the read's own strokes (the
// residual less its blur at the template's stroke width, pixel noise left out, as a share
// of the residual), and a read whose part there is at most the table's limit is not
// refused. The limit lies numberless_between of the way from the most a template read as
// its own number shows where its share alone would refuse it, to the least a numberless
// face the table reads shows where no earlier test refuses it; where the two do not
// separate, or either is unmeasured, nothing is spared (TemplateLibrary::Limits::
// unexplained_strokes). On the rendered set the moving ring's true reads the share
// refused show 0.11 to 0.51 there (nine in ten under 0.35), its transitions,
// placeholders and reads of another number 0.43 to 0.72; its tables at 100 and 125 %
// separate (templates up to 0.29 and 0.19, faces from 0.44 and 0.37), at 150 % not (a
// template of 2 whose patch of light lies behind the digit, cut by its strokes' sharp
// edges, shows 0.48). Of the other tables only the video ring at 150 % separates, and
// no read of it changes.
// On thin strokes, compression leaves as much as a blend too: JPEG's ringing and blocks
// on a thin strip's digits left 0.79 to 1.04 of the median, its blends reaching the test
// 0.79 to 2.95. That residual is pixel-fine: blurred at kUnexplainedSmooth it keeps
// little of the capture, where a second number's strokes keep a good part of theirs
// (pixel noise laid over a blend raises its share, not that part). So the test also
// measures the share the residual keeps blurred, as a share of what the same blends of
// the table's templates keep (their median per number, TemplateLibrary::Limits::
// blend_smooth), and spares a read keeping at most unexplained_smooth of it, on a table
// where every blend of its templates the share refuses, and every face it reads as a
// number that the share alone refuses, keeps more (smooth_apart); else nothing is
// spared. A blend spared so keeps no more blurred than one whose weaker number shows at
// half the strength of those blends' (a quarter of their part), which the share alone
// lets through. On the rendered set the compressed thin captures the share refused keep
// 0.06 to 0.18, every other true read the share refused 0.43 or more (the video, a
// blur: soft residuals), the numberless captures it refused 0.69 to 6.9, and the
// tables' own blends and faces from 0.35 (thin strip at 150 %; 0.41 to 0.59 elsewhere).
// It reads six more thin-strip captures and changes no other read.
// Over video behind a translucent ring the residual is the video's soft light: patches
// wider than a stroke every way, still alike a stroke's width away, where a second
// number's strokes or a placeholder's edges have ended. So the test also measures how
// alike the residual stays moved a stroke's width (of the read's placed template) across
// and down, the lesser of its two correlations with itself there (UnexplainedFit::Parts::
// lagged). Each table measures it where the share alone would refuse, from both sides:
// the most a template read as its own number shows, and per number the most a
// numberless face read as it shows (its blends of two templates at kBlendWeakShare, and
// the faces read as it that no other blend test refuses). Where the first lies above
// every number's second (lagged_apart), a read the share refuses is spared where it
// shows at least unexplained_lagged of the way from its number's second to the first
// (TemplateLibrary::Limits::lagged, its limit); else nothing is spared. The faces are taken
// per number: a blend leaves its weaker number's strokes less the read's template, and
// what that leaves depends on the read's digits (at 150 % only the 17's blends with one-
// digit numbers reach 0.35; the other numbers' stay under 0.28). On the rendered set the
// moving ring's right reads the share refused show -0.08 to 0.55 (at 150 % most from 0.2
// up), its transitions, placeholders and reads of another number the share refused -0.30
// to 0.18, its tables' faces up to 0.27 / 0.27 / 0.35 (100 / 125 / 150 %) and templates
// up to 0.36 / 0.35 / 0.46. On no other table does a template the share would refuse lie
// above every number's faces: nothing is spared there. It reads 33 more moving-ring
// captures (7 at 125 %, 26 at 150 %) and changes no other read.
// The templates' side is one figure, the most any template showed (at 150 % a 12's,
// 0.46), where the faces' side is per number. A number whose own templates the share
// refuses shows its own most too (Limits::own_lagged: at 150 % seven numbers, 0.29 to
// 0.46); where that lies above its faces, its limit is the lower of the table's and one
// set the same fraction of the way from its faces to its own templates (lagged_own). At
// 150 % that lowers the 22's, 25's, 33's and 35's limits to 0.21-0.27, each at least
// 0.07 above its faces; the moving ring's transitions and placeholders the share refuses
// stay 0.17 or more under their numbers' limits. It reads two more 150 % captures (a
// highlighted 33, compressed and blurred) and changes no other read.
// A number's digits are drawn in one colour over whatever lies behind them, so over
// other video its full strokes stay even, while through a blend's the other frame shows:
// its pocket where the weaker number has none, its strokes where they cross. On a table
// whose forms are flattened (the light behind its digits changes from one capture to the
// next) the test also measures how evenly the capture shows the read's template's full
// strokes (core_spread, against the template's plain grey), from both sides: the most any
// template read as its own number shows, and the least a numberless face shows that the
// table reads as a number, no other blend test refuses and the share does. Where the
// first lies under the second (core_spread_apart) a read the share refuses is spared
// where it shows at most numberless_between of the way from the first to the second
// (Limits::core_spread); the stray-ink test is spared the same way against the faces it
// refuses (Limits::core_spread_stray). A weaker number whose strokes lie beside the
// stronger one's, not across them, leaves those even too, and then only the faces that
// reach the test tell how often that happens. So only where flattened: spared on every
// table whose sides part, the share let a banded badge's numberless capture of the set
// through and 15 and 16 more of 2,160 transitions drawn apart (the thin strip at 125 %
// 9 and 11). Every pair of a table's first templates blended at kBlendWeakShare that the
// share refuses, taken as the faces' side, shows 0.04 to 0.18: with it no table but
// one (glossy at 125 %) lies apart.
// The moving ring's templates show up to 0.17 / 0.20 / 0.27 (100 / 125 / 150 %), the faces
// the share refuses from 0.34 / 0.29 / 0.31, those stray ink refuses from 0.35 / 0.36 /
// 0.46. It reads ten more moving-ring captures (seven the share refused, three stray
// ink) and changes no other read of the set; of 4,320 transitions drawn apart (two seeds
// of gen_screen_recognition_set.py --transitions-of), one more is read, as its stronger
// number (a 14 at 64 %, 0.25 against the stray limit's 0.26).
inline const std::vector<double> kUnexplainedBlurs{1.0, 2.0};
inline constexpr double kBlendWeakShare = 0.35;
inline constexpr double kUnexplainedSmooth = 1.5;
#define KVARO_UNEXPLAINED_SETTINGS(ROW)                                                                           \
  ROW(double, unexplained_of_blend, 0.7, "unexplained", "0 0.5 0.6 0.7 0.8 1.0",                                  \
      "The share of what the read's template leaves on the table's own blends of its number that refuses it; 0: " \
      "off.")                                                                                                     \
  ROW(bool, unexplained_strokes, true, "unexplained-strokes", "0",                                                \
      "Spare a read whose unexplained part lies below its strokes' band as far as the table's own two sides "     \
      "set (TemplateLibrary::Limits::unexplained_strokes); only with numberless_limits. Off: the share alone.")   \
  ROW(double, unexplained_smooth, 0.25, "unexplained-smooth", "0 0.15 0.35",                                      \
      "Spare a read whose unexplained part, blurred, keeps at most this share of what the table's own blends of " \
      "its number keep, where every blend the share refuses keeps more (TemplateLibrary::Limits::smooth.limit); " \
      "only with numberless_limits. 0: off.")                                                                     \
  ROW(double, unexplained_lagged, 0.5, "unexplained-lagged", "0 0.25 0.75",                                       \
      "Spare a read whose unexplained part stays as alike a stroke's width away as this share of the way from "   \
      "the most the table's numberless faces show to the most its templates show, where the second lies above "   \
      "the first (TemplateLibrary::Limits::lagged); only with numberless_limits. 0: off.")                        \
  ROW(bool, lagged_own, true, "lagged-own", "0",                                                                  \
      "Also spare where the read stays as alike as unexplained_lagged of the way from its number's faces to the " \
      "most its number's own templates show, where that lies above them (TemplateLibrary::Limits::"               \
      "own_lagged); only with unexplained_lagged. Off: the table's one figure alone.")                            \
  ROW(bool, core_spread, true, "core-spread", "0",                                                                \
      "On a flattened table, spare a read the unexplained share or the stray-ink test refuses whose template's "  \
      "full strokes the capture shows as evenly as the table's own two sides set (TemplateLibrary::Limits::"      \
      "core_spread, core_spread_stray); only with numberless_limits. Off: not measured.")

// ---- Another template (stages 11, 12 and 14) ----
// A table's templates are its own captures: a fresh number with its halo, one a few
// pixels off, one over another frame of the video behind a ring. A blend test measures a
// read against the template that scored best, which need not be the one that explains the
// capture: a moved, blurred or highlighted true number may then give a rival a share of
// the fit or leave strokes unexplained as a blend does. Where one of those tests refuses a
// read, the template of its number that explains the capture best (each placed where it
// matches best) is asked the same test at the same limit if it leaves at most
// other_template_gain of what the read's template leaves unexplained; passing it, the read
// stands. The stronger number's templates explain a blend alike: of the rendered set's
// blends a blend test refused, the best other template left 0.79 to 1.0 of the read's (59
// of 61 at least 0.95), while the true numbers it read left at most 0.5.
#define KVARO_OTHER_TEMPLATE_SETTINGS(ROW)                                                                        \
  ROW(bool, other_templates, true, "other-templates", "0",                                                        \
      "Ask a blend test's refusal again of the read's best-explaining template; only on a table whose templates " \
      "set its limits. Off: the refusal stands.")                                                                 \
  ROW(double, other_template_gain, 0.75, "other-gain", "0.5 0.9 1.0",                                             \
      "The most that template may leave unexplained, as a share of what the read's template leaves.")

// The settings tables, named, in the order of the passes and the stages.
#define KVARO_MATCHER_SETTINGS_TABLES(TABLE)                             \
  TABLE("passes", KVARO_PASS_SETTINGS)                                   \
  TABLE("limits", KVARO_LIMIT_SETTINGS)                                  \
  TABLE("flatten", KVARO_FLATTEN_SETTINGS)                               \
  TABLE("numberless", KVARO_NUMBERLESS_SETTINGS)                         \
  TABLE("colour_group", KVARO_COLOUR_SETTINGS)                           \
  TABLE("threshold", KVARO_THRESHOLD_SETTINGS)                           \
  TABLE("own_strokes", KVARO_OWN_STROKES_SETTINGS)                       \
  TABLE("two_template_settle", KVARO_TWO_TEMPLATE_SETTLE_SETTINGS)       \
  TABLE("near_digits", KVARO_NEAR_DIGITS_SETTINGS)                       \
  TABLE("where_templates_differ", KVARO_WHERE_TEMPLATES_DIFFER_SETTINGS) \
  TABLE("empty_face", KVARO_EMPTY_FACE_SETTINGS)                         \
  TABLE("enclosing_rival", KVARO_ENCLOSING_SETTINGS)                     \
  TABLE("stray_ink", KVARO_STRAY_INK_SETTINGS)                           \
  TABLE("faint_own_strokes", KVARO_FAINT_OWN_STROKES_SETTINGS)           \
  TABLE("blend_share", KVARO_BLEND_SHARE_SETTINGS)                       \
  TABLE("unexplained_share", KVARO_UNEXPLAINED_SETTINGS)                 \
  TABLE("another template", KVARO_OTHER_TEMPLATE_SETTINGS)

}  // namespace kvaro
