// The program's shortcuts on a KDE Plasma 5.27 desk: KWin headless with
// XWayland, xdg-desktop-portal and its KDE backend. Both shortcuts are bound
// through the GlobalShortcuts portal to the keys the program prefers, and
// Super+Shift+Z pressed on KWin's keyboard starts a screenshot; so for the
// program started as Plasma's launcher starts it (in an application scope,
// whose id names the shortcuts' component) and as from a shell (no id). The
// desk and the program run as a user of their own (see lib/wayland.mjs), on a
// fresh desk each; nothing of either is left after. A chord typed in the
// shortcut window moves the screenshot's binding (the old key then starts
// nothing, the recording key still works) and Backspace there removes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, IDENTIFIER, waitFor, sleep } from './lib/desktop.mjs';
import { KdeDesk, kdeDeskMissing, appScopeMissing } from './lib/kde_desk.mjs';

const count = (text, s) => text.split(s).length - 1;

// `component`: how kglobalaccel's component of the program's shortcuts begins
// (KDE's portal names it by the application id and the session).
const LAUNCHES = [
  { how: 'from the launcher, in its application scope', appId: IDENTIFIER, component: IDENTIFIER.replace(/[^A-Za-z0-9]/g, '_') },
  { how: 'from a shell, with no application id', appId: null, component: 'tovik_' },
];

for (const { how, appId, component } of LAUNCHES) {
  test(`on KDE Plasma, started ${how}: both shortcuts bound, and the bound key pressed on KWin starts a screenshot`,
    { skip: kdeDeskMissing() ?? (appId ? appScopeMissing() : null) ?? false, timeout: 300000 }, async (t) => {
      const desk = new KdeDesk({ monitors: [{ width: 1280, height: 720 }] });
      let slice;
      try {
        await desk.start();
        t.diagnostic(`kde up in ${desk.times.up} ms`);
        const app = await desk.launchApp({ exe: desk.reach(EXE), appId });
        slice = desk.slice;

        // The desktop says which keys it gave; on a fresh desk, the preferred ones.
        await waitFor('both shortcuts bound by the desktop', () =>
          app.out.includes('global shortcut screenshot bound by the desktop to "Meta+Shift+Z"')
          && app.out.includes('global shortcut recording bound by the desktop to "Meta+Shift+R"'), { timeout: 60000 });
        assert.doesNotMatch(app.out, /was not bound by the desktop/);
        const components = await desk.components();
        assert.ok(components.some((c) => c.startsWith(component)), `a component ${component}…: ${components.join(', ')}`);

        // Every press reaches the screenshot action, which tells how it went:
        // declined while the capture pages are not yet in (pressed again then),
        // failed, or pictures saved. KWin without OpenGL (no GPU) has no
        // screenshot effect, so there KDE's Screenshot portal refuses.
        const starts = () => count(app.out, '[open_screenshot_event] 开始执行截图操作');
        const outcomes = () => [...app.out.matchAll(/\[open_screenshot_event\] (截图窗口未创建|截图失败|屏幕 \S+ 的截图已保存到临时文件)/g)]
          .map((m) => m[1]);
        let outcome = '';
        await waitFor('a screenshot started by Super+Shift+Z and not declined', async () => {
          const [s0, o0] = [starts(), outcomes().length];
          await desk.key('super+shift+z');
          await waitFor('the press to reach the screenshot action', () => starts() > s0, { timeout: 20000 })
            .catch((e) => { throw new Error(`${e.message}: ${app.out.slice(-1500)}`); });
          await waitFor('the screenshot action to tell how it went', () => outcomes().length > o0, { timeout: 60000 });
          outcome = outcomes().at(-1);
          return outcome !== '截图窗口未创建';
        }, { timeout: 120000, interval: 500 });
        t.diagnostic(`the capture: ${outcome}`);
        assert.equal(count(app.out, 'Screenshot shortcut "Shift+Cmd+Z" pressed'), starts(), 'each start was the key\'s');
        assert.equal(count(app.out, 'Recording shortcut'), 0, 'the other shortcut stayed still');
      } finally {
        await desk.stop();
      }
      assert.deepEqual(desk.left, []);
      if (slice) assert.equal(fs.existsSync(slice), false, 'the program\'s scope is removed');
    });
}

// The program's X windows on the desk's XWayland, driven by XTEST there.
function xOf(desk) {
  const sh = (script) => desk.run(['sh', '-c', script], { name: 'x' });
  const window = async (role) => {
    const out = await sh(`for w in $(xdotool search --name ""); do xprop -id $w WM_WINDOW_ROLE | grep -q '"${role}"' && { echo $w; xwininfo -id $w; }; done; true`);
    const num = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), height: num('Height'), shown: /IsViewable/.test(out) };
  };
  const click = (x, y) => sh(`xdotool mousemove --sync ${x} ${y} && sleep 0.15 && xdotool click 1`);
  return { window, click };
}

// Places of the shortcut window's page, in its points: the screenshot field's middle.
const SCREENSHOT_FIELD = { x: 256, y: 99 };

// The program on a fresh KDE desk, with both shortcuts bound, and what the tests below do there.
async function onKde(desk) {
  await desk.start();
  const app = await desk.launchApp({ exe: desk.reach(EXE), appId: null });
  await waitFor('both shortcuts bound by the desktop', () => app.out.includes('global shortcut recording bound by the desktop to "Meta+Shift+R"')
    && app.out.includes('global shortcut screenshot bound by the desktop to "Meta+Shift+Z"'), { timeout: 60000 });
  const x = xOf(desk);
  const store = () => { try { return JSON.parse(fs.readFileSync(path.join(desk.home, '.local', 'share', IDENTIFIER, 'store.json'), 'utf8')); } catch { return {}; } };
  const shots = () => count(app.out, 'Screenshot shortcut "');
  const recordings = () => count(app.out, 'Recording shortcut "');
  return {
    app,
    shots,
    // Presses `combo` and then the recording key: once the recording key is
    // in, so is whatever `combo` did (KWin takes the keys in order).
    async pressThenRecording(combo) {
      const before = recordings();
      await desk.key(combo);
      await desk.key('super+shift+r');
      await waitFor('the recording key to reach the program', () => recordings() > before, { timeout: 30000 })
        .catch((e) => { throw new Error(`${e.message}: ${app.out.slice(-1500)}`); });
      await desk.key('Escape');
    },
    // Types `combo` on KWin's keyboard into the shortcut window's screenshot
    // field (opened from the main window's settings menu, its fourth row)
    // until the store holds `stored`.
    async typeScreenshotKeys(combo, stored) {
      const main = await waitFor('the main window', async () => { const w = await x.window('main'); return w.shown ? w : null; }, { timeout: 30000 });
      await waitFor('the shortcut window shown', async () => {
        await x.click(main.x + 26, main.y + 21);
        await sleep(700);
        await x.click(main.x + 80, main.y + 175);
        return waitFor('shown', async () => (await x.window('shortcut_window')).shown, { timeout: 2000, interval: 200 }).catch(() => false);
      }, { timeout: 30000, interval: 500 });
      const w = await x.window('shortcut_window');
      await x.click(w.x + SCREENSHOT_FIELD.x, w.y + SCREENSHOT_FIELD.y);
      await waitFor('the preset list open', async () => (await x.window('shortcut_window')).height === 421, { timeout: 10000 });
      await waitFor(`the store to hold "${stored}"`, async () => {
        await desk.key(combo);
        return waitFor('stored', () => store().shortcut_screenshot === stored, { timeout: 3000, interval: 100 }).catch(() => false);
      }, { timeout: 30000, interval: 500 });
      await desk.key('Escape');
    },
  };
}

// Without the old session's keys freed first, the new session of KDE's
// portal binds the recording key to nothing (its old component holds it).
test('on KDE Plasma, a chord typed in the shortcut window rebinds the screenshot key: the new key starts a screenshot, the old one nothing, the recording key still works',
  { skip: kdeDeskMissing() ?? false, timeout: 300000 }, async () => {
    const desk = new KdeDesk({ monitors: [{ width: 1280, height: 720 }] });
    try {
      const kde = await onKde(desk);
      await kde.typeScreenshotKeys('ctrl+shift+x', 'Ctrl+Shift+X');
      await waitFor('the new key bound by the desktop', () => kde.app.out.includes('global shortcut screenshot bound by the desktop to "Ctrl+Shift+X"'), { timeout: 30000 });
      assert.doesNotMatch(kde.app.out, /was not bound by the desktop/);
      await kde.pressThenRecording('super+shift+z');
      assert.equal(kde.shots(), 0, 'the old key starts nothing');
      await desk.key('ctrl+shift+x');
      await waitFor('the new key to start a screenshot', () => kde.app.out.includes('Screenshot shortcut "Ctrl+Shift+X" pressed'), { timeout: 30000 });
      assert.equal((await desk.components()).filter((c) => c.startsWith('tovik_')).length, 1, 'one component holds the program\'s keys');
    } finally {
      await desk.stop();
    }
    assert.deepEqual(desk.left, []);
  });

test('on KDE Plasma, Backspace in the shortcut window unbinds the screenshot key, and the recording key still works',
  { skip: kdeDeskMissing() ?? false, timeout: 300000 }, async () => {
    const desk = new KdeDesk({ monitors: [{ width: 1280, height: 720 }] });
    try {
      const kde = await onKde(desk);
      await kde.typeScreenshotKeys('BackSpace', '');
      await kde.pressThenRecording('super+shift+z');
      assert.equal(kde.shots(), 0, 'a cleared shortcut starts nothing');
    } finally {
      await desk.stop();
    }
    assert.deepEqual(desk.left, []);
  });
