// The command-line trigger under Xvfb, what a desktop without global keys
// binds: `--screenshot` with no program running starts it and then the frozen
// panel, `--screenshot` and `--record` to the running program bring its capture
// panel and its recording overlay, each window carrying the launcher's startup
// id and taking the keyboard. A launch on another desk of the same user is a
// program of its own there. The command a desktop's key runs (the program's
// trigger beside it) does all of this without loading the toolkit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Desktop, EXE, KEY_COMMAND, waitFor, parseGeometry } from './lib/desktop.mjs';

const MONITOR = { width: 1920, height: 1080 };
const ASKED = {
  screenshot: '[vr_screenshot_lib::launch][INFO] [launch] a screenshot asked for by the command line',
  record: '[vr_screenshot_lib::launch][INFO] [launch] a recording asked for by the command line',
};
const CAPTURE_START = '[open_screenshot_event] 开始执行截图操作';
const OVERLAY_SHOWN = '显示多屏面板: screen_recording_panel_';

let d;
before(async () => { d = await new Desktop().start(); });
after(async () => { await d.stop(); });

const count = (text, part) => text.split(part).length - 1;

// The program's visible window covering the monitor, if any.
const panel = () => d.visibleGeometries().find((g) => g.X === 0 && g.Y <= 0 && g.WIDTH === MONITOR.width && g.HEIGHT >= MONITOR.height);
const mainShown = () => d.visibleGeometries().some((g) => g.WIDTH === 400);

const startupIdOf = (id) => /_NET_STARTUP_ID\(UTF8_STRING\) = "(.*)"/.exec(d.xTry('xprop', ['-id', id, '_NET_STARTUP_ID']))?.[1];

// The window the keyboard goes to, as the X server has it.
const focused = () => d.xTry('xdotool', ['getwindowfocus']).trim();

// Escape ends the capture or the recording choice: the panel has the keyboard.
async function escapeHides(what) {
  const p = await waitFor(`the ${what} with the keyboard`, () => {
    const g = panel();
    return g && focused() === g.id && g;
  }, { timeout: 10000 });
  d.x('xdotool', ['key', 'Escape']);
  await waitFor(`the ${what} hidden by Escape`, () => !d.visibleGeometries().some((g) => g.id === p.id), { timeout: 10000 });
}

// A second process of the program (or of the key's command) with arguments and a startup id.
function launchAgain(args, startupId, exe = EXE) {
  const r = spawnSync(exe, args, { env: { ...d.env, DESKTOP_STARTUP_ID: startupId }, encoding: 'utf8', timeout: 20000 });
  return { status: r.status, stderr: r.stderr };
}

test('the key\'s command links none of the toolkit, the web engine or X', () => {
  const r = spawnSync('readelf', ['-d', KEY_COMMAND], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const needed = [...r.stdout.matchAll(/\(NEEDED\)\s+Shared library: \[(.+?)\]/g)].map((m) => m[1]);
  assert.ok(needed.length > 0, r.stdout);
  assert.deepEqual(needed.filter((n) => /gtk|gdk|webkit|javascriptcore|glib|gobject|gio|X11|xcb|wayland|gst|vips/i.test(n)), []);
});

test('--screenshot by the key\'s command with no program running starts it, main stays hidden, the capture panel comes up', async () => {
  const saved = d.env;
  d.env = { ...saved, DESKTOP_STARTUP_ID: 'tovik-e2e-first_TIME1000' };
  try {
    // The key's command becomes the program (the same process).
    await d.launch({ exe: KEY_COMMAND, args: ['--screenshot'], ready: null });
  } finally {
    d.env = saved;
  }
  const shown = await waitFor('the capture panel', () => {
    const log = d.readLog();
    return log.includes(ASKED.screenshot) && count(log, CAPTURE_START) === 1 && Object.keys(d.captureFiles()).length === 1 && panel();
  }, { timeout: 60000, interval: 250 });
  assert.equal(mainShown(), false, 'main is not in the way of the picture');
  assert.equal(startupIdOf(shown.id), 'tovik-e2e-first_TIME1000');
  await escapeHides('capture panel');
});

for (const [by, exe, id] of [['the program', EXE, 'tovik-e2e-second_TIME2000'], ['the key\'s command', KEY_COMMAND, 'tovik-e2e-key_TIME2500']]) {
  test(`--screenshot by ${by} to the running program: its capture panel, with the second launch's startup id`, async () => {
    const before = d.readLog();
    const r = launchAgain(['--screenshot'], id, exe);
    assert.equal(r.status, 0, r.stderr);
    const shown = await waitFor('the capture panel again', () => count(d.readLog(), CAPTURE_START) === count(before, CAPTURE_START) + 1 && panel(),
      { timeout: 20000, interval: 250 });
    assert.equal(count(d.readLog(), ASKED.screenshot), count(before, ASKED.screenshot) + 1);
    assert.equal(startupIdOf(shown.id), id);
    assert.equal(d.app.exitCode, null, 'the first program runs on');
    await escapeHides('capture panel');
  });
}

test('--record to the running program: its recording overlay', async () => {
  // The overlay needs ffmpeg, which the program looks for after its start.
  await waitFor('ffmpeg found', () => { try { return d.readStore().ffmpeg_installed === true; } catch { return false; } }, { timeout: 60000 });
  const before = d.readLog();
  const r = launchAgain(['--record'], 'tovik-e2e-third_TIME3000');
  assert.equal(r.status, 0, r.stderr);
  const shown = await waitFor('the recording overlay', () => count(d.readLog(), OVERLAY_SHOWN) > count(before, OVERLAY_SHOWN) && panel(),
    { timeout: 30000, interval: 250 });
  assert.ok(d.readLog().slice(before.length).includes(ASKED.record));
  assert.equal(count(d.readLog(), CAPTURE_START), count(before, CAPTURE_START), 'no capture');
  assert.equal(startupIdOf(shown.id), 'tovik-e2e-third_TIME3000');
  await escapeHides('recording overlay');
});

for (const [by, exe] of [['the program', EXE], ['the key\'s command', KEY_COMMAND]]) {
  test(`an unknown argument to ${by} is refused with the usage, and the running program is left alone`, async () => {
    const before = d.readLog();
    const r = launchAgain(['--screen'], 'tovik-e2e-fourth_TIME4000', exe);
    assert.equal(r.status, 2);
    assert.match(r.stderr, /unknown argument "--screen"/);
    assert.match(r.stderr, /--screenshot/);
    assert.equal(d.readLog(), before);
  });
}

test('a launch on another desk of the same user runs there on its own', async () => {
  const other = await new Desktop().start();
  try {
    // The same user's session: one runtime folder for both desks.
    other.env.XDG_RUNTIME_DIR = d.env.XDG_RUNTIME_DIR;
    await other.launch();
    await waitFor('main on the other desk', () => other.visibleGeometries().some((g) => g.WIDTH === 400), { timeout: 30000 });
    assert.equal(other.app.exitCode, null, 'it runs');
    assert.equal(d.app.exitCode, null, 'the first desk\'s program runs on');
  } finally {
    await other.stop();
  }
});
