// A hostile client hammers the view's server (wrong origins, garbage frames, huge frames, a
// flood of junk messages) while a page watches: the page keeps updating, and the robot's
// keyboard and mouse hear nothing of it.
'use strict';
const crypto = require('crypto');
const net = require('net');
const path = require('path');
const { run, openView, viewState, check, waitUntil, sleep } = require('./harness');

const WORLD = path.join(__dirname, 'worlds', 'view.yaml');
const HAMMER_MS = 8000;

function upgradeRequest(host, port, origin) {
  return `GET /ws HTTP/1.1\r\nHost: ${host}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n` +
    (origin ? `Origin: ${origin}\r\n` : '') + '\r\n';
}

// A client frame (masked, as clients must) of `opcode` with `payload`, or with a header that
// declares `declared` bytes whatever follows.
function frame(opcode, payload, declared = payload.length) {
  let header;
  if (declared < 126) {
    header = Buffer.from([0x80 | opcode, 0x80 | declared]);
  } else if (declared < 65536) {
    header = Buffer.alloc(4);
    header.writeUInt8(0x80 | opcode, 0); header.writeUInt8(0x80 | 126, 1); header.writeUInt16BE(declared, 2);
  } else {
    header = Buffer.alloc(10);
    header.writeUInt8(0x80 | opcode, 0); header.writeUInt8(0x80 | 127, 1); header.writeBigUInt64BE(BigInt(declared), 2);
  }
  const mask = crypto.randomBytes(4);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; ++i) body[i] ^= mask[i % 4];
  return Buffer.concat([header, mask, body]);
}

// One connection: sends `request`, then hands the socket and the server's first answer to `act`.
function connect(port, request, act) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    let acted = false;
    socket.on('error', () => {});
    socket.on('close', () => resolve(answer));
    socket.on('data', async (d) => {
      answer += d.toString('latin1');
      if (!acted && answer.includes('\r\n\r\n')) {
        acted = true;
        try { await act(socket, answer); } catch (e) { /* the server may hang up: that is fine */ }
        socket.destroy();
      }
    });
    socket.write(request);
  });
}

async function writeAll(socket, data) {
  if (socket.destroyed) throw new Error('closed');
  if (!socket.write(data)) await new Promise((r) => { socket.once('drain', r); socket.once('close', r); });
  // A write the kernel takes at once resolves without giving timers and sockets their turn.
  await new Promise(setImmediate);
}

run('hostile WebSocket clients', async (t) => {
  const probe = t.start(process.env.VIEW_PROBE, [], {
    TAMRIX_WORLD: WORLD, TAMRIX_PACING: 'realtime', TAMRIX_VIEW: '127.0.0.1:0',
  });
  const { url } = await probe.viewUrl();
  const { hostname: host, port } = new URL(url);
  const origin = `http://${host}:${port}`;
  await probe.waitForOutput(/^ready$/m, 60000, 'the first step');
  const browser = await t.browser();
  const page = await openView(browser, url);
  const mouseBefore = probe.stdout.match(/^mouse .*$/mg) || [];

  // Other origins are refused at the upgrade.
  for (const bad of ['http://evil.example', `http://${host}:${Number(port) + 1}`, 'null']) {
    const answer = await connect(port, upgradeRequest(host, port, bad), async () => {});
    check(!answer.startsWith('HTTP/1.1 101'), `an upgrade from origin ${bad} was accepted:\n${answer}`);
  }

  let hammering = true;
  const attacks = {
    garbage: async (s) => { while (hammering) await writeAll(s, crypto.randomBytes(4096)); },
    huge: async (s) => {
      await writeAll(s, frame(1, '', 2 ** 40).subarray(0, 14));
      while (hammering) await writeAll(s, Buffer.alloc(65536, 0x7b));
    },
    big: async (s) => { while (hammering) await writeAll(s, frame(1, '{"type":"key","code":' + '9'.repeat(1 << 20) + '}')); },
    flood: async (s) => {
      const junk = ['{', 'not json', '{"type":"key"}', '{"type":"mouse","u":"x"}', '{"type":"shutdown"}',
        '{"type":"key","code":"A"}', '[]', 'null', '\u0000\u0001', '{"type":"world","x":1}'];
      for (let i = 0; hammering; ++i) await writeAll(s, Buffer.concat(junk.map((j) => frame(1, j))));
    },
    binary: async (s) => { while (hammering) await writeAll(s, frame(2, crypto.randomBytes(1000))); },
    badOpcodes: async (s) => { while (hammering) await writeAll(s, Buffer.concat([frame(3, 'x'), frame(9, 'p'.repeat(200), 200), frame(0, 'c')])); },
  };
  const counts = {};
  const hammer = Object.entries(attacks).map(async ([name, act]) => {
    counts[name] = 0;
    while (hammering) {
      ++counts[name];
      await connect(port, upgradeRequest(host, port, origin), act);
      await sleep(20);
    }
  });
  // Plain HTTP junk on the same port, too.
  hammer.push((async () => {
    while (hammering) {
      await connect(port, 'BREW /ws HTTP/1.1\r\n' + 'X: ' + 'y'.repeat(100000) + '\r\n\r\n', async () => {});
      await sleep(50);
    }
  })());

  const start = await viewState(page);
  await sleep(HAMMER_MS);
  const during = await viewState(page);
  hammering = false;
  await Promise.all(hammer);
  t.log(`connections per attack: ${JSON.stringify(counts)}; page frames ${start.frames} -> ${during.frames}, ` +
    `simulated time ${start.simTime} -> ${during.simTime} s`);
  check(during.connected, 'the page lost its connection');
  check(during.frames > start.frames && during.simTime > start.simTime,
    `the page stopped updating under attack: ${JSON.stringify(start)} -> ${JSON.stringify(during)}`);
  await waitUntil(async () => (await viewState(page)).frames > during.frames, 30000, 'the page to go on updating');

  check(probe.running(), `the controller ended: ${JSON.stringify(probe.exit)}\n${probe.stderr.slice(-2000)}`);
  check(!/^key /m.test(probe.stdout), `the keyboard read keys nobody pressed:\n${probe.stdout.match(/^key .*$/mg)}`);
  const mouseAfter = probe.stdout.match(/^mouse .*$/mg) || [];
  check(JSON.stringify(mouseAfter) === JSON.stringify(mouseBefore), `the mouse moved: ${mouseAfter.slice(mouseBefore.length)}`);
  const exit = await probe.stop();
  check(exit.code === 0, `the controller's exit after SIGTERM: ${JSON.stringify(exit)}`);
});
