// A screen recording on a Wayland desk (GNOME Shell 43 headless, PipeWire,
// WirePlumber, xdg-desktop-portal-gnome): the program's windows go through
// XWayland, which sees no screen, so the recording reads the monitor through
// the ScreenCast portal. Under the region a native Wayland window moves a
// white stripe across its quadrants on every frame: the clip's frames hold
// exactly that (within H.264's rounding), on one monitor and on the second
// of two at scale 2. The first recording on a monitor asks through GNOME's
// "Screen Share" dialog, answered by keys through RemoteDesktop; the next
// starts with no dialog; a cancelled dialog starts nothing and says so; the
// clip lasts as long as the bar was up, less a pause; 取消 during the
// count-down leaves no ffmpeg, no PipeWire node and no segment. The program
// is driven by the shell's own pointer and keys through RemoteDesktop and
// started by its --record command (a Wayland desk gives it no key grab), the
// screen read back through GNOME's own ScreenCast.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, rgb, colorIn } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing, QUADRANTS, stripeMismatch } from './lib/wayland.mjs';
import { MapWatch } from './lib/map_watch.mjs';

const EXE = process.env.TOVIK_EXE ?? path.resolve('build/tovik-screenshot');
const PRIMARY = '#1B77FF';
const BAR = { width: 256, height: 44 };
const TOAST = { width: 300, height: 60 };
// The stripes of the native window: 40 logical pixels wide, one every 400, 300 a second.
const STRIPE = 40;
const PERIOD = 400;
const SPEED = 300;
// The overlay dims the screen under it to 70 % (a black veil of 30 %).
const DIM = 0.7;
const missing = deskMissing('gnome');
const skip = missing ? `the GNOME desk cannot run here: ${missing}` : false;
const SHARE_CANCELLED = /\[录屏\] 启动录制失败: [^\n]*the screen share was cancelled/g;

// One desk with the program on it, and what the cases do there.
class Rig {
  constructor(desk, app, exe) {
    Object.assign(this, { desk, app, exe });
    this.xenv = { ...process.env, DISPLAY: desk.base.DISPLAY, XAUTHORITY: desk.base.XAUTHORITY };
  }

  get log() { return this.app.out; }
  count(re) { return (this.log.match(re) ?? []).length; }
  x(args) { return spawnSync('xdotool', args, { env: this.xenv, encoding: 'utf8' }); }
  get dataDir() { return path.join(this.desk.home, '.local/share/ziv.ivorivuzovizoza.vez'); }

  // The program's X windows of a size, as XWayland lists them (mapped or not).
  windowsOfSize(w, h) {
    const r = spawnSync('xwininfo', ['-root', '-tree'], { env: this.xenv, encoding: 'utf8' });
    const out = [];
    for (const m of r.stdout.matchAll(/(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/g))
      if (Number(m[2]) === w && Number(m[3]) === h) out.push({ id: m[1], X: Number(m[6]), Y: Number(m[7]), WIDTH: w, HEIGHT: h });
    return out;
  }

  // Whether the window is mapped (xwininfo's own word).
  mapped(id) {
    return /Map State: IsViewable/.test(spawnSync('xwininfo', ['-id', id], { env: this.xenv, encoding: 'utf8' }).stdout);
  }

  ffmpegs() { return spawnSync('pgrep', ['-P', String(this.app.pid), 'ffmpeg'], { encoding: 'utf8' }).stdout.trim(); }

  // The video streams PipeWire has (the shell's screen casts and their
  // readers), by id.
  async videoNodes() {
    const all = JSON.parse(await this.desk.run(['pw-dump'], { name: 'pw-dump' }));
    return all.filter((o) => o.type === 'PipeWire:Interface:Node' && /Video/.test(o.info?.props?.['media.class'] ?? ''))
      .map((o) => `${o.id} ${o.info.props['media.class']} ${o.info.props['node.name'] ?? ''} pid ${o.info.props['application.process.id'] ?? '-'}`);
  }

  // The program's windows the shell knows, by title, and whether they have the keyboard.
  async shellWindows() {
    // Eval answers with its value as JSON.
    return JSON.parse(await this.desk.shellEval(`global.display.list_all_windows().map((w) =>
      ({ title: w.get_title(), focus: w.has_focus(), x: w.get_frame_rect().x, y: w.get_frame_rect().y, width: w.get_frame_rect().width }))`));
  }

  // Starts a recording by the command, as a key bound in GNOME's settings
  // would, until the overlays show (the recording page loads when first
  // asked for), and resolves once the overlay covers monitor `m` exactly:
  // every pixel of it, the top bar's rows included, is the window under it
  // dimmed.
  async openOverlay(label, m, window, away = null) {
    // A trim window left up (by a failed case) would stand over the screen.
    if (this.windowsOfSize(560, 500).some((w) => this.mapped(w.id))) await this.closeTrim();
    const before = this.count(/显示多屏面板: screen_recording_panel_/g);
    await waitFor(`${label}: the recording overlays`, async () => {
      const trigger = await this.desk.spawn([this.exe, '--record'], { name: 'trigger' });
      await Promise.race([trigger.exited, sleep(20000)]);
      return waitFor('the overlays', () => this.count(/显示多屏面板: screen_recording_panel_/g) > before, { timeout: 5000, interval: 100 })
        .catch(() => false);
    }, { timeout: 60000, interval: 200 });
    let last = '';
    await waitFor(`${label}: the overlay over the whole of monitor ${m}`, async () => {
      await this.desk.clearNotices();
      last = dimmedMismatch(await this.desk.readbackRgb({ monitor: m }), window.stripe, away);
      return !last;
    }, { timeout: 30000, interval: 200 }).catch((e) => { throw new Error(`${e.message}; ${last}`); });
  }

  async frameRegion(r) {
    await this.desk.pointer(r.x, r.y);
    await this.desk.button(true);
    for (let k = 1; k <= 12; k++) {
      await this.desk.pointer(r.x + Math.round((r.width * k) / 12), r.y + Math.round((r.height * k) / 12));
      await sleep(40);
    }
    await this.desk.button(false);
  }

  // The options row stands right-aligned under the region; its primary
  // button is 开始录制. `r` in XWayland's coordinates, which on GNOME are the
  // layout's (the monitors' pixels).
  async pressStart(label, r, m) {
    const mon = this.desk.monitors[m];
    const row = { x: r.x - mon.x, y: r.y - mon.y + r.height + 4, width: r.width, height: 56 };
    const found = await waitFor(`${label}: the start button under the region`, async () => {
      const file = await this.desk.readback({ monitor: m });
      const f = colorIn(rgb(file, row), row, PRIMARY, 24);
      fs.rmSync(file, { force: true });
      return f.n > 200 && f;
    }, { timeout: 30000, interval: 300 });
    return this.click(mon.x + found.cx, mon.y + found.cy);
  }

  // GNOME's "Screen Share" dialog, asked for from the overlay the user
  // pressed 开始录制 in, stands above it; keys through RemoteDesktop answer
  // it, as a user's would, and the dialog has the keyboard from the start
  // (one that opened below the overlay, refused the focus, fails here). Where the keyboard starts in it varies, so Tab goes on until
  // it reaches the list of monitors (the row it lands on is chosen and Share
  // turns blue); Home and Down choose the monitor's row, and the buttons'
  // mnemonics answer (Alt+S Share; Escape cancels). The overlay stays over
  // its monitor all the while.
  async answerShareDialog(label, { row = 0, share = true, monitor = 0, window = null, shellFocus = false } = {}) {
    const dialog = async () => (await this.shellWindows()).find((w) => w.title === 'Screen Share');
    await waitFor(`${label}: the Screen Share dialog`, dialog, { timeout: 30000, interval: 200 });
    // Above the overlay, in the shell's stacking: one opened below it could
    // be reached only once the count-down let the pointer through.
    if (!shellFocus) {
      const width = this.desk.monitors[monitor].width;
      await waitFor(`${label}: the Screen Share dialog above the overlay`, async () => {
        const stack = JSON.parse(await this.desk.shellEval(`global.display.sort_windows_by_stacking(global.display.list_all_windows())
          .map((w) => ({ title: w.get_title(), width: w.get_frame_rect().width }))`));
        const overlay = stack.findIndex((w) => w.title === '' && w.width === width);
        return overlay >= 0 && stack.findIndex((w) => w.title === 'Screen Share') > overlay;
      }, { timeout: 10000, interval: 200 });
    }
    if (window) await this.overlayStays(`${label}: with the dialog up`, monitor, window);
    // The dialog has the keyboard, or gets it by a click on it: it stands
    // above the overlay (one below it could not be reached). A dialog asked
    // for after another was answered by key is stacked over the overlay but
    // refused the keyboard (GNOME holds its portal's last input, older than
    // the user's click on 开始录制, against it); `shellFocus` gives it the
    // keyboard through the shell, as a click on GNOME's '"Screen Share" is
    // ready' notice would.
    let clicked = false;
    const focus = () => waitFor(`${label}: the Screen Share dialog with the keyboard`, async () => {
      const d = await dialog();
      if (!d || d.focus) return d?.focus;
      if (shellFocus) {
        await this.desk.shellEval(`(() => { const w = global.display.list_all_windows().find((m) => m.get_title() === 'Screen Share');
          if (w) w.activate(global.get_current_time()); return 'ok'; })()`);
      } else {
        // A click on its title, as the user gives it the keyboard back (the
        // recorder bar, shown when the count-down ends, takes it).
        await this.click(d.x + Math.round(d.width / 2), d.y + 12);
        clicked = true;
      }
      return waitFor('the focus', async () => (await dialog())?.focus, { timeout: 2000, interval: 100 }).catch(() => false);
    }, { timeout: 20000, interval: 200 });
    await focus();
    if (share) {
      // Share, at the header bar's end: blue (#3584e4) once a monitor is chosen, pale before.
      const chosen = async () => {
        const d = await dialog();
        const r = await this.desk.readbackRgb({ box: { x: d.x + d.width - 70, y: d.y + 14, width: 40, height: 16 } });
        let blue = 0;
        // Its label's white takes part of the box; the overlay may dim it all.
        for (let i = 0; i < r.bytes.length; i += 3) if (r.bytes[i + 2] - r.bytes[i] > 100) blue++;
        return blue > (r.width * r.height) / 3;
      };
      await waitFor(`${label}: a monitor chosen in the dialog`, async () => {
        if (await chosen()) return true;
        await focus();
        await this.desk.key('Tab');
        return false;
      }, { timeout: 30000, interval: 100 });
    }
    // Answered again should a key have been lost on the way.
    await waitFor(`${label}: the Screen Share dialog answered`, async () => {
      if (!(await dialog())) return true;
      await focus();
      for (const k of share ? ['Home', ...Array(row).fill('Down'), 'alt+s'] : ['Escape']) await this.desk.key(k);
      return waitFor('the dialog gone', async () => !(await dialog()), { timeout: 3000, interval: 200 }).catch(() => false);
    }, { timeout: 30000, interval: 100 });
    // The pointer, which the click on the dialog left over the region, goes
    // back below it, out of the clip.
    if (clicked) {
      const m = this.desk.monitors[monitor];
      await this.desk.pointer(m.x + 10, m.y + m.height - 10);
    }
    if (window && share) await this.overlayStays(`${label}: the dialog answered`, monitor, window);
  }

  // The overlay still over monitor `m`: its top rows (above the region and
  // the dialog) are the window under them dimmed.
  async overlayStays(label, m, window) {
    let last = '';
    await waitFor(`${label}: the overlay over monitor ${m}`, async () => {
      await this.desk.clearNotices();
      last = dimmedMismatch(await this.desk.readbackRgb({ monitor: m }), window.stripe, { x: 1, y: 100 });
      return !last;
    }, { timeout: 20000, interval: 200 }).catch((e) => { throw new Error(`${e.message}; ${last}`); });
  }

  recordingsStarted() {
    if (!this.app.running) throw new Error(`the program ended (${this.app.exitCode ?? this.app.signalCode}): ${this.app.err.slice(-600)}`);
    return this.count(/\[录屏\] 录制已成功启动/g);
  }

  // The recorder bar once it shows (from XWayland's map events) after `since`.
  async barShown(label, since) {
    const bar = await waitFor(`${label}: the recorder bar`, () => this.windowsOfSize(BAR.width, BAR.height)[0], { timeout: 20000, interval: 100 });
    const shownAt = await waitFor(`${label}: the recorder bar's map`, () => this.maps.mappedAt(bar.id, since), { timeout: 60000, interval: 30 });
    return { ...bar, shownAt };
  }

  // A click as the user's mouse makes it: the shell's own pointer, moved and
  // pressed through RemoteDesktop, so that the shell picks the window under
  // it and hands the press to it (XTEST on XWayland's display moves only
  // XWayland's idea of the pointer, which the shell resets to its own
  // whenever the pointer enters a window anew).
  async click(x, y) {
    await this.desk.pointer(x, y);
    const t = Date.now();
    await this.desk.button(true);
    await this.desk.button(false);
    return t;
  }

  // Stops with the bar's stop button; resolves with the click's time and the clip.
  async stopWithTheBar(label, bar) {
    const from = this.log.length;
    const stoppedAt = await this.click(bar.X + bar.WIDTH - 12 - 36, bar.Y + 22);
    const line = await waitFor(`${label}: the recording finished`, () => /\[录屏\] 录制已停止，总时长: [^\n]*输出路径: ([^\n]+)/.exec(this.log.slice(from)),
      { timeout: 60000, interval: 200 });
    return { stoppedAt, clip: path.join(line[1].trim(), 'record.mp4') };
  }

  // The last region the program recorded, in the monitors' pixels.
  lastRegion() {
    const m = [...this.log.matchAll(/打开录屏控制条，选区: x=(\d+)，y=(\d+)，宽度=(\d+)，高度=(\d+)/g)].at(-1);
    return m && { x: Number(m[1]), y: Number(m[2]), width: Number(m[3]), height: Number(m[4]) };
  }

  // The trim window that a finished recording opens is closed.
  async closeTrim() {
    const trim = await waitFor('the trim window', () => this.windowsOfSize(560, 500).find((w) => this.mapped(w.id)), { timeout: 30000, interval: 300 });
    await this.click(trim.X + 16 + 7, trim.Y + 12 + 7);
    await waitFor('the trim window hidden', () => !this.mapped(trim.id), { timeout: 20000, interval: 200 });
  }
}

// What is wrong with a readback of a monitor under the overlay ('' when
// nothing): every pixel is the quadrant's colour or the stripe's white,
// dimmed. `away`: a box of the monitor left out of the look (a window of the
// program that stands there, dimmed too): the rows above it and the columns
// left of it are looked at, the top bar's rows among them.
function dimmedMismatch(r, stripe, away = null) {
  const undimmed = { width: r.width, height: r.height, bytes: Buffer.from(r.bytes.map((v) => Math.min(255, Math.round(v / DIM)))) };
  const mid = { x: r.width / 2, y: r.height / 2 };
  const parts = away ? [{ x: 0, y: 0, width: r.width, height: away.y }, { x: 0, y: 0, width: away.x, height: r.height }]
    : [{ x: 0, y: 0, width: r.width, height: r.height }];
  for (const box of parts) {
    // Undone, the dimming leaves each colour within a step or two.
    const wrong = stripeMismatch(crop(undimmed, box), QUADRANTS, { stripe, mid: { x: mid.x - box.x, y: mid.y - box.y }, tolerance: 4 }).wrong;
    if (wrong) return `${JSON.stringify(box)}: ${wrong}`;
  }
  return '';
}

function crop({ width, bytes }, box) {
  const out = Buffer.alloc(box.width * box.height * 3);
  for (let y = 0; y < box.height; y++) bytes.copy(out, y * box.width * 3, ((box.y + y) * width + box.x) * 3, ((box.y + y) * width + box.x + box.width) * 3);
  return { width: box.width, height: box.height, bytes: out };
}

// The size of a clip (ffprobe).
function probe(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height:format=duration', '-of', 'json', file], { encoding: 'utf8' });
  const j = JSON.parse(r.stdout);
  return { width: j.streams[0].width, height: j.streams[0].height, duration: Number(j.format.duration) };
}

// One frame of the clip at `seconds` as RGB bytes of the region's size (the
// recorder scales a region up to its clarity's height).
function clipFrame(file, seconds, { width, height }) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', `scale=${width}:${height}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
  assert.equal(r.stdout.length, width * height * 3, `a frame of ${file} at ${seconds} s: ${r.stderr}`);
  return { width, height, bytes: r.stdout };
}

// Every quarter second of the clip holds the quadrants under the region and
// the stripe whole where it crosses it, and the stripe moves from frame to
// frame. `mid`: where the quadrants meet, in the region's pixels; `stripe`:
// its width in the screen's pixels.
function checkClip(t, file, region, { mid, stripe }) {
  const p = probe(file);
  assert.ok(Math.abs(p.width / p.height - region.width / region.height) < 0.01, `the clip (${p.width}x${p.height}) has the region's shape: ${JSON.stringify(region)}`);
  const at = [];
  // From half a second on: the count-down dial's fading out may still show
  // in the first frames. H.264's colour blocks blur 6 pixels either side of
  // an edge where the clip is scaled (a scale-2 monitor's region).
  for (let s = 0.5; s < p.duration - 0.1; s += 0.25) {
    const r = stripeMismatch(clipFrame(file, s.toFixed(2), region), QUADRANTS, { stripe, mid, tolerance: 24, edge: 6, step: 2 });
    assert.equal(r.wrong, '', `the clip's frame at ${s} s holds the native window under ${JSON.stringify(region)}`);
    at.push(r.at);
  }
  t.diagnostic(`the stripe's left edge every 0.25 s: ${at.join(', ')}`);
  assert.ok(new Set(at).size >= 3, `the stripe moves in the clip: ${at.join(', ')}`);
  return p;
}

async function bringUp(monitors) {
  // Eval on: the shell's windows are read, and its notices taken off the screen.
  const desk = await new WaylandDesk({ kind: 'gnome', monitors, shellEval: true }).start();
  try {
    const exe = desk.reach(EXE);
    const app = await desk.launch({ exe });
    const rig = new Rig(desk, app, exe);
    await waitFor('the portal capture picked', () => rig.log.includes('captured through the desktop portal'), { timeout: 20000 });
    rig.maps = await new MapWatch({ env: rig.xenv, procs: [] }).start();
    return rig;
  } catch (e) {
    await desk.stop();
    throw e;
  }
}

async function bringDown(rig) {
  const desk = rig?.desk;
  if (rig?.app && process.env.TOVIK_E2E_LOG) fs.appendFileSync(process.env.TOVIK_E2E_LOG, `${rig.app.out}\n---\n${rig.app.err}\n===\n`);
  rig?.maps?.child?.kill();
  await desk?.stop();
}

describe('a recording on one monitor', { skip }, () => {
  const MONITOR = { width: 1920, height: 1080 };
  // The region, across the middle of the window's four quadrants.
  const REGION = { x: 560, y: 240, width: 800, height: 600 };
  const MID = { x: 960 - REGION.x, y: 540 - REGION.y };
  let desk;
  let rig;
  let window;
  let mainBox;

  before(async () => {
    rig = await bringUp([MONITOR]);
    desk = rig.desk;
    window = await desk.testWindow({ monitor: 0, stripe: STRIPE, speed: SPEED, period: PERIOD });
    // The main window, which start-up shows in the middle, goes beside the
    // region; it keeps the keyboard (XWayland hands keys to X clients only then).
    const main = await waitFor('the main window', () => rig.windowsOfSize(400, 740)[0], { timeout: 20000, interval: 300 });
    rig.x(['windowmove', main.id, '1500', '300']);
    await waitFor('the main window beside the region', () => rig.windowsOfSize(400, 740).some((w) => w.X >= 1400), { timeout: 10000, interval: 300 });
    const placed = rig.windowsOfSize(400, 740)[0];
    mainBox = { x: placed.X, y: placed.Y, width: 400, height: 740 };
  });
  after(() => bringDown(rig));

  test('the first recording asks once and holds the moving native window under the region exactly', async (t) => {
    await rig.openOverlay('first', 0, window, mainBox);
    await rig.frameRegion(REGION);
    const startedAt = await rig.pressStart('first', REGION, 0);
    await rig.answerShareDialog('first', { window });
    await waitFor('first: the recording started', () => rig.recordingsStarted() === 1, { timeout: 60000, interval: 200 });
    const recording = Date.now();
    const bar = await rig.barShown('first', startedAt);
    await sleep(Math.max(bar.shownAt, recording) + 3000 - Date.now());
    const { clip } = await rig.stopWithTheBar('first', bar);
    // The region the program recorded is the one dragged, to the pixel: an
    // overlay that stood off its monitor would move it.
    assert.deepEqual(rig.lastRegion(), REGION);
    checkClip(t, clip, REGION, { mid: MID, stripe: STRIPE });
    const store = JSON.parse(fs.readFileSync(path.join(rig.dataDir, 'store.json'), 'utf8'));
    assert.equal(Object.keys(store.screen_cast_tokens ?? {}).length, 1, JSON.stringify(store.screen_cast_tokens));
    await rig.closeTrim();
  });

  test('the next recording starts with no dialog and lasts as long as the bar was up, less its pause', async (t) => {
    const dialogs = [];
    await rig.openOverlay('second', 0, window, mainBox);
    await rig.frameRegion(REGION);
    const before = rig.recordingsStarted();
    const startedAt = await rig.pressStart('second', REGION, 0);
    // No Screen Share dialog comes while the recording starts and runs.
    const look = setInterval(() => rig.shellWindows().then((w) => { if (w.some((x) => x.title === 'Screen Share')) dialogs.push(Date.now()); }, () => {}), 150);
    let recorded;
    try {
      await waitFor('second: the recording started with no dialog', () => rig.recordingsStarted() === before + 1, { timeout: 30000, interval: 100 });
      const bar = await rig.barShown('second', startedAt);
      await sleep(bar.shownAt + 1500 - Date.now());
      const pausedAt = await rig.click(bar.X + 12 + 84 + 4 + 9 + 4 + 14, bar.Y + 22);
      await waitFor('second: the segment before the pause closed', () => rig.ffmpegs() === '', { timeout: 10000, interval: 50 });
      await sleep(pausedAt + 1500 - Date.now());
      const resumedAt = await rig.click(bar.X + 12 + 84 + 4 + 9 + 4 + 14, bar.Y + 22);
      await waitFor('second: recording again after the resume', () => rig.ffmpegs() !== '', { timeout: 10000, interval: 50 });
      await sleep(resumedAt + 1500 - Date.now());
      const stopped = await rig.stopWithTheBar('second', bar);
      recorded = { ...stopped, onBar: (stopped.stoppedAt - bar.shownAt - (resumedAt - pausedAt)) / 1000 };
    } finally {
      clearInterval(look);
    }
    assert.deepEqual(dialogs, [], 'a Screen Share dialog came for the second recording');
    assert.match(rig.log, /\[录屏\] 通过屏幕共享录制显示器 [^\n]*/);
    assert.deepEqual(rig.lastRegion(), REGION);
    const p = checkClip(t, recorded.clip, REGION, { mid: MID, stripe: STRIPE });
    t.diagnostic(`the bar was up ${recorded.onBar.toFixed(3)} s less the pause; the clip lasts ${p.duration} s`);
    assert.ok(Math.abs(p.duration - recorded.onBar) <= 0.3, `the clip lasts ${p.duration} s for ${recorded.onBar} s on the bar`);
    await rig.closeTrim();
  });

  test('取消 during the count-down leaves no ffmpeg, no PipeWire stream and no segment', async (t) => {
    const baseline = await rig.videoNodes();
    await rig.openOverlay('cancel', 0, window, mainBox);
    await rig.frameRegion(REGION);
    const folders = () => (fs.existsSync(path.join(rig.dataDir, 'ScreenRecordings'))
      ? fs.readdirSync(path.join(rig.dataDir, 'ScreenRecordings')).filter((n) => /^\d{13}$/.test(n)) : []);
    const cancels = rig.count(/\[录屏\] 录制已取消/g);
    const finished = rig.count(/\[录屏\] 录制已停止/g);
    // 取消 stands left of the dial's middle, under the count, while the dial shows.
    const cancel = { x: REGION.x + REGION.width / 2 - 22, y: REGION.y + REGION.height / 2 + 31 };
    // The dial: a round veil over the region's middle that darkens each
    // quadrant's colour to about half (four points of it, off its digits).
    const dialBox = { x: REGION.x + REGION.width / 2 - 50, y: REGION.y + REGION.height / 2 - 50, width: 100, height: 100 };
    const startedAt = await rig.pressStart('cancel', REGION, 0);
    await waitFor('cancel: the count-down dial', async () => {
      const r = await desk.readbackRgb({ box: dialBox });
      const want = QUADRANTS.map((c) => Math.max(...[1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16))));
      const darkened = [[5, 5], [94, 5], [5, 94], [94, 94]].filter(([px, py], q) => {
        const i = (py * r.width + px) * 3;
        return Math.max(r.bytes[i], r.bytes[i + 1], r.bytes[i + 2]) < 0.7 * want[q];
      });
      // The stripe may pass over one of them.
      return darkened.length >= 3;
    }, { timeout: 10000, interval: 50 });
    const recording = await waitFor('cancel: the stream open for the count-down', async () => {
      const now = await rig.videoNodes();
      return now.length > baseline.length && now;
    }, { timeout: 10000, interval: 100 });
    const cancelledAt = await rig.click(cancel.x, cancel.y);
    t.diagnostic(`取消 ${cancelledAt - startedAt} ms after the start; PipeWire's video streams while counting: ${recording.join('; ')}`);
    await waitFor('cancel: the program says the recording is cancelled', () => rig.count(/\[录屏\] 录制已取消/g) > cancels, { timeout: 10000, interval: 100 });
    await waitFor('cancel: no ffmpeg left', () => rig.ffmpegs() === '', { timeout: 10000, interval: 100 });
    let left = [];
    await waitFor('cancel: no PipeWire stream of the recording left', async () => {
      left = (await rig.videoNodes()).filter((n) => !baseline.includes(n));
      return left.length === 0;
    }, { timeout: 10000, interval: 200 }).catch((e) => { throw new Error(`${e.message}: ${left.join('; ')}`); });
    for (const folder of folders()) {
      const inside = fs.readdirSync(path.join(rig.dataDir, 'ScreenRecordings', folder));
      assert.deepEqual(inside.filter((n) => /segment/.test(n)), [], `no segment in ${folder}`);
    }
    assert.equal(rig.count(/\[录屏\] 录制已停止/g), finished, 'nothing was recorded');
    await rig.desk.key('Escape');
  });
});

describe('a recording on the second of two monitors, at scale 2', { skip }, () => {
  // A laptop's screen beside the first: GNOME lays it out in its pixels.
  const MONITORS = [{ width: 1920, height: 1080 }, { width: 2560, height: 1600, scale: 2 }];
  let desk;
  let rig;
  let window;
  let region;
  let mid;

  before(async () => {
    rig = await bringUp(MONITORS);
    desk = rig.desk;
    window = await desk.testWindow({ monitor: 1, stripe: STRIPE, speed: SPEED, period: PERIOD });
    // The main window, which start-up may show over the region, goes to the first monitor.
    const main = await waitFor('the main window', () => rig.windowsOfSize(400, 740)[0], { timeout: 20000, interval: 300 });
    rig.x(['windowmove', main.id, '200', '200']);
    await waitFor('the main window on the first monitor', () => rig.windowsOfSize(400, 740).some((w) => w.X < 1920), { timeout: 10000, interval: 300 });
    const m = desk.monitors[1];
    region = { x: m.x + 640, y: m.y + 400, width: 1200, height: 800 };
    mid = { x: m.x + m.width / 2 - region.x, y: m.y + m.height / 2 - region.y };
  });
  after(() => bringDown(rig));

  test('a cancelled Screen Share dialog starts nothing and says so', async () => {
    await rig.openOverlay('cancelled', 1, window);
    await rig.frameRegion(region);
    await rig.pressStart('cancelled', region, 1);
    await rig.answerShareDialog('cancelled', { row: 1, share: false, monitor: 1, window });
    await waitFor('cancelled: the program hears the share was cancelled', () => rig.count(SHARE_CANCELLED) === 1, { timeout: 30000, interval: 200 });
    // The warning toast on the recorded monitor, where toasts stand: 300 × 60
    // points at (w/2 − 150, 150), 2 pixels a point on this scale-2 monitor,
    // which XWayland shows in its pixels.
    const m = desk.monitors[1];
    const s = m.scale ?? 1;
    const toast = await waitFor('cancelled: the toast', () => rig.windowsOfSize(TOAST.width * s, TOAST.height * s).find((w) => rig.mapped(w.id)),
      { timeout: 20000, interval: 200 });
    assert.deepEqual([toast.X, toast.Y], [m.x + m.width / 2 - 150 * s, m.y + 150 * s]);
    await waitFor('cancelled: no ffmpeg', () => rig.ffmpegs() === '', { timeout: 10000, interval: 100 });
    assert.equal(rig.recordingsStarted(), 0);
    // The overlays go: the window shows undimmed again.
    await waitFor('cancelled: the monitor undimmed', async () => !stripeMismatch(await desk.readbackRgb({ monitor: 1 }), QUADRANTS, { stripe: window.stripe }).wrong,
      { timeout: 20000, interval: 200 });
  });

  test('the second monitor at scale 2 records the native window under the region exactly', async (t) => {
    await rig.openOverlay('scale 2', 1, window);
    await rig.frameRegion(region);
    const startedAt = await rig.pressStart('scale 2', region, 1);
    // The second dialog of this desk, after the cancelled one.
    await rig.answerShareDialog('scale 2', { row: 1, monitor: 1, window, shellFocus: true });
    await waitFor('scale 2: the recording started', () => rig.recordingsStarted() === 1, { timeout: 60000, interval: 200 });
    const recording = Date.now();
    const bar = await rig.barShown('scale 2', startedAt);
    await sleep(Math.max(bar.shownAt, recording) + 3000 - Date.now());
    const { clip } = await rig.stopWithTheBar('scale 2', bar);
    // The region the program recorded, in its monitor's pixels, is the one dragged.
    assert.deepEqual(rig.lastRegion(), { ...region, x: region.x - desk.monitors[1].x, y: region.y - desk.monitors[1].y });
    assert.doesNotMatch(rig.log, /the shared screen lies at/, 'the monitor shared is the one recorded');
    checkClip(t, clip, { ...region, x: region.x - desk.monitors[1].x }, { mid, stripe: window.stripe });
    await rig.closeTrim();
  });
});
