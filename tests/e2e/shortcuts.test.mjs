// The global shortcuts of the real program under Xvfb: the keys start a capture
// of every monitor, a held key starts one, a combination another X client holds
// gives way to the next default, and a shortcut turned off starts nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, ROOT, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';

const HOLDER = process.env.TOVIK_KEY_HOLDER ?? path.join(ROOT, 'build', 'framework', 'tests', 'gtk', 'x11_key_holder');
const CAPTURE_START = '[open_screenshot_event] 开始执行截图操作';

const captureStarts = (d) => d.readLog().split(CAPTURE_START).length - 1;

// The capture panels only answer once their page has loaded: press until
// every monitor has its capture file.
async function pressUntilCaptured(d, keys, monitors) {
  await waitFor(`a capture of ${monitors} monitor(s) after ${keys}`, async () => {
    d.x('xdotool', ['key', keys]);
    await sleep(1000);
    return Object.keys(d.captureFiles()).length >= monitors;
  }, { timeout: 40000, interval: 200 }).catch((e) => {
    const log = d.readLog().split('\n').filter((l) => l.includes('screenshot')).slice(-8).join('\n');
    throw new Error(`${e.message}\nlast capture records:\n${log}`);
  });
}

// Another X client holding a combination until it is stopped.
async function holdKeys(d, keysym, modifiers) {
  const p = spawn(HOLDER, [keysym, modifiers, 'all'], { env: d.env, stdio: ['pipe', 'pipe', 'inherit'] });
  d.procs.push(p);
  let said = '';
  p.stdout.on('data', (b) => { said += b; });
  await waitFor('the other client to hold its keys', () => /held|taken/.test(said), { timeout: 5000 });
  assert.match(said, /held/);
  return p;
}

function writeStore(d, values) {
  fs.mkdirSync(d.dataDir, { recursive: true });
  fs.writeFileSync(d.storeFile, JSON.stringify(values));
}

const shortcutsSettled = (d, key, value) => waitFor(`${key} = ${value}`, () => {
  try { return d.readStore()[key] === value; } catch { return false; }
});

test('first start: Super+Shift+Z captures every monitor and shows its capture panel; a held key captures once', async () => {
  const monitors = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
  const d = await new Desktop({ monitors }).start();
  try {
    await d.launch();
    await shortcutsSettled(d, 'shortcut_screenshot', 'Cmd+Shift+Z');
    const store = d.readStore();
    assert.deepEqual(store.shortcut_conflicts, []);
    assert.deepEqual(store.recording_shortcut_conflicts, []);
    assert.equal(store.shortcut_recording, 'Cmd+Shift+R');

    // Held for a second, auto-repeat and all: one capture is started.
    d.x('xdotool', ['keydown', 'super+shift+z']);
    await sleep(1000);
    d.x('xdotool', ['keyup', 'z', 'keyup', 'shift', 'keyup', 'super']);
    await sleep(700);
    assert.equal(captureStarts(d), 1);
    assert.ok(d.app.out.includes('Screenshot shortcut "Shift+Cmd+Z" pressed'), 'the press line on standard output');

    await pressUntilCaptured(d, 'super+shift+z', 2);
    const files = d.captureFiles();
    assert.equal(Object.keys(files).length, 2, JSON.stringify(files));
    for (const f of Object.values(files)) assert.ok(fs.statSync(f).size > 0, f);
    // Each monitor shows its capture panel, full width, at its own place.
    await waitFor('a capture panel on each monitor', () => {
      const shown = d.visibleWindows().map((w) => parseGeometry(w.geometry));
      return monitors.every((m) => shown.some((g) => g.X === m.x && g.WIDTH === m.width && g.HEIGHT >= m.height));
    }, { timeout: 10000 });
  } finally {
    await d.stop();
  }
});

test('Super+Shift+Z held by another X client: the next default is used', async () => {
  const d = await new Desktop().start();
  try {
    await holdKeys(d, 'z', 'super+shift');
    await d.launch();
    await shortcutsSettled(d, 'shortcut_screenshot', 'Shift+Option+A');
    const store = d.readStore();
    assert.deepEqual(store.shortcut_conflicts, ['Cmd+Shift+Z']);
    assert.deepEqual(store.recording_shortcut_conflicts, []);
    assert.match(d.readLog(), /\[vr_screenshot_lib::setup::system\]\[WARN\] Shortcut conflicted: Cmd\+Shift\+Z -> /);
    assert.ok(d.readLog().includes('[vr_screenshot_lib::setup::system][INFO] conflicts: ["Cmd+Shift+Z"]'));

    // The other client's keys start nothing here.
    d.x('xdotool', ['key', 'super+shift+z']);
    await sleep(700);
    assert.equal(captureStarts(d), 0);

    d.x('xdotool', ['key', 'shift+alt+a']);
    await sleep(700);
    assert.equal(captureStarts(d), 1);
    assert.ok(d.app.out.includes('Screenshot shortcut "Option+Shift+A" pressed'));
    await pressUntilCaptured(d, 'shift+alt+a', 1);
  } finally {
    await d.stop();
  }
});

test('a screenshot shortcut turned off starts nothing and stays off', async () => {
  const d = await new Desktop().start();
  try {
    writeStore(d, { shortcut_screenshot: '' });
    await d.launch();
    await shortcutsSettled(d, 'shortcut_recording', 'Cmd+Shift+R');
    for (const keys of ['super+shift+z', 'shift+alt+a', 'shift+super+a', 'ctrl+alt+a']) d.x('xdotool', ['key', keys]);
    await sleep(1000);
    assert.equal(captureStarts(d), 0);
    assert.equal(d.readStore().shortcut_screenshot, '');
    assert.deepEqual(d.captureFiles(), {});
  } finally {
    await d.stop();
  }
});
