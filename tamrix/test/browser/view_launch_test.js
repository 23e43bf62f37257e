// tamrix_launch --view: the world process serves one page showing every robot, on the port
// given or a free one; a robot is selected by clicking on it or from the list, and keys typed in
// the page reach the selected robot's keyboard only.
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { run, openView, viewState, check, waitUntil, WORLD_VIEW_LINE } = require('./harness');

const WORLD = path.join(__dirname, 'worlds', 'two_probes.yaml');
const ROBOTS = { first: { x: -0.5, y: 0.0 }, second: { x: 0.5, y: 0.0 } };

// A port that is free now.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The key codes a probe's log shows it read.
function keysRead(out, robot) {
  let text = '';
  try { text = fs.readFileSync(path.join(out, `${robot}.log`), 'utf8'); } catch (e) { return []; }
  return [...text.matchAll(/^key (\d+)$/mg)].map((m) => Number(m[1]));
}

run('tamrix_launch --view', async (t) => {
  const browser = await t.browser();
  for (const view of ['0', String(await freePort())]) {
    const out = t.tempDir();
    const launcher = t.start(process.env.TAMRIX_LAUNCH, ['--view', view, '--realtime', '--duration', '3600',
      '--no-picture', '--output', out, WORLD]);
    const url = (await waitUntil(() => {
      if (!launcher.running()) throw new Error(`tamrix_launch ended early:\n${launcher.stdout}${launcher.stderr}`);
      return WORLD_VIEW_LINE.exec(launcher.stderr);
    }, 60000, `the world's live-view line; stderr so far:\n${launcher.stderr}`))[1];
    if (view !== '0') check(url === `http://127.0.0.1:${view}/`, `the view is at ${url}, not on port ${view}`);
    await waitUntil(() => launcher.stdout.includes(`live view of every robot at ${url}`), 60000,
      `tamrix_launch to name ${url}:\n${launcher.stdout}`);
    check([...launcher.stderr.matchAll(new RegExp(WORLD_VIEW_LINE, 'g'))].length === 1, `more than one view:\n${launcher.stderr}`);

    // Every robot on the one page, where the world puts it; the first selected.
    const page = await openView(browser, url);
    const state = await viewState(page);
    for (const [name, at] of Object.entries(ROBOTS)) {
      const r = state.robots.find((q) => q.name === name);
      check(r && Math.abs(r.x - at.x) < 1e-3 && Math.abs(r.y - at.y) < 1e-3, `${name} on the page: ${JSON.stringify(state.robots)}`);
    }
    check(state.selected === 'first' && state.robotText === 'first', `selected first? ${state.selected}, "${state.robotText}"`);
    if (view !== '0') {
      await page.close();
      await launcher.stop();
      continue;
    }

    // Keys go to the selected robot: first, then second clicked on, then first from the list.
    await waitUntil(() => ['first', 'second'].every((r) => {
      try { return /^ready$/m.test(fs.readFileSync(path.join(out, `${r}.log`), 'utf8')); } catch (e) { return false; }
    }), 60000, 'both probes to step');
    await page.click('#arena');
    await page.keyboard.press('KeyA');
    const [sx, sy] = await page.evaluate((x, y) => tamrixView.toPixel(x, y), ROBOTS.second.x, ROBOTS.second.y);
    await page.mouse.click(sx, sy);
    const afterClick = await viewState(page);
    check(afterClick.selected === 'second' && afterClick.robotText === 'second', `clicking second selected ${afterClick.selected}`);
    await page.keyboard.press('KeyB');
    await page.select('#pick', '0');
    check((await viewState(page)).selected === 'first', 'the list did not select first');
    await page.keyboard.press('KeyC');
    const read = await waitUntil(() => {
      const first = keysRead(out, 'first'), second = keysRead(out, 'second');
      return first.length >= 2 && second.length >= 1 ? { first, second } : null;
    }, 60000, 'the keys to reach the probes');
    await new Promise((r) => setTimeout(r, 500));  // nothing more comes
    const first = keysRead(out, 'first'), second = keysRead(out, 'second');
    check(JSON.stringify(first) === JSON.stringify([65, 67]) && JSON.stringify(second) === JSON.stringify([66]),
      `first read ${JSON.stringify(first)} (pressed A, C), second ${JSON.stringify(second)} (pressed B); ${JSON.stringify(read)}`);
    // The click that selected second is no click of its mouse.
    const mouse = fs.readFileSync(path.join(out, 'second.log'), 'utf8');
    check(!/^mouse 1 /m.test(mouse), `the selecting click reached second's mouse:\n${mouse}`);
    t.log(`--view ${view}: ${url}; keys read: first ${JSON.stringify(first)}, second ${JSON.stringify(second)}`);
    await page.close();
    await launcher.stop();
  }
});
