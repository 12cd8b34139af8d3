// The same round trip as the C++ benchmark, made with playwright-core from node:
// a trivial evaluate on a headless Debian chromium. Prints {"median_us": ...}.
// Usage: node evaluate_round_trip.js <project root> <profile dir> <iterations>
const path = require('path');
const { chromium } = require(path.join(process.argv[2], 'node_modules', 'playwright-core'));

(async () => {
  const iterations = Number(process.argv[4]);
  const context = await chromium.launchPersistentContext(process.argv[3], {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  for (let i = 0; i < 50; i++) await page.evaluate('1 + 1');
  const times = [];
  for (let i = 0; i < iterations; i++) {
    const t0 = process.hrtime.bigint();
    await page.evaluate('1 + 1');
    times.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
  times.sort((a, b) => a - b);
  console.log(JSON.stringify({ median_us: times[Math.floor(times.length / 2)] }));
  await context.close();
})().catch((e) => { console.error(e); process.exit(1); });
