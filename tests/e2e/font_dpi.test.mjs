// The pages at one CSS pixel per logical point whatever the desktop's font
// DPI and window scale, with the real program under Xvfb. On a desk with
// Xft.dpi 120, one with 144, and one at window scale 2 with Xft/DPI 192 (and
// no Gdk/UnscaledDPI): the frozen picture lies 1:1 over the monitor, a region
// dragged over a known picture is copied pixel for pixel, and a rectangle
// drawn on it lands in the copy where it was drawn. At scale 2 a recording
// holds exactly the region dragged, and the recorder bar's stop button ends
// it. A font DPI changed while the program runs changes none of this.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, parseGeometry, rgb, colorIn } from './lib/desktop.mjs';

const SHOT_KEY = 'super+shift+z';
const RECORD_KEY = 'super+shift+r';
const STROKE = '#F22B24';
const PRIMARY = '#1B77FF';
const STOP_RED = '#FF4343';
const STOP_RED_HOVER = '#FF706B';

// Per desk: its settings and how many screen pixels make a point. Regions,
// rectangles and places are in screen pixels, whole points on every desk.
const DESKS = [
  { name: 'Xft.dpi 120', scale: 1, desk: { xresources: 'Xft.dpi: 120\n' } },
  { name: 'Xft.dpi 144', scale: 1, desk: { xresources: 'Xft.dpi: 144\n' }, changeTo: 120 },
  {
    name: 'window scale 2, Xft/DPI 192',
    scale: 2,
    desk: { width: 3840, height: 2160, xsettings: { 'Gdk/WindowScalingFactor': 2, 'Xft/DPI': 192 * 1024 } },
    recording: true,
  },
];

// The clipboard's PNG in `file`, or null while it holds none.
function clipboardPng(d, file) {
  const r = d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t image/png -o > "$1" && test -s "$1" && echo ok', 'sh', file]);
  return r.trim() === 'ok' ? file : null;
}

// How many pixels of two RGB pictures of one box differ by more than
// `tolerance` in a channel.
function unlike(a, b, tolerance = 2) {
  let n = 0;
  for (let i = 0; i + 2 < a.length; i += 3) {
    if (Math.abs(a[i] - b[i]) > tolerance || Math.abs(a[i + 1] - b[i + 1]) > tolerance || Math.abs(a[i + 2] - b[i + 2]) > tolerance) n++;
  }
  return n;
}

const lumaOf = (b) => {
  let sum = 0;
  for (let i = 0; i + 2 < b.length; i += 3) sum += 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2];
  return sum / (b.length / 3);
};

for (const c of DESKS) {
  describe(c.name, () => {
    const s = c.scale;
    const px = (points) => points * s;
    let d;
    let bg;
    // A picture with no two neighbouring pixels alike on the root window:
    // any shift or magnification shows.
    before(async () => {
      d = await new Desktop(c.desk).start();
      bg = path.join(d.home, 'background.png');
      d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '5', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
      d.xTry('display', ['-window', 'root', bg]);
      await d.launch();
      const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === px(400)));
      d.x('wmctrl', ['-i', '-c', main.id]);
      await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
    });
    after(async () => { await d.stop(); });

    const fullScreenPanels = () => d.visibleGeometries().filter((g) => g.WIDTH === d.width && g.HEIGHT >= d.height).length;
    const desk = (box) => rgb(bg, box);

    // A panel left up by a test that failed is ended.
    async function endPanels(label) {
      if (fullScreenPanels() === 0) return;
      d.x('xdotool', ['key', 'Escape']);
      await waitFor(`${label}: an earlier panel gone`, () => fullScreenPanels() === 0, { timeout: 10000, interval: 200 });
    }

    // A key that shows the full-screen panel, pressed until the panel dims
    // the desk (the pages say they are loaded some time after start-up).
    // `shown`: the desk as the screen shows it now stands for the plain desk
    // (under a compositor, which draws its own backdrop, not the picture).
    // Where the desk's dimming is looked for.
    const dimProbe = () => ({ x: px(20), y: d.height - px(60), width: px(40), height: px(40) });
    async function dimWith(key, label, clear = null, shown = false) {
      const probe = dimProbe();
      await endPanels(label);
      // Nothing over the place the test looks at (the toast of a copy before
      // goes by itself).
      if (clear) await waitFor(`${label}: the desk's picture there`, () => unlike(d.grab(clear), desk(clear)) === 0, { timeout: 10000, interval: 300 });
      const plain = lumaOf(shown ? d.grab(probe) : desk(probe));
      await waitFor(`${label}: the desk dimmed`, async () => {
        if (fullScreenPanels() === 0) d.x('xdotool', ['key', key]);
        await waitFor('a panel', () => fullScreenPanels() > 0, { timeout: 1500 }).catch(() => {});
        return lumaOf(d.grab(probe)) < 0.8 * plain;
      }, { timeout: 60000, interval: 300 });
    }

    const drag = (a, b) => d.drag(a, b, { sync: true, releaseMs: 100 });

    // The capture toolbar's left edge, right-aligned 10 points under the
    // region, along its buttons' row: where a run of its colour begins.
    async function toolbarLeft(region, label) {
      const row = { x: 0, y: region.y + region.height + px(10 + 22), width: region.x + region.width, height: 1 };
      const bars = ['#F7F7F7', '#2C2C2C'].map((c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16)));
      return waitFor(`${label}: the toolbar under the region`, () => {
        const b = d.grab(row);
        for (const bar of bars) {
          let run = 0;
          for (let x = 0; x < row.width; x++) {
            run = bar.every((v, k) => Math.abs(b[3 * x + k] - v) <= 3) ? run + 1 : 0;
            if (run === px(20)) return x - run + 1;
          }
        }
        return false;
      }, { timeout: 10000, interval: 200 });
    }

    // The region dragged on every desk, and the rectangle drawn in it
    // (region pixels).
    const region = { x: px(300), y: px(200), width: px(800), height: px(400) };
    const rect = { x1: px(100), y1: px(60), x2: px(300), y2: px(200) };

    async function dragRegion(label) {
      await dimWith(SHOT_KEY, label, region);
      await drag({ x: region.x, y: region.y }, { x: region.x + region.width, y: region.y + region.height });
    }

    // A double click at a point of the region (region pixels) copies it:
    // the clipboard's PNG once it holds one.
    async function copyAt(label, at) {
      const clip = path.join(d.home, `${label}-clip.png`);
      fs.rmSync(clip, { force: true });
      spawnSync('xclip', ['-selection', 'clipboard', '-i', '/dev/null'], { env: d.env, timeout: 5000 });
      d.moveTo(region.x + at.x, region.y + at.y);
      d.x('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
      await waitFor(`${label}: the capture panel gone`, () => fullScreenPanels() === 0, { timeout: 10000, interval: 200 });
      return waitFor(`${label}: a PNG on the clipboard`, () => clipboardPng(d, clip), { timeout: 10000, interval: 300 });
    }

    // The copy is the region dragged, and holds the desk's pixels of it
    // (apart from `cover`, a box of the copy blacked out on both sides).
    function assertDeskPixels(label, clip, cover = null) {
      assert.equal(d.x('identify', ['-format', '%w %h', clip]).trim(), `${region.width} ${region.height}`, 'the copy is the region dragged');
      const blackout = cover ? ['-fill', 'black', '-draw', `rectangle ${cover.x},${cover.y} ${cover.x + cover.width - 1},${cover.y + cover.height - 1}`] : [];
      const got = path.join(d.home, `${label}-got.png`);
      const want = path.join(d.home, `${label}-want.png`);
      d.x('convert', [clip, '-alpha', 'off', ...blackout, `PNG24:${got}`]);
      d.x('convert', [bg, '-crop', `${region.width}x${region.height}+${region.x}+${region.y}`, '+repage', ...blackout, `PNG24:${want}`]);
      assert.equal(d.differingPixels(got, want), 0, 'the copy holds the desk\'s pixels of the region');
    }

    // On the region: the frozen picture, the rectangle tool and a rectangle,
    // then the copy with it.
    async function copyWithRectangle(label) {
      await dragRegion(label);
      // Inside the region, clear of its border and handles, the frozen
      // picture is the desk as it was, pixel for pixel.
      const inner = { x: region.x + px(8), y: region.y + px(8), width: region.width - px(16), height: region.height - px(16) };
      const frozen = desk(inner);
      await waitFor(`${label}: the frozen picture 1:1 in the region`, () => unlike(d.grab(inner), frozen) === 0, { timeout: 10000, interval: 300 })
        .catch((e) => { throw new Error(`${e.message}: ${unlike(d.grab(inner), frozen)} of ${inner.width * inner.height} pixels differ`); });

      // The rectangle tool, the toolbar's first button; the editor is up once
      // the region's handles have gone.
      const left = await toolbarLeft(region, label);
      d.x('xdotool', ['mousemove', String(left + px(8 + 18)), String(region.y + region.height + px(10 + 22)), 'click', '1']);
      // Inside the region, under the handle on its right edge.
      const handle = { x: region.x + region.width - px(4), y: region.y + region.height / 2 - px(2), width: px(3), height: px(4) };
      await waitFor(`${label}: the editor over the region`, () => unlike(d.grab(handle), desk(handle)) === 0, { timeout: 10000, interval: 200 });
      await drag({ x: region.x + rect.x1, y: region.y + rect.y1 }, { x: region.x + rect.x2, y: region.y + rect.y2 });
      const drawn = { x: region.x + rect.x1 - px(10), y: region.y + rect.y1 - px(10), width: rect.x2 - rect.x1 + px(20), height: rect.y2 - rect.y1 + px(20) };
      await waitFor(`${label}: the rectangle on the screen`, () => colorIn(d.grab(drawn), drawn, STROKE, 12).n > 100, { timeout: 10000, interval: 200 });

      const clip = await copyAt(label, { x: px(650), y: px(330) });
      // The rectangle's stroke lies in the copy just inside the outline drawn,
      // and the rest is the desk's.
      const stroke = d.boxOf(clip, STROKE, { fuzz: '5%' });
      assert.deepEqual(stroke, { x: rect.x1, y: rect.y1, width: rect.x2 - rect.x1, height: rect.y2 - rect.y1 }, 'the rectangle stands in the copy where it was drawn');
      assertDeskPixels(label, clip, { x: stroke.x - px(2), y: stroke.y - px(2), width: stroke.width + px(4), height: stroke.height + px(4) });
    }

    test('the copy of a dragged region holds exactly its pixels', async () => {
      await dragRegion('copy');
      assertDeskPixels('copy', await copyAt('copy', { x: px(400), y: px(200) }));
    });

    test('the frozen picture lies 1:1 under the region, and a rectangle drawn on it lands in the copy where it was drawn', async () => {
      await copyWithRectangle('rectangle');
    });

    if (c.changeTo) {
      test(`the font DPI changed to ${c.changeTo} while the program runs`, async () => {
        await d.setXsettings({ 'Xft/DPI': c.changeTo * 1024 });
        await copyWithRectangle('changed');
      });
    }

    if (c.recording) {
      test('a recording of a dragged region, stopped from the recorder bar', async () => {
        const before = fs.existsSync(recordings(d)) ? fs.readdirSync(recordings(d)) : [];
        const logFrom = d.readLog().length;
        // A compositor, or the see-through overlays (and so the recording)
        // are black; it shows no picture on the root, so the pattern is a
        // window of its own, kept below the program's. xcompmgr takes the
        // root's _XSETROOT_ID pixmap for its backdrop, and the one display
        // leaves is a one-bit pixmap it cannot draw: with no backdrop drawn,
        // every see-through repaint would pile on the screen's last picture.
        // Without the id it draws a plain grey desk.
        await endPanels('recording');
        d.xTry('xprop', ['-root', '-remove', '_XSETROOT_ID']);
        d.procs.push(spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' }));
        await showRecordingPattern(d);
        await waitFor('the compositor\'s grey desk', () => Math.abs(lumaOf(d.grab(dimProbe())) - 0x80) < 1,
          { timeout: 10000, interval: 200 });
        await dimWith(RECORD_KEY, 'recording', null, true);
        const r = RECORDED;
        await drag({ x: r.x, y: r.y }, { x: r.x + r.width, y: r.y + r.height });
        // 开始录制, the primary button right-aligned under the region.
        const row = { x: r.x, y: r.y + r.height + px(10), width: r.width, height: px(44) };
        const start = await waitFor('the start button under the region', () => {
          const f = colorIn(d.grab(row), row, PRIMARY, 20);
          return f.n > px(px(200)) && f;
        }, { timeout: 10000, interval: 200 });
        d.moveTo(start.cx, start.cy);
        d.x('xdotool', ['click', '1']);
        // After the count-down, the bar; its stop button is its last, 12
        // points in from its right end, and turns red once the recording
        // has a first second to keep (it is off at 00:00).
        const bar = await waitFor('the recorder bar', () => d.visibleGeometries().find((g) => g.WIDTH === px(256) && g.HEIGHT === px(44)),
          { timeout: 20000, interval: 250 });
        const barBox = { x: bar.X, y: bar.Y, width: bar.WIDTH, height: bar.HEIGHT };
        const stop = await waitFor('the stop button on', () => {
          const b = d.grab(barBox);
          // Its own red, or its lighter one while the pointer (left on 开始录制) is over it.
          const f = [STOP_RED, STOP_RED_HOVER].map((c) => colorIn(b, barBox, c, 12)).find((r) => r.n > px(px(400)));
          return f ?? false;
        }, { timeout: 20000, interval: 200 });
        // The options row under the region went with the count-down: left of
        // the bar its place shows the dimmed desk, as far left on the same
        // line does, and no old frame of it.
        const options = { x: r.x, y: r.y + r.height + px(10), width: bar.X - r.x - px(4), height: px(44) };
        const bare = { x: px(40), y: options.y, width: px(100), height: options.height };
        const off = await waitFor('the options row gone from under the region', () => {
          const ref = d.grab(bare);
          const [R, G, B] = [ref[0], ref[1], ref[2]];
          for (let i = 0; i + 2 < ref.length; i += 3) if (ref[i] !== R || ref[i + 1] !== G || ref[i + 2] !== B) return false;
          const b = d.grab(options);
          let n = 0;
          for (let i = 0; i + 2 < b.length; i += 3) if (Math.max(Math.abs(b[i] - R), Math.abs(b[i + 1] - G), Math.abs(b[i + 2] - B)) > 6) n++;
          return n === 0 && [R, G, B];
        }, { timeout: 5000, interval: 200 });
        // The dimming is drawn at all: the grey desk shows darker.
        assert.ok(off[0] < 0x80 - 16, `the dimmed desk is ${off}`);
        const at = { x: bar.X + px(256 - 12 - 18), y: bar.Y + px(22) };
        assert.ok(stop.x1 < at.x && at.x < stop.x2 && stop.y1 < at.y && at.y < stop.y2,
          `the stop button under ${at.x - bar.X},${at.y - bar.Y} in the bar, not at ${stop.x1 - bar.X}..${stop.x2 - bar.X},${stop.y1 - bar.Y}..${stop.y2 - bar.Y}`);
        d.moveTo(at.x, at.y);
        d.x('xdotool', ['click', '1']);
        const clip = await waitFor('the finished recording', () => {
          const folder = fs.readdirSync(recordings(d)).find((n) => /^\d{13}$/.test(n) && !before.includes(n));
          const file = folder && path.join(recordings(d), folder, 'record.mp4');
          return file && fs.existsSync(path.join(recordings(d), folder, 'covers')) && file;
        }, { timeout: 30000, interval: 300 });
        // ffmpeg was told to crop the screen to exactly the region.
        const crops = [...d.readLog().slice(logFrom).matchAll(/ crop=(\d+):(\d+):(\d+):(\d+),/g)].map((m) => m.slice(1).map(Number));
        assert.deepEqual(crops, [[r.width, r.height, r.x, r.y]], 'the recording\'s crop');
        const p = probe(clip);
        // 1000 × 600 pixels fitted into 1920 × 1080.
        assert.deepEqual([p.width, p.height], [1800, 1080], 'the recording\'s frame');
        const frame = path.join(d.home, 'frame.png');
        // A frame from the clip's middle: this is about what the frame holds,
        // not about where the clip begins (a 4K grab on a busy machine can
        // lag the count-down's end by a frame or two).
        const f = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-ss', String(Number(p.duration) / 2), '-i', clip, '-frames:v', '1', frame]);
        assert.equal(f.status, 0, String(f.stderr));
        assertRecordedPattern(d, frame, p);
      });
    }
  });
}

const recordings = (d) => path.join(d.dataDir, 'ScreenRecordings');

function probe(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,duration', '-of', 'json', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout).streams[0];
}

// The region recorded at scale 2, in screen pixels, and what a window of its
// own shows there: four flat quarters in a magenta ring just outside the
// region. A recording of exactly the region shows the four quarters meeting
// in its middle and no magenta.
const RECORDED = { x: 2200, y: 1200, width: 1000, height: 600 };
const QUARTERS = ['#E02020', '#20C020', '#2040E0', '#E0C020'];
const RING = '#FF00FF';
async function showRecordingPattern(d) {
  const r = RECORDED;
  const file = path.join(d.home, 'pattern.png');
  const box = (x, y, w, h, color) => ['-fill', color, '-draw', `rectangle ${x},${y} ${x + w - 1},${y + h - 1}`];
  const hw = r.width / 2, hh = r.height / 2;
  d.x('convert', ['-size', `${r.width + 16}x${r.height + 16}`, `xc:${RING}`,
    ...box(8, 8, hw, hh, QUARTERS[0]), ...box(8 + hw, 8, hw, hh, QUARTERS[1]),
    ...box(8, 8 + hh, hw, hh, QUARTERS[2]), ...box(8 + hw, 8 + hh, hw, hh, QUARTERS[3]), `PNG24:${file}`]);
  d.procs.push(spawn('ffplay', ['-v', 'error', '-an', '-noborder', '-loop', '0', '-left', String(r.x - 8), '-top', String(r.y - 8), file],
    { env: { ...d.env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' }));
  const win = await waitFor('the pattern window', () => d.xTry('xdotool', ['search', '--onlyvisible', '--class', 'ffplay']).trim().split('\n')[0], { timeout: 10000 });
  d.x('wmctrl', ['-i', '-r', win, '-b', 'add,below']);
  const middle = { x: r.x + r.width / 2 - 20, y: r.y + r.height / 2 - 20, width: 40, height: 40 };
  await waitFor('the pattern on the screen', () => QUARTERS.every((q) => colorIn(d.grab(middle), middle, q, 8).n >= 350), { timeout: 10000, interval: 200 });
}

function assertRecordedPattern(d, frame, p) {
  const all = { x: 0, y: 0, width: p.width, height: p.height };
  const bytes = rgb(frame, all);
  assert.equal(colorIn(bytes, all, RING, 60).n, 0, 'nothing outside the region is recorded');
  // Each quarter fills its quarter of the frame, up to a few pixels of the
  // encoder's blur at the seams.
  const hw = p.width / 2, hh = p.height / 2;
  QUARTERS.forEach((color, i) => {
    const q = { x: (i % 2) * hw, y: Math.floor(i / 2) * hh, width: hw, height: hh };
    const f = colorIn(rgb(frame, q), q, color, 40);
    assert.ok(f.n > 0.97 * hw * hh, `quarter ${i} fills its place (${f.n} of ${hw * hh} pixels)`);
    assert.ok(Math.abs(f.x1 - q.x) <= 3 && Math.abs(f.x2 - (q.x + hw - 1)) <= 3 && Math.abs(f.y1 - q.y) <= 3 && Math.abs(f.y2 - (q.y + hh - 1)) <= 3,
      `quarter ${i} spans ${f.x1},${f.y1}-${f.x2},${f.y2} for ${q.x},${q.y}-${q.x + hw - 1},${q.y + hh - 1}`);
  });
}
