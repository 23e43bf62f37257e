// Shared pieces of the browser tests: the program under test as a child process, a headless
// chromium, screenshots as pixels, and a run that stops everything it started, also on failure.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const SKIP_STATUS = 77;  // CTest's SKIP_RETURN_CODE
const VIEW_LINE = /live view of robot "([^"]*)" at (http:\/\/\S+\/)/;
const WORLD_VIEW_LINE = /live view of every robot at (http:\/\/\S+\/)/;
const ROBOT_COLOR = [0xe0, 0x45, 0x2b];

class Skip extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` (sync or async) until it answers something truthy, for at most `ms`.
async function waitUntil(condition, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms / 1000} s waiting for ${what}`);
    await sleep(100);
  }
}

// One program under test, its output collected.
class Program {
  constructor(file, args = [], env = {}) {
    this.name = path.basename(file);
    this.stdout = '';
    this.stderr = '';
    this.exit = null;
    this.child = spawn(file, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout.on('data', (d) => { this.stdout += d; });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => { this.exit = { code, signal }; resolve(this.exit); });
      this.child.on('error', (e) => { this.exit = { code: null, signal: null, error: e }; resolve(this.exit); });
    });
  }

  running() { return this.exit === null; }

  // The address of its live view, from the line it prints on stderr.
  async viewUrl(ms = 60000) {
    const m = await waitUntil(() => {
      if (!this.running())
        throw new Error(`${this.name} ended (${JSON.stringify(this.exit)}) before it served a view:\n${this.stderr}`);
      return VIEW_LINE.exec(this.stderr);
    }, ms, `the live-view line of ${this.name}; stderr so far:\n${this.stderr}`);
    return { robot: m[1], url: m[2] };
  }

  async waitForOutput(pattern, ms, what) {
    return waitUntil(() => {
      const m = pattern.exec(this.stdout);
      if (m) return m;
      if (!this.running()) throw new Error(`${this.name} ended before ${what}:\n${this.stderr}`);
      return null;
    }, ms, what);
  }

  async waitForExit(ms) {
    const timer = sleep(ms).then(() => null);
    const exit = await Promise.race([this.exited, timer]);
    if (!exit) throw new Error(`${this.name} did not end within ${ms / 1000} s`);
    return exit;
  }

  // SIGTERM, the normal way to end a run; SIGKILL when that is not heard.
  async stop() {
    if (!this.running()) return this.exit;
    this.child.kill('SIGTERM');
    const exit = await Promise.race([this.exited, sleep(20000).then(() => null)]);
    if (exit) return exit;
    this.child.kill('SIGKILL');
    return this.exited;
  }
}

function puppeteer() {
  try {
    return require('puppeteer-core');
  } catch (e) {
    throw new Skip('puppeteer-core is not installed here (scripts/setup.sh installs it with npm ci)');
  }
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// A headless chromium with a profile of its own; without the background-networking switches a
// closed network refuses many of its connections.
async function launchBrowser(userDataDir) {
  if (!fs.existsSync(CHROMIUM)) throw new Skip(`no browser at ${CHROMIUM} (scripts/setup.sh installs Debian's chromium)`);
  return puppeteer().launch({
    executablePath: CHROMIUM,
    headless: true,
    protocolTimeout: 120000,
    defaultViewport: { width: 1000, height: 700, deviceScaleFactor: 1 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--force-color-profile=srgb', `--user-data-dir=${userDataDir}`],
  });
}

// A page showing `url`, once its WebSocket delivered a few frames.
async function openView(browser, url, ms = 60000) {
  const page = await browser.newPage();
  page.setDefaultTimeout(ms);
  await page.goto(url, { waitUntil: 'load', timeout: ms });
  await page.waitForFunction(() => window.tamrixView && window.tamrixView.connected &&
      window.tamrixView.frames >= 3, { timeout: ms, polling: 100 });
  return page;
}

const viewState = (page) => page.evaluate(() => ({
  connected: tamrixView.connected, frames: tamrixView.frames, simTime: tamrixView.simTime,
  realTimeFactor: tamrixView.realTimeFactor, robots: tamrixView.robots, selected: tamrixView.selected,
  robotText: (document.querySelector('#robot') || {}).textContent,
  simtimeText: (document.querySelector('#simtime') || {}).textContent,
}));

// A decoded PNG (8-bit greyscale, RGB or RGBA, not interlaced: what chromium writes).
function decodePng(buffer) {
  let pos = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (pos < buffer.length) {
    const length = buffer.readUInt32BE(pos);
    const type = buffer.toString('latin1', pos + 4, pos + 8);
    const body = buffer.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colorType, , , interlace] = body.subarray(8, 13);
      channels = { 0: 1, 2: 3, 6: 4 }[colorType];
      if (depth !== 8 || !channels || interlace) throw new Error(`unexpected PNG: depth ${depth}, colour type ${colorType}, interlace ${interlace}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    pos += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`bad PNG filter ${filter}`);
      }
      pixels[y * stride + i] = (line[i] + p) & 0xff;
    }
  }
  return {
    width, height,
    at(x, y) {
      const o = (Math.round(y) * width + Math.round(x)) * channels;
      return channels === 1 ? [pixels[o], pixels[o], pixels[o]] : [pixels[o], pixels[o + 1], pixels[o + 2]];
    },
  };
}

const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Runs `body(t)` with helpers that remember what they start; stops all of it at the end, also
// when the body fails or times out. Exits 0 on success, 77 when skipped, 1 on failure.
function run(title, body, { timeoutMs = 240000 } = {}) {
  const cleanups = [];
  const t = {
    tempDir() {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamrix-view-'));
      cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
      return dir;
    },
    start(file, args, env) {
      if (!file || !fs.existsSync(file)) throw new Error(`program not built: ${file}`);
      const program = new Program(file, args, env);
      cleanups.push(() => program.stop());
      return program;
    },
    async browser() {
      const browser = await launchBrowser(t.tempDir());
      cleanups.push(() => browser.close().catch(() => {}));
      return browser;
    },
    log(...args) { console.log(...args); },
  };
  let finished = false;
  const cleanUp = async () => {
    while (cleanups.length) {
      try { await cleanups.pop()(); } catch (e) { console.error(`cleaning up: ${e.message}`); }
    }
  };
  const stopOnSignal = (signal) => { cleanUp().finally(() => process.exit(128 + os.constants.signals[signal])); };
  process.once('SIGTERM', stopOnSignal);
  process.once('SIGINT', stopOnSignal);
  const deadline = sleep(timeoutMs).then(() => { if (!finished) throw new Error(`${title}: no result within ${timeoutMs / 1000} s`); });
  (async () => {
    let status = 0;
    try {
      await Promise.race([body(t), deadline]);
      console.log(`PASS ${title}`);
    } catch (e) {
      if (e instanceof Skip) {
        console.log(`SKIPPED ${title}: ${e.message}`);
        status = SKIP_STATUS;
      } else {
        console.error(`FAIL ${title}: ${e && e.stack ? e.stack : e}`);
        status = 1;
      }
    }
    finished = true;
    await cleanUp();
    process.exit(status);
  })();
}

module.exports = {
  Skip, Program, run, waitUntil, sleep, launchBrowser, openView, viewState, decodePng, hex,
  check, ROBOT_COLOR, VIEW_LINE, WORLD_VIEW_LINE,
};
