#pragma once
// Page markers: for a list of locator keys, the on-screen box of each element
// the key names anywhere in the page and, only when REDUVUZE_VED_DRAW_MARKERS
// trimmed is "1", a numbered overlay over each (a framed rectangle, a centre
// dot, an order badge and a label pill). Table detection uses
// highlight_sequence as the proof that every target and chip of a table can be
// found and measured right now.
//
// Markers live only in the pages' documents: every marker element is a div
// appended to the root element with data-kvaro-marker "1", fixed positioning,
// the top z-index and no pointer events, and every highlight removes all
// markers from every frame first. The table resolver ignores marker elements.
//
// The public operations build their items on the calling thread (never the
// page thread) and run one read-only page task of 10.0 s; the _on_page ones
// run on the page thread and keep no state.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/types.hpp"
#include "reduvuze_ved/table/locator_box.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class Page;
}
}  // namespace kvaro

namespace kvaro::table {

// What is to be marked: the locator key, and the order and label when given.
struct MarkerItem {
  std::string locator;
  std::optional<std::int64_t> order;
  std::optional<std::string> label;  // never empty when present

  nlohmann::ordered_json to_json() const;
};

// A found item: its platform box, the item's order and label, and, when drawing
// was on and the in-frame script found the element, its box in the viewport of
// the document where that script drew ("local").
struct MarkerBox {
  LocatorBox box;
  std::optional<std::int64_t> order;
  std::optional<std::string> label;
  std::optional<pw::Rect> local;

  nlohmann::ordered_json to_json() const;
};

// The three marker scripts: the overlay of the top-level document (argument:
// the list of marker boxes), the clear script (removes and counts this
// document's markers) and the in-frame script (argument: a marker item).
const std::string& draw_markers_js();
const std::string& clear_markers_js();
const std::string& box_and_draw_marker_js();

// A step is a record with "locator" (or "loc"), optional "order" and "label",
// or a bare locator key. A record's own "order" wins even when it is null (then
// no order); an order is turned into an integer (a number truncated toward
// zero, a text spelling a whole number) or std::invalid_argument is thrown.
MarkerItem marker_item(const nlohmann::json& step, const nlohmann::json& order = nullptr,
                       const nlohmann::json& label = nullptr);
// REDUVUZE_VED_DRAW_MARKERS, trimmed, is exactly "1".
bool markers_drawing_enabled();

// Removes every marker from every frame; the number removed.
std::int64_t clear_markers_on_page(const std::shared_ptr<pw::Page>& page);
// Clears, then finds (and with `draw` marks) each item; one box per found item.
std::vector<MarkerBox> highlight_marker_items_on_page(const std::shared_ptr<pw::Page>& page,
                                                      const std::vector<MarkerItem>& items);
// The first frame that yields a box for the item wins; none when no frame does.
std::optional<MarkerBox> draw_locator_marker_on_page(const std::shared_ptr<pw::Page>& page, const MarkerItem& item,
                                                     bool draw = true);

// Items numbered 1, 2, 3 in step order (a record's own "order" wins), on the
// controller's page, or on the page `page_of` picks on the page thread from the
// controller's (std::runtime_error when it picks none).
using PageOf = std::function<std::shared_ptr<pw::Page>(const std::shared_ptr<pw::Page>& controller_page)>;
std::vector<MarkerBox> highlight_sequence(ReduvuzeVEDController& controller, const std::vector<nlohmann::json>& steps,
                                          const PageOf& page_of = {});
// No order; an empty list marks the locators of REQUIRED_TABLE_LOCATORS.
std::vector<MarkerBox> highlight_locators(ReduvuzeVEDController& controller,
                                          const std::vector<nlohmann::json>& locators = {});
std::int64_t marker_count(ReduvuzeVEDController& controller);
std::int64_t clear_markers(ReduvuzeVEDController& controller);

}  // namespace kvaro::table
