#include "reduvuze_ved/table/table_locator_resolver.hpp"

#include "reduvuze_ved/table/chip_label_js.hpp"

namespace kvaro::table {
namespace {

constexpr const char* kResolverHead = R"JS((request) => {
  const MAX = 2000;
  const SPOTS = {
    red: "red", black: "black", even: "even", odd: "odd", from1to18: "low", from19to36: "high",
    "1st12": "dozen1", "2nd12": "dozen2", "3rd12": "dozen3", bottom2to1: "column1", middle2to1: "column2",
    top2to1: "column3",
  };
  const asText = (v) => {
    try {
      return v === undefined || v === null ? "" : String(v);
    } catch (e) {
      return "";  // a value that refuses conversion counts as empty
    }
  };
  // An element's attributes read once, by lower-case name (the first of a
  // name wins); the scan asks each element for several of them.
  const attributesOf = (el) => {
    const out = new Map();
    try {
      for (const a of el.attributes) {
        const name = a.name.toLowerCase();
        if (!out.has(name)) out.set(name, asText(a.value));
      }
    } catch (e) {
      return out;  // unreadable attributes count as absent
    }
    return out;
  };
  const attr = (el, wanted) => {
    try {
      for (const name of el.getAttributeNames()) {
        if (name.toLowerCase() === wanted) return asText(el.getAttribute(name));
      }
    } catch (e) {
      return "";  // an unreadable attribute counts as empty
    }
    return "";
  };
)JS";

constexpr const char* kResolverBody = R"JS(
  const locatorsOf = (el, attrs) => {
    const get = (name) => attrs.get(name) || "";
    if (get("data-kvaro-marker") === "1") return [];
    const out = [];
    const add = (v) => {
      if (v && !out.includes(v)) out.push(v);
    };
    for (const name of ["data-automationlocator", "data-automation-locator", "data-kvaro-locator",
      "data-semantic-locator"]) add(get(name));
    const spot = get("data-bet-spot-id");
    if (spot) add("evolution.bet." + (Object.prototype.hasOwnProperty.call(SPOTS, spot) ? SPOTS[spot] : spot));
    if (get("data-role").toLowerCase() === "chip") {
      let label = "";
      for (const read of [() => el.innerText, () => el.textContent, () => get("aria-label"),
        () => get("title")]) {
        let text = "";
        try {
          text = asText(read());
        } catch (e) {
          text = "";  // an unreadable text counts as empty; the next source follows
        }
        if (text) {
          label = text;
          break;
        }
      }
      const value = chipValueOf(label);
      if (value) add("evolution.chip." + value);
    }
    return out;
  };
  const clampedCentre = (rect) => {
    const w = Math.max((window.innerWidth || 0) - 1, 0);
    const h = Math.max((window.innerHeight || 0) - 1, 0);
    return [Math.min(Math.max(rect.left + rect.width / 2, 0), w), Math.min(Math.max(rect.top + rect.height / 2, 0), h)];
  };
  const ownRoot = (el) => {
    const root = el.getRootNode();
    return root && typeof root.elementFromPoint === "function" ? root : document;
  };
  const hitTest = (el, rect) => {
    try {
      const [x, y] = clampedCentre(rect);
      const top = ownRoot(el).elementFromPoint(x, y);
      return !!top && (top === el || el.contains(top));
    } catch (e) {
      return false;  // a failed look-up proves nothing: not hit
    }
  };
  const placedChipClone = (el, style) => {
    if (style.pointerEvents === "none") return true;
    let node = el.parentElement;
    for (let i = 0; node && i < 32; i++, node = node.parentElement) {
      if (attr(node, "class").includes("roulette-bet-place__chip")) return true;
    }
    return false;
  };
  const modalLike = (el) => {
    const role = attr(el, "role").toLowerCase();
    if (role === "dialog" || role === "alertdialog") return true;
    if (attr(el, "aria-modal").toLowerCase() === "true") return true;
    return /modal|dialog|popup|overlay/i.test([attr(el, "class"), attr(el, "data-role"), attr(el, "id")].join(" "));
  };

  const mode = typeof request === "string" ? "locator"
    : request !== null && typeof request === "object" && request.covered === true ? "covered" : "list";
  const wanted = mode === "locator" ? request : mode === "covered" ? asText(request.locator) : null;
  const items = [];
  const matches = [];
  const locatorElements = new Set();

  const coveredOnlyByOwnStack = (target, rect) => {
    try {
      const [x, y] = clampedCentre(rect);
      const root = ownRoot(target);
      if (typeof root.elementsFromPoint !== "function") return false;
      const stack = root.elementsFromPoint(x, y);
      if (!stack || stack.length === 0) return false;
      if (stack[0] === target) return true;
      const at = stack.indexOf(target);
      if (at < 0) return false;
      let container = null;
      let node = stack[0];
      for (let n = 0; node && n < 6; n++, node = node.parentElement) {
        if (node.contains(target)) break;
        if (locatorElements.has(node) || modalLike(node)) return false;
        if (/chip|stack/i.test([attr(node, "class"), attr(node, "data-role"), attr(node, "id")].join(" "))) {
          container = node;
        }
      }
      if (!container) return false;
      for (const above of stack.slice(0, at)) {
        if (above !== container && !container.contains(above)) return false;
        if (locatorElements.has(above) || modalLike(above)) return false;
      }
      const box = container.getBoundingClientRect();
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      return cx >= rect.left && cx <= rect.right && cy >= rect.top && cy <= rect.bottom;
    } catch (e) {
      return false;  // anything unproven is no own chip stack
    }
  };

  const roots = [document];
  const seen = new Set();
  for (let r = 0; r < roots.length && items.length < MAX; r++) {
    const root = roots[r];
    if (seen.has(root)) continue;
    seen.add(root);
    let all;
    try {
      all = root.querySelectorAll("*");
    } catch (e) {
      continue;  // a root that cannot be listed is skipped
    }
    for (const el of all) {
      if (items.length >= MAX) break;
      try {
        const shadow = el.shadowRoot;
        if (shadow && !seen.has(shadow)) roots.push(shadow);
      } catch (e) {
        // an unreadable shadow root is one this scan cannot enter; the element itself still counts
      }
      if (!el.hasAttributes()) continue;
      const attrs = attributesOf(el);
      let locators = locatorsOf(el, attrs);
      if (locators.length === 0) continue;
      locatorElements.add(el);
      let rect;
      let style;
      try {
        rect = el.getBoundingClientRect();
        style = getComputedStyle(el);
      } catch (e) {
        continue;  // no box or style: nothing to report for this element
      }
      if (locators.some((l) => l.startsWith("chipsPanel.")) && placedChipClone(el, style)) {
        locators = locators.filter((l) => !l.startsWith("chipsPanel."));
        if (locators.length === 0) {
          locatorElements.delete(el);
          continue;
        }
      }
      const layoutVisible = rect.width > 0 && rect.height > 0 && style.display !== "none" &&
        style.visibility !== "hidden";
      const enabled = !el.disabled && (attrs.get("aria-disabled") || "").toLowerCase() !== "true";
      const hit = layoutVisible ? hitTest(el, rect) : false;
      const opacity = style.opacity === "" ? 1 : Number(style.opacity);
      const opaque = opacity > 0;
      const interactive = Boolean(attrs.get("data-bet-spot-id") || attrs.get("data-automationlocator") ||
        attrs.get("data-automation-locator")) && style.pointerEvents !== "none" && hit;
      const visible = layoutVisible && (opaque || interactive);
      if (wanted !== null && locators.includes(wanted) && el.ownerDocument === document &&
        (mode === "covered" ? layoutVisible : visible)) {
        matches.push({ el, rect, enabled, clickable: enabled && hit });
      }
      for (const locator of locators) {
        items.push({
          locator, x: rect.left, y: rect.top, width: rect.width, height: rect.height,
          visible, enabled, hit_test: hit, layout_visible: layoutVisible,
        });
        if (items.length >= MAX) break;
      }
    }
  }
  if (mode === "list") return items;
  if (items.length >= MAX || matches.length !== 1) return null;
  const match = matches[0];
  if (match.clickable) return match.el;
  if (mode === "covered" && match.enabled && coveredOnlyByOwnStack(match.el, match.rect)) return match.el;
  return null;
})JS";

}  // namespace

const std::string& resolve_table_locator_js() {
  static const std::string script = std::string(kResolverHead) + std::string(CHIP_LABEL_JS) + kResolverBody;
  return script;
}

const std::string& table_probe_frame_js() {
  static const std::string script = "(" + resolve_table_locator_js() + ")()";
  return script;
}

}  // namespace kvaro::table
