// The program's shortcuts on a KDE Plasma 5.27 desk: KWin headless with
// XWayland, xdg-desktop-portal and its KDE backend. Both shortcuts are bound
// through the GlobalShortcuts portal to the keys the program prefers, and
// Super+Shift+Z pressed on KWin's keyboard starts a screenshot; so for the
// program started as Plasma's launcher starts it (in an application scope,
// whose id names the shortcuts' component) and as from a shell (no id). The
// desk and the program run as a user of their own (see lib/wayland.mjs), on a
// fresh desk each; nothing of either is left after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { EXE, IDENTIFIER, waitFor } from './lib/desktop.mjs';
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
