// node view_watch.js URL: opens the live view at URL in a headless chromium and keeps it open
// while the program serves it. Prints "at SIMTIME" every half second from the page's first
// frame on, and "gone FRAMES" once the view has gone away. For scripts/view_cost.py.
'use strict';
const { run, openView, sleep } = require('./harness');

run(`watching ${process.argv[2]}`, async (t) => {
  const page = await openView(await t.browser(), process.argv[2]);
  let frames = 0;
  // The page reconnects by itself after a second; a view gone for longer has ended.
  for (let away = 0; away < 6;) {
    const s = await page.evaluate(() => ({ connected: tamrixView.connected, frames: tamrixView.frames, t: tamrixView.simTime }));
    away = s.connected ? 0 : away + 1;
    if (s.connected && s.frames > frames) console.log(`at ${s.t}`);
    frames = s.frames;
    await sleep(500);
  }
  console.log(`gone ${frames}`);
}, { timeoutMs: 3600 * 1000 });
