// node view_screenshot.js URL OUT.png SECONDS: opens the live view at URL in a headless chromium
// and saves a screenshot of the page once the simulated time reaches SECONDS.
// For scripts/live_view_screenshot.sh.
'use strict';
const { run, openView } = require('./harness');

const [url, out, seconds] = process.argv.slice(2);
run(`screenshot of ${url} at ${seconds} s`, async (t) => {
  const page = await openView(await t.browser(), url);
  await page.setViewport({ width: 1200, height: 800, deviceScaleFactor: 1 });
  await page.waitForFunction((s) => tamrixView.simTime >= s, { timeout: 600000, polling: 50 },
    Number(seconds));
  await page.screenshot({ path: out, type: 'png' });
  const s = await page.evaluate(() => ({ t: tamrixView.simTime, frames: tamrixView.frames }));
  console.log(`${out}: the view at ${s.t} s simulated (${s.frames} frames drawn)`);
}, { timeoutMs: 900000 });
