// Records real frames of the Playwright driver for the protocol table's test:
// for every method the client sends, the first answer's result, and for every
// event the client acts on, the first event's params, plus the initializers it
// reads. It speaks the driver's own framing over the driver's pipes, like the
// C++ client, against a headless Debian chromium, and writes
// tests/fixtures/playwright/driver_frames.json. Run once by hand:
//   node tests/reduvuze_ved/playwright/record_driver_frames.js <project root>
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(process.argv[2] || '.');
const out = path.join(root, 'tests/fixtures/playwright/driver_frames.json');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kvaro-record-'));
const profile2 = fs.mkdtempSync(path.join(os.tmpdir(), 'kvaro-record-'));
const driver = spawn('node', [path.join(root, 'node_modules/playwright-core/cli.js'), 'run-driver'], {
  stdio: ['pipe', 'pipe', 'inherit'],
});

const types = new Map();  // guid -> type
const firstOfType = new Map();  // type -> first guid
const recorded = { results: {}, events: {}, initializers: {} };
const used = {
  Browser: ['close'],
  BrowserContext: ['page', 'close'],
  Page: ['close', 'frameAttached', 'frameDetached', 'viewportSizeChanged'],
  Frame: ['navigated', 'loadstate'],
  CDPSession: ['event'],
};
const pending = new Map();
let nextId = 1;
const waiters = [];

function onMessage(msg) {
  if (msg.id !== undefined) {
    const p = pending.get(msg.id);
    pending.delete(msg.id);
    if (msg.error) p.reject(new Error(p.what + ': ' + JSON.stringify(msg.error)));
    else p.resolve(msg.result || {});
    return;
  }
  const type = types.get(msg.guid) || (msg.guid === '' ? 'Root' : '?');
  if (msg.method === '__create__') {
    types.set(msg.params.guid, msg.params.type);
    if (!firstOfType.has(msg.params.type)) firstOfType.set(msg.params.type, msg.params.guid);
    if (!recorded.initializers[msg.params.type]) recorded.initializers[msg.params.type] = msg.params.initializer;
  }
  const key = ['__create__', '__adopt__', '__dispose__'].includes(msg.method) ? msg.method
    : (used[type] || []).includes(msg.method) ? type + '.' + msg.method : null;
  if (key && !recorded.events[key]) recorded.events[key] = msg.params || {};
  for (const w of waiters.splice(0)) w();
}

let buffer = Buffer.alloc(0);
driver.stdout.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  while (buffer.length >= 4) {
    const n = buffer.readUInt32LE(0);
    if (buffer.length < 4 + n) break;
    onMessage(JSON.parse(buffer.subarray(4, 4 + n).toString()));
    buffer = buffer.subarray(4 + n);
  }
});

function call(guid, method, params) {
  const id = nextId++;
  const body = Buffer.from(JSON.stringify({ id, guid, method, params, metadata: {} }));
  const head = Buffer.alloc(4);
  head.writeUInt32LE(body.length);
  driver.stdin.write(Buffer.concat([head, body]));
  const what = (types.get(guid) || 'Root') + '.' + method;
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject, what })).then((result) => {
    if (!recorded.results[what]) recorded.results[what] = result;
    return result;
  });
}

async function until(check) {
  while (!check()) await new Promise((r) => waiters.push(r));
}

const arg = { value: { v: 'undefined' }, handles: [] };
const childPage = '<p>filho</p>';

(async () => {
  const init = await call('', 'initialize', { sdkLanguage: 'javascript' });
  const playwright = init.playwright.guid;
  const browserType = recorded.initializers.Playwright && recorded.initializers.Playwright.chromium.guid;
  if (!playwright || !browserType) throw new Error('no Playwright object');
  const launched = await call(browserType, 'launchPersistentContext', {
    userDataDir: profile, executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = launched.context.guid;
  await call(context, 'addInitScript', { source: 'window.__recorded = 1;' });
  const page = (await call(context, 'newPage', {})).page.guid;
  await until(() => recorded.events['BrowserContext.page']);
  const mainFrame = (() => {
    for (const [g, t] of types) if (t === 'Frame') return g;
    throw new Error('no frame');
  })();
  await call(page, 'addInitScript', { source: 'window.__recordedPage = 1;' });
  await call(page, 'setViewportSize', { viewportSize: { width: 640, height: 480 } });
  await call(mainFrame, 'goto', { url: 'data:text/html,<title>um</title><p>um</p>', waitUntil: 'load' });
  await call(mainFrame, 'setContent', {
    html: '<button id="b" style="width:80px;height:30px">Apostar</button><iframe id="f" srcdoc="' + childPage + '"></iframe>',
    waitUntil: 'load',
  });
  await until(() => recorded.events['Page.frameAttached']);
  const childFrame = recorded.events['Page.frameAttached'].frame.guid;
  const holder = (await call(childFrame, 'frameElement', {})).element.guid;
  await call(holder, 'dispose', {});
  await call(mainFrame, 'evaluateExpression', { expression: '() => ({ n: 42, s: "x", l: [1, 2] })', arg });
  const handle = (await call(mainFrame, 'evaluateExpressionHandle', { expression: '() => ({ a: 1, b: "dois" })', arg })).handle.guid;
  await call(handle, 'getPropertyList', {});
  await call(handle, 'jsonValue', {});
  await call(handle, 'evaluateExpression', { expression: 'h => h.a + 1', arg });
  await call(handle, 'dispose', {});
  await call(mainFrame, 'queryCount', { selector: 'button' });
  await call(mainFrame, 'innerText', { selector: '#b', strict: true });
  await call(mainFrame, 'click', { selector: '#b', strict: true });
  const element = (await call(mainFrame, 'waitForSelector', { selector: '#b', strict: true, state: 'attached' })).element.guid;
  await call(element, 'boundingBox', {});
  await call(element, 'innerText', {});
  await call(element, 'click', {});
  await call(element, 'dispose', {});
  await call(mainFrame, 'evaluateExpression', { expression: '() => document.getElementById("f").remove()', arg });
  await until(() => recorded.events['Page.frameDetached']);
  await call(page, 'screenshot', { type: 'png', clip: { x: 0, y: 0, width: 2, height: 2 } });
  await call(page, 'mouseMove', { x: 5, y: 5 });
  await call(page, 'mouseClick', { x: 5, y: 5 });
  await call(page, 'reload', { waitUntil: 'load' });
  await call(page, 'bringToFront', {});
  const cdp = (await call(context, 'newCDPSession', { page: { guid: page } })).session.guid;
  await call(cdp, 'send', { method: 'Page.getFrameTree' });
  await call(cdp, 'send', { method: 'Runtime.enable' });
  await until(() => recorded.events['CDPSession.event']);
  await call(cdp, 'detach', {});
  await call(context, 'storageState', {});
  // A second page, closed by itself, gives the page's close event.
  const second = (await call(context, 'newPage', {})).page.guid;
  await call(second, 'close', {});
  await until(() => recorded.events['Page.close'] && recorded.events.__dispose__);
  await call(context, 'close', {});
  await until(() => recorded.events['BrowserContext.close'] && recorded.events['Browser.close']);
  // A second browser, closed through the browser, gives that method's answer.
  const again = await call(browserType, 'launchPersistentContext', {
    userDataDir: profile2, executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'],
  });
  await call(again.browser.guid, 'close', {});
  recorded.initializers = Object.fromEntries(
    ['Playwright', 'BrowserType', 'Browser', 'Page', 'Frame'].map((t) => [t, recorded.initializers[t]]));
  recorded.results = Object.fromEntries(Object.entries(recorded.results).sort());
  recorded.events = Object.fromEntries(Object.entries(recorded.events).sort());
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, JSON.stringify(recorded, null, 1) + '\n');
  driver.stdin.end();
  for (const p of [profile, profile2]) fs.rmSync(p, { recursive: true, force: true });
  console.log('written ' + out);
})().catch((e) => {
  console.error(e);
  driver.kill();
  for (const p of [profile, profile2]) fs.rmSync(p, { recursive: true, force: true });
  process.exit(1);
});
