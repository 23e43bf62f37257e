// node press_keys.js URL KEY...: opens the live view at URL in a headless chromium, presses each
// KEY in the page (puppeteer key names; A+B holds A while pressing B) and closes the browser.
// For tests driven from elsewhere (the bridge's, in Python). Exits 77 without a browser.
'use strict';
const { run, openView } = require('./harness');

const [url, ...keys] = process.argv.slice(2);
run(`pressing ${keys.join(' ')} in ${url}`, async (t) => {
  const page = await openView(await t.browser(), url);
  for (const combo of keys) {
    const parts = combo.split('+');
    for (const k of parts) await page.keyboard.down(k);
    for (const k of parts.reverse()) await page.keyboard.up(k);
  }
  // The keys are on the WebSocket once the page has had a frame to send them.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
});
