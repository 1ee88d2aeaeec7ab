// The program starts for real under Xvfb: main shows its page, the log and the
// settings file are written as they should be, a second launch ends at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';

const LINE = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[A-Za-z0-9_:]+(?::[^\]]*)?\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] /;

function regionDeviation(d, file, g) {
  // The page's own area, clear of any frame the window manager draws.
  const inner = `${g.WIDTH - 20}x${g.HEIGHT - 20}+${g.X + 10}+${g.Y + 10}`;
  const out = d.x('convert', [file, '-crop', inner, '+repage', '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:']);
  return Number(out);
}

let d;
before(async () => { d = await new Desktop().start(); });
after(async () => { await d.stop(); });

test('first start: main shows its page, store and log are right', async (t) => {
  await d.launch({ ready: null });
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400), { interval: 20 });
  // Main comes up as it stays, without a frame of the window manager (its page
  // draws its top): never with a title bar first that then goes.
  const extents = await waitFor('main framed by the window manager', () => /= [\d, ]+$/m.exec(d.xTry('xprop', ['-id', main.id, '_NET_FRAME_EXTENTS']))?.[0], { interval: 20 });
  assert.equal(extents, '= 0, 0, 0, 0', 'no title bar or border around main');
  await waitFor('set-up done', () => /deviceId: [0-9a-f]{32}/.test(d.app.out), { timeout: 30000 });
  const g = parseGeometry(d.visibleWindows().find((w) => w.id === main.id).geometry);
  assert.equal(g.HEIGHT, 740);
  // The page paints text and a background: the window area is not one flat colour.
  const shot = path.join(d.home, 'main.png');
  await waitFor('main page painted', () => regionDeviation(d, d.screenshot(shot), g) > 0.02, { timeout: 20000, interval: 500 });
  t.diagnostic(`screenshot: ${shot}`);

  const store = d.readStore();
  assert.match(store.deviceId, /^[0-9a-f]{32}$/);
  assert.equal(store.save_time, 'permanent');
  assert.equal(store.copy_auto_save, true);

  const lines = d.readLog().split('\n').filter(Boolean);
  assert.ok(lines.length > 0, 'the log has records');
  for (const l of lines) assert.match(l, LINE);
  assert.ok(lines.some((l) => l.includes('[vr_screenshot_lib') && l.includes('[INFO] ')));
  assert.ok(!lines.some((l) => /\]\[(DEBUG|TRACE)\] /.test(l)), 'no DEBUG or TRACE record');
  assert.ok(!/\]\[(DEBUG|TRACE)\] /.test(d.app.out), 'no DEBUG record on standard output');
});

test('a second launch ends with status 0 within a second and changes nothing', async () => {
  const before = d.readLog();
  const windowsBefore = d.visibleWindows().length;
  const r = await d.launchAgain();
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.ms < 1000, `took ${r.ms} ms`);
  await sleep(500);
  assert.equal(d.readLog(), before, 'the running instance logs nothing new');
  assert.equal(d.visibleWindows().length, windowsBefore, 'no window shown or created');
});

test('closing main hides it and the program goes on', async () => {
  const main = d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400);
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  await sleep(300);
  assert.equal(d.app.exitCode, null, 'the program still runs');
});

test('the user\'s choices survive a restart', async () => {
  d.app.kill('SIGTERM');
  await d.app.exited;
  const store = d.readStore();
  store.save_time = '7d';
  store.copy_auto_save = false;
  fs.writeFileSync(d.storeFile, JSON.stringify(store));
  await d.launch();
  const again = d.readStore();
  assert.equal(again.save_time, '7d');
  assert.equal(again.copy_auto_save, false);
  assert.equal(again.deviceId, store.deviceId);
  d.app.kill('SIGTERM');
  await d.app.exited;
});

test('a garbage store.json gives a normal start and survives as a backup', async () => {
  const garbage = '{"save_time": "7d",, nope';
  fs.writeFileSync(d.storeFile, garbage);
  await d.launch();
  try {
    // The program says its device id just before it writes the default of
    // save_time.
    const saveTime = await waitFor('save_time in the store', () => {
      try { return d.readStore().save_time; } catch { return undefined; }
    }, { timeout: 10000 });
    assert.equal(saveTime, 'permanent');
    const kept = fs.readdirSync(d.dataDir).filter((f) => f.startsWith('store.json.'))
      .some((f) => fs.readFileSync(path.join(d.dataDir, f), 'utf8') === garbage);
    assert.ok(kept, 'the unreadable file is kept beside the new one');
  } finally {
    d.app.kill('SIGTERM');
    await d.app.exited;
  }
});

test('a log over 40,000 bytes is begun afresh; one of exactly 40,000 is appended to', async () => {
  for (const [size, replaced] of [[40001, true], [40000, false]]) {
    const filler = `[2020-01-01][00:00:00][old][INFO] ${'x'.repeat(size)}`.slice(0, size - 1) + '\n';
    fs.writeFileSync(d.logFile, filler);
    assert.equal(fs.statSync(d.logFile).size, size);
    await d.launch();
    const log = d.readLog();
    assert.equal(log.startsWith(filler.slice(0, 100)), !replaced, `size ${size}`);
    assert.ok(log.includes('[vr_screenshot_lib'), 'new records were written');
    d.app.kill('SIGTERM');
    await d.app.exited;
  }
});
