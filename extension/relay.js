// Kvaro relay. Runs in the page's own world of every frame of every page, where
// it watches the page's sockets and its structure; bridge.js, in the extension's
// isolated world of the same frame, hands what it relays to background.js. Every
// frame it relays is one object of the collector protocol:
// {kind: "open" | "msg" | "dom", url, data}.
(() => {
  const EVENT = "__kvaro_relay_frame";

  if (window.__kvaroRelay) return;
  Object.defineProperty(window, "__kvaroRelay", { value: true });

  // The collector refuses bodies above 4,000,000 bytes; longer captures are cut.
  const MAX_DATA = 3500000;
  const SNAPSHOT_MS = 2000;
  const MAX_LOCATORS = 3000;
  const LOCATOR_ATTRS = ["data-automation-locator", "data-automationlocator"];

  function post(m) {
    const frame = {
      kind: m.kind,
      url: m.url || "",
      href: location.href,
      data: m.data || "",
    };
    try {
      document.dispatchEvent(new CustomEvent(EVENT, { detail: JSON.stringify(frame) }));
    } catch (e) {
      // A capture that cannot be written as JSON is dropped.
    }
  }

  function cut(text) {
    return text.length > MAX_DATA ? text.slice(0, MAX_DATA) + "...[trunc]" : text;
  }

  function base64(buffer) {
    const bytes = new Uint8Array(buffer);
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(""));
  }

  // A socket message as the collector expects it: text as it is, binary messages
  // as "[b64]" followed by their bytes in Base64.
  function capture(data) {
    if (typeof data === "string") return cut(data);
    if (data instanceof ArrayBuffer) return "[b64]" + cut(base64(data));
    if (ArrayBuffer.isView(data)) {
      return "[b64]" + cut(base64(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)));
    }
    if (typeof Blob !== "undefined" && data instanceof Blob) {
      return data.arrayBuffer().then((buffer) => "[b64]" + cut(base64(buffer)));
    }
    return "";
  }

  const NativeWebSocket = window.WebSocket;
  if (typeof NativeWebSocket === "function") {
    class WebSocket extends NativeWebSocket {
      constructor(...args) {
        super(...args);
        const socket = this;
        // Blob messages are read asynchronously; the chain keeps their order.
        let order = Promise.resolve();
        socket.addEventListener("open", () => post({ kind: "open", url: socket.url }));
        socket.addEventListener("message", (ev) => {
          const data = capture(ev.data);
          order = order
            .then(() => data)
            .then((text) => post({ kind: "msg", url: socket.url, data: text }))
            .catch(() => {});
        });
      }
    }
    window.WebSocket = WebSocket;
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
    post({
      kind: "dom",
      url: location.href,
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
