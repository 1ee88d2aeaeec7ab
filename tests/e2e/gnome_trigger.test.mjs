// The program's keys on a real GNOME desk (GNOME Shell 43 headless, its
// keybinding daemon gsd-media-keys, the desktop portal), pressed as a user
// presses them: through org.gnome.Mutter.RemoteDesktop, so that the shell
// hands them to the daemon, which runs the command of the program's custom
// keybinding. The screenshot key opens the capture panel over a native
// Wayland window, its pixels exact; the recording key opens the recording
// overlay; a chord typed in the shortcut window moves the binding (the new
// keys fire, the old ones reach the focused window again) and Backspace there
// removes it. And the screenshot road when the desk says no: a portal whose
// permission store refuses screenshots shows the permission dialog, and a
// desk without the portal shows the error toast; either way no panel opens
// and no picture is left anywhere.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, IDENTIFIER, waitFor, sleep, rgb } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing, quadrantMismatch, xSide, QUADRANTS } from './lib/wayland.mjs';

const MEDIA_KEYS = 'org.gnome.settings-daemon.plugins.media-keys';
const CUSTOM = 'org.gnome.settings-daemon.plugins.media-keys.custom-keybinding';
const BASE = '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/';
const OURS_SHOT = `${BASE}tovik-screenshot/`;
const OURS_RECORDING = `${BASE}tovik-recording/`;
const MONITOR = { width: 1920, height: 1080 };
// The capture page lays 30 % black over the frozen picture.
const DIM = 0.7;
// Places of the shortcut window's page, in its points: the screenshot field's
// middle and the close button.
const SCREENSHOT_FIELD = { x: 256, y: 99 };
const CLOSE_BUTTON = { x: 397, y: 24 };
const CAPTURE_START = '[open_screenshot_event] 开始执行截图操作';
const RECORDING_OVERLAY = /显示多屏面板: screen_recording_panel_/g;

const missing = deskMissing('gnome') ?? (fs.existsSync('/usr/libexec/gsd-media-keys') ? null : 'missing: /usr/libexec/gsd-media-keys');
const skip = missing ? `no GNOME desk here (${missing})` : false;

const count = (text, re) => (text.match(re) ?? []).length;

function pngRgb(file) {
  const [width, height] = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
  return { width, height, bytes: rgb(file, { x: 0, y: 0, width, height }) };
}

// Pixels of a readback that are not the frozen picture darkened as the page
// darkens it (within the blend's rounding).
function undimmed(shown, frozen) {
  if (`${shown.width}x${shown.height}` !== `${frozen.width}x${frozen.height}`) return `${shown.width}x${shown.height} shown over a ${frozen.width}x${frozen.height} picture`;
  let bad = 0;
  let first = '';
  for (let i = 0; i < shown.bytes.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      if (Math.abs(shown.bytes[i + k] - frozen.bytes[i + k] * DIM) > 1.5) {
        if (!bad++) first = `${(i / 3) % shown.width},${Math.floor(i / 3 / shown.width)}: #${shown.bytes.subarray(i, i + 3).toString('hex')}`;
        break;
      }
    }
  }
  return bad ? `${bad} pixels (first ${first})` : '';
}

// A GNOME accelerator ("<Primary><Shift>x") as the keys to press ("ctrl+shift+x").
function comboOf(accelerator) {
  const names = { Primary: 'ctrl', Control: 'ctrl', Shift: 'shift', Alt: 'alt', Super: 'super' };
  const mods = [...accelerator.matchAll(/<(\w+)>/g)].map((m) => names[m[1]] ?? m[1]);
  return [...mods, accelerator.replace(/<\w+>/g, '')].join('+');
}

describe('the program\'s keys on a headless GNOME desk, run by GNOME\'s keybinding daemon', { skip }, () => {
  let desk;
  let exe;
  let win;
  let x;
  const log = () => desk.app.out + desk.app.err;
  const gget = async (schema, key) => {
    const text = (await desk.gsettings(['get', schema, key])).trim();
    const strings = [...text.matchAll(/'((?:[^'\\]|\\.)*)'/g)].map((m) => m[1].replace(/\\(.)/g, '$1'));
    return text.startsWith('@as []') ? [] : text.startsWith('[') ? strings : strings[0] ?? '';
  };
  const listed = () => gget(MEDIA_KEYS, 'custom-keybindings');
  const bindingAt = (where) => gget(`${CUSTOM}:${where}`, 'binding');
  const store = () => { try { return JSON.parse(fs.readFileSync(path.join(desk.home, '.local', 'share', IDENTIFIER, 'store.json'), 'utf8')); } catch { return {}; } };

  before(async () => {
    desk = await new WaylandDesk({ kind: 'gnome', monitors: [MONITOR] }).start();
    await desk.startMediaKeys();
    exe = desk.reach(EXE);
    await desk.launch({ exe, timeout: 60000 });
    x = xSide(desk);
    win = await desk.testWindow({ monitor: 0 });
  });
  after(async () => { await desk?.stop(); });

  // The native window whole and exact on the monitor again: whatever the
  // program showed over it is gone.
  async function nativeAgain(label) {
    let last = '';
    await waitFor(`${label}: the native window alone on the monitor`, async () => {
      last = quadrantMismatch(await desk.readbackRgb({ monitor: 0 }), QUADRANTS);
      return !last;
    }, { timeout: 30000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; ${last}`); });
  }

  // Presses `combo` through RemoteDesktop until a capture comes of it (the
  // daemon says nothing when it has grabbed the keys, and the capture page
  // answers once it has loaded), then waits for the panel over the monitor,
  // the frozen picture darkened pixel for pixel. Resolves with the picture.
  async function captureByKey(combo, label) {
    const before = desk.frozenPictures();
    const fresh = () => Object.entries(desk.frozenPictures()).filter(([f, t]) => before[f] !== t).map(([f]) => f);
    await waitFor(`${label}: a capture by ${combo}`, async () => {
      await desk.key(combo);
      return waitFor('the picture', () => fresh().length === 1, { timeout: 3000, interval: 100 }).catch(() => false);
    }, { timeout: 60000, interval: 200 });
    const frozen = pngRgb(fresh()[0]);
    let last = '';
    await waitFor(`${label}: the panel over the monitor`, async () => {
      last = undimmed(await desk.readbackRgb({ monitor: 0 }), frozen);
      return !last;
    }, { timeout: 30000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; not the darkened picture: ${last}`); });
    return frozen;
  }

  // Keys that no binding holds reach the focused native window (the shell
  // would have kept them for the daemon), and start no capture.
  async function reachesTheWindow(combo, keyName, label) {
    await focusNative();
    const started = count(log(), new RegExp(CAPTURE_START.replace(/[[\]]/g, '\\$&'), 'g'));
    const seen = win.keys().length;
    await desk.key(combo);
    await waitFor(`${label}: ${combo} at the native window`, () => win.keys().slice(seen).includes(`press ${keyName}`), { timeout: 20000, interval: 50 });
    // A command the daemon ran would have started before the key reached the window.
    await desk.key('Escape');
    await win.waitKey('press Escape');
    assert.equal(count(log(), new RegExp(CAPTURE_START.replace(/[[\]]/g, '\\$&'), 'g')), started, `${label}: ${combo} started a capture`);
  }

  // The keyboard on the native window, by a click at its corner (the
  // program's windows may stand over its middle).
  async function focusNative() {
    await waitFor('the native window to have the keyboard', async () => {
      if ((await win.proc.call('focus')) === 'yes') return true;
      await desk.pointer(8, MONITOR.height - 8);
      await desk.button(true);
      await desk.button(false);
      return waitFor('focus', async () => (await win.proc.call('focus')) === 'yes', { timeout: 2000, interval: 100 }).catch(() => false);
    }, { timeout: 20000, interval: 100 });
  }

  // The shortcut window from the main window's settings menu (its fourth
  // row), clicked on the X side (XTEST on XWayland's display).
  async function openShortcutWindow() {
    const mainId = await waitFor('the main window', () => { const id = x.windowOfRole('main'); return id && x.viewable(id) ? id : null; }, { timeout: 30000 });
    const main = x.geometry(mainId);
    const id = await waitFor('the shortcut window built', () => x.windowOfRole('shortcut_window'), { timeout: 30000 });
    const click = async (px, py) => {
      x.run(['xdotool', 'mousemove', '--sync', String(px), String(py)]);
      await sleep(150);
      x.run(['xdotool', 'click', '1']);
      await sleep(300);
    };
    await waitFor('the shortcut window shown', async () => {
      await click(main.X + 26, main.Y + 21);
      await sleep(700);
      await click(main.X + 80, main.Y + 175);
      return x.viewable(id);
    }, { timeout: 30000, interval: 500 });
    const g = x.geometry(id);
    return {
      id,
      click: (p) => click(g.X + p.x, g.Y + p.y),
      // The field recording keys: its preset list open.
      async recordScreenshotKeys() {
        await this.click(SCREENSHOT_FIELD);
        await waitFor('the preset list open', () => x.height(id) === 421, { timeout: 10000 });
        await sleep(300);
      },
      listClosed: () => waitFor('the preset list closed', () => x.height(id) === 220, { timeout: 10000 }),
      async close() {
        await this.click(CLOSE_BUTTON);
        await waitFor('the shortcut window hidden', () => !x.viewable(id), { timeout: 10000 });
      },
    };
  }

  test('the screenshot key opens the panel over the native window, its pixels exact, and Escape closes it', async () => {
    await waitFor('both keybindings written', async () => {
      const l = await listed();
      return l.includes(OURS_SHOT) && l.includes(OURS_RECORDING);
    }, { timeout: 30000 });
    const accelerator = await bindingAt(OURS_SHOT);
    assert.ok(accelerator, 'the screenshot binding has keys');
    const frozen = await captureByKey(comboOf(accelerator), 'first key');
    assert.equal(quadrantMismatch(frozen, QUADRANTS), '', 'the frozen picture is the native window, pixel for pixel');
    // The key went to the daemon, not to the window under it.
    assert.ok(!win.keys().some((k) => /^press [zZ]$/.test(k)), `the native window got the key: ${win.keys().join(', ')}`);
    await desk.key('Escape');
    await nativeAgain('first key');
  });

  test('the recording key opens the recording overlay', async () => {
    const accelerator = await bindingAt(OURS_RECORDING);
    assert.ok(accelerator, 'the recording binding has keys');
    const before = count(log(), RECORDING_OVERLAY);
    await waitFor('the recording overlay by its key', async () => {
      await desk.key(comboOf(accelerator));
      return waitFor('the overlay', () => count(log(), RECORDING_OVERLAY) > before && x.shownOfRole(/^screen_recording_panel_/).length > 0,
        { timeout: 3000, interval: 100 }).catch(() => false);
    }, { timeout: 60000, interval: 200 });
    // Over the monitor: the native window is no longer all that shows.
    await waitFor('the overlay on the screen', async () => quadrantMismatch(await desk.readbackRgb({ monitor: 0 }), QUADRANTS) !== '',
      { timeout: 20000, interval: 300 });
    await desk.key('Escape');
    await waitFor('the overlay closed', () => x.shownOfRole(/^screen_recording_panel_/).length === 0, { timeout: 20000, interval: 200 });
    await nativeAgain('recording key');
  });

  test('a chord typed in the shortcut window moves the binding: the new keys fire, the old reach the window; Backspace removes it', async () => {
    const old = comboOf(await bindingAt(OURS_SHOT));
    const recording = await bindingAt(OURS_RECORDING);
    const shortcuts = await openShortcutWindow();
    await shortcuts.recordScreenshotKeys();
    x.run(['xdotool', 'keydown', 'ctrl', 'keydown', 'shift', 'key', 'x', 'keyup', 'shift', 'keyup', 'ctrl']);
    await waitFor('the new chord stored', () => store().shortcut_screenshot === 'Ctrl+Shift+X', { timeout: 10000 });
    await shortcuts.listClosed();
    await waitFor('the binding moved', async () => (await bindingAt(OURS_SHOT)) === '<Primary><Shift>x', { timeout: 10000 });
    await shortcuts.close();

    await captureByKey('ctrl+shift+x', 'new key');
    await desk.key('Escape');
    await nativeAgain('new key');
    await reachesTheWindow(old, old.endsWith('+z') ? 'Z' : old.split('+').pop().toUpperCase(), 'old key');

    // Backspace in the field clears it: the binding goes, the user's keys are free.
    const again = await openShortcutWindow();
    await again.recordScreenshotKeys();
    x.run(['xdotool', 'key', 'BackSpace']);
    await waitFor('the screenshot shortcut cleared', () => store().shortcut_screenshot === '', { timeout: 10000 });
    await waitFor('the screenshot binding removed', async () => !(await listed()).includes(OURS_SHOT), { timeout: 10000 });
    assert.equal(await bindingAt(OURS_SHOT), '', 'nothing of the binding is left at its path');
    await again.listClosed();
    await again.close();
    await reachesTheWindow('ctrl+shift+x', 'X', 'cleared key');
    assert.ok((await listed()).includes(OURS_RECORDING), 'the recording binding stays');
    assert.equal(await bindingAt(OURS_RECORDING), recording);
  });
});

describe('the screenshot road on a headless GNOME desk that says no', { skip }, () => {
  let desk;
  let exe;
  let x;
  const log = () => desk.app.out + desk.app.err;
  const PERMISSION = { title: '提示', message: '请授予截图权限' };

  before(async () => {
    desk = await new WaylandDesk({ kind: 'gnome', monitors: [MONITOR] }).start();
    exe = desk.reach(EXE);
    // The toolkit's accessibility bridge on, for the dialog's own words.
    await desk.launch({ exe, timeout: 60000, env: { NO_AT_BRIDGE: undefined, GTK_A11Y: undefined } });
    x = xSide(desk);
    await desk.testWindow({ monitor: 0 });
  });
  after(async () => { await desk?.stop(); });

  // Every file under the user's folders and /tmp with its time: a picture
  // is found by its first bytes, whatever its name.
  function files() {
    const found = new Map();
    const walk = (dir, depth) => {
      let entries = [];
      try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch { return; }
      for (const e of entries) {
        const p = path.join(dir, e.name);
        if (e.isDirectory() && depth > 0) walk(p, depth - 1);
        else if (e.isFile()) try { found.set(p, fs.statSync(p).mtimeMs); } catch {}
      }
    };
    walk(desk.root, 30);
    // /tmp itself and what lies in it loose; other folders there are other
    // programs' (and other desks'), this desk's own are walked above.
    walk('/tmp', 0);
    return found;
  }
  function picturesSince(before) {
    const left = [];
    for (const [p, t] of files()) {
      if (before.get(p) === t) continue;
      // The wlroots portal's fixed file, which desks of other tests on this
      // machine may write at any moment; GNOME's portal never writes there.
      if (p === '/tmp/out.png') continue;
      let head = Buffer.alloc(0);
      try { const fd = fs.openSync(p, 'r'); head = Buffer.alloc(8); fs.readSync(fd, head, 0, 8, 0); fs.closeSync(fd); } catch {}
      if (head.subarray(0, 4).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47])) || /^Screenshot/.test(path.basename(p))) left.push(p);
    }
    return left;
  }

  // Asks by the command until the capture ends as `refused` says (the capture
  // page answers once it has loaded).
  async function refusedCapture(refused, label) {
    const before = count(log(), refused);
    await waitFor(`${label}: the capture refused`, async () => {
      const trigger = await desk.spawn([exe, '--screenshot'], { name: 'trigger' });
      await Promise.race([trigger.exited, sleep(20000)]);
      return waitFor('the refusal', () => count(log(), refused) > before, { timeout: 3000, interval: 100 }).catch(() => false);
    }, { timeout: 60000, interval: 200 }).catch((e) => {
      throw new Error(`${e.message}\n${log().split('\n').filter((l) => /screenshot|capture|portal/.test(l)).slice(-8).join('\n')}`);
    });
  }

  // Once what the program said is gone: no panel stood behind it.
  async function nothingShown(label) {
    assert.deepEqual(x.shownOfRole(/^screenshot_panel_/), [], `${label}: no capture panel`);
    assert.equal(quadrantMismatch(await desk.readbackRgb({ monitor: 0 }), QUADRANTS), '', `${label}: the monitor shows the native window alone`);
  }

  test('a portal whose permission store refuses: the permission dialog, no panel, no picture left', async () => {
    await desk.screenshotPermission('no');
    const before = files();
    const frozenBefore = desk.frozenPictures();
    await refusedCapture(/the desktop refused the screen capture/g, 'refused');
    const dialog = await waitFor('the permission dialog', async () => (await desk.dialogs(desk.app.pid)).find((d) => d.showing),
      { timeout: 30000, interval: 300 });
    // Its title as its bold text, the message below it, its one button.
    assert.deepEqual(dialog.texts, [PERMISSION.title, PERMISSION.message, 'OK'], `the dialog says ${JSON.stringify(dialog.texts)}`);
    assert.equal(x.titled(PERMISSION.title).length, 1, 'the dialog is on the screen');
    assert.deepEqual(x.shownOfRole(/^screenshot_panel_/), [], 'no capture panel');
    assert.deepEqual(x.shownOfRole(/^toast_panel$/), [], 'no error toast');
    assert.deepEqual(desk.frozenPictures(), frozenBefore, 'no frozen picture is written');
    assert.deepEqual(picturesSince(before), [], 'no picture is left');
    await desk.dialogs(desk.app.pid, { press: 'OK' });
    await waitFor('the dialog gone', () => x.titled(PERMISSION.title).length === 0, { timeout: 20000, interval: 200 });
    await nothingShown('refused');
  });

  test('a desk without the desktop portal: the error toast, no dialog, no panel, no picture left', async () => {
    await desk.withoutPortal();
    const before = files();
    const frozenBefore = desk.frozenPictures();
    const dialogs = count(log(), /the desktop refused the screen capture/g);
    await refusedCapture(/截图失败: .*the desktop cannot hand the screen over/g, 'no portal');
    await waitFor('the error toast', () => x.shownOfRole(/^toast_panel$/).length === 1, { timeout: 20000, interval: 100 });
    assert.deepEqual((await desk.dialogs(desk.app.pid)).filter((d) => d.showing), [], 'no dialog');
    assert.equal(count(log(), /the desktop refused the screen capture/g), dialogs);
    assert.deepEqual(x.shownOfRole(/^screenshot_panel_/), [], 'no capture panel');
    assert.deepEqual(desk.frozenPictures(), frozenBefore, 'no frozen picture is written');
    assert.deepEqual(picturesSince(before), [], 'no picture is left');
    await waitFor('the toast gone', () => x.shownOfRole(/^toast_panel$/).length === 0, { timeout: 20000, interval: 200 });
    await nothingShown('no portal');
  });
});
