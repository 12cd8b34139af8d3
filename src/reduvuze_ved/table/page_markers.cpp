#include "reduvuze_ved/table/page_markers.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/table/chip_label_js.hpp"
#include "reduvuze_ved/table/find_locator_js.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"
#include "reduvuze_ved/table/native_chip.hpp"
#include "util/pynum.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// drawMarker(kind, geometry {x, y, w, h}, order text, label text, locator or
// null): the rectangle, the dot, then the badge and the pill when their texts
// are not empty, appended to this document's root element. `kind` "overlay" is
// the top-level document's style, "frame" the in-frame style.
constexpr std::string_view kDrawMarkerJs = R"JS(
  const MARKER_STYLES = {
    overlay: {
      rect: { border: "2px solid #d7b56d", background: "rgba(215,181,109,0.12)" },
      dot: { off: 4, size: "8px", background: "#34d399", border: null },
      badge: { off: 13, size: "26px", font: "700 13px Arial, sans-serif", lineHeight: "22px" },
      pillRise: 28,
    },
    frame: {
      rect: { border: "3px solid #d7b56d", background: "rgba(215,181,109,0.18)" },
      dot: { off: 5, size: "10px", background: "#22c55e", border: "2px solid #052e16" },
      badge: { off: 14, size: "28px", font: "700 14px Arial, sans-serif", lineHeight: "24px" },
      pillRise: 30,
    },
  };
  const markerText = (v) => (v === undefined || v === null ? "" : String(v));
  const drawMarker = (kind, g, orderText, labelText, locator) => {
    const S = MARKER_STYLES[kind];
    const px = (v) => Math.round(v) + "px";
    const root = document.documentElement;
    const make = (role, props, text) => {
      const d = document.createElement("div");
      d.setAttribute("data-kvaro-marker", "1");
      d.setAttribute("data-kvaro-marker-role", role);
      if (locator !== null) d.setAttribute("data-kvaro-locator", locator);
      d.style.setProperty("position", "fixed");
      d.style.setProperty("z-index", "2147483647");
      d.style.setProperty("pointer-events", "none");
      for (const [k, v] of props) d.style.setProperty(k, v);
      if (text !== undefined) d.textContent = text;
      root.appendChild(d);
    };
    const cx = g.x + g.w / 2;
    const cy = g.y + g.h / 2;
    make("rect", [["left", px(g.x)], ["top", px(g.y)], ["width", px(g.w)], ["height", px(g.h)],
      ["border", S.rect.border], ["background", S.rect.background], ["box-sizing", "border-box"]]);
    const dot = [["left", px(cx - S.dot.off)], ["top", px(cy - S.dot.off)], ["width", S.dot.size],
      ["height", S.dot.size], ["border-radius", "50%"], ["background", S.dot.background]];
    if (S.dot.border) dot.push(["border", S.dot.border]);
    make("dot", dot);
    if (orderText !== "") {
      make("order", [["left", px(cx - S.badge.off)], ["top", px(cy - S.badge.off)], ["width", S.badge.size],
        ["height", S.badge.size], ["border-radius", "50%"], ["background", "#0f172a"],
        ["border", "2px solid #fbbf24"], ["color", "#fef3c7"], ["font", S.badge.font],
        ["line-height", S.badge.lineHeight], ["text-align", "center"], ["box-sizing", "border-box"]], orderText);
    }
    if (labelText !== "") {
      make("label", [["left", px(cx)], ["top", px(Math.max(4, g.y - S.pillRise))], ["transform", "translateX(-50%)"],
        ["max-width", "260px"], ["padding", "4px 8px"], ["border-radius", "6px"],
        ["background", "rgba(15, 23, 42, 0.92)"], ["border", "1px solid #fbbf24"], ["color", "#fef3c7"],
        ["font", "700 11px Arial, sans-serif"], ["white-space", "nowrap"], ["overflow", "hidden"],
        ["text-overflow", "ellipsis"], ["box-sizing", "border-box"]], labelText);
    }
  };
)JS";

constexpr std::string_view kOverlayBody = R"JS(
  for (const el of Array.from(document.querySelectorAll("[data-kvaro-marker='1']"))) el.remove();
  const list = Array.isArray(entries) ? entries : [];
  for (const e of list) {
    if (!e) continue;
    let g = null;
    if (e.x !== null && e.x !== undefined) g = { x: e.x, y: e.y, w: e.width, h: e.height };
    else if (e.local) g = { x: e.local.x, y: e.local.y, w: e.local.width, h: e.local.height };
    if (!g) continue;
    drawMarker("overlay", g, markerText(e.order), markerText(e.label), null);
  }
  return list.length;
}
)JS";

constexpr std::string_view kInFrameBody = R"JS(
  const it = typeof item === "string" ? { locator: item } : item || {};
  const locator = it.locator ? String(it.locator) : it.loc ? String(it.loc) : "";
  const el = findLocatorElement(locator);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0) || !(r.height > 0)) return null;
  drawMarker("frame", { x: r.left, y: r.top, w: r.width, h: r.height }, markerText(it.order), markerText(it.label),
    locator);
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}
)JS";

constexpr const char* kCountJs = "() => document.querySelectorAll(\"[data-kvaro-marker='1']\").length";

// int() of Python for an order: integers as they are, floats truncated toward
// zero, texts spelling a whole number, booleans as 0 and 1.
std::int64_t order_of(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw std::invalid_argument("invalid_marker_order");
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    if (const auto n = py_int(v.get<std::string>())) return *n;
  }
  throw std::invalid_argument("invalid_marker_order");
}

MarkerBox with_item(LocatorBox box, const MarkerItem& item) {
  return MarkerBox{std::move(box), item.order, item.label, std::nullopt};
}

ordered_json marker_boxes_json(const std::vector<MarkerBox>& boxes) {
  ordered_json list = ordered_json::array();
  for (const auto& b : boxes) list.push_back(b.to_json());
  return list;
}

}  // namespace

ordered_json MarkerItem::to_json() const {
  ordered_json j = {{"locator", locator}};
  if (order) j["order"] = *order;
  if (label) j["label"] = *label;
  return j;
}

ordered_json MarkerBox::to_json() const {
  ordered_json j = {{"locator", box.locator}, {"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
  if (order) j["order"] = *order;
  if (label) j["label"] = *label;
  if (local) j["local"] = {{"x", local->x}, {"y", local->y}, {"width", local->width}, {"height", local->height}};
  return j;
}

const std::string& draw_markers_js() {
  static const std::string script = "(entries) => {" + std::string(kDrawMarkerJs) + std::string(kOverlayBody);
  return script;
}

const std::string& clear_markers_js() {
  static const std::string script = ReduvuzeVEDController::CLEAR_MARKERS_JS;
  return script;
}

const std::string& box_and_draw_marker_js() {
  static const std::string script = "(item) => {" + std::string(CHIP_LABEL_JS) + std::string(FIND_ELEMENT_JS) +
                                    std::string(kDrawMarkerJs) + std::string(kInFrameBody);
  return script;
}

MarkerItem marker_item(const json& step, const json& order, const json& label) {
  json locator, chosen_order = order, chosen_label = label;
  const bool record = step.is_object();
  if (record) {
    if (step.contains("locator") && py_truthy(step["locator"])) {
      locator = step["locator"];
    } else if (step.contains("loc") && py_truthy(step["loc"])) {
      locator = step["loc"];
    }
    if (step.contains("order")) chosen_order = step["order"];
    if (step.contains("label")) chosen_label = step["label"];
  } else if (py_truthy(step)) {
    locator = step;
  }
  MarkerItem item;
  item.locator = locator.is_null() ? "" : py_str(locator);
  if (!chosen_order.is_null()) item.order = order_of(chosen_order);
  if (py_truthy(chosen_label)) item.label = py_str(chosen_label);
  return item;
}

bool markers_drawing_enabled() {
  const char* raw = std::getenv("REDUVUZE_VED_DRAW_MARKERS");
  if (!raw) return false;
  std::string_view v(raw);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v == "1";
}

std::int64_t clear_markers_on_page(const std::shared_ptr<pw::Page>& page) {
  return ReduvuzeVEDController::_clear_markers_on_page(page);
}

std::optional<MarkerBox> draw_locator_marker_on_page(const std::shared_ptr<pw::Page>& page, const MarkerItem& item,
                                                     bool draw) {
  if (item.locator.empty()) return std::nullopt;
  for (const auto& frame : page->frames()) {
    std::shared_ptr<pw::JSHandle> handle;
    std::optional<MarkerBox> found;
    try {
      handle = frame->evaluate_handle(find_locator_js(), pw::JsValue(item.locator), pw::Deadline::in(5s));
      const auto element = handle ? handle->as_element() : nullptr;
      const auto box = element ? element->bounding_box(pw::Deadline::in(5s)) : std::nullopt;
      if (box) {
        std::optional<pw::Rect> local;
        if (draw) {
          const pw::JsValue v =
              frame->evaluate(box_and_draw_marker_js(), pw::JsValue::from_json(json::parse(item.to_json().dump())),
                              pw::Deadline::in(5s));
          if (v.is<pw::JsObject>())
            local = pw::Rect{v.at("x").as_number(), v.at("y").as_number(), v.at("width").as_number(),
                             v.at("height").as_number()};
        }
        found = with_item(LocatorBox{item.locator, box->x, box->y, box->width, box->height}, item);
        found->local = local;
      }
    } catch (...) {
      // A detached or navigating frame, a failed script or an unreadable box:
      // this frame yields nothing by the script; its native chips follow.
      found.reset();
    }
    if (handle) {
      try {
        handle->dispose(pw::Deadline::in(500ms));
      } catch (...) {
        // The handle's frame went away; the handle went with it.
      }
    }
    if (found) return found;
    if (auto native = native_evolution_chip_box(frame, item.locator)) return with_item(*native, item);
  }
  return std::nullopt;
}

std::vector<MarkerBox> highlight_marker_items_on_page(const std::shared_ptr<pw::Page>& page,
                                                      const std::vector<MarkerItem>& items) {
  const bool draw = markers_drawing_enabled();
  clear_markers_on_page(page);
  std::vector<MarkerBox> boxes;
  for (const auto& item : items) {
    if (auto box = draw_locator_marker_on_page(page, item, draw)) boxes.push_back(std::move(*box));
  }
  if (draw) {
    try {
      page->evaluate(draw_markers_js(), pw::JsValue::from_json(json::parse(marker_boxes_json(boxes).dump())),
                     pw::Deadline::in(5s));
    } catch (...) {
      // The overlay is for people; the boxes stand without it.
    }
  }
  return boxes;
}

std::vector<MarkerBox> highlight_sequence(ReduvuzeVEDController& controller, const std::vector<json>& steps,
                                          const PageOf& page_of) {
  std::vector<MarkerItem> items;
  for (std::size_t i = 0; i < steps.size(); ++i)
    items.push_back(marker_item(steps[i], static_cast<std::int64_t>(i + 1)));
  return controller.run_on_page<std::vector<MarkerBox>>(
      [items, page_of](const std::shared_ptr<pw::Page>& page) {
        const std::shared_ptr<pw::Page> target = page_of ? page_of(page) : page;
        if (!target) throw std::runtime_error("a página da mesa não está aberta");
        return highlight_marker_items_on_page(target, items);
      },
      10.0);
}

std::vector<MarkerBox> highlight_locators(ReduvuzeVEDController& controller, const std::vector<json>& locators) {
  std::vector<MarkerItem> items;
  if (locators.empty()) {
    for (const auto& row : providers::REQUIRED_TABLE_LOCATORS) items.push_back(marker_item(std::string(row.value)));
  } else {
    for (const auto& l : locators) items.push_back(marker_item(l));
  }
  return controller.run_on_page<std::vector<MarkerBox>>(
      [items](const std::shared_ptr<pw::Page>& page) { return highlight_marker_items_on_page(page, items); }, 10.0);
}

std::int64_t marker_count(ReduvuzeVEDController& controller) {
  return controller.run_on_page<std::int64_t>(
      [](const std::shared_ptr<pw::Page>& page) {
        std::int64_t total = 0;
        for (const auto& frame : page->frames()) {
          try {
            const pw::JsValue v = frame->evaluate(kCountJs, pw::JsUndefined{}, pw::Deadline::in(5s));
            if (v.is_number()) total += static_cast<std::int64_t>(v.as_number());
          } catch (...) {
            // A frame that cannot be read adds nothing to the count.
          }
        }
        return total;
      },
      10.0);
}

std::int64_t clear_markers(ReduvuzeVEDController& controller) {
  return controller.run_on_page<std::int64_t>(clear_markers_on_page, 10.0);
}

}  // namespace kvaro::table
