// The save, more-setting and about windows as a user meets them, each opened
// from the main window's settings menu: the retention boxes ask through a
// native warning box (Escape keeps, Return writes and the gallery drops what
// is older), "清除所有图片" empties the picture folders and keeps the clips,
// the about window shows the version, and only its title bar moves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, findColor, listDir } from './lib/desktop.mjs';

const DAY = 24 * 3600 * 1000;
const NOW = Date.now();
const RECENT = NOW - 60000;
const OLD = NOW - 10 * DAY;
const CLIP = NOW - 120000;
const FIXTURE = [
  `Screenshots/${RECENT}.png`, `Thumbnails/${RECENT}.png`,
  `Screenshots/${OLD}.png`, `Thumbnails/${OLD}.png`,
  `ScreenRecordings/${CLIP}.mp4`, `Thumbnails/${CLIP}_12s.png`,
];
const TOAST_GREEN = '#00B551';
// Rows of the settings menu, in the main window's coordinates.
const SETTINGS_BUTTON = { x: 26, y: 21 };
const MENU_ROW = { save_window: 252, more_setting_window: 290, about_window: 464 };
// Places in a settings window (420 wide): the close button, the title bar.
const CLOSE = { x: 420 - 23, y: 24 };
// The save window's controls.
const SAVE = { auto: { x: 128, y: 83 }, '永久': { x: 124, y: 150 }, '30天': { x: 192, y: 150 }, '7天': { x: 262, y: 150 }, clear: { x: 180, y: 221 } };

let d;
let main;
const file = (rel) => path.join(d.dataDir, rel);
const listFolder = (rel) => listDir(file(rel));
const geometryOf = (id) => parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id]));
const viewable = (id) => /Map State: IsViewable/.test(d.xTry('xwininfo', ['-id', id]));
const storeValue = (key) => { try { return d.readStore()[key]; } catch { return undefined; } };

function windowOfRole(role) {
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean))
    if (d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']).includes(`"${role}"`)) return id;
  return null;
}

// A mapped top-level window of the program with exactly this title.
function windowTitled(title) {
  for (const id of d.xTry('xdotool', ['search', '--onlyvisible', '--pid', String(d.app.pid)]).split('\n').filter(Boolean))
    if (d.xTry('xdotool', ['getwindowname', id]).trim() === title) return id;
  return null;
}

async function click(x, y) {
  d.x('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(200);
  d.x('xdotool', ['click', '1']);
  await sleep(300);
}

// Picks the window's row of the settings menu. The menu is closed at start
// and stays open after a pick (a click in another window is no click
// elsewhere on the main page), so the settings button is pressed once.
let menuOpen = false;
async function openFromMenu(role) {
  if (!menuOpen) {
    await click(main.X + SETTINGS_BUTTON.x, main.Y + SETTINGS_BUTTON.y);
    await sleep(500);
    menuOpen = true;
  }
  await click(main.X + 100, main.Y + MENU_ROW[role]);
  return waitFor(`${role} opened from the settings menu`, () => {
    const id = windowOfRole(role);
    return id && viewable(id) ? { id, ...geometryOf(id) } : null;
  }, { timeout: 10000 });
}

async function closeWithButton(w) {
  await click(w.X + CLOSE.x, w.Y + CLOSE.y);
  await waitFor(`${w.id} hidden by its close button`, () => !viewable(w.id), { timeout: 5000 });
}

// The warning box the save window asks with: transient for it and modal.
async function question(w, title) {
  const id = await waitFor(`the box "${title}"`, () => windowTitled(title), { timeout: 10000 });
  assert.match(d.xTry('xprop', ['-id', id, 'WM_TRANSIENT_FOR']), new RegExp(`window id # 0x${Number(w.id).toString(16)}\\b`), 'transient for the save window');
  assert.match(d.xTry('xprop', ['-id', id, '_NET_WM_STATE']), /_NET_WM_STATE_MODAL/);
  return id;
}

async function answer(id, key) {
  d.xTry('xdotool', ['windowfocus', '--sync', id]);
  await sleep(200);
  d.x('xdotool', ['key', key]);
  await waitFor(`the box answered with ${key}`, () => !viewable(id), { timeout: 5000 });
}

// The window manager takes the move only once the page's press has crossed
// the bridge; a pointer moved before that is not followed.
const drag = (from, to) => d.drag(from, to, { steps: 10, holdMs: 150, settleMs: 400 });

let shots = 0;
const shot = () => d.screenshot(path.join(d.home, `shot-${++shots}.png`));

// The box of the pixels darker than the window's grey background in a crop.
function inkBox(picture, box) {
  const out = d.x('convert', [picture, '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '+repage', '-colorspace', 'gray',
    '-threshold', '45%', '-negate', '-format', '%@', 'info:']).trim();
  const m = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(out);
  return m ? { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]) + box.x, y: Number(m[4]) + box.y } : null;
}

before(async () => {
  d = await new Desktop().start();
  for (const rel of FIXTURE) {
    fs.mkdirSync(path.dirname(file(rel)), { recursive: true });
    if (rel.endsWith('.png')) d.x('convert', ['-size', '228x176', 'xc:#808080', `PNG24:${file(rel)}`]);
    else fs.writeFileSync(file(rel), 'clip');
  }
  fs.writeFileSync(d.storeFile, JSON.stringify({ save_time: 'permanent', copy_auto_save: true }));
  await d.launch({ timeout: 60000 });
  const w = await waitFor('main window', () => d.visibleWindows().find((v) => parseGeometry(v.geometry).WIDTH === 400));
  main = { id: w.id, ...parseGeometry(w.geometry) };
  // The gallery has listed the fixture once its tiles are there to delete.
  await sleep(3000);
});
after(async () => { await d.stop(); });

test('save window: 7天 asks first; Escape keeps, Return writes and the gallery drops older captures; clearing keeps clips', async () => {
  const w = await openFromMenu('save_window');
  assert.deepEqual([w.WIDTH, w.HEIGHT], [420, 260]);

  await click(w.X + SAVE['7天'].x, w.Y + SAVE['7天'].y);
  const box = await question(w, '修改图片保留时间为7天');
  await answer(box, 'Escape');
  await sleep(500);
  assert.equal(storeValue('save_time'), 'permanent', 'Escape keeps save_time');
  assert.ok(fs.existsSync(file(`Screenshots/${OLD}.png`)), 'nothing removed');

  await click(w.X + SAVE['7天'].x, w.Y + SAVE['7天'].y);
  await answer(await question(w, '修改图片保留时间为7天'), 'Return');
  await waitFor('save_time = 7d', () => storeValue('save_time') === '7d');
  await waitFor('the capture older than 7 days removed', () =>
    !fs.existsSync(file(`Screenshots/${OLD}.png`)) && !fs.existsSync(file(`Thumbnails/${OLD}.png`)));
  assert.ok(fs.existsSync(file(`Screenshots/${RECENT}.png`)) && fs.existsSync(file(`Thumbnails/${RECENT}.png`)), 'the recent capture stays');

  // Back to 永久: a longer time asks nothing.
  await click(w.X + SAVE['永久'].x, w.Y + SAVE['永久'].y);
  await waitFor('save_time = permanent', () => storeValue('save_time') === 'permanent');
  assert.equal(windowTitled('修改图片保留时间为永久'), null);

  await click(w.X + SAVE.clear.x, w.Y + SAVE.clear.y);
  await answer(await question(w, '提示'), 'Return');
  await waitFor('Screenshots/ and Thumbnails/ emptied', () => listFolder('Screenshots').length === 0 && listFolder('Thumbnails').length === 0);
  await waitFor('the 清除成功 toast', () => findColor(shot(), { x: 810, y: 150, width: 300, height: 60 }, TOAST_GREEN, 24).n > 30, { timeout: 10000, interval: 200 });
  assert.deepEqual(listFolder('ScreenRecordings'), [`${CLIP}.mp4`], 'clips stay');
  assert.equal(storeValue('save_time'), 'permanent');
  assert.equal(storeValue('copy_auto_save'), true);

  // The switch writes at once, without a box.
  await click(w.X + SAVE.auto.x, w.Y + SAVE.auto.y);
  await waitFor('copy_auto_save = false', () => storeValue('copy_auto_save') === false);
  await closeWithButton(w);
});

test('more-setting window: opened from the menu, a switch writes at once, the close button hides it', async () => {
  const w = await openFromMenu('more_setting_window');
  assert.deepEqual([w.WIDTH, w.HEIGHT], [420, 212]);
  await click(w.X + 16 + 140 + 12, w.Y + 83);
  await waitFor('hide_home_screenshot = false', () => storeValue('hide_home_screenshot') === false);
  await closeWithButton(w);
});

test('about window: 版本号1.1.1; its title bar moves it by exactly the drag, its body does not', async () => {
  const w = await openFromMenu('about_window');
  assert.deepEqual([w.WIDTH, w.HEIGHT], [420, 260]);
  // "版本号" and "1.1.1" on one centred line: far wider than "版本号" alone.
  const line = { x: w.X + 60, y: w.Y + 150, width: 300, height: 24 };
  const ink = await waitFor('the version line', () => {
    const b = inkBox(shot(), line);
    return b && b.width >= 70 ? b : null;
  }, { timeout: 10000, interval: 300 });
  assert.ok(ink.width <= 110, `version line ${JSON.stringify(ink)}`);
  assert.ok(Math.abs(ink.x + ink.width / 2 - (w.X + 210)) <= 4, `centred: ${JSON.stringify(ink)}`);

  await drag({ x: w.X + 100, y: w.Y + 24 }, { x: w.X + 200, y: w.Y + 74 });
  const moved = await waitFor('moved by its title bar', () => {
    const g = geometryOf(w.id);
    return g.X !== w.X || g.Y !== w.Y ? g : null;
  }, { timeout: 5000 });
  assert.deepEqual([moved.X - w.X, moved.Y - w.Y], [100, 50]);

  await drag({ x: moved.X + 100, y: moved.Y + 200 }, { x: moved.X + 200, y: moved.Y + 250 });
  await sleep(300);
  const still = geometryOf(w.id);
  assert.deepEqual([still.X, still.Y], [moved.X, moved.Y], 'the body does not move it');
  await closeWithButton({ ...still, id: w.id });
});
