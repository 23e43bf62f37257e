// Viewers come and go without harming the run: pages closed mid-run, one politely and one with
// its browser killed, leave a sample controller to finish its run normally, its trajectory
// complete.
'use strict';
const fs = require('fs');
const path = require('path');
const { run, openView, viewState, check, waitUntil } = require('./harness');

const DURATION = 20;  // simulated seconds, paced to the wall clock: time to open two pages

run('closing the live view mid-run', async (t) => {
  const dir = t.tempDir();
  const trajectory = path.join(dir, 'rover.csv');
  const controller = t.start(process.env.PROXIMITY_AVOIDER, [], {
    TAMRIX_WORLD: '', TAMRIX_PACING: 'realtime', TAMRIX_DURATION: String(DURATION),
    TAMRIX_TRAJECTORY: trajectory, TAMRIX_VIEW: '0',
  });
  const { url } = await controller.viewUrl();

  const polite = await t.browser();
  const page = await openView(polite, url);
  const doomed = await t.browser();
  const other = await openView(doomed, url);
  const before = (await viewState(page)).simTime;
  check(before < DURATION - 2, `the run is too far on (${before} s) to close the page mid-run; the machine is too slow`);
  await page.close();
  doomed.process().kill('SIGKILL');  // no close handshake: the connection just breaks
  t.log(`pages gone at ${before} s of ${DURATION}`);

  const exit = await controller.waitForExit(120000);
  check(exit.code === 0 && exit.signal === null, `the controller's exit: ${JSON.stringify(exit)}\n${controller.stderr}`);
  const rows = fs.readFileSync(trajectory, 'utf8').trim().split('\n').filter((l) => l.startsWith('pose,'));
  const last = Number(rows[rows.length - 1].split(',')[1]);
  check(Math.abs(last - DURATION) < 0.05, `the trajectory ends at ${last} s, the run lasted ${DURATION}`);
  check(rows.length >= DURATION * 10, `${rows.length} pose rows for ${DURATION} s`);
  void other;
});
