// tamrix_launch --view: every controller it starts serves its own view (the sample controllers
// through the library alone), on consecutive ports from the one given or each on a free port.
'use strict';
const net = require('net');
const path = require('path');
const { run, openView, viewState, check, waitUntil, VIEW_LINE } = require('./harness');

const WORLD = path.join(process.env.TOOLS_TEST_WORLDS || '', 'two_rovers.yaml');
const ROBOTS = ['rover_a', 'rover_b'];

// Two consecutive ports that are free now.
async function freePortPair() {
  const listen = (port) => new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
  for (let attempt = 0; attempt < 50; ++attempt) {
    const first = await listen(0);
    const port = first.address().port;
    const second = port < 65535 ? await listen(port + 1) : null;
    await new Promise((r) => first.close(r));
    if (second) {
      await new Promise((r) => second.close(r));
      return port;
    }
  }
  throw new Error('no two consecutive free ports');
}

run('tamrix_launch --view', async (t) => {
  const browser = await t.browser();
  const fixed = await freePortPair();
  for (const view of ['0', String(fixed)]) {
    const out = t.tempDir();
    const launcher = t.start(process.env.TAMRIX_LAUNCH, ['--view', view, '--realtime', '--duration', '6',
      '--no-picture', '--output', out, WORLD]);
    const views = await waitUntil(() => {
      if (!launcher.running()) throw new Error(`tamrix_launch ended early:\n${launcher.stdout}${launcher.stderr}`);
      const found = [...launcher.stderr.matchAll(new RegExp(VIEW_LINE, 'g'))];
      return found.length >= 2 ? found.map((m) => ({ robot: m[1], url: m[2] })) : null;
    }, 60000, `a live view per controller; stderr so far:\n${launcher.stderr}`);
    views.sort((a, b) => a.robot.localeCompare(b.robot));
    check(JSON.stringify(views.map((v) => v.robot)) === JSON.stringify(ROBOTS), `views of ${JSON.stringify(views)}`);
    check(views[0].url !== views[1].url, `two controllers share ${views[0].url}`);
    if (view !== '0') {
      ROBOTS.forEach((robot, i) => {
        const url = `http://127.0.0.1:${fixed + i}/`;
        check(views[i].url === url, `${robot} serves at ${views[i].url}, not ${url}`);
        check(launcher.stdout.includes(`${robot}: live view at ${url}`), `tamrix_launch names ${url}:\n${launcher.stdout}`);
      });
    } else {
      for (const robot of ROBOTS)
        check(launcher.stdout.includes(`${robot}: live view on a free port`), `tamrix_launch says nothing of ${robot}'s view:\n${launcher.stdout}`);
    }
    for (const v of views) {
      const page = await openView(browser, v.url);
      const state = await viewState(page);
      check(state.robots.some((r) => r.name === v.robot), `the page at ${v.url} shows ${JSON.stringify(state.robots)}, not ${v.robot}`);
      await page.close();
    }
    const exit = await launcher.waitForExit(120000);
    check(exit.code === 0, `tamrix_launch --view ${view} ended with ${JSON.stringify(exit)}:\n${launcher.stderr}`);
    t.log(`--view ${view}: ${views.map((v) => `${v.robot} at ${v.url}`).join(', ')}`);
  }
});
