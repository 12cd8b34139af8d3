#pragma once
// What a table's own number templates say about its result region's change test.
//
// The change test compares 16 x 16 grey thumbnails (region_thumbnail.hpp). Two numbers
// of one colour differ there only in a few digit strokes: on most tables less than the
// result region's threshold, and less than what two captures of one number differ by
// (a highlight, a small shift, compression, the video under the pocket). So no
// threshold on the thumbnail alone tells a new number of the same colour from the same
// number again; the templates measure both sides, and below the region's threshold the
// change test looks at the digits (ScreenCapture::has_roi_changed): any thumbnail that
// moved by at least the gate is read with the templates, and only another number counts.
//
// The gate sits at kChangeGateShare of the smallest difference between the templates of
// two numbers: every change of number a table can show moves the thumbnail by about
// that much or more (bench/screen/change_probe.cpp measures it per table style, each
// style's share chosen with that style left out), and a thumbnail that moved less is the
// same picture, never read.
//
// Pure functions of a template snapshot; any thread.
#include <cmath>
#include <optional>

#include "core/screen/template_library.hpp"

namespace kvaro {

// Half the smallest share (a capture's change of number over its table's smallest
// template difference) that the rendered table styles show.
inline constexpr double kChangeGateShare = 0.38;

struct ChangeLimits {
  int templates = 0;  // templates measured (those a thumbnail could be made of)
  // The smallest thumbnail difference between templates of two different numbers, and
  // those two numbers; NaN (and no numbers) with fewer than two numbers templated.
  double between_numbers = std::nan("");
  std::optional<int> closest_a, closest_b;
  // The largest thumbnail difference between two templates of one number; NaN when no
  // number has two.
  double within_number = std::nan("");
  std::optional<int> widest;
  // kChangeGateShare of between_numbers; NaN when it is not measured.
  double gate = std::nan("");

  // The templates set a gate: the digits are looked at.
  bool derived() const { return std::isfinite(gate); }
  // A thumbnail threshold alone tells the two sides apart: every number's templates lie
  // closer together than any two numbers' do.
  bool threshold_separates() const { return std::isfinite(within_number) && within_number < between_numbers; }
};

ChangeLimits change_limits_of(const TemplateLibrary& library);

}  // namespace kvaro
