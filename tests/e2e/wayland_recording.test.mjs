// A screen recording on a Wayland desk (GNOME Shell 43 headless, PipeWire,
// WirePlumber, xdg-desktop-portal-gnome): the program's windows go through
// XWayland, which sees no screen, so the recording reads the monitor through
// the ScreenCast portal. The first recording asks through GNOME's "Screen
// Share" dialog (answered by keys through RemoteDesktop); its clip holds the
// native Wayland window under the region; the second starts with no dialog;
// a cancelled dialog starts nothing and says so. The program is driven with
// XTEST on XWayland's display, the screen read back through GNOME's own
// ScreenCast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, rgb, colorIn } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing, QUADRANTS } from './lib/wayland.mjs';

const EXE = process.env.TOVIK_EXE ?? path.resolve('build/tovik-screenshot');
const SHORTCUT = 'super+shift+r';
const MONITOR = { width: 1920, height: 1080 };
// The region, across the middle of the test window's four quadrants.
const REGION = { x: 560, y: 240, width: 800, height: 600 };
const PRIMARY = '#1B77FF';
const missing = deskMissing('gnome');
const SHARE_DIALOG_TODO = 'the Screen Share dialog is not yet answered by keys on the headless desk';

let desk;
let app;
let program;  // the program's path as the desk's user reaches it
const log = () => app?.out ?? '';
const x = (args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: desk.base.DISPLAY, XAUTHORITY: desk.base.XAUTHORITY }, encoding: 'utf8' });
const shot = async (name) => desk.readback({ monitor: 0, file: path.join(desk.io, `${name}-${Date.now()}.png`) });
const count = (re) => (log().match(re) ?? []).length;

// The program's X windows of a size, as XWayland lists them.
function windowsOfSize(w, h) {
  const r = spawnSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: desk.base.DISPLAY, XAUTHORITY: desk.base.XAUTHORITY }, encoding: 'utf8' });
  const out = [];
  for (const m of r.stdout.matchAll(/(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/g))
    if (Number(m[2]) === w && Number(m[3]) === h) out.push({ id: m[1], X: Number(m[6]), Y: Number(m[7]), WIDTH: w, HEIGHT: h });
  return out;
}

async function openOverlay(label) {
  const before = count(/显示多屏面板: screen_recording_panel_/g);
  await waitFor(`${label}: the recording overlay`, async () => {
    x(['key', SHORTCUT]);
    await sleep(1000);
    return count(/显示多屏面板: screen_recording_panel_/g) > before;
  }, { timeout: 60000, interval: 300 });
  await sleep(1500);
}

async function frameRegion() {
  x(['mousemove', String(REGION.x), String(REGION.y)]);
  x(['mousedown', '1']);
  for (let k = 1; k <= 12; k++) {
    x(['mousemove', String(REGION.x + Math.round((REGION.width * k) / 12)), String(REGION.y + Math.round((REGION.height * k) / 12))]);
    await sleep(40);
  }
  x(['mouseup', '1']);
}

// The options row stands right-aligned under the region; its primary button is 开始录制.
async function pressStart(label) {
  const row = { x: REGION.x, y: REGION.y + REGION.height + 4, width: REGION.width, height: 56 };
  const found = await waitFor(`${label}: the start button under the region`, async () => {
    const f = colorIn(rgb(await shot('options'), row), row, PRIMARY, 24);
    return f.n > 200 && f;
  }, { timeout: 30000, interval: 500 });
  x(['mousemove', String(found.cx), String(found.cy)]);
  x(['click', '1']);
}

// GNOME's "Screen Share" dialog comes up with the keyboard on "Remember
// this selection" while the count-down runs (the recorder bar takes the
// keyboard after it, and RemoteDesktop's buttons do not reach the dialog):
// the monitor's row below is chosen, then Share, first in the header bar.
async function answerShareDialog() {
  await sleep(800);
  for (const k of ['Tab', 'space', 'Tab', 'Tab', 'space']) {
    await desk.key(k);
    await sleep(150);
  }
  await shot('dialog-keys');
}

const recordingStarted = () => count(/\[录屏\] 录制已成功启动/g);

async function stopWithTheBar(label) {
  const bar = await waitFor(`${label}: the recorder bar`, () => windowsOfSize(256, 44)[0], { timeout: 20000, interval: 300 });
  x(['mousemove', String(bar.X + bar.WIDTH - 12 - 36), String(bar.Y + 22)]);
  x(['click', '1']);
  const line = await waitFor(`${label}: the recording finished`, () => /\[录屏\] 录制已停止，总时长: [^\n]*输出路径: ([^\n]+)/.exec(log()), { timeout: 60000, interval: 300 });
  return path.join(line[1].trim(), 'record.mp4');
}

// One frame of the clip at `seconds` as RGB bytes of the region's size.
function clipFrame(file, seconds) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', `scale=${REGION.width}:${REGION.height}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
  return r.stdout;
}

// The pixels of the frame, away from the quadrants' borders, whose colour is
// not its quadrant's within H.264's rounding.
function wrongPixels(bytes, window, region) {
  const hex = (c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16));
  const want = QUADRANTS.map(hex);
  const midX = window.x + window.width / 2, midY = window.y + window.height / 2;
  let wrong = 0;
  for (let y = 0; y < REGION.height; y += 2)
    for (let x0 = 0; x0 < REGION.width; x0 += 2) {
      const ax = region.x + x0, ay = region.y + y;
      if (Math.abs(ax - midX) < 6 || Math.abs(ay - midY) < 6) continue;
      const q = (ay < midY ? 0 : 2) + (ax < midX ? 0 : 1);
      const i = (y * REGION.width + x0) * 3;
      if (want[q].some((c, k) => Math.abs(bytes[i + k] - c) > 24)) wrong++;
    }
  return wrong;
}

before(async () => {
  if (missing) return;
  desk = await new WaylandDesk({ kind: 'gnome', monitors: [MONITOR] }).start();
  desk.window = await desk.testWindow({ monitor: 0 });
  program = desk.reach(EXE);
  app = await desk.launch({ exe: program });
  await waitFor('the portal capture picked', () => log().includes('captured through the desktop portal'), { timeout: 20000 });
  // The main window, which start-up shows in the middle, is closed (hidden)
  // with its own close button: it would stand over the region.
  // It keeps the keyboard (XWayland hands keys to X clients only then).
  const main = await waitFor('the main window', () => windowsOfSize(400, 740)[0], { timeout: 20000, interval: 300 });
  x(['windowmove', main.id, '1500', '300']);
  await waitFor('the main window beside the region', () => windowsOfSize(400, 740).some((w) => w.X >= 1400), { timeout: 10000, interval: 300 });
});
after(async () => {
  if (app && process.env.TOVIK_E2E_LOG) fs.writeFileSync(process.env.TOVIK_E2E_LOG, `${app.out}\n---\n${app.err}`);
  await desk?.stop();
});

// The program's ffmpegs still running on the desk, and the segments left in
// its recordings' folders.
function ffmpegsLeft() {
  const r = spawnSync('pgrep', ['-f', '-a', 'ffmpeg .*ScreenRecordings'], { encoding: 'utf8' });
  return r.stdout.split('\n').filter((l) => l.includes(desk.home));
}
function segmentsLeft() {
  const root = path.join(desk.home, '.local/share/ziv.ivorivuzovizoza.vez/ScreenRecordings');
  if (!fs.existsSync(root)) return [];
  return fs.readdirSync(root, { recursive: true }).filter((f) => path.basename(String(f)).startsWith('segment_'));
}

test('取消 while the Screen Share dialog is open ends the share at once, and the count-down never began', {
  skip: missing ? `the GNOME desk cannot run here: ${missing}` : false,
}, async () => {
  // The desk's bus, watched for the program closing the dialog's request and its session.
  const monitor = await desk.spawn(['dbus-monitor', '--session',
    "type='method_call',interface='org.freedesktop.portal.Request',member='Close'",
    "type='method_call',interface='org.freedesktop.portal.Session',member='Close'",
    "type='method_call',interface='org.freedesktop.portal.ScreenCast',member='Start'"], { name: 'dbus-monitor' });
  try {
    // As a key bound in GNOME's settings would: the running program's command.
    const shown = count(/显示多屏面板: screen_recording_panel_/g);
    await desk.run([program, '--record'], { env: desk.env, name: 'record' });
    await waitFor('cancel: the recording overlay', () => count(/显示多屏面板: screen_recording_panel_/g) > shown, { timeout: 30000, interval: 200 });
    await sleep(1500);
    await frameRegion();
    await pressStart('cancel');
    // GNOME asks (no token yet): the dialog is up and nobody answers it.
    await waitFor('cancel: the share asked for', () => /member=Start/.test(monitor.out) && /首次，需用户确认/.test(log()), { timeout: 30000, interval: 200 });
    // The dial waits, with 取消 alone on it, below the centre of the region.
    const at = { x: REGION.x + REGION.width / 2, y: REGION.y + REGION.height / 2 - 75 + 94 + 10 };
    x(['mousemove', String(at.x), String(at.y)]);
    x(['click', '1']);
    await waitFor('cancel: the share given up', () => /录制在启动完成前已取消: the screen share was given up/.test(log()), { timeout: 10000, interval: 100 });
    await waitFor('cancel: the request and the session closed', () =>
      /interface=org.freedesktop.portal.Request; member=Close/.test(monitor.out) && /interface=org.freedesktop.portal.Session; member=Close/.test(monitor.out),
    { timeout: 10000, interval: 100 });
    assert.doesNotMatch(log(), /Set actual recording start time/, 'the count-down ran while the dialog was open');
    assert.doesNotMatch(log(), /FFmpeg进程已启动/, 'ffmpeg was started for a share nobody granted');
    assert.deepEqual(ffmpegsLeft(), []);
    assert.deepEqual(segmentsLeft(), []);
    assert.doesNotMatch(log(), /启动录制失败/);
  } finally {
    await monitor.end(1000);
    // Back to the region: Escape leaves the overlay for the next test.
    x(['key', 'Escape']);
    await waitFor('cancel: the overlay gone', () => windowsOfSize(MONITOR.width, MONITOR.height).length === 0 || /hide_fullscreen_panel/.test(log()), { timeout: 10000, interval: 300 }).catch(() => {});
  }
});

test('the first recording asks once, holds the native window under the region, and the next asks no more', {
  skip: missing ? `the GNOME desk cannot run here: ${missing}` : false,
  // Not yet answered on the headless desk: the dialog gets the keyboard only
  // for a moment, and RemoteDesktop's buttons do not reach it.
  todo: SHARE_DIALOG_TODO,
}, async () => {
  await openOverlay('first');
  await frameRegion();
  await pressStart('first');
  await answerShareDialog();
  await waitFor('first: the recording started', () => recordingStarted() === 1, { timeout: 60000, interval: 300 });
  await sleep(3000);
  const clip = await stopWithTheBar('first');
  // The region the program recorded (where the overlay put the drag), in
  // the monitor's pixels: the clip holds exactly what the screen shows there.
  const m = [...log().matchAll(/打开录屏控制条，选区: x=(\d+)，y=(\d+)，宽度=(\d+)，高度=(\d+)/g)].at(-1);
  const region = { x: Number(m[1]), y: Number(m[2]), width: Number(m[3]), height: Number(m[4]) };
  assert.deepEqual([region.width, region.height], [REGION.width, REGION.height]);
  for (const at of [0.5, 2]) {
    const frame = clipFrame(clip, at);
    assert.equal(frame.length, REGION.width * REGION.height * 3, `a frame of ${clip} at ${at} s`);
    assert.equal(wrongPixels(frame, desk.window.box, region), 0, `the clip holds the quadrants under ${JSON.stringify(region)} at ${at} s`);
  }
  const store = JSON.parse(fs.readFileSync(path.join(desk.home, '.local/share/ziv.ivorivuzovizoza.vez/store.json'), 'utf8'));
  assert.equal(Object.keys(store.screen_cast_tokens ?? {}).length, 1, JSON.stringify(store.screen_cast_tokens));

  // The second recording: the token answers, no dialog, no keys.
  await openOverlay('second');
  await frameRegion();
  await pressStart('second');
  await waitFor('second: the recording started with no dialog', () => recordingStarted() === 2, { timeout: 20000, interval: 200 });
  const second = await stopWithTheBar('second');
  assert.ok(fs.existsSync(second), second);
});
