// node view_watch.js URL: opens the live view at URL in a headless chromium and keeps it open
// while the program serves it. Prints "connected SIMTIME" once the page draws its first frame,
// and "gone FRAMES" when the view goes away. For scripts/view_cost.py.
'use strict';
const { run, openView, sleep } = require('./harness');

run(`watching ${process.argv[2]}`, async (t) => {
  const page = await openView(await t.browser(), process.argv[2]);
  const first = await page.evaluate(() => tamrixView.simTime);
  console.log(`connected ${first}`);
  let frames = 0;
  for (;;) {
    const s = await page.evaluate(() => ({ connected: tamrixView.connected, frames: tamrixView.frames }));
    if (!s.connected) break;
    frames = s.frames;
    await sleep(200);
  }
  console.log(`gone ${frames}`);
}, { timeoutMs: 3600 * 1000 });
