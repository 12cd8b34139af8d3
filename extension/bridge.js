// Kvaro bridge. Runs in the extension's isolated world of every frame and hands
// the frames that relay.js (in the page's own world of the same frame) relays
// over to background.js, which posts them to the program's collector.
(() => {
  const EVENT = "__kvaro_relay_frame";
  document.addEventListener(EVENT, (ev) => {
    if (typeof ev.detail !== "string") return;
    let frame;
    try {
      frame = JSON.parse(ev.detail);
    } catch (e) {
      return;
    }
    try {
      chrome.runtime.sendMessage(frame).catch(() => {});
    } catch (e) {
      // The extension was reloaded under this page: nothing to hand over to.
    }
  });
})();
