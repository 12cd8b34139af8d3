#pragma once
// The two page points of a Pragmatic Play canary, the chip of the stake and
// the one target of the recommendation, taken only from a dry run's verified
// evidence. Nothing here touches a page or a file; the record's real-bet flags
// are always false. Pure functions; any thread.
#include <optional>

#include <nlohmann/json.hpp>

namespace kvaro::canary {

namespace executor {

// The face value of a chip label: "R$ 0,50" 0.5, "1.000" 1000.0, "1,000" 1.0,
// "1.000,50" 1000.5, "5K" 5000.0, "-1.000" -1.0; none for the empty text,
// "R$" or "K" alone, other currency signs, booleans and 0.
std::optional<double> _parse_chip_label(const nlohmann::ordered_json& label);

// The centre of a frame box moved by the frame's offset, each coordinate
// rounded to two decimals; an empty record when a value is missing.
nlohmann::ordered_json _point_from_box(const nlohmann::ordered_json& box, const nlohmann::ordered_json& offset);

// The Pragmatic locators of a recommendation's target ("target", else
// "target_color"). Throws std::invalid_argument for a target of the wrong form.
nlohmann::ordered_json _rec_targets(const nlohmann::ordered_json& rec);

// The stake of a recommendation: "bet_size", or "amount" when "bet_size" is
// null, absent or the empty text; as a finite double or none.
std::optional<double> _rec_amount(const nlohmann::ordered_json& rec);

}  // namespace executor

// The nine-key click-points record: "click_points_verified" with the chip
// point and exactly one target point, or "blocked" with the sorted failure
// codes. Throws what _rec_targets throws.
nlohmann::ordered_json resolve_pragmatic_click_points(const nlohmann::ordered_json& runtime_report,
                                                      const nlohmann::ordered_json& rec,
                                                      const nlohmann::ordered_json& amount);

}  // namespace kvaro::canary
