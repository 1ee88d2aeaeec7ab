// The preview window as a user meets it, opened from the main window's
// gallery and driven with xdotool under openbox: a mirror and five clockwise
// turns shown pixel for pixel as the working copy the core writes, a
// rectangle drawn and 确定 rewriting the capture, 保存 to a typed path adding a
// new capture, a wheel notch, and the window's own maximise and minimise
// buttons. One program start; tiles and pictures are found by their colours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, listDir } from './lib/desktop.mjs';

const NOW = Date.now();
// Two saved captures with flat thumbnails the gallery shows; the first is
// edited. Its picture is noise in a magenta frame: the frame finds it on the
// screen, the noise shows every turn and mirror.
const A = { name: `${NOW - 60000}.png`, tile: '#20c040', width: 400, height: 300 };
const B = { name: `${NOW - 120000}.png`, tile: '#2060ff', width: 320, height: 200 };
const FRAME = '#ff00ff';
const STROKE = '#F22B24';
const ROOT_COLOR = '#203040';

let d;
let p; // the preview window: id and geometry
const file = (rel) => path.join(d.dataDir, rel);
const list = (dir) => listDir(file(dir));

function shot(label) {
  return d.screenshot(path.join(d.home, `${label}.png`));
}

// The box of the pixels of a colour (within a crop of the picture), or null.
const boxOf = (picture, color, options) => d.boxOf(picture, color, options);

function crop(picture, box, out) {
  d.x('convert', [picture, '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '+repage', '-alpha', 'off', `PNG24:${out}`]);
  return out;
}

const size = (f) => d.x('identify', ['-format', '%w %h', f]).trim();

// The program's 1 × 1 windows (the phone-frame panel stands shown at the
// screen's centre with no size) are blanked in a crop of the screen.
function withoutSpecks(file, at) {
  const specks = d.visibleWindows().map((w) => parseGeometry(w.geometry)).filter((g) => g.WIDTH <= 2 && g.HEIGHT <= 2);
  if (specks.length === 0) return file;
  const draw = specks.flatMap((g) => ['-draw', `rectangle ${g.X - at.x},${g.Y - at.y} ${g.X - at.x + g.WIDTH - 1},${g.Y - at.y + g.HEIGHT - 1}`]);
  d.x('convert', [file, '-fill', 'black', ...draw, file]);
  return file;
}

// How many pixels of a picture lie within `tolerance` of a colour.
function pixelsNear(f, color, tolerance = 16) {
  const r = spawnSync('convert', [f, '-alpha', 'off', '-depth', '8', 'rgb:-'], { env: d.env, maxBuffer: 64 << 20 });
  const want = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  let n = 0;
  for (let i = 0; i + 2 < r.stdout.length; i += 3) if (want.every((c, k) => Math.abs(r.stdout[i + k] - c) <= tolerance)) n++;
  return n;
}

async function clickAt(x, y, { wait = 400 } = {}) {
  d.x('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))]);
  await sleep(150);
  d.x('xdotool', ['click', '1']);
  await sleep(wait);
}

// A point of the preview window, in its own coordinates.
const inPreview = (x, y) => ({ x: p.X + x, y: p.Y + y });
// The view buttons stand right-aligned in the 48 px top bar, 32 px wide with
// 16 px between them and a 9 px divider after 窗口大小 and 顺时针旋转.
const viewButton = (fromRight) => {
  const dividers = fromRight >= 2 ? (fromRight >= 6 ? 2 : 1) : 0;
  return inPreview(p.WIDTH - 12 - 16 - fromRight * 48 - dividers * 25, 24);
};
const BUTTON = { next: 0, previous: 1, rotateClockwise: 2, horizontalFlip: 5 };

const geometryOf = (id) => ({ id, ...parseGeometry(d.x('xdotool', ['getwindowgeometry', '--shell', id])) });
const previewWindow = () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 1280 && parseGeometry(w.geometry).HEIGHT === 720);
const netState = () => d.xTry('xprop', ['-id', p.id, '_NET_WM_STATE']);
const wmState = () => d.xTry('xprop', ['-id', p.id, 'WM_STATE']);

// The shown picture: the box of its magenta frame in the preview window.
function shownPicture(label) {
  const s = shot(label);
  const box = boxOf(s, FRAME, { crop: { x: p.X, y: p.Y + 48, width: p.WIDTH, height: p.HEIGHT - 48 } });
  return box && { shot: s, box };
}

function writeCapture(c, { frame }) {
  const capture = file(`Screenshots/${c.name}`);
  if (frame) {
    d.x('convert', ['-size', `${c.width - 8}x${c.height - 8}`, '-seed', '21', 'plasma:fractal', '-bordercolor', FRAME, '-border', '4', `PNG24:${capture}`]);
  } else {
    d.x('convert', ['-size', `${c.width}x${c.height}`, 'xc:#808080', `PNG24:${capture}`]);
  }
  d.x('convert', ['-size', '228x176', `xc:${c.tile}`, `PNG24:${file(`Thumbnails/${c.name}`)}`]);
}

// The gallery tile of a colour, clicked: the preview window opens with it.
async function openFromGallery(c, label) {
  const main = d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400);
  assert.ok(main, 'the main window is shown');
  const g = parseGeometry(main.geometry);
  const tile = await waitFor(`${label}: the tile`, () => boxOf(shot(`${label}-main`), c.tile, { crop: { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT } }), { timeout: 30000, interval: 500 });
  await clickAt(tile.x + tile.width / 2, tile.y + tile.height / 2, { wait: 200 });
  const w = await waitFor(`${label}: the preview window`, previewWindow, { timeout: 10000 });
  p = { id: w.id, ...parseGeometry(w.geometry) };
}

// Drags from one screen point to another, in steps.
const drag = (from, to) => d.drag(from, to);

// The edit toolbar stands centred near the bottom; its last buttons are
// 撤销, 保存, 取消, 确定 (36 px with 12 px between them, 8 px padding and a
// 1 px border at its ends). Its ends are found on the screen along its row.
async function toolbarButton(fromRight, label) {
  const rowY = p.Y + 1 + 717 - 88 + 22;
  const xs = await waitFor(`${label}: the edit toolbar`, () => {
    const txt = d.x('convert', [shot(`${label}-toolbar`), '-crop', `${p.WIDTH}x1+${p.X}+${rowY}`, '+repage', 'txt:-']);
    const found = txt.split('\n').filter((l) => /#F7F7F7/i.test(l)).map((l) => Number(l.split(',')[0]));
    return found.length > 200 && found;
  }, { timeout: 10000, interval: 300 });
  return { x: p.X + Math.max(...xs) - 8 - 18 - fromRight * 48, y: rowY };
}

before(async () => {
  d = await new Desktop().start();
  const bg = path.join(d.home, 'root.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, `xc:${ROOT_COLOR}`, `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
  for (const dir of ['Screenshots', 'Thumbnails']) fs.mkdirSync(file(dir), { recursive: true });
  writeCapture(A, { frame: true });
  writeCapture(B, { frame: false });
  await d.launch({ timeout: 60000 });
});
after(async () => { await d.stop(); });

test('a mirror and five turns are shown as the working copy; 确定 rewrites the capture with the rectangle', async () => {
  await openFromGallery(A, 'open');
  const first = await waitFor('the picture at 100 %', () => {
    const s = shownPicture('open-shown');
    return s && s.box.width === A.width && s.box.height === A.height && s;
  }, { timeout: 15000, interval: 300 });
  // The zoom label at 100 %, to know it again later.
  const label100 = crop(first.shot, { x: p.X + 560 + 140 + 4, y: p.Y + 14, width: 30, height: 20 }, path.join(d.home, 'label-100.png'));

  await clickAt(viewButton(BUTTON.horizontalFlip).x, viewButton(BUTTON.horizontalFlip).y);
  for (let i = 0; i < 5; i++) await clickAt(viewButton(BUTTON.rotateClockwise).x, viewButton(BUTTON.rotateClockwise).y, { wait: 250 });
  const turned = await waitFor('the picture on its side', () => {
    const s = shownPicture('turned');
    return s && s.box.width === A.height && s.box.height === A.width && s;
  }, { timeout: 5000, interval: 300 });
  const shown = crop(turned.shot, turned.box, path.join(d.home, 'shown.png'));

  // Edit: the core writes the working copy, turned and mirrored the same way.
  await clickAt(p.X + p.WIDTH - 16 - 20, p.Y + p.HEIGHT - 80 - 20);
  const copy = file(`Previews/${A.name}`);
  await waitFor('the working copy', () => fs.existsSync(copy) && size(copy) === `${A.height} ${A.width}`, { timeout: 10000 });
  const copyRgb = path.join(d.home, 'copy.png');
  d.x('convert', [copy, '-alpha', 'off', `PNG24:${copyRgb}`]);
  const copySpeckless = path.join(d.home, 'copy-speckless.png');
  fs.copyFileSync(copyRgb, copySpeckless);
  withoutSpecks(shown, turned.box);
  withoutSpecks(copySpeckless, turned.box);
  assert.equal(d.differingPixels(shown, copySpeckless), 0, 'the picture shown is the working copy, pixel for pixel');
  const expected = path.join(d.home, 'expected.png');
  d.x('convert', [file(`Screenshots/${A.name}`), '-flop', '-rotate', '90', '-alpha', 'off', `PNG24:${expected}`]);
  assert.equal(d.differingPixels(copyRgb, expected), 0, 'mirrored left to right, then turned clockwise');

  // The editor opens over the copy where the picture was, the rectangle tool
  // chosen; a drag draws a red rectangle.
  await waitFor('the editor over the copy', () => boxOf(shot('editor'), FRAME, { crop: { x: p.X, y: p.Y + 48, width: p.WIDTH, height: p.HEIGHT - 48 } }) !== null, { timeout: 10000, interval: 300 });
  await sleep(800);
  const box = turned.box;
  const rect = { x1: 60, y1: 80, x2: 220, y2: 300 };
  await drag({ x: box.x + rect.x1, y: box.y + rect.y1 }, { x: box.x + rect.x2, y: box.y + rect.y2 });
  await sleep(400);
  const shotsBefore = list('Screenshots');
  const ok = await toolbarButton(0, 'confirm');
  await clickAt(ok.x, ok.y);

  // The capture: turned on its side with the rectangle where it was drawn.
  const capture = file(`Screenshots/${A.name}`);
  await waitFor('the capture rewritten', () => size(capture) === `${A.height} ${A.width}`, { timeout: 10000 });
  await waitFor('the working copy deleted', () => !fs.existsSync(copy), { timeout: 5000 });
  const saved = path.join(d.home, 'saved.png');
  d.x('convert', [capture, '-alpha', 'off', `PNG24:${saved}`]);
  const inside = crop(saved, { x: rect.x1 - 6, y: rect.y1 - 6, width: rect.x2 - rect.x1 + 12, height: rect.y2 - rect.y1 + 12 }, path.join(d.home, 'saved-rect.png'));
  assert.ok(pixelsNear(inside, STROKE) > 2 * (rect.x2 - rect.x1), 'the red rectangle is on the capture where it was drawn');
  const cover = ['-fill', 'black', '-draw', `rectangle ${rect.x1 - 10},${rect.y1 - 10} ${rect.x2 + 10},${rect.y2 + 10}`];
  const [a, b] = [saved, expected].map((f, i) => {
    const out = path.join(d.home, `outside-${i}.png`);
    d.x('convert', [f, ...cover, `PNG24:${out}`]);
    return out;
  });
  assert.equal(d.differingPixels(a, b), 0, 'elsewhere the capture is the turned picture');
  assert.equal(size(file(`Thumbnails/${A.name}`)), '132 176', 'the thumbnail fits the new shape');
  assert.deepEqual(list('Screenshots'), shotsBefore, 'no other capture written');

  // The window is back to preview, showing the changed file at 100 %.
  const again = await waitFor('the changed picture shown', () => {
    const s = shownPicture('after-confirm');
    return s && s.box.width === A.height && s.box.height === A.width && pixelsNear(crop(s.shot, s.box, path.join(d.home, 'after.png')), STROKE) > 100 && s;
  }, { timeout: 10000, interval: 300 });
  const label = crop(again.shot, { x: p.X + 560 + 140 + 4, y: p.Y + 14, width: 30, height: 20 }, path.join(d.home, 'label-after.png'));
  assert.equal(d.differingPixels(label, label100), 0, 'the label reads 100% again');
});

test('保存 with a typed path writes that file and a new capture for the gallery', async () => {
  const shotsBefore = list('Screenshots');
  await clickAt(p.X + p.WIDTH - 16 - 20, p.Y + p.HEIGHT - 80 - 20);
  await waitFor('the editor again', () => fs.existsSync(file(`Previews/${A.name}`)), { timeout: 10000 });
  await sleep(1000);
  const save = await toolbarButton(2, 'save');
  const windowsBefore = new Set(d.visibleWindows().map((w) => w.id));
  await clickAt(save.x, save.y, { wait: 200 });
  await waitFor('the save dialog', () => d.visibleWindows().some((w) => !windowsBefore.has(w.id)), { timeout: 10000, interval: 200 });
  await sleep(800);
  const target = path.join(d.home, 'chosen');
  d.x('xdotool', ['key', 'ctrl+a']);
  d.x('xdotool', ['type', '--delay', '20', target]);
  await sleep(300);
  d.x('xdotool', ['key', 'Return']);
  await waitFor('the chosen file, with its extension', () => fs.existsSync(`${target}.png`), { timeout: 10000 });
  assert.equal(size(`${target}.png`), `${A.height} ${A.width}`);
  const added = await waitFor('a new capture', () => {
    const n = list('Screenshots').filter((f) => !shotsBefore.includes(f));
    return n.length === 1 && n[0];
  }, { timeout: 10000 });
  assert.match(added, /^\d{13}\.png$/);
  await waitFor('its gallery thumbnail', () => list('Thumbnails').includes(added), { timeout: 10000 });
  assert.ok(!fs.existsSync(file(`Previews/${A.name}`)), 'the working copy is deleted');
});

test('a wheel notch up zooms to 110 %', async () => {
  const before = await waitFor('the picture', () => shownPicture('wheel-before'), { timeout: 10000, interval: 300 });
  d.x('xdotool', ['mousemove', String(p.X + 200), String(p.Y + 400), 'click', '4']);
  const after = await waitFor('the picture enlarged', () => {
    const s = shownPicture('wheel-after');
    return s && s.box.width !== before.box.width && s;
  }, { timeout: 5000, interval: 200 });
  assert.ok(Math.abs(after.box.width - before.box.width * 1.1) <= 2 && Math.abs(after.box.height - before.box.height * 1.1) <= 2,
    `${before.box.width}x${before.box.height} became ${after.box.width}x${after.box.height}`);
});

test('maximise maximises and restores, minimise iconifies, the gallery brings the window back', async () => {
  // The window's own buttons from 16 px in, 24 px wide with 8 px between them.
  const button = (i) => inPreview(16 + 12 + i * 32, 24);
  await clickAt(button(2).x, button(2).y);
  await waitFor('maximised', () => /_NET_WM_STATE_MAXIMIZED_VERT/.test(netState()) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(netState()), { timeout: 5000 });
  p = geometryOf(p.id);
  assert.deepEqual([p.X, p.Y, p.WIDTH, p.HEIGHT], [0, 0, d.width, d.height], 'the whole screen');
  await clickAt(button(2).x, button(2).y);
  await waitFor('restored', () => !/MAXIMIZED/.test(netState()), { timeout: 5000 });
  await waitFor('its place again', () => (p = geometryOf(p.id)).WIDTH === 1280, { timeout: 5000 });
  await clickAt(button(1).x, button(1).y);
  await waitFor('iconified', () => /Iconic/.test(wmState()), { timeout: 5000 });
  await openFromGallery(B, 'back');
  await waitFor('shown again', () => /Normal/.test(wmState()) && !/HIDDEN/.test(netState()), { timeout: 5000 });
  // The picture area within the window's rounded corners, whose edge pixels
  // blend the page into the desk.
  const area = { x: p.X + 16, y: p.Y + 48, width: p.WIDTH - 32, height: p.HEIGHT - 48 - 16 };
  await waitFor('showing the other capture', () => boxOf(shot('back-shown'), '#808080', { fuzz: '1%', crop: area })?.width === B.width, { timeout: 10000, interval: 300 });
});
