// The main window as a user meets it: the gallery of a fixture folder by day
// with its badges, copying, deleting and a damaged tile from the item menu, a
// capture that joins the gallery, the floating button that hides main before
// the capture, the window buttons and the tray item that brings main back, the
// retention setting at start, the settings menu that is gone once the chooser
// that 带壳截图 opened has been closed, and the wheel that scrolls the gallery
// and not the page, with 20 captures and with 3,800.
// One program start per fixture set; tiles are found by their colours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, colorIn } from './lib/desktop.mjs';
import { Tray } from './lib/tray.mjs';

const DAY = 24 * 3600 * 1000;
const NOW = Date.now();
// Thumbnails of the fixture: name, colour, and the capture file beside it.
const T0 = NOW - 60000;
const FIXTURE = [
  { name: `${T0}.png`, color: '#ff0000', capture: `Screenshots/${T0}.png` },
  { name: `${T0 - 1000}_12s.png`, color: '#00ff00', capture: `ScreenRecordings/${T0 - 1000}.mp4`, badge: true },
  { name: `${T0 - 2000}_gif.png`, color: '#0000ff', capture: `ScreenRecordings/${T0 - 2000}.gif`, badge: true },
  { name: `${NOW - DAY - 3600000}.png`, color: '#ffff00', capture: `Screenshots/${NOW - DAY - 3600000}.png` },
  { name: `${NOW - 10 * DAY}.png`, color: '#00ffff', capture: `Screenshots/${NOW - 10 * DAY}.png` },
  { name: 'notes.png', color: '#ff00ff', capture: 'Screenshots/notes.png' },
];
const ROOT_COLOR = '#336699';
// The footer's background (light appearance).
const FOOTER = '#f8fcfd';
const ORANGE = '#ff8000';
const ORANGE_BLOCK = { x: 100, y: 100, width: 400, height: 300 };
const SHORTCUT = 'super+shift+z';

let d;
let tray;
let g; // main's geometry
const file = (rel) => path.join(d.dataDir, rel);
const thumb = (f) => file(`Thumbnails/${f.name}`);

function mainShot(label) {
  const shot = d.screenshot(path.join(d.home, `${label}.png`));
  const out = path.join(d.home, `${label}-main.png`);
  d.x('convert', [shot, '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', out]);
  return out;
}

// The box (in main's coordinates) of the pixels of a colour, or null.
const boxOf = (picture, color, options = {}) => d.boxOf(picture, color, { fuzz: '4%', min: 20, ...options });

const pixel = (picture, x, y) => d.x('convert', [picture, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).split('\n')[1];

async function click(x, y) {
  d.x('xdotool', ['mousemove', String(g.X + x), String(g.Y + y)]);
  await sleep(200);
  d.x('xdotool', ['click', '1']);
  await sleep(400);
}

// Opens a tile's item menu and picks its row `index`.
async function itemMenu(tile, index) {
  d.x('xdotool', ['mousemove', String(g.X + tile.x + 30), String(g.Y + tile.y + 30)]);
  await sleep(300);
  await click(tile.x + tile.width - 12, tile.y + tile.height - 12);
  await sleep(300);
  await click(tile.x + tile.width - 20, tile.y + tile.height + 22 + 32 * index);
}

const mapState = (id) => /Map State: (\w+)/.exec(d.xTry('xwininfo', ['-id', id]))?.[1];
const mainVisible = () => d.visibleWindows().some((w) => w.id === g.id);

function writeFixture() {
  for (const f of FIXTURE) {
    fs.mkdirSync(path.dirname(thumb(f)), { recursive: true });
    fs.mkdirSync(path.dirname(file(f.capture)), { recursive: true });
    d.x('convert', ['-size', '228x176', `xc:${f.color}`, `PNG24:${thumb(f)}`]);
    if (f.capture.endsWith('.png')) d.x('convert', ['-size', '320x200', '-seed', '5', 'plasma:', `PNG24:${file(f.capture)}`]);
    else fs.writeFileSync(file(f.capture), `clip ${f.name}`);
  }
}

async function startMain() {
  await d.launch({ timeout: 60000 });
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  g = { id: main.id, ...parseGeometry(main.geometry) };
  await waitFor('the tiles painted', () => boxOf(mainShot('start'), FIXTURE[0].color), { timeout: 30000, interval: 500 });
}

before(async () => {
  d = await new Desktop().start();
  const bg = path.join(d.home, 'root.png');
  const b = ORANGE_BLOCK;
  d.x('convert', ['-size', `${d.width}x${d.height}`, `xc:${ROOT_COLOR}`, '-fill', ORANGE, '-draw', `rectangle ${b.x},${b.y} ${b.x + b.width},${b.y + b.height}`, `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
  writeFixture();
  fs.writeFileSync(d.storeFile, JSON.stringify({ save_time: '' }));
  tray = await new Tray(d).start();
  await startMain();
});
after(async () => { await d.stop(); });

test('the days in order with their badges; save_time "" removes nothing', async () => {
  // The tiles paint one after another (startMain waits for the first only).
  const { shot, boxes } = await waitFor('a tile of every capture shown', () => {
    const picture = mainShot('groups');
    const found = FIXTURE.map((f) => boxOf(picture, f.color));
    return found.every(Boolean) ? { shot: picture, boxes: found } : null;
  }, { timeout: 10000, interval: 500 });
  const [today0, today1, today2, yesterday, old, notes] = boxes;
  // 最近 holds three tiles in a row, newest first; each later day is a row below.
  assert.ok(Math.abs(today0.y - today1.y) <= 2 && Math.abs(today1.y - today2.y) <= 2, 'today in one row');
  assert.ok(today0.x < today1.x && today1.x < today2.x, 'newest first');
  assert.ok(today0.y < yesterday.y && yesterday.y < old.y && old.y < notes.y, 'days in order');
  // The badges darken the top-left corner of the MP4 and GIF tiles only.
  for (const [i, box] of boxes.entries()) {
    const corner = pixel(shot, box.x + 8, box.y + 8);
    const plain = pixel(shot, box.x + 60, box.y + 50);
    assert.equal(corner !== plain, Boolean(FIXTURE[i].badge), `${FIXTURE[i].name}: ${corner} / ${plain}`);
  }
  for (const f of FIXTURE) assert.ok(fs.existsSync(thumb(f)) && fs.existsSync(file(f.capture)), `${f.name} kept`);
});

// Pixels that differ by more than a few levels in a channel between two grabs of one box.
function changedPixels(a, b) {
  let n = 0;
  for (let i = 0; i + 2 < a.length; i += 3) if ([0, 1, 2].some((k) => Math.abs(a[i + k] - b[i + k]) > 8)) n++;
  return n;
}

test('复制 on a picture puts its bytes on the clipboard, on a recording its file', async () => {
  const shot = mainShot('copy');
  await itemMenu(boxOf(shot, FIXTURE[0].color), 1);
  const png = path.join(d.home, 'clip.png');
  await waitFor('the picture on the clipboard', () => {
    d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t image/png -o > "$1"', 'sh', png]);
    return fs.existsSync(png) && fs.readFileSync(png).equals(fs.readFileSync(file(FIXTURE[0].capture)));
  }, { timeout: 10000, interval: 300 });

  await itemMenu(boxOf(shot, FIXTURE[1].color), 1);
  const uri = await waitFor('the clip on the clipboard', () => {
    const out = d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t text/uri-list -o']);
    return out.includes(FIXTURE[1].capture.split('/')[1]) && out;
  }, { timeout: 10000, interval: 300 });
  assert.match(uri.trim(), new RegExp(`^file://${file(FIXTURE[1].capture).replace(/[.]/g, '\\.')}$`));
});

test('删除 on a recording asks first, then removes the clip and its thumbnail', async () => {
  const f = FIXTURE[1];
  await itemMenu(boxOf(mainShot('delete'), f.color), 2);
  // The confirmation's primary button ("确定"), above the floating button.
  const ok = await waitFor('the confirmation', () => boxOf(mainShot('confirm'), '#1B77FF', { fuzz: '3%', crop: { x: 0, y: 120, width: 400, height: 480 } }), { timeout: 5000, interval: 300 });
  assert.ok(fs.existsSync(file(f.capture)), 'nothing removed before the answer');
  await click(ok.x + ok.width / 2, ok.y + ok.height / 2);
  await waitFor('clip and thumbnail removed', () => !fs.existsSync(file(f.capture)) && !fs.existsSync(thumb(f)));
  await waitFor('its tile gone', () => !boxOf(mainShot('deleted'), f.color), { interval: 300 });
});

test('a tile whose capture was deleted outside warns and goes', async () => {
  const f = FIXTURE[3];
  fs.rmSync(file(f.capture));
  const tile = boxOf(mainShot('damaged'), f.color);
  await click(tile.x + 40, tile.y + 40);
  // The in-window warning ("该图片已损坏") carries the kit's warning icon.
  await waitFor('the warning', () => boxOf(mainShot('warning'), '#faad14', { fuzz: '10%', min: 6, crop: { x: 0, y: 0, width: 400, height: 120 } }), { timeout: 5000, interval: 200 });
  await waitFor('its thumbnail removed', () => !fs.existsSync(thumb(f)));
  await waitFor('its tile gone', () => !boxOf(mainShot('damaged-gone'), f.color), { interval: 300 });
});

test('a capture copied with the shortcut adds a first tile to 最近', async () => {
  const before = boxOf(mainShot('before-capture'), FIXTURE[0].color);
  const b = ORANGE_BLOCK;
  await waitFor('a capture panel', async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1500);
    return d.visibleWindows().some((w) => parseGeometry(w.geometry).WIDTH === d.width);
  }, { timeout: 40000, interval: 200 });
  await sleep(800);
  d.x('xdotool', ['mousemove', String(b.x + 50), String(b.y + 50), 'mousedown', '1']);
  for (let i = 1; i <= 6; i++) {
    d.x('xdotool', ['mousemove', String(b.x + 50 + 50 * i), String(b.y + 50 + 30 * i)]);
    await sleep(40);
  }
  d.x('xdotool', ['mouseup', '1']);
  await sleep(500);
  d.x('xdotool', ['mousemove', String(b.x + 150), String(b.y + 100), 'click', '--repeat', '2', '--delay', '80', '1']);
  const orange = await waitFor('the new tile', () => boxOf(mainShot('captured'), ORANGE), { timeout: 20000, interval: 500 });
  assert.ok(Math.abs(orange.x - before.x) <= 2 && Math.abs(orange.y - before.y) <= 2, 'first in 最近');
  const red = boxOf(mainShot('captured-2'), FIXTURE[0].color);
  assert.ok(red.x > orange.x && Math.abs(red.y - orange.y) <= 2, 'the earlier first tile moved one place on');
});

test('the floating button hides main before the capture; Escape brings it back', async () => {
  const captures = () => Object.values(d.captureFiles());
  const mtime = Object.fromEntries(captures().map((f) => [f, fs.statSync(f).mtimeMs]));
  // The last capture's toast has hidden itself.
  await sleep(3000);
  await click(400 - 16 - 20, 740 - 80 - 20);
  try {
    const fresh = await waitFor('a new capture file', () => captures().find((f) => fs.statSync(f).mtimeMs !== mtime[f]), { timeout: 10000, interval: 100 });
    // The frozen picture shows the desktop where main stood, none of main's page.
    await sleep(300);
    const where = path.join(d.home, 'where-main-was.png');
    d.x('convert', [fresh, '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', where]);
    const other = Number(d.x('convert', [where, '-alpha', 'off', '-fuzz', '2%', '-fill', 'black', '-opaque', ROOT_COLOR, '-fill', 'white', '+opaque', 'black', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']));
    assert.ok(other < 0.001, `${other * 100}% of the pixels where main stood are not the desktop`);
    assert.equal(d.readStore().fullscreen_closed_show_main_window, true);
    await sleep(1000);
  } finally {
    d.x('xdotool', ['key', 'Escape']);
  }
  await waitFor('main shown again', () => mapState(g.id) === 'IsViewable', { timeout: 10000 });
  await waitFor('the key reset', () => d.readStore().fullscreen_closed_show_main_window === false, { timeout: 5000 });
});

test('the minimise button iconifies main, the hide button unmaps it, the tray\'s 打开Tovik maps it again', async () => {
  await sleep(500);
  await click(308, 20);
  await waitFor('main iconified', () => /Iconic/.test(d.xTry('xprop', ['-id', g.id, 'WM_STATE'])), { timeout: 5000 });
  d.x('wmctrl', ['-i', '-a', g.id]);
  await waitFor('main back', () => mapState(g.id) === 'IsViewable', { timeout: 5000 });
  await sleep(500);
  await click(363, 20);
  await waitFor('main unmapped', () => mapState(g.id) === 'IsUnMapped', { timeout: 5000 });
  assert.equal(d.app.exitCode, null, 'the program goes on');
  await tray.pick(1);
  await waitFor('main shown by the tray', () => mapState(g.id) === 'IsViewable', { timeout: 5000 });
});

test('save_time "7d" removes the captures of 7 days ago and more at start', async () => {
  d.app.kill('SIGTERM');
  await d.app.exited;
  const store = d.readStore();
  store.save_time = '7d';
  fs.writeFileSync(d.storeFile, JSON.stringify(store));
  await startMain();
  const old = FIXTURE[4];
  await waitFor('the old capture and its thumbnail removed', () => !fs.existsSync(file(old.capture)) && !fs.existsSync(thumb(old)));
  assert.ok(fs.existsSync(file(FIXTURE[0].capture)) && fs.existsSync(thumb(FIXTURE[0])), 'today\'s capture stays');
  assert.ok(fs.existsSync(file(FIXTURE[2].capture)), 'the recent clip stays');
  await waitFor('its tile gone', () => !boxOf(mainShot('retained'), old.color), { interval: 300 });
});

// The settings menu's white box over the gallery, or null: it is 270 px wide,
// and the white of the page under it (a badge's text) spans far less.
const GALLERY = { x: 0, y: 200, width: 400, height: 400 };
const settingsMenu = (picture) => boxOf(picture, '#ffffff', { fuzz: '1%', min: 200, crop: GALLERY });
const choosers = () => d.visibleWindows().filter((w) => { const s = parseGeometry(w.geometry); return s.WIDTH === 1096 && s.HEIGHT === 604; });

test('带壳截图 closes the settings menu, though the chooser it opens is closed at once', async () => {
  await click(26, 20);
  const menu = await waitFor('the settings menu', () => settingsMenu(mainShot('menu')), { timeout: 10000, interval: 300 });
  // From the menu's bottom: 4 px padding and a border, the rows of 38 px
  // below 带壳截图 (eight) and the two dividers of 11 px.
  const bottom = menu.y + menu.height;
  await click(menu.x + 60, bottom - 5 - 8 * 38 - 2 * 11 - 19);
  const [chooser] = await waitFor('the chooser', () => { const c = choosers(); return c.length && c; }, { timeout: 15000, interval: 100 });
  // Closed by the window manager as soon as it is there.
  d.x('wmctrl', ['-i', '-c', chooser.id]);
  await waitFor('the chooser gone', () => choosers().length === 0, { timeout: 10000, interval: 100 });
  // Main drawn again and at rest: two grabs of the gallery alike.
  let last = null;
  await waitFor('main at rest', () => {
    const now = d.grab({ x: g.X + GALLERY.x, y: g.Y + GALLERY.y, width: GALLERY.width, height: GALLERY.height });
    const rest = last !== null && now.equals(last);
    last = now;
    return rest;
  }, { timeout: 10000, interval: 500 });
  assert.equal(settingsMenu(mainShot('menu-after-chooser')), null, 'the settings menu is closed');
});

// The thumbnail folder replaced by `count` captures of one red picture, five
// hours apart, and the program started on it.
async function startWithCaptures(count) {
  d.app.kill('SIGTERM');
  await d.app.exited;
  const store = d.readStore();
  store.save_time = '';
  fs.writeFileSync(d.storeFile, JSON.stringify(store));
  for (const dir of ['Thumbnails', 'Screenshots']) {
    fs.rmSync(file(dir), { recursive: true, force: true });
    fs.mkdirSync(file(dir), { recursive: true });
  }
  const tile = path.join(d.home, 'red-tile.png');
  const picture = path.join(d.home, 'red-picture.png');
  d.x('convert', ['-size', '228x176', `xc:${FIXTURE[0].color}`, `PNG24:${tile}`]);
  d.x('convert', ['-size', '320x200', `xc:${FIXTURE[0].color}`, `PNG24:${picture}`]);
  for (let i = 0; i < count; i++) {
    const name = `${NOW - i * 5 * 3600000}.png`;
    fs.copyFileSync(tile, file(`Thumbnails/${name}`));
    fs.copyFileSync(picture, file(`Screenshots/${name}`));
  }
  await startMain();
}

// The window's rows outside the gallery body and the banner's slides, to the
// pixel: the top bar and the drag strip, the rows between the banner and the
// heading and the heading itself, the footer to the window's last row.
const FRAME_ROWS = [[0, 61], [141, 197], [692, 740]];
const frameRows = () => FRAME_ROWS.map(([top, end]) => d.grab({ x: g.X, y: g.Y + top, width: g.WIDTH, height: end - top }));

for (const count of [20, 3800]) {
  test(`with ${count} captures the wheel at the gallery's end moves the gallery alone, to the pixel`, async () => {
    await startWithCaptures(count);
    const body = { x: g.X + 16, y: g.Y + 240, width: 368, height: 360 };
    // The pointer over the gallery before anything is grabbed: nothing of the
    // frame shows a hover.
    d.moveTo(g.X + 200, g.Y + 420);
    await waitFor('the program settled', () => mapState(g.id) === 'IsViewable');
    // The last rows are the footer's, but for the window's rounded corners.
    const last = { x: g.X + 24, y: g.Y + g.HEIGHT - 4, width: g.WIDTH - 48, height: 4 };
    assert.equal(colorIn(d.grab(last), last, FOOTER, 0).n, last.width * last.height, 'the footer fills the window\'s last rows');
    const before = frameRows();
    const start = d.grab(body);
    if (count > 100) {
      // Most of the way by the keyboard: a click in the body's side padding
      // (no tile there), then End.
      await click(g.WIDTH - 8, 420);
      d.x('xdotool', ['key', 'End']);
    }
    d.moveTo(g.X + 200, g.Y + 420);
    // Far past the end of the gallery.
    for (let i = 0; i < 3; i++) d.x('xdotool', ['click', '--repeat', '10', '--delay', '20', '5']);
    let previous = null;
    await waitFor('the gallery scrolled and at rest', () => {
      const now = d.grab(body);
      const rest = previous !== null && now.equals(previous) && changedPixels(now, start) > 0;
      previous = now;
      return rest;
    }, { timeout: 30000, interval: 400 });
    // More turns at the end.
    d.x('xdotool', ['click', '--repeat', '10', '--delay', '20', '5']);
    previous = null;
    await waitFor('at rest again', () => {
      const now = d.grab(body);
      const rest = previous !== null && now.equals(previous);
      previous = now;
      return rest;
    }, { timeout: 30000, interval: 400 });
    const after = frameRows();
    FRAME_ROWS.forEach(([top, end], i) => {
      assert.ok(after[i].equals(before[i]), `rows ${top} to ${end} unchanged (${changedPixels(after[i], before[i])} pixels moved)`);
    });
  });
}
