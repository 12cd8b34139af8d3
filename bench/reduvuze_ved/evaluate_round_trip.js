// The same round trip as the C++ benchmark, made with playwright-core from node:
// a trivial evaluate on a headless Debian chromium. Prints "ready" once the
// browser is up; then for every number N read from stdin it makes N calls and
// prints their round-trip times in microseconds as one JSON array line.
// Usage: node evaluate_round_trip.js <project root> <profile dir>
const path = require('path');
const readline = require('readline');
const { chromium } = require(path.join(process.argv[2], 'node_modules', 'playwright-core'));

(async () => {
  const context = await chromium.launchPersistentContext(process.argv[3], {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  for (let i = 0; i < 50; i++) await page.evaluate('1 + 1');
  console.log('ready');
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const times = [];
    for (let i = 0; i < Number(line); i++) {
      const t0 = process.hrtime.bigint();
      await page.evaluate('1 + 1');
      times.push(Number(process.hrtime.bigint() - t0) / 1000);
    }
    console.log(JSON.stringify(times));
  }
  await context.close();
})().catch((e) => { console.error(e); process.exit(1); });
