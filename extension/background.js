// Kvaro: hands what relay.js and bridge.js saw in the table pages to the program's
// collector on this computer. The program writes both definitions below into the
// runtime copy it makes for each browser session: the collector's address and the
// session's secret, without which the collector refuses every frame.
const COLLECTOR = "http://127.0.0.1:8780/frame";
const COLLECTOR_SECRET = "";

// Frames wait in one queue per tab, in the order that tab relayed them, and go
// out one at a time, the tabs taking turns. A tab's queue is bounded: when a tab
// relays faster than the collector takes, its own oldest frames are given up,
// never another tab's.
const MAX_PER_TAB = 200;
const queues = new Map();
const turns = [];
let sending = false;

function send(frame) {
  return fetch(COLLECTOR, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kvaro-Secret": COLLECTOR_SECRET },
    body: JSON.stringify(frame),
    cache: "no-store",
    credentials: "omit",
  }).catch(() => {});
}

async function pump() {
  if (sending) return;
  sending = true;
  try {
    while (turns.length > 0) {
      const key = turns.shift();
      const queue = queues.get(key);
      if (!queue || queue.length === 0) {
        queues.delete(key);
        continue;
      }
      const frame = queue.shift();
      if (queue.length > 0) turns.push(key);
      else queues.delete(key);
      await send(frame);
    }
  } finally {
    sending = false;
  }
}

// Whether the asking content script's tab is the one in front: the selected tab of
// the browser window focused last. The program asks it of a page's top frame before
// it takes that page's table; the page itself cannot tell (under the driver every
// page reports itself visible and focused). Only the program's own question reaches
// here: bridge.js never hands a page's message of this kind over.
function answerFront(sender, sendResponse) {
  chrome.tabs.query({ active: true, lastFocusedWindow: true }).then(
    (tabs) => sendResponse({ front: !!sender.tab && tabs.length === 1 && tabs[0].id === sender.tab.id }),
    () => sendResponse({ front: null }),
  );
  return true;
}

chrome.runtime.onMessage.addListener((frame, sender, sendResponse) => {
  if (sender.id !== chrome.runtime.id || !frame || typeof frame !== "object") return;
  if (frame.kind === "front") return answerFront(sender, sendResponse);
  const key = sender.tab ? "tab:" + sender.tab.id : "other";
  let queue = queues.get(key);
  if (!queue) {
    queue = [];
    queues.set(key, queue);
    turns.push(key);
  }
  if (queue.length >= MAX_PER_TAB) queue.shift();
  // The tab the frame came from, which only this script can tell: the collector follows
  // the table's tab and no other.
  queue.push(Object.assign({}, frame, { tab: sender.tab ? String(sender.tab.id) : "" }));
  pump();
});
