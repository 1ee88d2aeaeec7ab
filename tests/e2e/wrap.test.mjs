// Device-frame screenshots with the real program under Xvfb, reached from the
// capture toolbar's "带壳截图" as a user would: the chooser, a computer frame
// copied at once, and a phone frame dragged over the screen and captured.
// The frame pictures and their HTTPS server on the loopback interface come
// from lib/wrappers.mjs (the loopback build of the program trusts its CA
// through its CA-file setting).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';
import { LOOPBACK_EXE as EXE, WRAPPERS, drawFrames, serveFrames } from './lib/wrappers.mjs';

const W = 1512;
const H = 982;
const SHORTCUT = 'super+shift+z';
const REGION = { x: 300, y: 200, width: 800, height: 400 };

let d;
let server;
let requests;
let background;

before(async () => {
  if (!fs.existsSync(EXE)) throw new Error(`${EXE} is missing: build it with \`cmake --build build --target tovik-screenshot-loopback\` (make test-e2e does)`);
  d = await new Desktop({ width: W, height: H }).start();
  server = await serveFrames(d.home, drawFrames(d.home));
  requests = server.requests;

  background = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${W}x${H}`, '-seed', '22', 'plasma:fractal', '-depth', '8', `PNG24:${background}`]);
  d.xTry('display', ['-window', 'root', background]);
  await d.launch({ exe: EXE });
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
});

after(async () => {
  server?.close();
  if (process.env.TOVIK_E2E_KEEP) fs.writeFileSync(path.join(d.home, 'program-output.txt'), `${d.app?.out}\n${d.app?.err}`);
  await d.stop();
});

const windowsSized = (w, h) => d.visibleWindows().map((v) => ({ ...v, g: parseGeometry(v.geometry) })).filter((v) => v.g.WIDTH === w && v.g.HEIGHT === h);
const capturePanelShown = () => d.visibleWindows().some((w) => parseGeometry(w.geometry).WIDTH === W);

function clipboardPng(file) {
  const r = d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t image/png -o > "$1" && test -s "$1" && echo ok', 'sh', file]);
  return r.trim() === 'ok' ? file : null;
}
const size = (file) => d.x('identify', ['-format', '%w %h', file]).trim();
const alphaAt = (file, x, y) => Number(d.x('convert', [file, '-crop', `1x1+${x}+${y}`, '-format', '%[fx:int(255*a)]', 'info:']).trim());
function crop(file, w, h, x, y, out) {
  d.x('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', `PNG32:${path.join(d.home, out)}`]);
  return path.join(d.home, out);
}

// The window manager takes over the move once the page's press has crossed
// the bridge; a pointer moved before that is not followed.
const drag = (from, to) => d.drag(from, to, { steps: 10, holdMs: 150 });

// From the capture toolbar to the chooser: a capture, a region, then the
// toolbar's "带壳截图" (counted from the toolbar's right end: confirm, cancel,
// save, undo, a divider, then it).
async function openChooserFromTheToolbar(label) {
  await waitFor(`${label}: a capture`, async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1000);
    return capturePanelShown();
  }, { timeout: 40000, interval: 200 });
  await sleep(800);
  await drag({ x: REGION.x, y: REGION.y }, { x: REGION.x + REGION.width, y: REGION.y + REGION.height });
  await sleep(500);
  const right = REGION.x + REGION.width;
  const rowY = REGION.y + REGION.height + 1 + 10 + 22;
  d.x('xdotool', ['mousemove', String(right - 220), String(rowY), 'click', '1']);
  const chooser = await waitFor(`${label}: the chooser`, () => windowsSized(1096, 604)[0], { timeout: 15000 }).catch((e) => {
    d.screenshot(path.join(d.home, `${label}-no-chooser.png`));
    throw e;
  });
  await waitFor(`${label}: the capture panel gone`, () => !capturePanelShown(), { timeout: 5000 });
  // Its page has drawn its cards (white on grey).
  await waitFor(`${label}: the chooser's cards`, () => cardRuns(chooser.g, 0).length > 0, { timeout: 15000, interval: 300 });
  return chooser.g;
}

// The vertical runs of card white in the chooser's grid box (window y 73 to
// 581) in column `col`, beside the preview, in window coordinates.
function cardRuns(g, col) {
  const x = g.X + 48 + col * 340 + 20;
  const shot = d.screenshot(path.join(d.home, 'chooser.png'));
  const txt = d.x('convert', [shot, '-crop', `1x508+${x}+${g.Y + 73}`, '+repage', '-depth', '8', 'txt:-']);
  const white = txt.split('\n').filter((l) => /#FFFFFF/i.test(l)).map((l) => Number(l.split(':')[0].split(',')[1]) + 73);
  const runs = [];
  for (const y of white) {
    const last = runs.at(-1);
    if (last && y === last[1]) last[1] = y + 1;
    else runs.push([y, y + 1]);
  }
  return runs.filter(([a, b]) => b - a >= 3);
}

// Card (row, col) of the grid: rows start 240 apart at 97 - scrollTop.
async function clickCard(g, row, col) {
  let top = 97 + 240 * row;
  if (top + 60 > 581) {
    // Below the box: one wheel step, then the card tops as they now stand
    // (a run with a real top edge, below the box's top).
    d.x('xdotool', ['mousemove', String(g.X + 548), String(g.Y + 300), 'click', '5']);
    await sleep(600);
    const runs = cardRuns(g, col).filter(([a]) => a > 73);
    assert.ok(runs.length > 0, 'cards after scrolling');
    // The scroll is less than a row: the first real top edge gives it.
    const shift = ((97 - runs[0][0]) % 240 + 240) % 240;
    top = 97 + 240 * row - shift;
    assert.ok(top + 40 < 581 && top >= 73, `row ${row} visible after a scroll of ${shift}`);
  }
  d.x('xdotool', ['mousemove', String(g.X + 48 + col * 340 + 160), String(g.Y + top + 30), 'click', '1']);
}

test('a computer frame from the capture toolbar: the whole monitor in the frame on the clipboard', async () => {
  const reference = d.screenshot(path.join(d.home, 'reference.png'));
  assert.equal(d.differingPixels(reference, background), 0, 'the known picture is on the screen');
  const chooser = await openChooserFromTheToolbar('computer');
  // Centred on the monitor.
  assert.deepEqual([chooser.X, chooser.Y], [W / 2 - 548, H / 2 - 302]);
  await clickCard(chooser, 0, 1); // "MacBook Pro 14"
  const clip = await waitFor('a framed picture on the clipboard', () => {
    const f = clipboardPng(path.join(d.home, 'computer-clip.png'));
    return f && size(f) === '1900 1200' && f;
  }, { timeout: 20000, interval: 300 });
  // Pixel (193 + x, 57 + y) is the screen's (x, y), without the chooser; the
  // border is the frame picture's.
  assert.equal(d.differingPixels(crop(clip, W, H, 193, 57, 'computer-screen.png'), reference), 0, 'the screen area is the monitor');
  const expected = path.join(d.home, 'computer-expected.png');
  d.x('convert', ['-size', '1900x1200', 'xc:none', reference, '-geometry', '+193+57', '-composite',
    path.join(d.home, 'MacBookPro14.png'), '-geometry', '+0+0', '-composite', `PNG32:${expected}`]);
  assert.equal(d.differingPixels(clip, expected), 0, 'the border as drawn');
  await waitFor('the chooser closed', () => windowsSized(1096, 604).length === 0, { timeout: 5000 });
  assert.deepEqual(requests, [`${WRAPPERS}MacBookPro14.png`]);
});

// The phone-frame panel once shown centred on the monitor (where it was
// dragged before, it is moved back).
async function centredPanel(label) {
  let last = null;
  try {
    return await waitFor(`${label}: the phone-frame panel, centred`, () => {
      last = windowsSized(394, 804)[0] ?? windowsSized(393, 803)[0] ?? last;
      return last && Math.abs(last.g.X - 559) <= 1 && Math.abs(last.g.Y - 89) <= 1 && last;
    }, { timeout: 15000, interval: 100 });
  } catch (e) {
    throw new Error(`${e.message}; last seen: ${last?.geometry?.replace(/\n/g, ' ')}`);
  }
}

// The phone road, up to the clipboard; answers the clipboard file.
async function phoneRoad(label) {
  const chooser = await openChooserFromTheToolbar(label);
  await clickCard(chooser, 2, 2); // "iPhone 16 ProMax"
  const panel = await centredPanel(label);
  // Drag it by its bezel.
  await drag({ x: panel.g.X + 6, y: panel.g.Y + 400 }, { x: panel.g.X + 6 - 300, y: panel.g.Y + 400 + 60 });
  const moved = await waitFor(`${label}: the panel moved`, () => {
    const p = windowsSized(panel.g.WIDTH, panel.g.HEIGHT)[0];
    return p && p.g.X !== panel.g.X && p;
  }, { timeout: 5000 });
  assert.ok(Math.abs(moved.g.X - (panel.g.X - 300)) <= 2 && Math.abs(moved.g.Y - (panel.g.Y + 60)) <= 2, `dragged: ${moved.geometry}`);
  d.x('xdotool', ['mousemove', String(moved.g.X + 197), String(moved.g.Y + 402), 'click', '1']);
  const clip = await waitFor(`${label}: the phone picture on the clipboard`, () => {
    const f = clipboardPng(path.join(d.home, `${label}-clip.png`));
    return f && size(f) === '394 804' && f;
  }, { timeout: 20000, interval: 300 });
  await waitFor(`${label}: the panel hidden`, () => windowsSized(moved.g.WIDTH, moved.g.HEIGHT).length === 0, { timeout: 5000 });
  return { clip, at: { x: moved.g.X, y: moved.g.Y } };
}

// The picture holds the known desktop under the panel's screen area. Both are
// compared where the picture is opaque (its cut corners have no colour to
// speak of).
function assertPhonePicture(label, { clip, at }) {
  const screen = crop(clip, 354, 769, 19, 17, `${label}-screen.png`);
  const under = path.join(d.home, `${label}-under.png`);
  d.x('convert', [crop(background, 354, 769, at.x + 19, at.y + 17, `${label}-bg.png`), screen, '-compose', 'CopyOpacity',
    '-composite', '-background', 'black', '-alpha', 'remove', `PNG24:${under}`]);
  const flat = path.join(d.home, `${label}-screen-flat.png`);
  d.x('convert', [screen, '-background', 'black', '-alpha', 'remove', `PNG24:${flat}`]);
  assert.equal(d.differingPixels(flat, under), 0, 'the screen area holds what lay under the panel, nothing of the panel');
  for (const [x, y] of [[19, 17], [372, 17], [19, 785], [372, 785]]) assert.equal(alphaAt(clip, x, y), 0, `corner ${x},${y} transparent`);
  assert.equal(alphaAt(clip, 19 + 177, 17 + 384), 255);
  assert.equal(alphaAt(clip, 2, 400), 255, 'the bezel');
}

test('a phone frame without a compositor: shown centred, dragged, captured after it left the screen', async () => {
  // No compositor: the panel's transparent parts are black on the screen, so
  // a capture before the panel had gone would show black.
  const road = await phoneRoad('phone');
  assertPhonePicture('phone', road);
  assert.deepEqual(requests, [`${WRAPPERS}MacBookPro14.png`, `${WRAPPERS}iPhone16ProMax.png`]);
});

test('a phone frame under a compositor: the same picture, the panel seen through', async () => {
  const compositor = spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' });
  const gone = new Promise((r) => compositor.once('exit', r));
  try {
    await sleep(500);
    assert.equal(compositor.exitCode, null, 'xcompmgr runs');
    const road = await phoneRoad('composited');
    assertPhonePicture('composited', road);
  } finally {
    compositor.kill();
    await gone;
  }
  await sleep(300);
  assert.equal(requests.length, 2, `the picture on disk is used: ${JSON.stringify(requests)}`);
});

test('a second choice makes no request, and Escape puts the phone frame away without a capture', async () => {
  const before = fs.readFileSync(clipboardPng(path.join(d.home, 'escape-before.png')));
  const chooser = await openChooserFromTheToolbar('escape');
  await clickCard(chooser, 2, 2); // "iPhone 16 ProMax", its picture on disk now
  const panel = await centredPanel('escape');
  await sleep(300);
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the panel put away', () => windowsSized(panel.g.WIDTH, panel.g.HEIGHT).length === 0, { timeout: 5000 });
  await sleep(500);
  assert.deepEqual(fs.readFileSync(clipboardPng(path.join(d.home, 'escape-after.png'))), before, 'nothing captured');
  assert.equal(requests.length, 2, `no new request: ${JSON.stringify(requests)}`);
});
