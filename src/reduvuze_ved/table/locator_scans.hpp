#pragma once
// Locator and click-candidate scans: two read-only listings of what the
// controller's page offers for locating and clicking, frame by frame, as raw
// records for a person to inspect. Neither decides, changes the page or keeps
// state, and neither sanitises what the page gives.
//
// Every record carries "url", the address of its frame's document, which on a
// casino holds the table's session token: callers never log or keep these
// lists.
#include <memory>
#include <string>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class Page;
}
}  // namespace kvaro

namespace kvaro::table {

// Self-invoking page scripts: per frame, up to 1000 locator records
// {loc, x, y, w, h, url} of the elements that carry an automation locator, and
// up to 800 click-candidate records (category, selector, locator, aria, text,
// cls, id, role, data_role, bet_spot_id, test_id, value, title, tag, x, y, w, h,
// url).
const std::string& locator_scan_js();
const std::string& click_candidate_scan_js();

// The records of every frame of `page` in frame order, document order within a
// frame. A frame whose evaluation fails adds nothing; an error listing the
// frames reaches the caller. Page thread only.
pw::JsArray scan_locators_on_page(const std::shared_ptr<pw::Page>& page);
// As above; items of a frame's list that are not records are dropped.
pw::JsArray scan_click_candidates_on_page(const std::shared_ptr<pw::Page>& page);

// One read-only page task of 10.0 s each, from any thread but the page thread.
// Throw LifecycleStoppedError, PageTaskTimeout, or the listing's error.
pw::JsArray snapshot_locators(ReduvuzeVEDController& controller);
pw::JsArray snapshot_click_candidates(ReduvuzeVEDController& controller);

}  // namespace kvaro::table
