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
import { Desktop, waitFor, sleep, parseGeometry, colorIn, listDir } from './lib/desktop.mjs';
import { MapWatch } from './lib/map_watch.mjs';
import { Hand, BoxWatch } from './lib/live.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const SHORTCUT = 'super+shift+r';
// The moving picture and the region, in desk pixels (monitor 2 starts at 1920).
const REGION = { x: 2120, y: 200, width: 800, height: 600 };
const BAR = { x: 2664, y: 810, width: 256, height: 44 };
const TRIM = { x: 680, y: 290, width: 560, height: 500 };
const PRIMARY = '#1B77FF';
const TOAST_GREEN = '#00B551';

let d;
// When the program's windows show, from the server's map events.
let maps;
// The pointer, on a connection of its own.
let hand;
const recordings = () => path.join(d.dataDir, 'ScreenRecordings');
const thumbnails = () => path.join(d.dataDir, 'Thumbnails');

// Boxes of the desk are read as they show now, each on its own: the test
// keeps its own traffic on the X server small, for the server stalls every
// client (the program's too) while it answers a long request.
const grab = (box) => d.grab(box);

const lumaOf = (b) => {
  let sum = 0;
  for (let i = 0; i + 2 < b.length; i += 3) sum += 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2];
  return sum / (b.length / 3);
};
const meanLuma = (box) => lumaOf(grab(box));

const distinctColors = (box) => {
  const b = grab(box);
  const seen = new Set();
  for (let i = 0; i + 2 < b.length; i += 3) seen.add((b[i] >> 3) * 1024 + (b[i + 1] >> 3) * 32 + (b[i + 2] >> 3));
  return seen.size;
};

const windowsOfSize = (w, h) => d.visibleGeometries().filter((g) => g.WIDTH === w && g.HEIGHT === h);
const overlaysShown = () => d.visibleGeometries().filter((g) => g.WIDTH === 1920 && g.HEIGHT >= 1080).length;
const findColorNow = (box, color, tolerance) => colorIn(grab(box), box, color, tolerance);

// A click at a screen point: the pointer goes there first, then the button
// is pressed and released. Resolves, once the click is made, with the moment
// the press was sent: the program's timings are measured against it.
async function click(x, y) {
  await hand.move(x, y);
  return hand.click();
}

const drag = (from, to, steps) => d.drag(from, to, { steps, sync: true, releaseMs: 100 });

// Monitor 1's empty desk and monitor 2 beside the picture, dimmed by 30 %.
const DIM_PROBES = [{ x: 300, y: 500, width: 100, height: 100 }, { x: 3300, y: 500, width: 100, height: 100 }];
let undimmed = [];
const dimmed = () => DIM_PROBES.every((b, i) => meanLuma(b) < 0.8 * undimmed[i]);

async function openOverlays(label) {
  if (overlaysShown() > 0) {
    d.x('xdotool', ['key', 'Escape']);
    await waitFor(`${label}: earlier overlays gone`, () => overlaysShown() === 0, { timeout: 10000, interval: 250 });
  }
  // The pages report themselves loaded and ffmpeg is made ready some time
  // after start-up: press until both monitors dim.
  await waitFor(`${label}: both monitors dimmed`, async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(800);
    return overlaysShown() === 2 && dimmed();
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
    const f = findColorNow(row, PRIMARY, 20);
    return f.n > 200 && f;
  }, { timeout: 5000, interval: 200 });
}

// Picks a value of the format chooser: right of the clarity chooser, 33 px
// (gap, divider, gap) left of the start button.
async function chooseFormat(label, start, value) {
  const cx = start.x1 - 33 - 42;
  await click(cx, start.cy);
  await sleep(500);
  // The current value's button is framed in the primary colour; the other
  // value stands 64 px beside it.
  const below = { x: cx - 120, y: start.y2 + 10, width: 240, height: 80 };
  const current = await waitFor(`${label}: the format popover`, () => {
    const f = findColorNow(below, PRIMARY, 30);
    return f.n > 20 && f;
  }, { timeout: 5000, interval: 200 });
  await click(value === 'GIF' ? current.cx + 64 : current.cx, current.cy);
  await sleep(300);
}

// The recorder bar once it shows, with the moment it showed (`shownAt`, ms):
// the bar's own map event after `since`. The listing only finds the bar and
// its place; the clip's length is checked against the map event.
async function waitForBar(label, since) {
  const bar = await waitFor(`${label}: the recorder bar`, () => windowsOfSize(BAR.width, BAR.height)[0], { timeout: 15000, interval: 250 });
  const shownAt = await waitFor(`${label}: the recorder bar's map event`, () => maps.mappedAt(bar.id, since), { timeout: 5000, interval: 50 });
  return { ...bar, shownAt };
}

// The count-down dial, a dark circle over the region's middle.
const DIAL_BOX = { x: REGION.x + REGION.width / 2 - 60, y: REGION.y + REGION.height / 2 - 60, width: 120, height: 120 };
const dialShows = (luma, lumaBefore) => luma < 0.8 * lumaBefore;

// Watches the region's middle after the start button was pressed at
// `startedAt` until the dial darkens it, or until the bar has shown (the
// count-down is over then); answers the last reading and when its picture
// came (null when the dial never showed).
async function readDial(watch, startedAt, lumaBefore) {
  let luma = lumaBefore;
  const seen = await watch.until((bytes) => dialShows(luma = lumaOf(bytes), lumaBefore), {
    since: startedAt,
    timeout: 5000,
    // The bar is looked for only once a window has shown since the start.
    giveUp: () => maps.mapsSince(startedAt).length > 0 && windowsOfSize(BAR.width, BAR.height).length > 0,
  });
  return { luma, at: seen?.t ?? null };
}

// Presses the start button with a watch on the region's middle, which
// answers how light it was just before.
async function pressStart(start) {
  const dial = new BoxWatch(d, DIAL_BOX);
  const lumaBefore = lumaOf((await dial.next()).bytes);
  const startedAt = await click(start.cx, start.cy);
  return { dial, lumaBefore, startedAt };
}

const stopButton = (bar) => ({ x: bar.X + bar.WIDTH - 12 - 36, y: bar.Y + 22 });
const pauseButton = (bar) => ({ x: bar.X + 12 + 84 + 4 + 9 + 4 + 14, y: bar.Y + 22 });

async function waitForTrimWindow(label) {
  const w = await waitFor(`${label}: the trim window`, () => windowsOfSize(TRIM.width, TRIM.height)[0], { timeout: 15000, interval: 300 });
  // The recording plays in the player box once it is finished.
  await waitFor(`${label}: the recording in the trim window`, () =>
    distinctColors({ x: w.X + 40, y: w.Y + 60, width: 480, height: 200 }) > 40, { timeout: 20000, interval: 300 });
  return w;
}

const copyButton = (w) => ({ x: w.X + w.WIDTH - 1 - 16 - 140 - 8 - 70, y: w.Y + w.HEIGHT - 1 - 36 });

// What a picture of the trim window's right half shows: nothing of the
// window yet (its title strip is not there), or the window, in its loading
// state (the spinner over an empty player box, 导出 not in the primary
// colour) or not. The half, from the spinner's middle to the right edge, is
// read often enough to see a picture that shows for a frame or two. Boxes
// are in the half's own pixels.
const TRIM_HALF = { x: TRIM.x + TRIM.width / 2 - 20, y: TRIM.y, width: TRIM.width / 2 + 20, height: TRIM.height };
const TRIM_TITLE = { x: 20, y: 12, width: 220, height: 24 };
const TRIM_PLAYER = { x: 20, y: 60, width: 220, height: 200 };
const TRIM_SPINNER = { x: 0, y: 1 + 48 + 190 - 40, width: 60, height: 80 };
const TRIM_EXPORT = { x: TRIM_HALF.width - 1 - 16 - 140 + 10, y: TRIM.height - 1 - 36 - 10, width: 120, height: 20 };
function subBox(bytes, width, box) {
  const out = Buffer.alloc(box.width * box.height * 3);
  for (let row = 0; row < box.height; row++) {
    const from = ((box.y + row) * width + box.x) * 3;
    bytes.copy(out, row * box.width * 3, from, from + box.width * 3);
  }
  return out;
}
function trimState(bytes) {
  const part = (box) => subBox(bytes, TRIM_HALF.width, box);
  const title = part(TRIM_TITLE);
  if (colorIn(title, TRIM_TITLE, '#F7F7F7', 6).n < 0.9 * TRIM_TITLE.width * TRIM_TITLE.height) return 'none';
  const player = part(TRIM_PLAYER);
  const seen = new Set();
  for (let i = 0; i + 2 < player.length; i += 6) seen.add((player[i] >> 3) * 1024 + (player[i + 1] >> 3) * 32 + (player[i + 2] >> 3));
  const spinner = colorIn(part(TRIM_SPINNER), TRIM_SPINNER, PRIMARY, 40).n;
  const exportOn = colorIn(part(TRIM_EXPORT), TRIM_EXPORT, PRIMARY, 40).n;
  if (seen.size <= 40 && spinner > 15 && exportOn < 20) return 'loading';
  return `not loading (${seen.size} colours in the player box, ${spinner} spinner and ${exportOn} 导出 pixels in the primary colour)`;
}

// Watches the trim window's half from its first picture (awaited) on.
// `states()` resolves once the window has left its loading state (or after a
// minute) with the states seen, in order, each change once, and whether the
// recording's data had reached the core's log after `logFrom` by the time the
// watch saw it leave (the page gets the data after that).
async function watchTrim(logFrom) {
  const watch = new BoxWatch(d, TRIM_HALF, 60);
  const states = [];
  let left;
  const over = new Promise((resolve) => { left = resolve; });
  const look = (frame) => {
    if (!frame) return left(false);
    const s = trimState(frame.bytes);
    if (states.at(-1) === s) return;
    states.push(s);
    if (s !== 'none' && s !== 'loading' && states.includes('loading')) left(d.readLog().slice(logFrom).includes('[录屏] 录制已停止'));
  };
  watch.listeners.add(look);
  await watch.next();
  return {
    states: async () => {
      const timer = setTimeout(() => left(false), 60000);
      const dataIn = await over;
      clearTimeout(timer);
      watch.listeners.delete(look);
      await watch.stop();
      return { states, dataIn };
    },
  };
}

async function toastShown(label, text) {
  await waitFor(`${label}: the ${text} toast on the primary monitor`, () =>
    findColorNow({ x: 810, y: 150, width: 300, height: 60 }, TOAST_GREEN, 24).n > 30, { timeout: 20000, interval: 200 });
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
  const logFrom = d.readLog().length;
  await openOverlays(label);
  await frameRegion();
  let start = await findStartButton(label);
  if (format !== 'MP4') {
    await chooseFormat(label, start, format);
    start = await findStartButton(label);
  }
  const { dial, lumaBefore, startedAt } = await pressStart(start);
  const { luma: lumaDial } = await readDial(dial, startedAt, lumaBefore).finally(() => dial.stop());
  const bar = await waitForBar(label, startedAt);
  await during(bar);
  const stop = stopButton(bar);
  const stoppedAt = await click(stop.x, stop.y);
  return { bar, stoppedAt, lumaBefore, lumaDial, logFrom };
}

// Answers `ok`; when it is false, first prints what the recorder logged
// since `logFrom` (a length of the log), for the failure to show.
function withRecorderLog(t, ok, logFrom) {
  if (!ok) {
    const lines = d.readLog().slice(logFrom).split('\n').filter((l) => l.includes('utils::recording') && !l.includes('FFmpeg命令'));
    t.diagnostic('the recorder logged:');
    for (const line of lines) t.diagnostic(line);
  }
  return ok;
}

before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  maps = await new MapWatch(d).start();
  hand = new Hand(d);
  // A compositor, or the transparent overlays (and the recording) are black.
  d.procs.push(spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' }));
  // A moving picture filling the region.
  d.procs.push(spawn('ffplay', ['-v', 'error', '-an', '-noborder', '-left', String(REGION.x), '-top', String(REGION.y), '-x', String(REGION.width), '-y', String(REGION.height),
    '-f', 'lavfi', `testsrc2=size=${REGION.width}x${REGION.height}:rate=30`], { env: { ...d.env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' }));
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  await waitFor('the main window\'s map event', () => maps.mappedAt(main.id) !== null, { timeout: 5000 });
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  // The picture stays below every panel, as a window of another program would.
  const picture = await waitFor('the moving picture', () => d.xTry('xdotool', ['search', '--onlyvisible', '--class', 'ffplay']).trim().split('\n')[0], { timeout: 10000 });
  d.x('wmctrl', ['-i', '-r', picture, '-b', 'add,below']);
  await sleep(500);
  undimmed = DIM_PROBES.map((b) => meanLuma(b));
});
after(async () => { await d.stop(); });

let firstClip = null;

test('MP4: shortcut, region, count-down, bar, stop, trim window, copy', async (t) => {
  const thumbsBefore = listDir(thumbnails());
  const { bar, stoppedAt, lumaBefore, lumaDial, logFrom } = await record('mp4');
  assert.ok(lumaDial < 0.8 * lumaBefore, `the count-down dial darkens the region's middle (${lumaDial} against ${lumaBefore})`);
  assert.deepEqual([bar.X, bar.Y], [BAR.x, BAR.y], 'the bar stands under the region, right-aligned');
  const elapsed = (stoppedAt - bar.shownAt) / 1000;

  await waitFor('bar and overlays gone', () => windowsOfSize(BAR.width, BAR.height).length === 0 && overlaysShown() === 0, { timeout: 10000, interval: 250 });
  const trim = await waitForTrimWindow('mp4');
  assert.deepEqual([trim.X, trim.Y], [TRIM.x, TRIM.y], 'the trim window is centred on the primary monitor');
  const cover = findColorNow({ x: trim.X + 40, y: trim.Y + 380, width: 480, height: 50 }, '#FFDC00', 20);
  assert.ok(cover.n > 50, 'the trim bar\'s handles show over the covers');

  const copy = copyButton(trim);
  await click(copy.x, copy.y);
  await waitFor('the trim window hidden', () => windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 5000, interval: 250 });
  await toastShown('mp4', '复制成功');
  const clip = await clipboardClip('mp4', 'mp4', null);
  firstClip = clip.ms;
  assert.ok(fs.existsSync(clip.file), clip.file);
  const p = probe(clip.file);
  assert.equal(p.codec_name, 'h264');
  assert.deepEqual([p.width, p.height], [1440, 1080], '800 × 600 recorded at 1080P');
  assert.ok(Math.abs(p.fps - 30) < 0.5, `30 fps: ${p.avg_frame_rate}`);
  t.diagnostic(`bar mapped to stop sent: ${elapsed} s; clip: ${p.duration} s`);
  assert.ok(withRecorderLog(t, Math.abs(p.duration - elapsed) <= 0.4, logFrom), `lasts ${p.duration} s for ${elapsed} s on the bar`);
  const a = frameAt(clip.file, 0.5, path.join(d.home, 'frame-a.png'));
  const b = frameAt(clip.file, 2.5, path.join(d.home, 'frame-b.png'));
  assert.ok(d.differingPixels(a, b, '5%') > 10000, 'the picture moves in the recording');
  const thumb = await waitFor('the gallery thumbnail', () => listDir(thumbnails()).find((n) => !thumbsBefore.includes(n) && n.startsWith(clip.ms)));
  assert.equal(thumb, `${clip.ms}_3s.png`);
  assert.equal(d.x('identify', ['-format', '%w %h', path.join(thumbnails(), thumb)]).trim(), '228 171');
  assert.deepEqual(workFolders(), [], 'the work folder is gone');
});

test('GIF of the first half: the end handle dragged to the middle', async (t) => {
  const thumbsBefore = listDir(thumbnails());
  // The trim window shows the last recording until it is hidden. Shown for
  // this one, it is in its loading state from its first picture until this
  // recording's data is in.
  let watch;
  const { bar, stoppedAt, logFrom } = await record('gif', {
    format: 'GIF',
    during: async (b) => {
      watch = await watchTrim(d.readLog().length);
      await stopAfter(4)(b);
    },
  });
  const { states, dataIn } = await watch.states();
  t.diagnostic(`the trim window: ${states.join(', ')}`);
  const shown = states.filter((s) => s !== 'none');
  assert.equal(shown[0], 'loading', `the trim window's first picture is its loading state: ${states.join(', ')}`);
  assert.ok(dataIn, 'the trim window stays in its loading state until the recording\'s data is in');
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
  await click(copy.x, copy.y);
  await toastShown('gif', '复制成功');
  const clip = await clipboardClip('gif', 'gif', firstClip);
  const p = probe(clip.file);
  assert.equal(p.codec_name, 'gif');
  assert.equal(p.width % 2, 0);
  assert.equal(p.height % 2, 0);
  assert.ok(Math.abs(p.fps - 10) < 1, `about 10 fps: ${p.avg_frame_rate}`);
  t.diagnostic(`bar mapped to stop sent: ${elapsed} s; half clip: ${p.duration} s`);
  assert.ok(withRecorderLog(t, Math.abs(p.duration - elapsed / 2) <= 0.5, logFrom), `half the length: ${p.duration} s of ${elapsed} s`);
  await waitFor('the GIF thumbnail', () => listDir(thumbnails()).filter((n) => !thumbsBefore.includes(n)).includes(`${clip.ms}_gif.png`));
  firstClip = clip.ms;
});

// How far two pictures of one box are apart: the mean of their bytes' differences.
const apart = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
};

test('pause at 00:02, three seconds paused, resume, stop at 00:04', async (t) => {
  let pausedAt;
  let pausedShownAt;
  let resumedAt;
  let recordingAgainAt;
  // The pause button shows its pause sign while the bar records: it shows it
  // again, and the bar counts on, once the recording has resumed. It is
  // watched from before the recording starts (the bar's place is known), so
  // the watch is up when the bar shows.
  const at = pauseButton({ X: BAR.x, Y: BAR.y, WIDTH: BAR.width, HEIGHT: BAR.height });
  const button = new BoxWatch(d, { x: at.x - 12, y: at.y - 12, width: 24, height: 24 });
  let recorded;
  try {
    await button.next();
    recorded = await record('pause', {
      during: async (b) => {
        assert.deepEqual([b.X, b.Y], [BAR.x, BAR.y], 'the bar stands where it stood');
        await hand.move(at.x, at.y);
        const hovered = Date.now();
        // The bar reads 00:02 from 2 s after it shows until 3 s. Its button
        // is pictured as last seen before, the pointer's hover settled on it
        // (the watch may come late on a busy desk: the click does not wait).
        await sleep(b.shownAt + 2100 - Date.now());
        const last = button.last && button.last.t >= hovered + 500 ? button.last : await button.next(hovered + 500);
        const recording = last.bytes;
        pausedAt = await hand.click();
        const paused = await button.until((bytes) => apart(bytes, recording) > 15, { since: pausedAt, timeout: 5000 });
        assert.ok(paused, 'the bar shows it is paused');
        pausedShownAt = paused.t;
        await sleep(pausedAt + 3000 - Date.now());
        resumedAt = await hand.click();
        const again = await button.until((bytes) => apart(bytes, recording) < 2, { since: resumedAt, timeout: 10000 });
        assert.ok(again, 'the bar shows it records again after the resume');
        recordingAgainAt = again.t;
        // On to four seconds on the bar. Its count stops and goes on as its
        // page hears from the core, a moment after each click on a busy
        // machine: both stretches are timed by what the bar shows.
        await sleep(recordingAgainAt + 4000 - (pausedShownAt - b.shownAt) - Date.now());
      },
    });
  } finally {
    await button.stop();
  }
  const { bar, stoppedAt, logFrom } = recorded;
  assert.ok(bar);
  const sec = (ms) => (ms / 1000).toFixed(3);
  t.diagnostic(`from the bar's map: pause sent at ${sec(pausedAt - bar.shownAt)} s, shown at ${sec(pausedShownAt - bar.shownAt)} s, resume at ${sec(resumedAt - bar.shownAt)} s, recording again at ${sec(recordingAgainAt - bar.shownAt)} s, stop at ${sec(stoppedAt - bar.shownAt)} s`);
  const trim = await waitForTrimWindow('pause');
  const copy = copyButton(trim);
  await click(copy.x, copy.y);
  const clip = await clipboardClip('pause', 'mp4', firstClip);
  const p = probe(clip.file);
  t.diagnostic(`clip: ${p.duration} s`);
  assert.ok(withRecorderLog(t, Math.abs(p.duration - 4) <= 0.5, logFrom), `the paused time is not recorded: ${p.duration} s`);
  firstClip = clip.ms;
});

test('Escape while editing hides both overlays', async () => {
  await openOverlays('escape');
  await frameRegion();
  await findStartButton('escape');
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('both overlays hidden', () => overlaysShown() === 0, { timeout: 10000, interval: 250 });
});

// A recording that a failed test left running is ended, with the bar's stop
// and the trim window's close button, so that the next test does not fail
// for it.
async function endLeftRecording() {
  const bar = windowsOfSize(BAR.width, BAR.height)[0];
  if (!bar) return;
  const stop = stopButton(bar);
  await click(stop.x, stop.y);
  const trim = await waitForTrimWindow('a recording left running');
  await click(trim.X + 16 + 7, trim.Y + 12 + 7);
  await waitFor('the trim window hidden', () => windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 5000, interval: 250 });
}

// The cancels the program has logged.
const cancelsLogged = () => (d.readLog().match(/\[录屏\] 录制已取消/g) ?? []).length;

test('取消 during the count-down leaves no segment and no ffmpeg', async (t) => {
  await openOverlays('cancel');
  await frameRegion();
  const start = await findStartButton('cancel');
  const cancelsBefore = cancelsLogged();
  const { dial: watch, lumaBefore, startedAt } = await pressStart(start);
  const shownSince = () => maps.mapsSince(startedAt).join(', ') || 'none';
  try {
    let cancelledAt;
    try {
      // 取消 stands left of the dial's middle, under the count, and is there
      // only while the dial shows: the pointer waits on its spot, and the
      // button is pressed once the dial is seen.
      await hand.move(REGION.x + REGION.width / 2 - 22, REGION.y + REGION.height / 2 + 31);
      const dial = await readDial(watch, startedAt, lumaBefore);
      assert.ok(dialShows(dial.luma, lumaBefore), `the count-down dial shows (${dial.luma} against ${lumaBefore}; windows shown since the start: ${shownSince()})`);
      cancelledAt = await hand.click();
      t.diagnostic(`dial seen ${dial.at - startedAt} ms after the start was sent, 取消 sent after ${cancelledAt - startedAt} ms`);
    } finally {
      await watch.stop();
    }
    const gone = await waitFor('no ffmpeg left', () => ffmpegChildren() === '' && Date.now(), { timeout: 5000 }).catch((e) => {
      throw new Error(`${e.message} (取消 sent ${cancelledAt - startedAt} ms after the start; windows shown since the start: ${shownSince()}; cancels the program logged: ${cancelsLogged() - cancelsBefore})`);
    });
    t.diagnostic(`ffmpeg gone ${gone - cancelledAt} ms after 取消 was sent`);
    await sleep(500);
    for (const folder of workFolders()) {
      assert.deepEqual(listDir(path.join(recordings(), folder)).filter((n) => /segment/.test(n)), [], `no segment in ${folder}`);
    }
    // Back to editing the same region.
    await findStartButton('cancel');
  } catch (e) {
    await endLeftRecording().catch(() => {});
    throw e;
  }
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('overlays hidden', () => overlaysShown() === 0, { timeout: 10000, interval: 250 });
});

test('the trim window\'s close button hides it', async () => {
  await record('close', { during: stopAfter(2) });
  const trim = await waitForTrimWindow('close');
  await click(trim.X + 16 + 7, trim.Y + 12 + 7);
  await waitFor('the trim window hidden', () => windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 5000, interval: 250 });
});
