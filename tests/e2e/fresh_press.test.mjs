// No key press is lost to a fresh web process. The real program on the
// two-monitor desk of a day's use is used until, at rest, its pages start
// afresh in a new web process; the screenshot key or the recording key is
// then pressed once, 0.1, 0.5, 1 or 2 s after the log says so, while the
// capture pages (or the overlays) load again. Each press brings its panels,
// and the screenshot's frozen picture is the screen at the press: a marker
// window on monitor 1, there at the press and gone as soon as the program
// has taken it, is in the picture. The capture or recording then goes on as
// a user's would, and grows the web process for the next round.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { Desktop, waitFor, sleep, findColor, colorIn } from './lib/desktop.mjs';
import { Hand } from './lib/live.mjs';
import { User, SCREENSHOT_KEY, RECORDING_KEY, startTheDay } from './lib/use.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const FRESH = 'its pages start afresh in a new one';
// Another program's window on monitor 1, away from the region of a day's use.
const MARKER = { x: 300, y: 300, width: 160, height: 120, color: '#FF00FF' };

let d;
let user;
const count = (re) => (d.readLog().match(re) ?? []).length;

// The log as it grows: the moment each new line was first seen, read every
// 10 ms (the log's own stamps are whole seconds).
class LogWatch {
  constructor(file) {
    this.file = file;
    this.offset = 0;
    this.rest = '';
    this.lines = [];
  }

  poll() {
    let fd;
    try { fd = fs.openSync(this.file, 'r'); } catch { return; }
    try {
      const size = fs.fstatSync(fd).size;
      if (size <= this.offset) return;
      const buf = Buffer.alloc(size - this.offset);
      fs.readSync(fd, buf, 0, buf.length, this.offset);
      this.offset = size;
      const parts = (this.rest + buf.toString('utf8')).split('\n');
      this.rest = parts.pop();
      const at = Date.now();
      for (const text of parts) this.lines.push({ at, text });
    } finally {
      fs.closeSync(fd);
    }
  }

  // Waits until `found`, given the lines from `from` on, answers something
  // (within `timeout`), and answers that.
  async until(what, from, found, timeout) {
    const end = Date.now() + timeout;
    for (;;) {
      this.poll();
      const got = found(this.lines.slice(from));
      if (got) return got;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} in the log`);
      await sleep(10);
    }
  }

  // The first line from `from` on that holds `text`.
  next(text, from, timeout) {
    return this.until(`the line "${text}"`, from, (lines) => lines.find((l) => l.text.includes(text)), timeout);
  }
}

let log;

// The marker window, kept below the program's panels as another program's
// window is.
async function showMarker() {
  const p = spawn('ffplay', ['-v', 'error', '-an', '-noborder', '-left', String(MARKER.x), '-top', String(MARKER.y),
    '-x', String(MARKER.width), '-y', String(MARKER.height), '-f', 'lavfi', `color=c=0xFF00FF:size=${MARKER.width}x${MARKER.height}:rate=5`],
  { env: { ...d.env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' });
  d.procs.push(p);
  const id = await waitFor('the marker window', () => d.xTry('xdotool', ['search', '--onlyvisible', '--pid', String(p.pid)]).trim().split('\n')[0], { timeout: 10000 });
  d.x('wmctrl', ['-i', '-r', id, '-b', 'add,below']);
  await waitFor('the marker on the screen', () => colorIn(d.grab(MARKER), MARKER, MARKER.color, 16).n > MARKER.width * MARKER.height * 0.9, { timeout: 20000, interval: 200 });
  return p;
}

// Used as a user would until the web process starts afresh at rest; answers
// the moment its log line was seen. A turn of use is two screenshots copied
// and a recording; `used`: the round's own use came just before. How much a
// turn grows the web process varies from run to run: the turns go on until it
// has grown enough.
async function useUntilFresh(round, used) {
  const from = log.lines.length;
  for (let turn = 0; turn < 10; turn++) {
    if (used || turn > 0) {
      const seen = await log.next(FRESH, from, 30000).catch(() => null);
      if (seen) return seen;
    }
    await user.captures(100 + 10 * round + 2 * turn, 102 + 10 * round + 2 * turn);
    await user.record(100 + 10 * round + turn);
  }
  return log.next(FRESH, from, 30000);
}

before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  // A fresh process after a turn or so of use, not after the day's worth the
  // program waits for by default: how far a turn grows it varies from run to run.
  d.env.TOVIK_WEB_PROCESS_GROWTH_MIB = '4';
  user = new User(d, new Hand(d));
  await startTheDay(d);
  log = new LogWatch(d.logFile);
  await waitFor('the web process measured at rest after start', () => count(/the web process holds \d+ MiB at rest/g) >= 1, { timeout: 60000, interval: 250 });
});
after(async () => { await d.stop(); });

const ROUNDS = [100, 500, 1000, 2000].flatMap((ms) => [{ key: 'screenshot', ms }, { key: 'recording', ms }]);

test('a screenshot or recording key pressed as the pages start afresh brings its panels, the picture taken at the press', async (t) => {
  let marker = null;
  for (const [round, { key, ms }] of ROUNDS.entries()) {
    if (key === 'screenshot') marker = await showMarker();
    const fresh = await useUntilFresh(round, round > 0);
    const from = log.lines.length;
    const saved = user.savedLines();
    await sleep(Math.max(0, fresh.at + ms - Date.now()));
    const pressedAt = Date.now();
    d.x('xdotool', ['key', key === 'screenshot' ? SCREENSHOT_KEY : RECORDING_KEY]);

    if (key === 'screenshot') {
      // The monitors are grabbed: the marker goes, so that a picture taken
      // any later would not have it.
      const took = await log.until('the monitors grabbed', from, (lines) => {
        const held = lines.find((l) => l.text.includes('加载完成后打开'));
        const opened = lines.filter((l) => l.text.includes('正在打开屏幕'));
        return held ?? (opened.length >= 2 && opened[1]);
      }, 20000);
      marker.kill('SIGKILL');
      await waitFor('both capture panels', () => user.fullScreenPanels() === 2, { timeout: 20000, interval: 50 });
      const shownMs = Date.now() - pressedAt;
      t.diagnostic(`screenshot ${ms} ms after the fresh process (pressed at ${pressedAt - fresh.at} ms): panels in ${shownMs} ms${took.text.includes('加载完成后打开') ? ', held for the pages' : ''}`);
      await waitFor('both pictures written', () => user.savedLines() >= saved + 2, { timeout: 20000, interval: 100 });
      const files = Object.values(d.captureFiles());
      assert.ok(files.some((f) => findColor(f, MARKER, MARKER.color, 16).n > MARKER.width * MARKER.height * 0.9),
        `the frozen picture is the screen at the press (${ms} ms): the marker is in it`);
      // The panel shows that picture, darkened outside a region.
      const onScreen = colorIn(d.grab(MARKER), MARKER, '#B300B3', 24).n;
      assert.ok(onScreen > MARKER.width * MARKER.height * 0.9, `the panel shows the frozen picture (${onScreen} px)`);
      assert.equal(count(/截图窗口未创建，无法继续操作/g), 0, 'no press declined');
      assert.ok(await user.captureOnce(200 + round, { pressed: { saved } }), 'the capture goes on to the clipboard');
    } else {
      await waitFor('both monitors dimmed', () => user.fullScreenPanels() === 2, { timeout: 20000, interval: 50 });
      t.diagnostic(`recording ${ms} ms after the fresh process (pressed at ${pressedAt - fresh.at} ms): overlays in ${Date.now() - pressedAt} ms`);
      await user.record(200 + round, { pressed: true });
    }
  }
});
