#pragma once
// DOM structure diagnostics: an aggregate inventory of the controller's page,
// for up to 32 frames: how many elements, divs, visible divs and open shadow
// roots each frame's document holds, how many divs stand at each depth, and the
// document's loading state. It holds no text, attribute or address of the
// page; a frame that cannot be read is marked with one fixed reason code, and
// no error text of the page or the browser enters the report.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class Page;
}
}  // namespace kvaro

namespace kvaro::table {

// The page function each frame runs (called with no argument): its sample
// {elements, divs, visible_divs, open_shadow_roots, divs_by_depth, truncated,
// ready_state}, counting at most 5000 elements with a work stack of at most
// 5000 pairs.
const std::string& dom_scan_js();

// The validated copy of a frame's sample, fields in the report's order; throws
// std::invalid_argument with one of "invalid_sample", "invalid_count",
// "invalid_depths", "invalid_depth", "invalid_state", "invalid_truncation".
nlohmann::ordered_json validated_dom_sample(const pw::JsValue& sample);

// The DOM structure report of `page` {schema_version, status, frames,
// frames_omitted, limitations}. An error listing the frames reaches the
// caller; every error inside a frame gives that frame's row "unavailable"
// with "frame_read_unavailable". Page thread only.
nlohmann::ordered_json collect_dom_diagnostics(const std::shared_ptr<pw::Page>& page);

// The report as Portuguese lines joined by "\n" (no final line feed). Throws
// std::invalid_argument for a status that is not one of the three words.
std::string format_dom_diagnostics(const nlohmann::ordered_json& report);

// One read-only page task of 10.0 s, from any thread but the page thread.
nlohmann::ordered_json snapshot_dom_diagnostics(ReduvuzeVEDController& controller);

}  // namespace kvaro::table
