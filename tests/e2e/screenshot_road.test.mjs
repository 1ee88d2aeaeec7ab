// A screenshot from shortcut to clipboard with the real program on a
// two-monitor desk under Xvfb, driven only through xdotool: drag a region on
// the second monitor, draw a rectangle on it, double click to copy. The
// clipboard then holds the region's pixels with the rectangle, the gallery
// folders hold the auto-save copy and its thumbnail, the toast shows on the
// second monitor and every capture panel is gone. Escape ends a capture with
// the clipboard untouched, and the next capture works the same.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, listDir } from './lib/desktop.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const SHORTCUT = 'super+shift+z';
// The region dragged on monitor 2, in its pixels (the pixel ratio is 1 here).
const REGION = { x: 300, y: 200, width: 800, height: 400 };
const STROKE = '#F22B24';
const TOAST_GREEN = '#00B551';

const capturePanelsShown = (d) =>
  d.visibleWindows().map((w) => parseGeometry(w.geometry)).filter((g) => g.WIDTH === 1920 && g.HEIGHT >= 1080).length;

// How many pixels of a picture (or of a crop of it) lie within `tolerance`
// (per channel, 0-255) of a colour.
function pixelsNear(d, file, color, { crop = null, tolerance = 12 } = {}) {
  const args = [file];
  if (crop) args.push('-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage');
  args.push('-alpha', 'off', '-depth', '8', 'rgb:-');
  const r = spawnSync('convert', args, { env: d.env, maxBuffer: 64 * 1024 * 1024 });
  if (r.status !== 0) throw new Error(`convert: ${r.stderr}`);
  const want = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  let n = 0;
  for (let i = 0; i + 2 < r.stdout.length; i += 3) {
    if (want.every((c, k) => Math.abs(r.stdout[i + k] - c) <= tolerance)) n++;
  }
  return n;
}

// The clipboard's PNG, or null while it holds none.
function clipboardPng(d, file) {
  const r = d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t image/png -o > "$1" && test -s "$1" && echo ok', 'sh', file]);
  return r.trim() === 'ok' ? file : null;
}

let d;
let ids;
before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  const bg = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '11', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  ids = d.readStore().screen_ids;
  assert.equal(ids.length, 2, `screen_ids: ${JSON.stringify(ids)}`);
});
after(async () => { await d.stop(); });

// Starts a capture and waits until both panels show their frozen picture.
async function startCapture(label) {
  // A capture left up by a failed test before would swallow the shortcut.
  if (capturePanelsShown(d) > 0) {
    d.x('xdotool', ['key', 'Escape']);
    await waitFor(`${label}: an earlier capture ended`, () => capturePanelsShown(d) === 0, { timeout: 10000 });
  }
  const mtimes = Object.fromEntries(Object.entries(d.captureFiles()).map(([id, f]) => [id, fs.statSync(f).mtimeMs]));
  const fresh = () => {
    const files = d.captureFiles();
    return ids.every((id) => files[id] && fs.statSync(files[id]).mtimeMs !== mtimes[id]);
  };
  // The page reports itself loaded some time after start-up: press until the
  // capture happens.
  await waitFor(`${label}: a capture of both monitors`, async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1000);
    return fresh();
  }, { timeout: 40000, interval: 200 });
  await waitFor(`${label}: both capture panels shown`, () => capturePanelsShown(d) === 2, { timeout: 10000 });
  // Painted: monitor 2 shows its capture, darkened.
  const files = d.captureFiles();
  const darkened = path.join(d.home, `${label}-darkened.png`);
  d.x('convert', [files[ids[1]], '-fill', 'black', '-colorize', '30%', `PNG24:${darkened}`]);
  await waitFor(`${label}: the darkened capture on monitor 2`, () => {
    const shot = d.screenshot(path.join(d.home, `${label}-shown.png`));
    const part = path.join(d.home, `${label}-shown-2.png`);
    d.x('convert', [shot, '-crop', '1920x1080+1920+0', '+repage', `PNG24:${part}`]);
    return d.differingPixels(part, darkened, '3%') < 1920 * 1080 * 0.01;
  }, { timeout: 20000, interval: 500 });
  return files;
}

// A left drag with xdotool from one screen point to another, in steps.
const drag = (from, to) => d.drag(from, to);

const onMonitor2 = (x, y) => ({ x: 1920 + x, y });

async function dragRegion() {
  await drag(onMonitor2(REGION.x, REGION.y), onMonitor2(REGION.x + REGION.width, REGION.y + REGION.height));
}

// The toolbar stands right-aligned under the region; its first button is the
// rectangle tool. Its left edge is found on the screen along the buttons' row.
async function clickRectangleTool(label) {
  const top = REGION.y + REGION.height + 10;
  const rowY = top + 22;
  const light = /#F7F7F7|#2C2C2C/i;
  const xs = await waitFor('the toolbar under the region', () => {
    const shot = d.screenshot(path.join(d.home, `${label}-toolbar.png`));
    const txt = d.x('convert', [shot, '-crop', `${REGION.width}x1+${1920 + REGION.x}+${rowY}`, '+repage', 'txt:-']);
    const found = txt.split('\n').filter((l) => light.test(l)).map((l) => Number(l.split(',')[0]));
    return found.length > 0 && found;
  }, { timeout: 5000, interval: 300 });
  const left = 1920 + REGION.x + Math.min(...xs);
  d.x('xdotool', ['mousemove', String(left + 8 + 18), String(rowY), 'click', '1']);
  await sleep(1500);
}

// `gap`: the milliseconds from the first click's release to the second press.
async function copyByDoubleClick(point, gap = 80) {
  d.x('xdotool', ['mousemove', String(point.x), String(point.y)]);
  await sleep(150);
  d.x('xdotool', ['click', '--repeat', '2', '--delay', String(gap), '1']);
}

function regionOfCapture(file, label) {
  const out = path.join(d.home, `${label}-expected.png`);
  d.x('convert', [file, '-crop', `${REGION.width}x${REGION.height}+${REGION.x}+${REGION.y}`, '+repage', `PNG24:${out}`]);
  return out;
}

// `rect`: the rectangle drawn, in region pixels; outside it (and its stroke)
// the copy must be the capture pixel for pixel.
async function assertCopied(label, files, { rect, screenshotsBefore, thumbsBefore }) {
  await waitFor(`${label}: both capture panels hidden`, () => capturePanelsShown(d) === 0, { timeout: 10000 });
  // The toast on monitor 2 (it hides itself 2.5 s later): 300 × 60 at (x + w/2 − 150, y + 150).
  const toastBox = { x: 1920 + 960 - 150, y: 150, width: 300, height: 60 };
  await waitFor(`${label}: the success toast on monitor 2`, () => {
    const shot = d.screenshot(path.join(d.home, `${label}-toast.png`));
    return pixelsNear(d, shot, TOAST_GREEN, { crop: toastBox, tolerance: 24 }) > 30;
  }, { timeout: 5000, interval: 200 });
  const clip = await waitFor(`${label}: a PNG on the clipboard`, () => clipboardPng(d, path.join(d.home, `${label}-clip.png`)), { timeout: 10000, interval: 300 });
  const size = d.x('identify', ['-format', '%w %h', clip]).trim();
  assert.equal(size, `${REGION.width} ${REGION.height}`, 'the clipboard holds the region');
  const flat = path.join(d.home, `${label}-clip24.png`);
  d.x('convert', [clip, '-alpha', 'off', `PNG24:${flat}`]);
  const expected = regionOfCapture(files[ids[1]], label);
  const diff = d.differingPixels(flat, expected);
  assert.ok(diff > 0, 'the rectangle is on the copied picture');
  assert.ok(pixelsNear(d, flat, STROKE) > 2 * (rect.x2 - rect.x1), 'the red stroke is on the copied picture');
  const cover = ['-fill', 'black', '-draw', `rectangle ${rect.x1 - 10},${rect.y1 - 10} ${rect.x2 + 10},${rect.y2 + 10}`];
  const [a, b] = [flat, expected].map((f, i) => {
    const out = path.join(d.home, `${label}-outside-${i}.png`);
    d.x('convert', [f, ...cover, `PNG24:${out}`]);
    return out;
  });
  assert.equal(d.differingPixels(a, b), 0, 'outside the rectangle the copy is the capture, pixel for pixel');
  // The auto-save copy and its thumbnail.
  const shots = path.join(d.dataDir, 'Screenshots');
  const thumbs = path.join(d.dataDir, 'Thumbnails');
  const newShots = await waitFor(`${label}: a new file in Screenshots`, () => {
    const n = listDir(shots).filter((f) => !screenshotsBefore.includes(f));
    return n.length === 1 && n;
  });
  assert.match(newShots[0], /^\d{13}\.png$/);
  await waitFor(`${label}: its thumbnail`, () => listDir(thumbs).filter((f) => !thumbsBefore.includes(f)).includes(newShots[0]));
}

test('copy: region, rectangle and double click reach the clipboard and the gallery', async () => {
  const files = await startCapture('copy');
  const screenshotsBefore = listDir(path.join(d.dataDir, 'Screenshots'));
  const thumbsBefore = listDir(path.join(d.dataDir, 'Thumbnails'));
  await dragRegion();
  const rect = { x1: 100, y1: 80, x2: 400, y2: 250 };
  await clickRectangleTool('copy');
  await drag(onMonitor2(REGION.x + rect.x1, REGION.y + rect.y1), onMonitor2(REGION.x + rect.x2, REGION.y + rect.y2));
  await sleep(500);
  // In the editor, away from the rectangle.
  await copyByDoubleClick(onMonitor2(REGION.x + 650, REGION.y + 330));
  await assertCopied('copy', files, { rect, screenshotsBefore, thumbsBefore });
});

test('a double click at the desktop\'s pace in the editor copies: 300 ms between its clicks, within GTK\'s 400', async () => {
  const files = await startCapture('pace');
  const screenshotsBefore = listDir(path.join(d.dataDir, 'Screenshots'));
  const thumbsBefore = listDir(path.join(d.dataDir, 'Thumbnails'));
  await dragRegion();
  const rect = { x1: 150, y1: 120, x2: 450, y2: 280 };
  await clickRectangleTool('pace');
  await drag(onMonitor2(REGION.x + rect.x1, REGION.y + rect.y1), onMonitor2(REGION.x + rect.x2, REGION.y + rect.y2));
  await sleep(500);
  await copyByDoubleClick(onMonitor2(REGION.x + 650, REGION.y + 60), 300);
  await assertCopied('pace', files, { rect, screenshotsBefore, thumbsBefore });
});

test('Escape on a fresh capture hides every panel and leaves the clipboard alone', async () => {
  const before = clipboardPng(d, path.join(d.home, 'escape-before.png'));
  const shotsBefore = listDir(path.join(d.dataDir, 'Screenshots'));
  await startCapture('escape');
  await dragRegion();
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('both capture panels hidden', () => capturePanelsShown(d) === 0, { timeout: 10000 });
  await sleep(500);
  const afterClip = clipboardPng(d, path.join(d.home, 'escape-after.png'));
  if (before) {
    assert.ok(afterClip, 'the clipboard still holds its picture');
    assert.equal(d.differingPixels(before, afterClip), 0, 'the clipboard is unchanged');
  } else {
    assert.equal(afterClip, null);
  }
  assert.deepEqual(listDir(path.join(d.dataDir, 'Screenshots')), shotsBefore, 'no file saved');
});

test('the next capture starts from a clear page and copies the same way', async () => {
  // A new background, so the copy must come from this capture.
  d.x('xsetroot', ['-solid', '#3366aa']);
  await sleep(300);
  const screenshotsBefore = listDir(path.join(d.dataDir, 'Screenshots'));
  const thumbsBefore = listDir(path.join(d.dataDir, 'Thumbnails'));
  const files = await startCapture('again');
  await dragRegion();
  const rect = { x1: 200, y1: 100, x2: 500, y2: 300 };
  await clickRectangleTool('again');
  await drag(onMonitor2(REGION.x + rect.x1, REGION.y + rect.y1), onMonitor2(REGION.x + rect.x2, REGION.y + rect.y2));
  await sleep(500);
  await copyByDoubleClick(onMonitor2(REGION.x + 700, REGION.y + 50));
  await assertCopied('again', files, { rect, screenshotsBefore, thumbsBefore });
});
