#pragma once
// The codes a table detection answers with, as values and as the text its
// result, the session's status and the window's messages carry. Pure and
// constant; safe on any thread.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kvaro::table {

// The detection codes. The revalidation's "frame_changed" is not one.
// "table_not_in_front": every open table is in a tab behind another, so none is
// the table the user is looking at.
inline constexpr std::array<std::string_view, 17> DETECTION_CODES = {"ok",
                                                                     "snapshot_invalid",
                                                                     "provider_conflict",
                                                                     "table_ambiguous",
                                                                     "capabilities_missing",
                                                                     "chip_composition_missing",
                                                                     "provider_unrecognized",
                                                                     "table_not_found",
                                                                     "capability_invalid",
                                                                     "highlight_failed",
                                                                     "revalidation_failed",
                                                                     "page_missing",
                                                                     "frame_missing",
                                                                     "fingerprint_changed",
                                                                     "viewport_changed",
                                                                     "expected_invalid",
                                                                     "table_not_in_front"};

// The same codes as values, in the order of DETECTION_CODES, whose text is each
// value's.
enum class DetectionCode {
  ok,
  snapshot_invalid,
  provider_conflict,
  table_ambiguous,
  capabilities_missing,
  chip_composition_missing,
  provider_unrecognized,
  table_not_found,
  capability_invalid,
  highlight_failed,
  revalidation_failed,
  page_missing,
  frame_missing,
  fingerprint_changed,
  viewport_changed,
  expected_invalid,
  table_not_in_front,
};
static_assert(static_cast<std::size_t>(DetectionCode::table_not_in_front) + 1 == DETECTION_CODES.size(),
              "every detection code has its text");

constexpr std::string_view to_text(DetectionCode code) { return DETECTION_CODES[static_cast<std::size_t>(code)]; }

// The code of an exact text; none for any other text (no trimming, no case folding).
constexpr std::optional<DetectionCode> detection_code_from_text(std::string_view text) {
  for (std::size_t i = 0; i < DETECTION_CODES.size(); ++i)
    if (DETECTION_CODES[i] == text) return static_cast<DetectionCode>(i);
  return std::nullopt;
}

constexpr bool is_detection_code(std::string_view code) { return detection_code_from_text(code).has_value(); }

}  // namespace kvaro::table
