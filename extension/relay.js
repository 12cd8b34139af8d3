// Kvaro relay. Runs in the page's own world of every frame of every page, where
// it watches the page's sockets; bridge.js, in the extension's isolated world of
// the same frame, hands what it relays to background.js. Every frame it relays
// is one object of the collector protocol: {kind: "open" | "msg", url, data}.
//
// Pages must not be able to make up frames. So:
// - frames leave only through a private channel: bridge.js posts one port to
//   this window at document start, and the first such hand-over is taken (no
//   page script runs before this one to take it first); every hand-over message
//   is stopped here, so no page listener ever sees a port;
// - only socket events the browser itself raised count (isTrusted): an event a
//   script dispatches on a real socket is ignored;
// - every built-in used on the way is the one this script found at start, called
//   through its own reference, so a page that replaces a prototype's method,
//   getter or `then` later changes nothing here.
//
// The program's page controller names its own tab to the collector by posting
// TABLE_MARK followed by the mission's marker to its window; it goes out as
// {kind: "bind", data: marker}, and background.js adds the tab. Any page may post
// one, but only the controller knows the marker the collector waits for.
(() => {
  "use strict";
  if (window.__kvaroRelay) return;
  Object.defineProperty(window, "__kvaroRelay", { value: true });

  const HANDOVER = "__kvaro_bridge_port";
  const TABLE_MARK = "__kvaro_table_tab:";
  // The collector refuses bodies above 4,000,000 bytes; longer captures are cut.
  const MAX_DATA = 3500000;
  // Messages of one socket waiting to be relayed (Blob reads); more are dropped.
  const MAX_PENDING = 256;

  const apply = Reflect.apply;
  const own = Object.getOwnPropertyDescriptor;
  const NativeWebSocket = window.WebSocket;
  const addListener = EventTarget.prototype.addEventListener;
  const stopImmediate = Event.prototype.stopImmediatePropagation;
  const eventData = own(MessageEvent.prototype, "data").get;
  const eventPorts = own(MessageEvent.prototype, "ports").get;
  const portPost = MessagePort.prototype.postMessage;
  const bufferLength = own(ArrayBuffer.prototype, "byteLength").get;
  const blobSize = own(Blob.prototype, "size").get;
  const NativeFileReader = FileReader;
  const readAsArrayBuffer = FileReader.prototype.readAsArrayBuffer;
  const readerResult = own(FileReader.prototype, "result").get;
  const NativeUint8Array = Uint8Array;
  const subarray = Uint8Array.prototype.subarray;
  const fromCharCode = String.fromCharCode;
  const stringSlice = String.prototype.slice;
  const join = Array.prototype.join;
  const nativeBtoa = window.btoa;
  const socketUrl = typeof NativeWebSocket === "function" ? own(NativeWebSocket.prototype, "url").get : null;

  let port = null;

  apply(addListener, window, [
    "message",
    (ev) => {
      let data;
      try {
        data = apply(eventData, ev, []);
      } catch (e) {
        return;
      }
      if (typeof data === "string" && apply(stringSlice, data, [0, TABLE_MARK.length]) === TABLE_MARK) {
        apply(stopImmediate, ev, []);
        if (ev.isTrusted === true) post({ kind: "bind", url: "", data: apply(stringSlice, data, [TABLE_MARK.length]) });
        return;
      }
      if (data !== HANDOVER) return;
      apply(stopImmediate, ev, []);
      if (port !== null || ev.isTrusted !== true) return;
      const ports = apply(eventPorts, ev, []);
      if (ports.length === 1) port = ports[0];
    },
    true,
  ]);

  function post(m) {
    if (port === null) return;
    const frame = {
      kind: m.kind,
      url: m.url || "",
      href: location.href,
      data: m.data || "",
    };
    try {
      apply(portPost, port, [frame]);
    } catch (e) {
      // A capture that cannot be sent is dropped.
    }
  }

  function cut(text) {
    return text.length > MAX_DATA ? apply(stringSlice, text, [0, MAX_DATA]) + "...[trunc]" : text;
  }

  function base64(buffer) {
    const size = apply(bufferLength, buffer, []);
    const bytes = new NativeUint8Array(buffer);
    const parts = [];
    for (let i = 0; i < size; i += 0x8000) {
      parts[parts.length] = apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return apply(nativeBtoa, window, [apply(join, parts, [""])]);
  }

  function isBuffer(data) {
    try {
      apply(bufferLength, data, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  function isBlob(data) {
    try {
      apply(blobSize, data, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  // One socket's messages in arrival order; a Blob is read before the ones
  // behind it go out.
  function relayQueue(url) {
    const items = [];
    let head = 0;
    function flush() {
      while (head < items.length && items[head].ready) {
        const item = items[head];
        items[head] = undefined;
        head += 1;
        if (item.text !== null) post({ kind: "msg", url, data: item.text });
      }
      if (head === items.length) {
        items.length = 0;
        head = 0;
      }
    }
    return (data) => {
      if (items.length - head >= MAX_PENDING) return;
      const item = { ready: true, text: null };
      items[items.length] = item;
      if (typeof data === "string") {
        item.text = cut(data);
      } else if (isBuffer(data)) {
        item.text = "[b64]" + cut(base64(data));
      } else if (isBlob(data)) {
        item.ready = false;
        const reader = new NativeFileReader();
        apply(addListener, reader, [
          "loadend",
          (ev) => {
            if (ev.isTrusted !== true) return;
            const result = apply(readerResult, reader, []);
            if (result !== null && isBuffer(result)) item.text = "[b64]" + cut(base64(result));
            item.ready = true;
            flush();
          },
        ]);
        apply(readAsArrayBuffer, reader, [data]);
      }
      flush();
    };
  }

  if (typeof NativeWebSocket === "function") {
    class WebSocket extends NativeWebSocket {
      constructor(...args) {
        super(...args);
        const url = apply(socketUrl, this, []);
        const relay = relayQueue(url);
        apply(addListener, this, [
          "open",
          (ev) => {
            if (ev.isTrusted === true) post({ kind: "open", url });
          },
        ]);
        apply(addListener, this, [
          "message",
          (ev) => {
            if (ev.isTrusted === true) relay(apply(eventData, ev, []));
          },
        ]);
      }
    }
    window.WebSocket = WebSocket;
  }
})();
