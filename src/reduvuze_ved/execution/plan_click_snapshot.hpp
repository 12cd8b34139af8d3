#pragma once
// The one read of the table frame before each click of a plan: one page
// evaluation that gives, of the same moment of the page, the element to click,
// the locator evidence of the whole frame, the footer (Playtech or Evolution)
// and the dealer's round message. The element stays in the page and comes
// back as a handle; the rest travels as JSON.
//
// Page thread only, inside the page task of one plan click. Every trip to the
// page is bounded (table/bounded_dom_call.hpp): 1.5 s each, cut to the time left
// before the click's overall deadline. A normal read makes three trips (the
// evaluation, its properties, the data's value); every handle it obtains is
// appended to the caller's list for release, also when a trip times out.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro::pw {
class Page;
class Frame;
class JSHandle;
class ElementHandle;
}  // namespace kvaro::pw

namespace kvaro::execution {

// The page function of the snapshot request {target, financial}; it embeds the
// table locator resolver, the page script of every footer format and the dealer
// message script.
// Returns {element, data: {scale, evidence, financial, round}}.
const std::string& plan_click_snapshot_js();

struct PlanClickSnapshot {
  std::shared_ptr<pw::ElementHandle> element;  // null when the resolver found none
  std::optional<pw::JsValue> data;             // none when the page gave no data member
};

// `target`: the click's locator key (a text), or {"locator": key, "covered":
// true}; `financial`: a footer format's kind ("playtech", "evolution") or none (no footer read);
// `deadline`: a monotonic instant in seconds, or none. Throws
// table::PlanDomTimeout when a trip gets no answer in time or no time is left;
// a failure of the evaluation itself passes unchanged.
PlanClickSnapshot plan_click_snapshot(const std::shared_ptr<pw::Page>& page, const std::shared_ptr<pw::Frame>& frame,
                                      const pw::JsValue& target, const std::optional<std::string>& financial,
                                      std::vector<std::shared_ptr<pw::JSHandle>>& disposable,
                                      std::optional<double> deadline);

// True exactly when `data` is an object whose members are "evidence",
// "financial", "scale" and "round", no more, and whose evidence is a list.
bool plan_snapshot_is_wellformed(const std::optional<pw::JsValue>& data);

}  // namespace kvaro::execution
