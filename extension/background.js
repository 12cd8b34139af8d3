// Kvaro: hands what relay.js saw in the table pages to the program's collector on
// this computer. The program writes both definitions below into the runtime copy
// it makes for each browser session: the collector's address and the session's
// secret, without which the collector refuses every frame.
const COLLECTOR = "http://127.0.0.1:8780/frame";
const COLLECTOR_SECRET = "";

// Frames go out one at a time, in the order the pages relayed them; when the
// collector is gone the backlog is bounded and the oldest frames are given up.
const MAX_BACKLOG = 500;
let backlog = 0;
let chain = Promise.resolve();

function send(frame) {
  return fetch(COLLECTOR, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kvaro-Secret": COLLECTOR_SECRET },
    body: JSON.stringify(frame),
    cache: "no-store",
    credentials: "omit",
  }).catch(() => {});
}

chrome.runtime.onMessage.addListener((frame, sender) => {
  if (sender.id !== chrome.runtime.id || !frame || typeof frame !== "object") return;
  if (backlog >= MAX_BACKLOG) return;
  backlog += 1;
  chain = chain.then(() => send(frame)).finally(() => { backlog -= 1; });
});
