// The capture panels on Wayland desks (GNOME Shell 43 and sway 1.7, both
// headless, two monitors), where the program's windows are XWayland's and the
// compositor's window manager places them: each panel covers its own monitor
// whole, GNOME's top bar included, and shows that monitor's frozen picture
// darkened, pixel for pixel; Escape closes them at once after the command
// that starts the capture; a rectangle drawn and a double click copy the
// region, which a native Wayland client then pastes as the monitor's own
// pixels with the rectangle on them.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, waitFor, sleep, rgb } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing, quadrantMismatch, successToastOn, QUADRANTS } from './lib/wayland.mjs';

// The desks: two monitors each, the native window on the second. GNOME 43
// lays out monitors in their pixels, so XWayland's windows are drawn one
// screen pixel per window pixel also on a monitor at scale 2, and each
// monitor keeps its own pixels (sway 1.7 draws XWayland's windows at scale 1
// and magnifies them there: no sharp panel on its scale-2 outputs).
const DESKS = [
  { kind: 'gnome', monitors: [{ width: 1920, height: 1080 }, { width: 1600, height: 900 }] },
  { kind: 'gnome', monitors: [{ width: 1920, height: 1080 }, { width: 2560, height: 1600, scale: 2 }] },
  { kind: 'sway', monitors: [{ width: 1920, height: 1080 }, { width: 1600, height: 900 }] },
];
// The capture page lays 30 % black over the frozen picture.
const DIM = 0.7;
// The region dragged on monitor 2, in its pixels: across the middle, so the
// copy holds all four quadrants.
const REGION = { x: 500, y: 200, width: 600, height: 400 };
const RECT = { x1: 100, y1: 80, x2: 400, y2: 300 };
const STROKE = [0xf2, 0x2b, 0x24];
// The keys' test: a rectangle in the region's left half, deleted again, and
// the press point of the text tool in its right half (region pixels).
const BOX = { x1: 60, y1: 80, x2: 240, y2: 300 };
const TEXT_AT = { x: 340, y: 120 };
// The QR dialog's test: a text code on monitor 2 inside this region.
const QR_REGION = { x: 60, y: 60, width: 800, height: 400 };
const QR_TEXT = 'hello-tovik-qr';
// A checked tool button's icon.
const CHECKED = [0x1b, 0x77, 0xff];
const hex = (c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16));

// Pixels of a readback that are not the frozen picture darkened as the page
// darkens it (within the blend's rounding), with the first of them.
function undimmed(shown, frozen) {
  assert.equal(`${shown.width}x${shown.height}`, `${frozen.width}x${frozen.height}`, 'the panel\'s picture is the monitor\'s size');
  let bad = 0;
  let first = '';
  for (let i = 0; i < shown.bytes.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      if (Math.abs(shown.bytes[i + k] - frozen.bytes[i + k] * DIM) > 1.5) {
        if (!bad++) {
          const p = i / 3;
          first = `${p % shown.width},${Math.floor(p / shown.width)}: shown #${shown.bytes.subarray(i, i + 3).toString('hex')}, frozen #${frozen.bytes.subarray(i, i + 3).toString('hex')}`;
        }
        break;
      }
    }
  }
  return bad ? `${bad} pixels (first ${first})` : '';
}

function pngRgb(file) {
  const [width, height] = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
  return { width, height, bytes: rgb(file, { x: 0, y: 0, width, height }) };
}

// The PNG a native window pastes (once the clipboard has one), kept as `name`, in RGB.
async function pastedRgb(desk, win, name) {
  const file = path.join(desk.io, name);
  await waitFor('a PNG pasted by the native window', async () => {
    const png = await desk.clipboard('image/png', { window: win });
    if (!png || !png.length) return false;
    fs.writeFileSync(file, png);
    return true;
  }, { timeout: 20000, interval: 300 });
  return pngRgb(file);
}

for (const { kind, monitors } of DESKS) {
  const missing = deskMissing(kind);
  const layout = monitors.map((m) => `${m.width}x${m.height}${m.scale ? ` at scale ${m.scale}` : ''}`).join(' and ');
  describe(`the capture panels on a headless ${kind} desk of ${layout}`, { skip: missing ? `no ${kind} desk here (${missing})` : false }, () => {
    let desk;
    let exe;
    let win;

    before(async () => {
      desk = await new WaylandDesk({ kind, monitors }).start();
      exe = desk.reach(EXE);
      await desk.launch({ exe });
      // Monitor 1 shows the desktop (on GNOME its top bar), monitor 2 a native
      // window, full screen over the program's main window wherever that opened.
      win = await desk.testWindow({ monitor: 1 });
    });
    after(async () => { await desk?.stop(); });

    // Starts a capture by the command and resolves with each monitor's frozen
    // picture once both panels show it, darkened, over their whole monitor.
    async function startCapture(label, { leftUp = true } = {}) {
      // A capture left up by a failed test before would take the keys.
      if (leftUp && quadrantMismatch(await desk.readbackRgb({ monitor: 1 }), QUADRANTS)) {
        await desk.key('Escape');
        await panelsGone(`${label}: an earlier capture ended`);
      }
      const before = desk.frozenPictures();
      const fresh = () => Object.entries(desk.frozenPictures()).filter(([f, t]) => before[f] !== t).map(([f]) => f);
      // The capture page says it is loaded some time after start-up: ask until the capture happens.
      await waitFor(`${label}: a capture of both monitors`, async () => {
        const trigger = await desk.spawn([exe, '--screenshot'], { name: 'trigger' });
        await Promise.race([trigger.exited, sleep(20000)]);
        return waitFor('the pictures', () => fresh().length === 2, { timeout: 3000, interval: 100 }).catch(() => false);
      }, { timeout: 60000, interval: 200 });
      const pictures = fresh().map(pngRgb);
      const byMonitor = desk.monitors.map((m) => pictures.find((p) => p.width === m.width && p.height === m.height));
      assert.ok(byMonitor.every(Boolean), `a frozen picture per monitor: ${pictures.map((p) => `${p.width}x${p.height}`).join(', ')}`);
      let last = [];
      await waitFor(`${label}: both panels over their monitors`, async () => {
        last = [];
        for (const [i, picture] of byMonitor.entries()) {
          const wrong = undimmed(await desk.readbackRgb({ monitor: i }), picture);
          if (wrong) last.push(`monitor ${i + 1}: ${wrong}`);
        }
        return last.length === 0;
      }, { timeout: 30000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; not the darkened picture on ${last.join('; ')}`); });
      return byMonitor;
    }

    async function panelsGone(label) {
      let last = '';
      await waitFor(`${label}: the native window on monitor 2 again`, async () => {
        last = quadrantMismatch(await desk.readbackRgb({ monitor: 1 }), QUADRANTS);
        return !last;
      }, { timeout: 20000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; ${last}`); });
    }

    // The pointer through XTEST on XWayland's display, which the panels are on.
    const pointer = (...steps) => desk.run(['xdotool', ...steps], { name: 'xdotool' });
    const onMonitor2 = (x, y) => [String(desk.monitors[1].x + x), String(desk.monitors[1].y + y)];
    async function drag(from, to, n = 8) {
      const moves = [];
      for (let i = 1; i <= n; i++) {
        moves.push('mousemove', ...onMonitor2(Math.round(from[0] + ((to[0] - from[0]) * i) / n), Math.round(from[1] + ((to[1] - from[1]) * i) / n)), 'sleep', '0.04');
      }
      await pointer('mousemove', ...onMonitor2(...from), 'sleep', '0.1', 'mousedown', '1', ...moves, 'mouseup', '1');
      await sleep(300);
    }

    // The toolbar under a region of monitor 2, once shown: its buttons' centre
    // row and the centre of the n-th button from the left (the drawing tools
    // stand first, 36 px wide, 8 px apart after the bar's 8 px padding), and
    // of the last one (确定).
    async function toolbar(region = REGION) {
      const y = region.y + region.height + 10 + 22;
      const xs = await waitFor('the toolbar under the region', async () => {
        const shown = await desk.readbackRgb({ monitor: 1 });
        const found = [];
        for (let x = 0; x < shown.width; x++) {
          const i = (y * shown.width + x) * 3;
          const c = shown.bytes.subarray(i, i + 3).toString('hex');
          if (c === 'f7f7f7' || c === '2c2c2c') found.push(x);
        }
        return found.length > 0 && found;
      }, { timeout: 10000, interval: 300 });
      const left = Math.min(...xs), right = Math.max(...xs);
      return { y, button: (n) => left + 8 + 18 + n * 44, last: right - 8 - 18 };
    }

    // Pixels of monitor 2 within `box` (monitor pixels) that are `color`
    // (within `tolerance` in each channel).
    async function countOnScreen(box, color, tolerance = 12) {
      const shown = await desk.readbackRgb({ monitor: 1 });
      let n = 0;
      for (let y = box.y; y < box.y + box.height; y++) {
        for (let x = box.x; x < box.x + box.width; x++) {
          const i = (y * shown.width + x) * 3;
          if (color.every((c, k) => Math.abs(shown.bytes[i + k] - c) <= tolerance)) n++;
        }
      }
      return n;
    }

    // Picks the drawing tool `n` of the toolbar and resolves once its button
    // shows it checked and the editor is up: the region's handles (white
    // circles, 10 px across, at its corners and edges) are gone then.
    async function chooseTool(bar, n) {
      await pointer('mousemove', ...onMonitor2(bar.button(n), bar.y), 'sleep', '0.1', 'click', '1');
      const button = { x: bar.button(n) - 18, y: bar.y - 18, width: 36, height: 36 };
      // The top edge's handle, above the region's dashed border (white dashes too).
      const handle = { x: REGION.x + REGION.width / 2 - 2, y: REGION.y - 4, width: 4, height: 2 };
      await waitFor(`tool ${n + 1} checked and the editor up`, async () =>
        (await countOnScreen(button, CHECKED, 40)) > 10 && (await countOnScreen(handle, [255, 255, 255], 0)) === 0,
      { timeout: 20000, interval: 200 });
    }

    test('each panel covers its own monitor whole, above the top bar, with that monitor\'s frozen picture', async () => {
      const frozen = await startCapture('cover');
      assert.equal(quadrantMismatch(frozen[1], QUADRANTS), '', 'monitor 2\'s frozen picture is the native window');
      if (kind === 'gnome') {
        // The top bar was on the screen: near-black across the top rows.
        const row = frozen[0].bytes.subarray(5 * frozen[0].width * 3, 6 * frozen[0].width * 3);
        let dark = 0;
        for (let i = 0; i < row.length; i += 3) if (row[i] + row[i + 1] + row[i + 2] < 30) dark++;
        assert.ok(dark > frozen[0].width * 0.6, `the top bar in monitor 1's frozen picture (${dark} dark pixels in row 5)`);
      }
      await desk.key('Escape');
      await panelsGone('cover');
    });

    test('Escape closes every panel at once after the command, with the keyboard on a native window before', async () => {
      await win.focus();
      await startCapture('escape');
      await desk.key('Escape');
      await panelsGone('escape');
      assert.ok(!win.keys().includes('press Escape'), `the native window did not get the Escape: ${win.keys().join(', ')}`);
    });

    test('a rectangle drawn on monitor 2 and a double click: a native client pastes the region\'s own pixels with it', async () => {
      await startCapture('copy');
      await drag([REGION.x, REGION.y], [REGION.x + REGION.width, REGION.y + REGION.height]);
      const bar = await toolbar();
      await chooseTool(bar, 0);
      await drag([REGION.x + RECT.x1, REGION.y + RECT.y1], [REGION.x + RECT.x2, REGION.y + RECT.y2]);
      await sleep(300);
      await pointer('mousemove', ...onMonitor2(REGION.x + 550, REGION.y + 40), 'sleep', '0.15', 'click', '--repeat', '2', '--delay', '80', '1');
      // The toast on monitor 2, its green tick where it belongs and nowhere
      // else: 300 × 60 points at (w/2 − 150, 150); GNOME's XWayland shows its
      // scale-2 monitor in pixels, where the points are 2 pixels each.
      await successToastOn(desk, 1, { timeout: 10000, scale: kind === 'gnome' ? desk.monitors[1].scale ?? 1 : 1 });
      await panelsGone('copy');
      // GNOME gives the clipboard only to the focused client.
      await win.focus();
      const copy = await pastedRgb(desk, win, 'pasted.png');
      assert.equal(`${copy.width}x${copy.height}`, `${REGION.width}x${REGION.height}`, 'the copy is the region');
      // Outside the rectangle and its stroke, the native window's pixels exactly.
      const want = QUADRANTS.map(hex);
      const mid = { x: desk.monitors[1].width / 2 - REGION.x, y: desk.monitors[1].height / 2 - REGION.y };
      let wrong = 0;
      let stroke = 0;
      let first = '';
      for (let y = 0; y < copy.height; y++) {
        for (let x = 0; x < copy.width; x++) {
          const i = (y * copy.width + x) * 3;
          const px = [copy.bytes[i], copy.bytes[i + 1], copy.bytes[i + 2]];
          if (px.every((c, k) => Math.abs(c - STROKE[k]) <= 12)) stroke++;
          if (x >= RECT.x1 - 10 && x <= RECT.x2 + 10 && y >= RECT.y1 - 10 && y <= RECT.y2 + 10) continue;
          const q = want[(y < mid.y ? 0 : 2) + (x < mid.x ? 0 : 1)];
          if (px.some((c, k) => c !== q[k])) {
            if (!wrong++) first = `${x},${y}=${px.join(',')} not ${q.join(',')}`;
          }
        }
      }
      assert.equal(wrong, 0, `outside the rectangle the copy is the native window, pixel for pixel (first ${first})`);
      assert.ok(stroke > 2 * (RECT.x2 - RECT.x1), `the rectangle's red stroke is on the copy (${stroke} pixels)`);
    });

    test('after the command, with the keyboard on a native window, the text tool takes typed lines and Backspace deletes a selected shape', async () => {
      await win.focus();
      await startCapture('keys');
      await drag([REGION.x, REGION.y], [REGION.x + REGION.width, REGION.y + REGION.height]);
      const bar = await toolbar();
      // A rectangle in the region's left half, selected by a press on its
      // left edge (the rectangle tool selects a shape it is pressed on) and
      // deleted with Backspace.
      await chooseTool(bar, 0);
      await drag([REGION.x + BOX.x1, REGION.y + BOX.y1], [REGION.x + BOX.x2, REGION.y + BOX.y2]);
      const around = { x: REGION.x + BOX.x1 - 10, y: REGION.y + BOX.y1 - 10, width: BOX.x2 - BOX.x1 + 20, height: BOX.y2 - BOX.y1 + 20 };
      await waitFor('the rectangle on the screen', async () => (await countOnScreen(around, STROKE)) > 2 * (BOX.x2 - BOX.x1),
        { timeout: 10000, interval: 200 });
      await pointer('mousemove', ...onMonitor2(REGION.x + BOX.x1, REGION.y + (BOX.y1 + BOX.y2) / 2), 'sleep', '0.15', 'click', '1');
      await sleep(300);
      await desk.key('BackSpace');
      let left = 0;
      await waitFor('the rectangle gone from the screen after Backspace', async () => (left = await countOnScreen(around, STROKE)) === 0,
        { timeout: 10000, interval: 200 }).catch((e) => { throw new Error(`${e.message}; ${left} red pixels left`); });
      // Two lines of text in the right half: the text tool opens its editing
      // where it is pressed, and Enter starts a new line.
      await chooseTool(bar, 5);
      await pointer('mousemove', ...onMonitor2(REGION.x + TEXT_AT.x, REGION.y + TEXT_AT.y), 'sleep', '0.15', 'click', '1');
      await sleep(300);
      await desk.type('hello');
      await desk.key('Return');
      await desk.type('world');
      await sleep(300);
      // 确定, the toolbar's last button.
      await pointer('mousemove', ...onMonitor2(bar.last, bar.y), 'sleep', '0.15', 'click', '1');
      await panelsGone('keys');
      assert.ok(!win.keys().some((k) => /press (h|Return|BackSpace)\b/.test(k)), `the native window got none of the keys: ${win.keys().join(', ')}`);
      await win.focus();
      const copy = await pastedRgb(desk, win, 'typed.png');
      assert.equal(`${copy.width}x${copy.height}`, `${REGION.width}x${REGION.height}`, 'the copy is the region');
      // The rows where something was drawn over the native window's pixels,
      // in a band of columns.
      const want = QUADRANTS.map(hex);
      const mid = { x: desk.monitors[1].width / 2 - REGION.x, y: desk.monitors[1].height / 2 - REGION.y };
      const drawnRows = (x0, x1) => {
        const rows = [];
        for (let y = 0; y < copy.height; y++) {
          for (let x = x0; x < x1; x++) {
            const i = (y * copy.width + x) * 3;
            const q = want[(y < mid.y ? 0 : 2) + (x < mid.x ? 0 : 1)];
            if (q.some((c, k) => copy.bytes[i + k] !== c)) { rows.push(y); break; }
          }
        }
        return rows;
      };
      const boxRows = drawnRows(0, TEXT_AT.x - 20);
      assert.equal(boxRows.length, 0, `the deleted rectangle is not on the copy (drawn on rows ${boxRows.slice(0, 5).join(', ')}…)`);
      // The typed text: glyphs in two bands of rows (two lines), from the press point down.
      const rows = drawnRows(TEXT_AT.x - 10, copy.width);
      const bands = [];
      for (const y of rows) {
        if (bands.length && y - bands[bands.length - 1][1] <= 2) bands[bands.length - 1][1] = y;
        else bands.push([y, y]);
      }
      assert.equal(bands.length, 2, `two lines of typed text on the copy (red rows in bands ${JSON.stringify(bands)})`);
      assert.ok(bands[0][0] >= TEXT_AT.y - 20, `the text stands where the text tool was pressed (${JSON.stringify(bands)})`);
    });

    // Last: the dialog stays up once shown (it hides when it loses the focus).
    test('the QR dialog stands on monitor 2 where a dialog panel goes, centred and 201 px above the middle', async () => {
      const qr = path.join(desk.io, 'qr.png');
      const made = spawnSync('qrencode', ['-s', '6', '-m', '2', '-o', qr, QR_TEXT], { encoding: 'utf8' });
      assert.equal(made.status, 0, made.stderr);
      fs.chownSync(qr, desk.uid, desk.gid);
      // In place of the quadrants' window (two full-screen windows on one
      // monitor: GNOME may leave the keyboard on the first).
      await win.close();
      const scale = desk.monitors[1].scale;
      const other = await desk.testWindow({ monitor: 1, picture: { file: qr, x: (QR_REGION.x + 40) / scale, y: (QR_REGION.y + 40) / scale } });
      // Monitor 2 shows the code over the quadrants: no check for a capture left up.
      await startCapture('qr', { leftUp: false });
      await drag([QR_REGION.x, QR_REGION.y], [QR_REGION.x + QR_REGION.width, QR_REGION.y + QR_REGION.height]);
      const bar = await toolbar(QR_REGION);
      // 二维码, shown once the code was found: the fourth button after the drawing tools' divider.
      const qrButton = bar.button(7) + 18 + 8 + 9 + 8 + 18 + 3 * 44;
      await pointer('mousemove', ...onMonitor2(qrButton, bar.y), 'sleep', '0.15', 'click', '1');
      // The dialog is translucent: its box is where monitor 2 is not the
      // quadrants (nor the code). 420 × 240 points for one short code, its top
      // left at (w/2 − 210, h/2 − 201) of the monitor; 2 pixels a point on
      // GNOME's scale-2 monitor, which XWayland shows in its pixels.
      const m = desk.monitors[1];
      const s = kind === 'gnome' ? m.scale ?? 1 : 1;
      const want = { x: m.width / 2 - 210 * s, y: m.height / 2 - 201 * s, width: 420 * s, height: 240 * s };
      const code = other.picture;
      const colors = QUADRANTS.map(hex);
      let seen = null;
      await waitFor('the QR dialog where it belongs on monitor 2', async () => {
        const { width, height, bytes } = await desk.readbackRgb({ monitor: 1 });
        let x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            if (x >= code.x && x < code.x + code.width && y >= code.y && y < code.y + code.height) continue;
            const q = colors[(y < Math.floor(height / 2) ? 0 : 2) + (x < Math.floor(width / 2) ? 0 : 1)];
            const i = (y * width + x) * 3;
            if (q[0] === bytes[i] && q[1] === bytes[i + 1] && q[2] === bytes[i + 2]) continue;
            x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
          }
        }
        seen = x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
        return seen && Object.keys(want).every((k) => seen[k] === want[k]);
      }, { timeout: 20000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; want ${JSON.stringify(want)}, seen ${JSON.stringify(seen)}`); });
      await other.close();
    });
  });
}
