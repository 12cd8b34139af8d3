// Kvaro bridge. Runs in the extension's isolated world of every frame, whose
// built-ins no page script can touch. It hands over to background.js, which
// posts them to the program's collector:
// - the socket frames of relay.js (in the page's own world of the same frame),
//   taken only from the private channel whose other port it gives relay.js at
//   document start; no event or message a page can send reaches this script;
// - the page's structure ("dom" frames), which it reads itself.
// A frame whose document began as about:blank (or about:srcdoc) gets no
// channel: its parent can script it before relay.js runs there.
(() => {
  const HANDOVER = "__kvaro_bridge_port";
  const SNAPSHOT_MS = 2000;
  const MAX_LOCATORS = 3000;
  const LOCATOR_ATTRS = ["data-automation-locator", "data-automationlocator"];
  // Frames of this frame still on their way to background.js; more are dropped.
  const MAX_IN_FLIGHT = 200;
  let inFlight = 0;

  function forward(frame) {
    if (inFlight >= MAX_IN_FLIGHT) return;
    inFlight += 1;
    try {
      chrome.runtime
        .sendMessage(frame)
        .catch(() => {})
        .finally(() => {
          inFlight -= 1;
        });
    } catch (e) {
      // The extension was reloaded under this page: nothing to hand over to.
      inFlight -= 1;
    }
  }

  if (location.protocol !== "about:") {
    const channel = new MessageChannel();
    channel.port1.onmessage = (ev) => {
      const f = ev.data;
      if (!f || typeof f !== "object") return;
      const known = f.kind === "open" || f.kind === "msg" || f.kind === "bind";
      if (!known || typeof f.url !== "string" || typeof f.data !== "string") return;
      const frame = { kind: f.kind, url: f.url, href: location.href, data: f.data };
      if (typeof f.source_id === "string") frame.source_id = f.source_id;
      forward(frame);
    };
    window.postMessage(HANDOVER, "*", [channel.port2]);
  }

  function locatorOf(el) {
    for (const name of LOCATOR_ATTRS) {
      const value = el.getAttribute(name);
      if (value) return value;
    }
    return "";
  }

  // The page structure of this frame: its automation locators with their boxes
  // (CSS pixels of this frame) and, for the top window, where it sits on screen.
  function snapshot() {
    if (document.visibilityState === "hidden") return;
    const top = window === window.top;
    const locators = [];
    const selector = LOCATOR_ATTRS.map((a) => "[" + a + "]").join(",");
    for (const el of document.querySelectorAll(selector)) {
      if (locators.length >= MAX_LOCATORS) break;
      const loc = locatorOf(el);
      const r = el.getBoundingClientRect();
      if (!loc || r.width <= 0 || r.height <= 0) continue;
      locators.push({ loc, x: r.left, y: r.top, w: r.width, h: r.height });
    }
    if (!top && locators.length === 0) return;
    forward({
      kind: "dom",
      url: location.href,
      href: location.href,
      data: {
        url: location.href,
        top,
        sx: window.screenX,
        sy: window.screenY,
        dpr: window.devicePixelRatio || 1,
        iw: window.innerWidth,
        ih: window.innerHeight,
        locators,
      },
    });
  }
  setInterval(snapshot, SNAPSHOT_MS);
})();
