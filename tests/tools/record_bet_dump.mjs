#!/usr/bin/env node
// Records a bet dump ("bet_dump.jsonl") of a live-roulette table page for the
// calibration window's "via DOM": one JSON line per frame and snapshot, with every
// element that carries data attributes, its box in css pixels of its frame and
// its data attributes ("data-automation-locator" and "data-automationlocator" both
// become "automationLocator"); hidden elements are left out.
//
//   node tests/tools/record_bet_dump.mjs <table url> <out.jsonl> [--snapshots N]
//        [--interval MS] [--width W] [--height H] [--headed]
//
// The program's calibration window reads the dump from data/dom_dump/bet_dump.jsonl
// below the program folder. A maintainer tool: it drives Debian's chromium through
// the pinned playwright-core and never runs inside the program.
import { chromium } from "playwright-core";
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const [url, out] = args.filter((a, i) => !a.startsWith("--") && (i === 0 || !args[i - 1].startsWith("--")));
if (!url || !out) {
  console.error("uso: record_bet_dump.mjs <url da mesa> <saida.jsonl> [--snapshots N] [--interval MS]");
  process.exit(2);
}
const snapshots = Number(opt("--snapshots", "10"));
const interval = Number(opt("--interval", "1000"));
const width = Number(opt("--width", "1600"));
const height = Number(opt("--height", "1000"));

function collect() {
  const camel = (name) => name.slice(5).replace(/-([a-z])/g, (_, c) => c.toUpperCase());
  const candidates = [];
  for (const el of document.querySelectorAll("*")) {
    const data = {};
    for (const a of el.attributes) {
      if (!a.name.startsWith("data-")) continue;
      data[camel(a.name)] = a.value;
      if (a.name === "data-automation-locator" || a.name === "data-automationlocator") data.automationLocator = a.value;
    }
    if (Object.keys(data).length === 0) continue;
    // What the user sees: hidden copies of the table would pull the medians away.
    const style = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    if (style.visibility !== "visible" || r.width <= 0 || r.height <= 0) continue;
    candidates.push({ tag: el.tagName.toLowerCase(), x: r.left, y: r.top, w: r.width, h: r.height, data });
  }
  return {
    candidates,
    meta: { url: location.href, sx: window.screenX, sy: window.screenY, dpr: window.devicePixelRatio || 1 },
  };
}

const browser = await chromium.launch({
  executablePath: process.env.KVARO_CHROMIUM || "/usr/bin/chromium",
  headless: !args.includes("--headed"),
  args: ["--no-sandbox", "--disable-gpu", "--force-device-scale-factor=1"],
});
try {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.goto(url, { waitUntil: "load" });
  const lines = [];
  for (let s = 0; s < snapshots; s++) {
    await page.waitForTimeout(interval);
    for (const frame of page.frames()) {
      try {
        const snap = await frame.evaluate(collect);
        lines.push(JSON.stringify({ frame: frame.url(), ...snap }));
      } catch (e) {
        // A frame that went away between listing and reading.
      }
    }
  }
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, lines.join("\n") + "\n");
  console.log(`${lines.length} snapshots em ${out}`);
} finally {
  await browser.close();
}
