// The shortcut settings window of the real program under Xvfb, driven as a
// user drives it: opened from the main window's settings menu, a click in the
// screenshot field grows the window for its presets, the recording chord typed
// there is refused (and reaches the field, not the recording shortcut), a new
// screenshot chord is stored and then captures, a click outside shrinks the
// window, the close button hides it, the tray's item opens it again, and
// the keyboard goes with the focus to another window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, findColor } from './lib/desktop.mjs';
import { Tray } from './lib/tray.mjs';

let d;
let tray;

function windowOfRole(role) {
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)) {
    if (d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']).includes(`"${role}"`)) return id;
  }
  return null;
}
const info = (id) => d.xTry('xwininfo', ['-id', id]);
const isViewable = (id) => /Map State: IsViewable/.test(info(id));
// The X window's own size, as the window system holds it.
function xSize(id) {
  const text = info(id);
  return [Number(/Width: (\d+)/.exec(text)?.[1]), Number(/Height: (\d+)/.exec(text)?.[1])];
}
const geometry = (id) => parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id]));
const sizeIs = (id, w, h) => waitFor(`the shortcut window at ${w}×${h}`, () => {
  const [sw, sh] = xSize(id);
  return sw === w && sh === h;
}, { timeout: 10000 });

async function clickAt(x, y) {
  d.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await sleep(150);
  d.x('xdotool', ['click', '1']);
  await sleep(300);
}

const readStore = () => { try { return d.readStore(); } catch { return {}; } };
const stored = (key, value) => waitFor(`${key} = ${JSON.stringify(value)}`, () => readStore()[key] === value, { timeout: 10000 });
// The in-window message's icon: the kit's warning or success colour at the
// top of the window.
const WARNING = '#FAAD14';
const SUCCESS = '#52C41A';
const messageShown = (g, color, what) => waitFor(what, () => {
  const shot = d.screenshot(path.join(d.home, 'message.png'));
  return findColor(shot, { x: g.X, y: g.Y, width: 420, height: 120 }, color, 30).n > 20;
}, { timeout: 5000, interval: 150 });
const CAPTURE_START = '[open_screenshot_event] 开始执行截图操作';

// Places of the page, in the window's points: the screenshot field's middle,
// a spot left of the open preset list, the list's hint, the close button.
const SCREENSHOT_FIELD = { x: 256, y: 99 };
const OUTSIDE_LIST = { x: 40, y: 300 };
const LIST_HINT = { x: 256, y: 140 };
const CLOSE_BUTTON = { x: 397, y: 24 };

before(async () => {
  d = await new Desktop().start();
  // Chosen earlier: a default that is not the chord typed below.
  fs.mkdirSync(d.dataDir, { recursive: true });
  fs.writeFileSync(d.storeFile, JSON.stringify({ shortcut_screenshot: 'Ctrl+Option+A' }));
  tray = await new Tray(d).start();
  await d.launch({ timeout: 60000 });
  await stored('shortcut_recording', 'Cmd+Shift+R');
});
after(async () => { await d.stop(); });

test('the shortcut window from the settings menu: the two sizes, a refused chord, a new chord, close and the tray', async () => {
  const mainId = await waitFor('the main window', () => { const id = windowOfRole('main'); return id && isViewable(id) ? id : null; }, { timeout: 30000 });
  const main = geometry(mainId);
  const shortcutId = await waitFor('the shortcut window built', () => windowOfRole('shortcut_window'), { timeout: 30000 });
  assert.ok(!isViewable(shortcutId), 'hidden until asked for');

  // The settings button at the top left, then its row 快捷键设置 (the fourth).
  await waitFor('the settings menu open', async () => {
    await clickAt(main.X + 26, main.Y + 21);
    await sleep(700);
    const shot = d.screenshot(path.join(d.home, 'menu.png'));
    // The menu's white box covers the banner along the 录屏 row, between its
    // label and its shortcut text.
    const px = d.x('convert', [shot, '-crop', `60x1+${main.X + 100}+${main.Y + 100}`, '-depth', '8', 'txt:-']);
    const row = px.split('\n').filter((l) => /^\d+,\d+:/.test(l));
    return row.length === 60 && row.every((l) => /#FFFFFF/i.test(l));
  }, { timeout: 30000, interval: 500 });
  await clickAt(main.X + 80, main.Y + 175);
  await waitFor('the shortcut window shown', () => isViewable(shortcutId), { timeout: 10000 });
  assert.deepEqual(xSize(shortcutId), [420, 220]);
  const g = geometry(shortcutId);
  const at = (p) => clickAt(g.X + p.x, g.Y + p.y);

  // The field takes the focus and the window grows for its presets; a click
  // on the list's hint leaves it open and the field recording.
  await at(SCREENSHOT_FIELD);
  await sizeIs(shortcutId, 420, 421);
  await at(LIST_HINT);
  await sleep(300);
  assert.deepEqual(xSize(shortcutId), [420, 421]);

  // The recording chord: the field gets it (the recording shortcut does not
  // fire), the page's test registration is refused, the field is cleared
  // and its list closes.
  d.x('xdotool', ['keydown', 'super', 'keydown', 'shift', 'key', 'r', 'keyup', 'shift', 'keyup', 'super']);
  await stored('shortcut_screenshot', '');
  await messageShown(g, WARNING, 'the warning 该快捷键已被使用');
  await sizeIs(shortcutId, 420, 220);
  await sleep(700);
  assert.ok(!d.app.out.includes('Recording shortcut'), 'the recording shortcut never fired');
  const overlays = d.xTry('xdotool', ['search', '--onlyvisible', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)
    .filter((id) => /screen_recording_panel_/.test(d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE'])));
  assert.deepEqual(overlays, [], 'no recording overlay shown');
  assert.equal(readStore().shortcut_recording, 'Cmd+Shift+R');

  // Open again, a click beside the list closes it.
  await at(SCREENSHOT_FIELD);
  await sizeIs(shortcutId, 420, 421);
  await at(OUTSIDE_LIST);
  await sizeIs(shortcutId, 420, 220);

  // Super+Shift+Z as typed: stored, the list closes with the success.
  await at(SCREENSHOT_FIELD);
  await sizeIs(shortcutId, 420, 421);
  await sleep(300);
  d.x('xdotool', ['keydown', 'super', 'keydown', 'shift', 'key', 'z', 'keyup', 'shift', 'keyup', 'super']);
  await stored('shortcut_screenshot', 'Cmd+Shift+Z');
  await messageShown(g, SUCCESS, 'the message 设置成功');
  await sizeIs(shortcutId, 420, 220);
  assert.equal(d.readLog().split(CAPTURE_START).length - 1, 0, 'typing the chord started no capture');

  // The close button hides the window.
  await at(CLOSE_BUTTON);
  await waitFor('the shortcut window hidden', () => !isViewable(shortcutId), { timeout: 10000 });

  // The tray's 快捷键设置 opens the same window.
  await tray.pick(5);  // the first Down selects the first item
  await waitFor('the shortcut window shown from the tray', () => isViewable(shortcutId), { timeout: 10000 });
  assert.equal(windowOfRole('shortcut_window'), shortcutId);

  // Recording again, then another window takes the focus: the keyboard goes
  // with it, and the new chord is the core's screenshot shortcut again, which
  // freezes the monitor.
  await at(SCREENSHOT_FIELD);
  await sizeIs(shortcutId, 420, 421);
  await sleep(300);
  d.x('xdotool', ['windowactivate', '--sync', mainId]);
  await waitFor('a capture after Super+Shift+Z', async () => {
    d.x('xdotool', ['key', 'super+shift+z']);
    await sleep(1000);
    return Object.keys(d.captureFiles()).length >= 1;
  }, { timeout: 30000, interval: 200 });
  assert.ok(d.app.out.includes('Screenshot shortcut "Shift+Cmd+Z" pressed'));
  assert.equal(readStore().shortcut_screenshot, 'Cmd+Shift+Z', 'nothing was typed into the field');
});
