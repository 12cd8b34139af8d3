#pragma once
// The page-side finder of one table element by its locator key, shared by the
// locator clicks (FIND_LOCATOR_JS) and the in-frame marker script, which
// carries its own copy of the same rules.
//
// - "evolution.bet.<key>": the first element of this document whose
//   data-bet-spot-id is the key's bet spot id (visible or not);
// - "evolution.chip.<value>": the first visible element with data-role "chip"
//   (any case) whose normalised label equals the value's, in this document and
//   then, breadth first, the readable same-origin frames below it; a chip label
//   with a multiplier or thousands grouping matches nothing;
// - any other key: the elements of this document whose automation locator
//   (data-automationlocator, or data-automation-locator through the data set)
//   is the key; the first one visible inside the viewport, else the first
//   visible, else the first (tables keep a hidden twin layout).
// Shadow roots are not entered.
#include <string_view>

namespace kvaro::table {

// Declarations of findLocatorElement(key) and its helpers, for the inside of a
// page function (with CHIP_LABEL_JS placed before them).
inline constexpr std::string_view FIND_ELEMENT_JS = R"JS(
  const BET_SPOTS = {
    red: "red", black: "black", even: "even", odd: "odd", low: "from1to18", high: "from19to36",
    dozen1: "1st12", dozen2: "2nd12", dozen3: "3rd12", column1: "bottom2to1", column2: "middle2to1",
    column3: "top2to1",
  };
  const findEvolutionBet = (key) => {
    try {
      const rest = key.slice("evolution.bet.".length);
      const id = Object.prototype.hasOwnProperty.call(BET_SPOTS, rest) ? BET_SPOTS[rest] : rest;
      return document.querySelector('[data-bet-spot-id="' + CSS.escape(id) + '"]');
    } catch (e) {
      return null;  // a lookup that fails finds nothing
    }
  };
  const sameOriginDocuments = () => {
    const docs = [document];
    for (let i = 0; i < docs.length; i++) {
      let frames = [];
      try {
        frames = docs[i].querySelectorAll("iframe, frame");
      } catch (e) {
        continue;  // a document that cannot be listed adds no frames
      }
      for (const frame of frames) {
        let doc = null;
        try {
          doc = frame.contentDocument;
        } catch (e) {
          doc = null;  // another origin: its own turn comes when the caller evaluates in that frame
        }
        if (doc && !docs.includes(doc)) docs.push(doc);
      }
    }
    return docs;
  };
  const rawChipLabel = (el) => {
    try {
      return el.innerText || el.textContent || el.getAttribute("aria-label") || el.getAttribute("title") || "";
    } catch (e) {
      return "";  // an unreadable text counts as empty
    }
  };
  const findEvolutionChip = (key) => {
    try {
      const expected = normalizeChipLabel(key.slice("evolution.chip.".length));
      if (expected === null) return null;
      for (const doc of sameOriginDocuments()) {
        for (const el of doc.querySelectorAll("[data-role], [aria-label], button, [role='button']")) {
          if ((el.getAttribute("data-role") || "").toLowerCase() !== "chip") continue;
          const label = normalizeChipLabel(rawChipLabel(el));
          if (label === null || label !== expected) continue;
          const r = el.getBoundingClientRect();
          if (r.width > 0 && r.height > 0) return el;
        }
      }
    } catch (e) {
      return null;  // any error ends the chip search with nothing
    }
    return null;
  };
  const findAutomationLocator = (key) => {
    const matches = [];
    const taken = new Set();
    try {
      for (const el of document.querySelectorAll('[data-automationlocator="' + CSS.escape(key) + '"]')) {
        matches.push(el);
        taken.add(el);
      }
    } catch (e) {
      // the selector step ends here; the walk below still runs
    }
    try {
      for (const el of document.querySelectorAll("*")) {
        if (taken.has(el)) continue;
        let hit = false;
        for (const name of el.getAttributeNames()) {
          if (name.toLowerCase() === "data-automationlocator" && el.getAttribute(name) === key) {
            hit = true;
            break;
          }
        }
        if (!hit) {
          for (const k of Object.keys(el.dataset || {})) {
            if (k.toLowerCase() === "automationlocator" && String(el.dataset[k]) === key) {
              hit = true;
              break;
            }
          }
        }
        if (hit) {
          matches.push(el);
          taken.add(el);
        }
      }
    } catch (e) {
      // the walk ends here and keeps the matches collected so far
    }
    if (matches.length === 0) return null;
    const visible = (el) => {
      try {
        const r = el.getBoundingClientRect();
        const s = getComputedStyle(el);
        return r.width > 0 && r.height > 0 && s.visibility !== "hidden" && s.display !== "none";
      } catch (e) {
        return false;  // a test that fails counts as false
      }
    };
    const inViewport = (el) => {
      try {
        const r = el.getBoundingClientRect();
        return r.right > 0 && r.bottom > 0 && r.left < (window.innerWidth || 0) && r.top < (window.innerHeight || 0);
      } catch (e) {
        return false;  // a test that fails counts as false
      }
    };
    return matches.find((el) => visible(el) && inViewport(el)) || matches.find(visible) || matches[0];
  };
  const findLocatorElement = (raw) => {
    const key = raw === undefined || raw === null ? "" : String(raw);
    if (key.startsWith("evolution.bet.")) return findEvolutionBet(key);
    if (key.startsWith("evolution.chip.")) return findEvolutionChip(key);
    try {
      return findAutomationLocator(key);
    } catch (e) {
      return null;  // an error inside the lookup finds nothing
    }
  };
)JS";

}  // namespace kvaro::table
