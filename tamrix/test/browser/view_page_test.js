// The page of a running controller: it draws the robot where the world puts it, its simulated
// time advances, and keys and clicks in it reach the robot's keyboard and mouse with the codes
// and values the controller reads.
'use strict';
const path = require('path');
const { run, openView, viewState, decodePng, hex, check, waitUntil, ROBOT_COLOR } = require('./harness');

const WORLD = path.join(__dirname, 'worlds', 'view.yaml');
const START = { x: -0.5, y: 0.2, theta: 0.5 };  // the robot's pose in that world
const SHIFT = 1 << 16, CONTROL = 1 << 17;

run('live view page', async (t) => {
  const probe = t.start(process.env.VIEW_PROBE, [], {
    TAMRIX_WORLD: WORLD, TAMRIX_PACING: 'realtime', TAMRIX_VIEW: '127.0.0.1:0',
  });
  const { robot, url } = await probe.viewUrl();
  check(robot === 'probe', `the view names robot "${robot}"`);
  check(/^http:\/\/127\.0\.0\.1:\d+\/$/.test(url), `a loopback address by default: ${url}`);
  await probe.waitForOutput(/^ready$/m, 60000, 'the first step');

  const browser = await t.browser();
  const page = await openView(browser, url);

  // The robot where the world says, in its colour, and the floor beside it not.
  const state = await viewState(page);
  check(state.robots.length === 1 && state.robots[0].name === 'probe', `robots: ${JSON.stringify(state.robots)}`);
  const r = state.robots[0];
  check(Math.abs(r.x - START.x) < 1e-3 && Math.abs(r.y - START.y) < 1e-3 && Math.abs(r.theta - START.theta) < 1e-3,
    `the robot at ${JSON.stringify(r)}, the world says ${JSON.stringify(START)}`);
  const shot = decodePng(await page.screenshot({ type: 'png' }));
  const [px, py] = await page.evaluate((x, y) => tamrixView.toPixel(x, y), START.x, START.y);
  check(px > 0 && py > 0 && px < shot.width && py < shot.height, `toPixel of the robot: ${px}, ${py}`);
  check(hex(shot.at(px, py)) === hex(ROBOT_COLOR), `at the robot (${px}, ${py}) the page shows ${hex(shot.at(px, py))}`);
  for (const [dx, dy] of [[0.3, 0], [0, -0.3], [0.9, -0.5]]) {
    const [qx, qy] = await page.evaluate((x, y) => tamrixView.toPixel(x, y), START.x + dx, START.y + dy);
    check(hex(shot.at(qx, qy)) !== hex(ROBOT_COLOR), `no robot at (${START.x + dx}, ${START.y + dy}) but ${hex(shot.at(qx, qy))}`);
  }
  // +x is to the right, +y up.
  const [ax, ay] = await page.evaluate(() => tamrixView.toPixel(0, 0));
  const [bx, by] = await page.evaluate(() => tamrixView.toPixel(0.5, 0.25));
  check(bx > ax && by < ay, `toPixel(0.5, 0.25) = ${bx}, ${by} is not up and right of toPixel(0, 0) = ${ax}, ${ay}`);

  // Simulated time advances, in tamrixView and in #simtime.
  const t0 = state.simTime;
  const later = await waitUntil(async () => {
    const s = await viewState(page);
    return s.simTime >= t0 + 1.0 && s.frames > state.frames && s.simtimeText !== state.simtimeText ? s : null;
  }, 60000, `simulated time to advance from ${t0}`);
  check(typeof later.realTimeFactor === 'number' && later.realTimeFactor > 0, `real-time factor ${later.realTimeFactor}`);
  t.log(`simulated time ${t0} -> ${later.simTime} s ("${later.simtimeText}"), ${later.frames} frames, real-time factor ${later.realTimeFactor}`);

  // Keys: the terminal's codes and modifier flags.
  const keys = [
    [['KeyA'], 65], [['Shift', 'KeyA'], 65 | SHIFT], [['Control', 'KeyB'], 66 | CONTROL],
    [['Digit7'], 55], [['Enter'], 13], [['Escape'], 27], [['Space'], 32], [['Backspace'], 8],
    [['Tab'], 9], [['Delete'], 127], [['ArrowLeft'], 258], [['Shift', 'ArrowUp'], 256 | SHIFT],
    [['Home'], 260], [['PageDown'], 263], [['F2'], 266],
  ];
  await page.click('#arena');  // focus on the page
  for (const [combo] of keys) {
    for (const k of combo) await page.keyboard.down(k);
    for (const k of combo.slice().reverse()) await page.keyboard.up(k);
  }
  const expected = keys.map(([, code]) => code);
  const read = await waitUntil(() => {
    const codes = [...probe.stdout.matchAll(/^key (\d+)$/mg)].map((m) => Number(m[1]));
    return codes.length >= expected.length ? codes : null;
  }, 60000, `${expected.length} keys read by the controller; it printed:\n${probe.stdout.split("\n").filter((l) => !l.startsWith("mouse")).join(" ")}`);
  check(JSON.stringify(read) === JSON.stringify(expected),
    `the controller read ${JSON.stringify(read)}, pressed ${JSON.stringify(expected)}`);

  // The mouse: buttons, u and v across the arena, and the world point under the pointer
  // (the floor at height 0, the box at 0.3).
  const lastMouse = () => {
    const all = [...probe.stdout.matchAll(/^mouse (.*)$/mg)];
    return all.length ? all[all.length - 1][1].split(' ').map(Number) : null;
  };
  const pixelSize = await page.evaluate(() => {
    const [x0] = tamrixView.toPixel(0, 0), [x1] = tamrixView.toPixel(1, 0);
    return 1 / (x1 - x0);  // metres per pixel
  });
  const tolerance = 2 * pixelSize + 1e-3;
  const cases = [
    { x: 0.2, y: -0.3, z: 0, button: 'left', flags: [1, 0, 0] },
    { x: 0.5, y: 0.25, z: 0.3, button: 'right', flags: [0, 0, 1] },
    { x: -0.8, y: 0.4, z: 0, button: 'middle', flags: [0, 1, 0] },
  ];
  for (const c of cases) {
    const [cx, cy] = await page.evaluate((x, y) => tamrixView.toPixel(x, y), c.x, c.y);
    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: c.button });
    const want = [...c.flags, (c.x + 1) / 2, 0.5 - c.y, c.x, c.y, c.z];
    const near = (m, w) => m && m.length === 8 && m.every((v, i) =>
      (i < 3 ? v === w[i] : Math.abs(v - w[i]) <= (i < 7 ? tolerance : 1e-6)));
    await waitUntil(() => near(lastMouse(), want), 60000,
      `the mouse state ${JSON.stringify(want)} with ${c.button} held; last read ${JSON.stringify(lastMouse())}`);
    await page.mouse.up({ button: c.button });
    await waitUntil(() => { const m = lastMouse(); return m && m[0] === 0 && m[1] === 0 && m[2] === 0; }, 60000,
      `every button up after releasing ${c.button}; last read ${JSON.stringify(lastMouse())}`);
  }

  check(probe.running(), `the controller ended early: ${JSON.stringify(probe.exit)}\n${probe.stderr}`);
  const exit = await probe.stop();
  check(exit.code === 0, `the controller's exit after SIGTERM: ${JSON.stringify(exit)}\n${probe.stderr}`);
});
