#include "reduvuze_ved/table/locator_scans.hpp"

#include <chrono>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocatorScan = R"JS((() => {
  const automationLocator = (el) => {
    try {
      for (const name of el.getAttributeNames()) {
        if (name.toLowerCase() === "data-automationlocator") return el.getAttribute(name);
      }
    } catch (e) {
      // the attribute names could not be read; the data set is tried next
    }
    try {
      for (const key of Object.keys(el.dataset || {})) {
        if (key.toLowerCase() === "automationlocator") return el.dataset[key];
      }
    } catch (e) {
      // no readable data set: the element has no locator
    }
    return null;
  };
  const out = [];
  let all;
  try {
    all = document.querySelectorAll("*");
  } catch (e) {
    return out;
  }
  for (const el of all) {
    const loc = automationLocator(el);
    if (loc === null || loc === undefined) continue;
    let r;
    try {
      r = el.getBoundingClientRect();
    } catch (e) {
      continue;  // no box: nothing to list
    }
    if (!r || (r.width <= 0 && r.height <= 0)) continue;
    out.push({ loc: String(loc), x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width),
      h: Math.round(r.height), url: document.location.href });
    if (out.length >= 1000) break;
  }
  return out;
})())JS";

constexpr const char* kCandidateScan = R"JS((() => {
  const asString = (v) => {
    if (v === undefined || v === null) return "";
    if (typeof v === "string") return v;
    if (typeof v === "object" && "baseVal" in v) return v.baseVal ? String(v.baseVal) : "";
    return v ? String(v) : "";
  };
  const attr = (el, name) => {
    try {
      const v = el.getAttribute(name);
      return v ? String(v) : "";
    } catch (e) {
      return "";  // an unreadable attribute counts as absent
    }
  };
  const automationLocator = (el) => {
    try {
      for (const name of el.getAttributeNames()) {
        if (name.toLowerCase() === "data-automationlocator") return asString(el.getAttribute(name));
      }
    } catch (e) {
      // the attribute names could not be read; the data set is tried next
    }
    try {
      for (const key of Object.keys(el.dataset || {})) {
        if (key.toLowerCase() === "automationlocator") return asString(el.dataset[key]);
      }
    } catch (e) {
      // no readable data set: no locator
    }
    return "";
  };
  const classText = (el) => asString(el.className).slice(0, 160);
  const textOf = (el) => {
    let t = asString(el.innerText);
    if (!t) t = asString(el.textContent);
    return t.replace(/\s+/g, " ").trim().slice(0, 120);
  };
  const esc = (v) => CSS.escape(v);
  const selectorOf = (el, loc, cls) => {
    const id = attr(el, "id");
    if (id) return "#" + esc(id);
    if (loc) return '[data-automationlocator="' + esc(loc) + '"]';
    for (const name of ["data-role", "data-bet-spot-id", "data-testid", "aria-label"]) {
      const v = attr(el, name);
      if (v) return "[" + name + '="' + esc(v) + '"]';
    }
    const tag = (el.tagName || "").toLowerCase() || "element";
    const names = cls.split(/\s+/).filter(Boolean).slice(0, 2);
    return names.length ? tag + "." + names.map(esc).join(".") : tag;
  };
  const categoryOf = (hay) => {
    const has = (s) => hay.includes(s);
    if (has("chip") || has("ficha") || has("jeton") || has("coin") ||
      (/(^|[^0-9])5($|[^0-9])/.test(hay) && (has("r$") || has("brl")))) return "chip";
    if (has("vermelho") || has("red") || has("spots50x50-red") || has("color-red")) return "red";
    if (has("preto") || has("black") || has("spots50x50-black") || has("color-black")) return "black";
    // "par" counts for even unless it is the end of "impar" or "ímpar".
    if (hay.replace(/[ií]mpar/g, " ").includes("par") || has("even") || has("spots50x50-even")) return "even";
    if (has("impar") || has("ímpar") || has("odd") || has("spots50x50-odd")) return "odd";
    if (/1\s*-\s*18/.test(hay) || has("1to18") || has("1-18") || has("baixo") || has("low")) return "low";
    if (/19\s*-\s*36/.test(hay) || has("19to36") || has("19-36") || has("alto") || has("high")) return "high";
    if (/1st\s*12/.test(hay) || has("1st12") || /primeira.*d[uú]zia/.test(hay) || /dozen.*1/.test(hay)) return "dozen1";
    if (/2nd\s*12/.test(hay) || has("2nd12") || /segunda.*d[uú]zia/.test(hay) || /dozen.*2/.test(hay)) return "dozen2";
    if (/3rd\s*12/.test(hay) || has("3rd12") || /terceira.*d[uú]zia/.test(hay) || /dozen.*3/.test(hay)) return "dozen3";
    if (has("coluna") || has("column")) return "column";
    return "other";
  };
  const out = [];
  let all;
  try {
    all = document.querySelectorAll("*");
  } catch (e) {
    return out;
  }
  const seen = new Set();
  for (const el of all) {
    if (seen.has(el)) continue;
    seen.add(el);
    let r;
    try {
      r = el.getBoundingClientRect();
    } catch (e) {
      continue;  // no box: not a candidate
    }
    if (!r || r.width <= 0 || r.height <= 0) continue;
    const loc = automationLocator(el);
    const aria = attr(el, "aria-label");
    const dataRole = attr(el, "data-role");
    const spotId = attr(el, "data-bet-spot-id");
    const testId = attr(el, "data-testid");
    const value = attr(el, "value");
    const title = attr(el, "title");
    const cls = classText(el);
    const text = textOf(el);
    const hay = [text, aria, cls, loc, dataRole, spotId, testId, value, title].join(" ").toLowerCase();
    const category = categoryOf(hay);
    const interesting = category !== "other" || loc || aria || dataRole || spotId || testId ||
      /chip|bet|spot|roulette|roleta/i.test(cls);
    if (!interesting) continue;
    out.push({
      category, selector: selectorOf(el, loc, cls), locator: loc, aria, text, cls, id: attr(el, "id"),
      role: attr(el, "role"), data_role: dataRole, bet_spot_id: spotId, test_id: testId, value, title,
      tag: (el.tagName || "").toLowerCase(), x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width),
      h: Math.round(r.height), url: document.location.href,
    });
    if (out.length >= 800) break;
  }
  return out;
})())JS";

pw::JsArray scan_frames(const std::shared_ptr<pw::Page>& page, const std::string& script, bool records_only) {
  pw::JsArray out;
  for (const auto& frame : page->frames()) {
    pw::JsValue value;
    try {
      value = frame->evaluate(script, pw::JsUndefined{}, pw::Deadline::in(5s));
    } catch (...) {
      continue;  // a detached, navigating or failing frame contributes nothing
    }
    if (!value.is<pw::JsArray>()) continue;
    for (const auto& item : value.as_array()) {
      if (!records_only || item.is<pw::JsObject>()) out.push_back(item);
    }
  }
  return out;
}

}  // namespace

const std::string& locator_scan_js() {
  static const std::string script = kLocatorScan;
  return script;
}

const std::string& click_candidate_scan_js() {
  static const std::string script = kCandidateScan;
  return script;
}

pw::JsArray scan_locators_on_page(const std::shared_ptr<pw::Page>& page) {
  return scan_frames(page, locator_scan_js(), false);
}

pw::JsArray scan_click_candidates_on_page(const std::shared_ptr<pw::Page>& page) {
  return scan_frames(page, click_candidate_scan_js(), true);
}

pw::JsArray snapshot_locators(ReduvuzeVEDController& controller) {
  return controller.run_on_page<pw::JsArray>(scan_locators_on_page, 10.0);
}

pw::JsArray snapshot_click_candidates(ReduvuzeVEDController& controller) {
  return controller.run_on_page<pw::JsArray>(scan_click_candidates_on_page, 10.0);
}

}  // namespace kvaro::table
