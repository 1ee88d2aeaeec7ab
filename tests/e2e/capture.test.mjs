// A screenshot of a two-monitor desk with the real program under Xvfb: the
// shortcut freezes each monitor into its capture file, pixel for pixel what the
// monitor showed, and each monitor's capture panel covers its monitor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const SHORTCUT = 'super+shift+z';

let d;
before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  // A picture with no two neighbouring pixels alike, as the desktop background:
  // any shift, flip or channel swap in the capture shows.
  const bg = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '7', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
  // display sets the root window's background and ends (with status 1 here).
  d.xTry('display', ['-window', 'root', bg]);
  const shown = d.screenshot(path.join(d.home, 'root.png'));
  assert.equal(d.differingPixels(bg, shown), 0, 'the background is on the screen');
});
after(async () => { await d.stop(); });

test('the shortcut freezes every monitor exactly and shows its capture panel on it', async (t) => {
  await d.launch();
  // Main hidden, so the screen shows the background alone.
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  await sleep(300);

  const reference = d.screenshot(path.join(d.home, 'reference.png'));
  const ids = d.readStore().screen_ids;
  assert.equal(ids.length, 2, `screen_ids: ${JSON.stringify(ids)}`);

  // The capture page answers once it has loaded: press until both files are there.
  await waitFor('a capture of both monitors', async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1000);
    return Object.keys(d.captureFiles()).length === 2;
  }, { timeout: 40000, interval: 200 }).catch((e) => {
    const log = d.readLog().split('\n').filter((l) => l.includes('screenshot')).slice(-8).join('\n');
    throw new Error(`${e.message}\nlast capture records:\n${log}`);
  });
  const files = d.captureFiles();
  t.diagnostic(`captures: ${JSON.stringify(files)}`);

  // In the program's private temporary folder, under the session's TMPDIR.
  for (const file of Object.values(files)) {
    assert.equal(path.dirname(path.dirname(file)), d.env.TMPDIR);
    assert.equal(fs.statSync(path.dirname(file)).mode & 0o777, 0o700);
  }

  // screen_ids follow the monitors left to right.
  for (const [i, id] of ids.entries()) {
    const m = MONITORS[i];
    const file = files[String(id)];
    assert.ok(file, `no capture of monitor ${id}`);
    const size = d.x('identify', ['-format', '%w %h %[channels]', file]).trim();
    assert.match(size, new RegExp(`^${m.width} ${m.height} srgba`), `capture of ${id}: ${size}`);
    const crop = path.join(d.home, `reference_${id}.png`);
    d.x('convert', [reference, '-crop', `${m.width}x${m.height}+${m.x}+${m.y}`, '+repage', `PNG32:${crop}`]);
    assert.equal(d.differingPixels(file, crop), 0, `capture of monitor ${id} differs from the screen`);
  }

  // Each capture panel is shown over its own monitor.
  await waitFor('both capture panels shown', () => {
    const shown = d.visibleWindows().map((w) => parseGeometry(w.geometry));
    return MONITORS.every((m) => shown.some((g) => g.X === m.x && g.WIDTH === m.width && g.Y <= 0 && g.Y + g.HEIGHT >= m.height));
  }, { timeout: 10000 }).catch((e) => {
    throw new Error(`${e.message}\nvisible: ${JSON.stringify(d.visibleWindows().map((w) => w.geometry.replace(/\n/g, ' ')))}`);
  });
  // The panels show the frozen picture, dimmed until a region is drawn: with
  // the desktop behind them changed, the screen still looks as it did at the
  // capture, under the dim.
  d.x('xsetroot', ['-solid', '#808080']);
  const dimmed = path.join(d.home, 'dimmed.png');
  d.x('convert', [reference, '-fill', 'black', '-colorize', '30%', `PNG24:${dimmed}`]);
  const during = path.join(d.home, 'during.png');
  const unlike = () => d.differingPixels(dimmed, during, '3%');
  await waitFor('the frozen pictures painted', () => { d.screenshot(during); return unlike() < d.width * d.height * 0.01; },
    { timeout: 10000, interval: 500 }).catch((e) => {
    throw new Error(`${e.message}: ${unlike()} pixels differ (${during})`);
  });
  const log = d.readLog();
  for (const id of ids) {
    assert.ok(log.includes(`[open_screenshot_event] 正在打开屏幕 ${id} 的截图窗口`), `panel of ${id} opened`);
  }

  // A second press while the panels show captures nothing again.
  const mtimes = Object.values(files).map((f) => fs.statSync(f).mtimeMs);
  d.x('xdotool', ['key', SHORTCUT]);
  await waitFor('both skipped', () => ids.every((id) => d.readLog().includes(`[open_screenshot_event] 屏幕 ${id} 的截图窗口已经显示，跳过`)));
  assert.deepEqual(Object.values(files).map((f) => fs.statSync(f).mtimeMs), mtimes);

  // Escape on a capture panel hides them all.
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('capture panels hidden', () => {
    const shown = d.visibleWindows().map((w) => parseGeometry(w.geometry));
    return !shown.some((g) => g.WIDTH === 1920);
  }, { timeout: 10000 });
  // Gone for real: the changed desktop shows now.
  await waitFor('the desktop behind', () => d.differingPixels(reference, d.screenshot(path.join(d.home, 'after.png'))) > d.width * d.height / 2,
    { timeout: 5000, interval: 300 });
});

// A capture panel closed by the window manager, or destroyed by another
// client, is not lost: the next press still captures both monitors.
test('a capture panel closed by the window manager or destroyed comes back for the next capture', async () => {
  const panels = () => d.visibleWindows().filter((w) => {
    const g = parseGeometry(w.geometry);
    return g.WIDTH === 1920 && g.Y <= 0 && g.HEIGHT >= 1080;
  });
  // Presses until both monitors were captured anew and both panels show.
  const captureBoth = async (what) => {
    const before = Object.values(d.captureFiles()).map((f) => fs.statSync(f).mtimeMs);
    await waitFor(what, async () => {
      d.x('xdotool', ['key', SHORTCUT]);
      await sleep(1000);
      const now = Object.values(d.captureFiles()).map((f) => fs.statSync(f).mtimeMs);
      return now.length === 2 && now.every((t, i) => t !== before[i]) && panels().length === 2;
    }, { timeout: 40000, interval: 200 }).catch((e) => {
      const log = d.readLog().split('\n').filter((l) => /screenshot|window/.test(l)).slice(-8).join('\n');
      throw new Error(`${e.message}\nlast records:\n${log}`);
    });
  };

  await captureBoth('a capture of both monitors');
  const second = () => panels().find((w) => parseGeometry(w.geometry).X === MONITORS[0].width);
  // Alt+F4 through the window manager, on the second monitor's panel: the
  // capture ends on both monitors.
  d.x('xdotool', ['windowactivate', '--sync', second().id]);
  d.x('xdotool', ['key', 'alt+F4']);
  await waitFor('capture panels hidden after the close', () => panels().length === 0, { timeout: 10000 });
  await captureBoth('a capture of both monitors after a close');

  // Its X window destroyed by another client while hidden: built again.
  const id = second().id;
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('capture panels hidden', () => panels().length === 0, { timeout: 10000 });
  d.x('xdotool', ['windowclose', id]);
  await waitFor('the panel built again', () => d.readLog().includes('was destroyed; building it again'), { timeout: 10000 });
  await captureBoth('a capture of both monitors after a destroy');
  assert.ok(!d.readLog().includes('未找到screenshot_panel_'), 'no capture looked for a lost panel');
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('capture panels hidden at the end', () => panels().length === 0, { timeout: 10000 });
});

// The panels are right from their first frame: every look at the screen from
// the press on finds the desk as it was at the press, either not yet covered
// or under the dim, and never the picture of the capture before.
test('each capture panel shows its own frozen, dimmed picture from its first frame', async () => {
  const panels = () => d.visibleWindows().filter((w) => {
    const g = parseGeometry(w.geometry);
    return g.WIDTH === 1920 && g.Y <= 0 && g.HEIGHT >= 1080;
  });
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const dim = (c) => c.map((v) => Math.floor((v * 178 + 127) / 255));
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);
  // One pixel of each monitor, away from where toasts and windows stand.
  const spots = MONITORS.map((_, i) => [MONITORS[0].width * i + 150, 150]);
  const look = () => spots.map(([x, y]) => {
    const out = d.x('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
    const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1] ?? '');
    assert.ok(m, `no pixel in: ${out}`);
    return [Number(m[1]), Number(m[2]), Number(m[3])];
  });

  // A first capture of one desk, ended; then the desk changes.
  const first = '#3060c0', second = '#c08030';
  d.x('xsetroot', ['-solid', first]);
  await waitFor('the first desk dimmed', async () => {
    if (panels().length === 0) d.x('xdotool', ['key', SHORTCUT]);
    await sleep(500);
    return look().every((c) => near(c, dim(rgb(first))));
  }, { timeout: 40000, interval: 200 });
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('capture panels hidden', () => panels().length === 0, { timeout: 10000 });
  d.x('xsetroot', ['-solid', second]);
  await waitFor('the second desk', () => look().every((c) => near(c, rgb(second))), { timeout: 5000 });

  d.x('xdotool', ['key', SHORTCUT]);
  const seen = [];
  const until = Date.now() + 2500;
  while (Date.now() < until) seen.push(look());
  const plain = rgb(second), dimmed = dim(plain);
  for (const [n, frame] of seen.entries())
    for (const [m, c] of frame.entries())
      assert.ok(near(c, plain) || near(c, dimmed), `look ${n}, monitor ${m}: ${c} is neither ${plain} nor ${dimmed}`);
  // Once covered, a monitor stays dimmed: no empty or stale frame comes after.
  for (const m of spots.keys()) {
    const firstDim = seen.findIndex((f) => near(f[m], dimmed));
    assert.ok(firstDim >= 0, `monitor ${m} never dimmed`);
    assert.ok(seen.slice(firstDim).every((f) => near(f[m], dimmed)), `monitor ${m} flickered: ${seen.map((f) => f[m]).join(' | ')}`);
  }
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('capture panels hidden at the end', () => panels().length === 0, { timeout: 10000 });
});
