#pragma once
// The Skywind side of the canary: the check of an adapter summary that proves
// the table's click map was verified with real betting off, and the click
// points of a bet plan taken from the summary's target centres or boxes.
// Refusals are raised here, with the failure codes in the message. Nothing in
// the program calls this. Pure functions; any thread.
#include <nlohmann/json.hpp>

#include "reduvuze_ved/execution/bet_plan.hpp"

namespace kvaro::canary {

namespace skywind {

// A record as it is, anything else an empty record.
nlohmann::ordered_json _safe_dict(const nlohmann::ordered_json& value);
// A list copied, anything else an empty list.
nlohmann::ordered_json _safe_list(const nlohmann::ordered_json& value);

}  // namespace skywind

// The failure codes of the summary in check order, each at most once; empty
// when it passes. Throws std::invalid_argument for a coordinate or size that
// is no number.
nlohmann::ordered_json validate_skywind_adapter_summary(const nlohmann::ordered_json& adapter);

// Locator -> {"x", "y"}: a target's centre, else the centre of its box; the
// last usable entry of a locator wins. Throws std::invalid_argument for a
// coordinate or size that is no number.
nlohmann::ordered_json target_boxes_by_locator(const nlohmann::ordered_json& adapter);

// One point per click of the plan, in order ("kind", "locator", "x", "y",
// "repeat"). Throws std::invalid_argument with the summary's codes joined by
// "," when it fails, or "skywind_click_point_missing:<locator>" for a click
// without a point.
nlohmann::ordered_json resolve_skywind_click_points(const execution::ChromiumBetPlan& plan,
                                                    const nlohmann::ordered_json& adapter);

}  // namespace kvaro::canary
