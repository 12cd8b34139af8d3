#pragma once
// Scan of the wheel for an arc of neighbouring pockets that catches the ball
// more often than chance: one-sided binomial tail per window, Benjamini–
// Hochberg over the 37 windows. Pure function; callable from any thread.
#include <array>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

namespace kvaro {

// The pockets of the single-zero wheel in order, starting at 0 (circular).
inline constexpr std::array<int, 37> WHEEL_ORDER_EU = {0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6, 27, 13,
                                                       36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1, 20, 14,
                                                       31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};

inline constexpr std::int64_t MIN_SAMPLE_SECTOR = 185;

// {"n", "arc", "p0", "reliable", "bh", "window_counts", "significant_sectors",
// "hottest_sector_start", "note"}. Windows are labelled "arc@<start number>";
// "window_counts" is keyed by the start number's text in wheel order;
// "hottest_sector_start" is null when no valid number was seen. The arc is
// clamped to 1..37.
nlohmann::ordered_json sector_bias(std::span<const int> numbers, std::int64_t arc = 5, double alpha = 0.05);

}  // namespace kvaro
