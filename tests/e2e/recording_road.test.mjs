// A screen recording from shortcut to clipboard with the real program on a
// two-monitor desk under Xvfb with a compositor, driven only through xdotool:
// the recording shortcut dims both monitors, a drag frames a moving picture on
// the second monitor, 开始录制 counts down, the recorder bar stops the
// recording, and the trim window copies the clip. Then, with the same program:
// a GIF of the first half, a paused recording, Escape while editing, 取消
// during the count-down, and the trim window's close button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, rgb, findColor } from './lib/desktop.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const SHORTCUT = 'super+shift+r';
// The moving picture and the region, in desk pixels (monitor 2 starts at 1920).
const REGION = { x: 2120, y: 200, width: 800, height: 600 };
const BAR = { x: 2664, y: 810, width: 256, height: 44 };
const TRIM = { x: 680, y: 290, width: 560, height: 500 };
const PRIMARY = '#1B77FF';
const TOAST_GREEN = '#00B551';

let d;
let shots = 0;
const shot = () => d.screenshot(path.join(d.home, `shot-${++shots}.png`));
const recordings = () => path.join(d.dataDir, 'ScreenRecordings');
const thumbnails = () => path.join(d.dataDir, 'Thumbnails');
const listDir = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

const meanLuma = (file, box) => {
  const b = rgb(file, box);
  let sum = 0;
  for (let i = 0; i + 2 < b.length; i += 3) sum += 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2];
  return sum / (b.length / 3);
};

const distinctColors = (file, box) => {
  const b = rgb(file, box);
  const seen = new Set();
  for (let i = 0; i + 2 < b.length; i += 3) seen.add((b[i] >> 3) * 1024 + (b[i + 1] >> 3) * 32 + (b[i + 2] >> 3));
  return seen.size;
};

const windowsOfSize = (w, h) =>
  d.visibleWindows().map((v) => ({ id: v.id, ...parseGeometry(v.geometry) })).filter((g) => g.WIDTH === w && g.HEIGHT === h);
const overlaysShown = () => d.visibleWindows().map((v) => parseGeometry(v.geometry)).filter((g) => g.WIDTH === 1920 && g.HEIGHT >= 1080).length;

function click(x, y) {
  d.x('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

const drag = (from, to, steps) => d.drag(from, to, { steps, sync: true, releaseMs: 100 });

// Monitor 1's empty desk and monitor 2 beside the picture, dimmed by 30 %.
const DIM_PROBES = [{ x: 300, y: 500, width: 100, height: 100 }, { x: 3300, y: 500, width: 100, height: 100 }];
let undimmed = [];
const dimmed = (file) => DIM_PROBES.every((b, i) => meanLuma(file, b) < 0.8 * undimmed[i]);

async function openOverlays(label) {
  if (overlaysShown() > 0) {
    d.x('xdotool', ['key', 'Escape']);
    await waitFor(`${label}: earlier overlays gone`, () => overlaysShown() === 0, { timeout: 10000 });
  }
  // The pages report themselves loaded and ffmpeg is made ready some time
  // after start-up: press until both monitors dim.
  await waitFor(`${label}: both monitors dimmed`, async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(800);
    return overlaysShown() === 2 && dimmed(shot());
  }, { timeout: 60000, interval: 300 });
}

async function frameRegion() {
  await drag({ x: REGION.x, y: REGION.y }, { x: REGION.x + REGION.width, y: REGION.y + REGION.height });
}

// The options bar stands right-aligned under the region; its primary button
// is 开始录制.
async function findStartButton(label) {
  const row = { x: REGION.x, y: REGION.y + REGION.height + 10, width: REGION.width, height: 44 };
  return waitFor(`${label}: the start button under the region`, () => {
    const f = findColor(shot(), row, PRIMARY, 20);
    return f.n > 200 && f;
  }, { timeout: 5000, interval: 200 });
}

// Picks a value of the format chooser: right of the clarity chooser, 33 px
// (gap, divider, gap) left of the start button.
async function chooseFormat(label, start, value) {
  const cx = start.x1 - 33 - 42;
  click(cx, start.cy);
  await sleep(500);
  // The current value's button is framed in the primary colour; the other
  // value stands 64 px beside it.
  const below = { x: cx - 120, y: start.y2 + 10, width: 240, height: 80 };
  const current = await waitFor(`${label}: the format popover`, () => {
    const f = findColor(shot(), below, PRIMARY, 30);
    return f.n > 20 && f;
  }, { timeout: 5000, interval: 200 });
  click(value === 'GIF' ? current.cx + 64 : current.cx, current.cy);
  await sleep(300);
}

async function waitForBar(label) {
  return waitFor(`${label}: the recorder bar`, () => windowsOfSize(BAR.width, BAR.height)[0], { timeout: 15000, interval: 50 });
}

// When a window of the program that is not showing now first shows: a
// watcher beside the test's own (blocking) work lists the visible windows
// over and over and answers halfway between the last listing without the new
// window and the first with it. The clip's length is checked against the
// moment the bar showed, so it is taken this closely.
function watchForNewWindow() {
  const script = `
    const { execFileSync } = require('node:child_process');
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const list = () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', process.argv[1]], { encoding: 'utf8' }).split('\\n').filter(Boolean);
      } catch {
        return [];
      }
    };
    const start = new Set(list());
    let last = Date.now();
    for (;;) {
      const before = Date.now();
      const ids = list();
      const asked = (before + Date.now()) / 2;
      if (ids.some((id) => !start.has(id))) {
        console.log(Math.round((last + asked) / 2));
        break;
      }
      last = asked;
      Atomics.wait(pause, 0, 0, 10);
    }`;
  const child = spawn(process.execPath, ['-e', script, String(d.app.pid)], { env: d.env, stdio: ['ignore', 'pipe', 'ignore'] });
  d.procs.push(child);
  let out = '';
  child.stdout.on('data', (b) => (out += b));
  const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
  return new Promise((resolve, reject) => child.on('exit', () => {
    clearTimeout(timer);
    const at = Number(out.trim());
    if (at > 0) resolve(at);
    else reject(new Error('no new window showed'));
  }));
}

const stopButton = (bar) => ({ x: bar.X + bar.WIDTH - 12 - 36, y: bar.Y + 22 });
const pauseButton = (bar) => ({ x: bar.X + 12 + 84 + 4 + 9 + 4 + 14, y: bar.Y + 22 });

async function waitForTrimWindow(label) {
  const w = await waitFor(`${label}: the trim window`, () => windowsOfSize(TRIM.width, TRIM.height)[0], { timeout: 15000, interval: 100 });
  // The recording plays in the player box once it is finished.
  await waitFor(`${label}: the recording in the trim window`, () =>
    distinctColors(shot(), { x: w.X + 40, y: w.Y + 60, width: 480, height: 200 }) > 40, { timeout: 20000, interval: 300 });
  return w;
}

const copyButton = (w) => ({ x: w.X + w.WIDTH - 1 - 16 - 140 - 8 - 70, y: w.Y + w.HEIGHT - 1 - 36 });

async function toastShown(label, text) {
  await waitFor(`${label}: the ${text} toast on the primary monitor`, () =>
    findColor(shot(), { x: 810, y: 150, width: 300, height: 60 }, TOAST_GREEN, 24).n > 30, { timeout: 20000, interval: 200 });
}

// The clip the clipboard names, once it names a new one.
async function clipboardClip(label, ext, before) {
  return waitFor(`${label}: a ${ext} clip on the clipboard`, () => {
    const list = d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t text/uri-list -o']).trim();
    const uri = list.split(/\r?\n/)[0] ?? '';
    const m = new RegExp(`^file://.*/ScreenRecordings/(\\d{13})\\.${ext}$`).exec(uri);
    if (!m || m[1] === before) return null;
    return { ms: m[1], file: decodeURIComponent(uri.slice('file://'.length)) };
  }, { timeout: 30000, interval: 300 });
}

function probe(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height,r_frame_rate,avg_frame_rate:format=duration', '-of', 'json', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const j = JSON.parse(r.stdout);
  const [num, den] = j.streams[0].avg_frame_rate.split('/').map(Number);
  return { ...j.streams[0], fps: num / (den || 1), duration: Number(j.format.duration) };
}

function frameAt(file, seconds, out) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-ss', String(seconds), '-i', file, '-frames:v', '1', out]);
  assert.equal(r.status, 0, String(r.stderr));
  return out;
}

const workFolders = () => listDir(recordings()).filter((n) => /^\d{13}$/.test(n));
const ffmpegChildren = () => d.xTry('pgrep', ['-P', String(d.app.pid), 'ffmpeg']).trim();

// Records from the shortcut to the trim window: `during(bar)` runs while the
// bar shows and resolves when the stop is to be clicked.
// The stop is clicked `seconds` after the bar showed.
const stopAfter = (seconds) => (bar) => sleep(bar.shownAt + seconds * 1000 - Date.now());

async function record(label, { format = 'MP4', during = stopAfter(3) } = {}) {
  await openOverlays(label);
  await frameRegion();
  let start = await findStartButton(label);
  if (format !== 'MP4') {
    await chooseFormat(label, start, format);
    start = await findStartButton(label);
  }
  const before = shot();
  const dialBox = { x: REGION.x + REGION.width / 2 - 60, y: REGION.y + REGION.height / 2 - 60, width: 120, height: 120 };
  const lumaBefore = meanLuma(before, dialBox);
  // Nothing else of the program shows until the bar.
  const barShown = watchForNewWindow();
  await sleep(300);
  click(start.cx, start.cy);
  await sleep(600);
  const lumaDial = meanLuma(shot(), dialBox);
  const bar = { ...(await waitForBar(label)), shownAt: await barShown };
  await during(bar);
  const stop = stopButton(bar);
  click(stop.x, stop.y);
  const stoppedAt = Date.now();
  return { bar, stoppedAt, lumaBefore, lumaDial };
}

before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  // A compositor, or the transparent overlays (and the recording) are black.
  d.procs.push(spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' }));
  // A moving picture filling the region.
  d.procs.push(spawn('ffplay', ['-v', 'error', '-an', '-noborder', '-left', String(REGION.x), '-top', String(REGION.y), '-x', String(REGION.width), '-y', String(REGION.height),
    '-f', 'lavfi', `testsrc2=size=${REGION.width}x${REGION.height}:rate=30`], { env: { ...d.env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' }));
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  // The picture stays below every panel, as a window of another program would.
  const picture = await waitFor('the moving picture', () => d.xTry('xdotool', ['search', '--onlyvisible', '--class', 'ffplay']).trim().split('\n')[0], { timeout: 10000 });
  d.x('wmctrl', ['-i', '-r', picture, '-b', 'add,below']);
  await sleep(500);
  const desk = shot();
  undimmed = DIM_PROBES.map((b) => meanLuma(desk, b));
});
after(async () => { await d.stop(); });

let firstClip = null;

test('MP4: shortcut, region, count-down, bar, stop, trim window, copy', async () => {
  const thumbsBefore = listDir(thumbnails());
  const { bar, stoppedAt, lumaBefore, lumaDial } = await record('mp4');
  assert.ok(lumaDial < 0.8 * lumaBefore, `the count-down dial darkens the region's middle (${lumaDial} against ${lumaBefore})`);
  assert.deepEqual([bar.X, bar.Y], [BAR.x, BAR.y], 'the bar stands under the region, right-aligned');
  const elapsed = (stoppedAt - bar.shownAt) / 1000;

  await waitFor('bar and overlays gone', () => windowsOfSize(BAR.width, BAR.height).length === 0 && overlaysShown() === 0, { timeout: 10000 });
  const trim = await waitForTrimWindow('mp4');
  assert.deepEqual([trim.X, trim.Y], [TRIM.x, TRIM.y], 'the trim window is centred on the primary monitor');
  const cover = findColor(shot(), { x: trim.X + 40, y: trim.Y + 380, width: 480, height: 50 }, '#FFDC00', 20);
  assert.ok(cover.n > 50, 'the trim bar\'s handles show over the covers');

  const copy = copyButton(trim);
  click(copy.x, copy.y);
  await waitFor('the trim window hidden', () => windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 5000 });
  await toastShown('mp4', '复制成功');
  const clip = await clipboardClip('mp4', 'mp4', null);
  firstClip = clip.ms;
  assert.ok(fs.existsSync(clip.file), clip.file);
  const p = probe(clip.file);
  assert.equal(p.codec_name, 'h264');
  assert.deepEqual([p.width, p.height], [1440, 1080], '800 × 600 recorded at 1080P');
  assert.ok(Math.abs(p.fps - 30) < 0.5, `30 fps: ${p.avg_frame_rate}`);
  assert.ok(Math.abs(p.duration - elapsed) <= 0.4, `lasts ${p.duration} s for ${elapsed} s on the bar`);
  const a = frameAt(clip.file, 0.5, path.join(d.home, 'frame-a.png'));
  const b = frameAt(clip.file, 2.5, path.join(d.home, 'frame-b.png'));
  assert.ok(d.differingPixels(a, b, '5%') > 10000, 'the picture moves in the recording');
  const thumb = await waitFor('the gallery thumbnail', () => listDir(thumbnails()).find((n) => !thumbsBefore.includes(n) && n.startsWith(clip.ms)));
  assert.equal(thumb, `${clip.ms}_3s.png`);
  assert.equal(d.x('identify', ['-format', '%w %h', path.join(thumbnails(), thumb)]).trim(), '228 171');
  assert.deepEqual(workFolders(), [], 'the work folder is gone');
});

test('GIF of the first half: the end handle dragged to the middle', async () => {
  const thumbsBefore = listDir(thumbnails());
  const { bar, stoppedAt } = await record('gif', { format: 'GIF', during: stopAfter(4) });
  const elapsed = (stoppedAt - bar.shownAt) / 1000;
  const trim = await waitForTrimWindow('gif');
  // The track area: the control strip 16 px in from the player box's left and
  // bottom, 6 px padding and the 40-px play button, then 12 px to the track.
  const stripLeft = trim.X + 1 + 16;
  const stripTop = trim.Y + 1 + 48 + 380 - 16 - 52;
  const areaLeft = stripLeft + 6 + 40 + 8;
  const areaRight = stripLeft + 528 - 6;
  const track = { left: areaLeft + 12, right: areaRight - 12 };
  const y = stripTop + 6 + 3 + 18;
  await drag({ x: areaRight - 6, y }, { x: Math.round((track.left + track.right) / 2), y }, 12);
  const copy = copyButton(trim);
  click(copy.x, copy.y);
  await toastShown('gif', '复制成功');
  const clip = await clipboardClip('gif', 'gif', firstClip);
  const p = probe(clip.file);
  assert.equal(p.codec_name, 'gif');
  assert.equal(p.width % 2, 0);
  assert.equal(p.height % 2, 0);
  assert.ok(Math.abs(p.fps - 10) < 1, `about 10 fps: ${p.avg_frame_rate}`);
  assert.ok(Math.abs(p.duration - elapsed / 2) <= 0.5, `half the length: ${p.duration} s of ${elapsed} s`);
  await waitFor('the GIF thumbnail', () => listDir(thumbnails()).filter((n) => !thumbsBefore.includes(n)).includes(`${clip.ms}_gif.png`));
  firstClip = clip.ms;
});

test('pause at 00:02, three seconds paused, resume, stop at 00:04', async () => {
  const { bar } = await record('pause', {
    during: async (b) => {
      // The bar reads 00:02 from 2 s after it shows until 3 s.
      await sleep(b.shownAt + 2100 - Date.now());
      const at = pauseButton(b);
      click(at.x, at.y);
      await sleep(3000);
      click(at.x, at.y);
      await sleep(2000);
    },
  });
  assert.ok(bar);
  const trim = await waitForTrimWindow('pause');
  const copy = copyButton(trim);
  click(copy.x, copy.y);
  const clip = await clipboardClip('pause', 'mp4', firstClip);
  const p = probe(clip.file);
  assert.ok(Math.abs(p.duration - 4) <= 0.5, `the paused time is not recorded: ${p.duration} s`);
  firstClip = clip.ms;
});

test('Escape while editing hides both overlays', async () => {
  await openOverlays('escape');
  await frameRegion();
  await findStartButton('escape');
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('both overlays hidden', () => overlaysShown() === 0, { timeout: 10000 });
});

test('取消 during the count-down leaves no segment and no ffmpeg', async () => {
  await openOverlays('cancel');
  await frameRegion();
  const start = await findStartButton('cancel');
  click(start.cx, start.cy);
  await sleep(1200);
  // 取消 stands left of the dial's middle, under the count.
  click(REGION.x + REGION.width / 2 - 22, REGION.y + REGION.height / 2 + 31);
  await waitFor('no ffmpeg left', () => ffmpegChildren() === '', { timeout: 5000 });
  await sleep(500);
  for (const folder of workFolders()) {
    assert.deepEqual(listDir(path.join(recordings(), folder)).filter((n) => /segment/.test(n)), [], `no segment in ${folder}`);
  }
  // Back to editing the same region.
  await findStartButton('cancel');
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('overlays hidden', () => overlaysShown() === 0, { timeout: 10000 });
});

test('the trim window\'s close button hides it', async () => {
  await record('close', { during: stopAfter(2) });
  const trim = await waitForTrimWindow('close');
  click(trim.X + 16 + 7, trim.Y + 12 + 7);
  await waitFor('the trim window hidden', () => windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 5000 });
});
