// Device-frame screenshots on headless Wayland desks of two monitors (GNOME,
// its second monitor at scale 2, and sway), where the program's windows are
// XWayland's and the screen is read through the desktop portal: from the
// capture toolbar's "带壳截图" to the chooser, on each monitor a computer
// frame holds the monitor's own pixels (a native Wayland window's), and the
// phone-frame panel stands centred on that monitor at the frame's size and
// captures what lay under its screen area. The toast of each copy stands
// where it goes on that monitor.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, rgb } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing, quadrantMismatch, successToastOn, xSide, QUADRANTS } from './lib/wayland.mjs';
import { CA_FILE, LOOPBACK_EXE, WRAPPERS, drawFrames, serveFrames } from './lib/wrappers.mjs';

// Monitor 1 is the frames' own size in points (the computer frame's screen
// area is 1512 × 982), so its picture goes into the frame unscaled; monitor
// 2's is shrunk into it (where a picture is enlarged, libvips and ImageMagick
// put an edge half a pixel apart). `phone`: where the phone-frame panel
// (393.75 × 803.57 points) stands centred on each monitor, in the X screen's
// coordinates: (559.125, 89.215) on monitor 1; on GNOME's monitor 2, which
// is 2560 × 1600 pixels on XWayland's screen at x 1512 and 1280 × 800 points
// of 2 pixels each, (1512 + 443.125 × 2, −1.785 × 2): a little taller than
// the monitor, whose top GNOME keeps on the screen at 0; on sway's 1920 ×
// 1080, (1512 + 763.125, 138.215).
const DESKS = [
  { kind: 'gnome', monitors: [{ width: 1512, height: 982 }, { width: 2560, height: 1600, scale: 2 }], phone: [[559, 89], [2398, 0]] },
  { kind: 'sway', monitors: [{ width: 1512, height: 982 }, { width: 1920, height: 1080 }], phone: [[559, 89], [2275, 138]] },
];
const REGION = { x: 300, y: 200, width: 800, height: 400 };
// Monitor 2's native window, in colours of its own.
const QUADRANTS_2 = ['#30b0e0', '#a03090', '#f08020', '#40d0a0'];
const noLoopback = fs.existsSync(LOOPBACK_EXE) ? null
  : `${LOOPBACK_EXE} is missing: build it with \`cmake --build build --target tovik-screenshot-loopback\``;

const identify = (file) => spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim();
function magick(args) {
  const r = spawnSync('convert', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`convert ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}
// Pixels that differ between two pictures of one size (alpha included), by
// more than `fuzz` when given.
function differing(a, b, fuzz = null) {
  const r = spawnSync('compare', ['-metric', 'AE', ...(fuzz ? ['-fuzz', fuzz] : []), a, b, 'null:'], { encoding: 'utf8' });
  const n = Number(r.stderr.trim().split(/\s/)[0]);
  if (!Number.isFinite(n)) throw new Error(`compare said: ${r.stderr}`);
  return n;
}
const alphaAt = (file, x, y) => Number(magick([file, '-crop', `1x1+${x}+${y}`, '-format', '%[fx:int(255*a)]', 'info:']).trim());

for (const { kind, monitors: MONITORS, phone } of DESKS) {
  const missing = deskMissing(kind) ?? noLoopback;
  const layout = MONITORS.map((m) => `${m.width}x${m.height}${m.scale ? ` at scale ${m.scale}` : ''}`).join(' and ');
  const second = `monitor 2 (${layout.split(' and ')[1]})`;
  describe(`device frames on a headless ${kind} desk of ${layout}`, { skip: missing ?? false }, () => {
    let desk;
    let exe;
    let win;
    let server;
    let frames;
    let work;
    let x; // the desk's X side (XWayland), where the program's windows are
    const log = () => desk.app.out + desk.app.err;

    const pointer = (...steps) => desk.run(['xdotool', ...steps], { name: 'xdotool' });

    before(async () => {
      work = fs.mkdtempSync('/tmp/tovik-wl-wrap-');
      frames = drawFrames(work);
      server = await serveFrames(work, frames);
      desk = await new WaylandDesk({ kind, monitors: MONITORS }).start();
      desk.reachFile(CA_FILE);
      exe = desk.reach(LOOPBACK_EXE);
      await desk.launch({ exe, timeout: 60000 });
      x = xSide(desk);
      // Each monitor shows a native window over the whole of it and over the
      // program's main window: on GNOME full screen (over the top bar), on
      // sway floating at the monitor's size, as the chooser floats.
      const native = (i, colors) => desk.testWindow(kind === 'gnome' ? { monitor: i, colors }
        : { box: { x: desk.monitors[i].x, y: desk.monitors[i].y, width: desk.monitors[i].width, height: desk.monitors[i].height }, colors });
      await native(1, QUADRANTS_2);
      win = await native(0, QUADRANTS);
    });
    after(async () => {
      server?.close();
      if (process.env.TOVIK_E2E_KEEP && desk?.app) fs.writeFileSync(path.join(work, 'program-output.txt'), log());
      await desk?.stop();
      if (work && !process.env.TOVIK_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
    });

    // A readback of monitor `i` kept as a PNG file.
    const shot = (i, name) => desk.readback({ monitor: i, file: path.join(desk.io, name) });

    // The points of monitor `i` per pixel of the X screen: GNOME's XWayland
    // shows its monitors in their own pixels, and the program draws its
    // windows on a monitor at its scale there; sway magnifies them itself.
    const deskScale = (i) => (kind === 'gnome' ? MONITORS[i].scale ?? 1 : 1);

    // Monitor `i` as its native window alone shows it (once an earlier toast has gone).
    async function plainMonitor(name, i = 0) {
      let file = null;
      let last = '';
      const { width, height } = MONITORS[i];
      await waitFor(`${name}: monitor ${i + 1} the native window alone`, async () => {
        file = await shot(i, name);
        last = quadrantMismatch({ width, height, bytes: rgb(file, { x: 0, y: 0, width, height }) }, i ? QUADRANTS_2 : QUADRANTS);
        return !last;
      }, { timeout: 20000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; ${last}`); });
      return file;
    }

    // The clipboard's PNG as the native window pastes it, once it is `size`.
    async function pasted(name, size) {
      const file = path.join(work, name);
      await win.focus();
      await waitFor(`${name}: a ${size} picture on the clipboard`, async () => {
        const png = await desk.clipboard('image/png', { window: win });
        if (!png || !png.length) return false;
        fs.writeFileSync(file, png);
        return identify(file) === size;
      }, { timeout: 30000, interval: 300 });
      return file;
    }

    // The capture toolbar's "带壳截图" to the chooser: a capture by the command,
    // a region dragged on monitor 1, then the button (counted from the
    // toolbar's right end: confirm, cancel, save, undo, a divider, then it).
    // The chooser opens centred on the primary monitor; for monitor `i` it is
    // then moved there, where its cards are clicked.
    async function openChooser(label, i = 0) {
      await waitFor(`${label}: a capture`, async () => {
        const trigger = await desk.spawn([exe, '--screenshot'], { name: 'trigger' });
        await Promise.race([trigger.exited, sleep(20000)]);
        return waitFor('the panels', () => x.shownOfRole(/^screenshot_panel_/).length === 2, { timeout: 3000, interval: 100 }).catch(() => false);
      }, { timeout: 60000, interval: 200 });
      // The frozen picture is up once monitor 1 is darkened (the panel paints it).
      await waitFor(`${label}: the frozen picture shown`, async () => quadrantMismatch(await desk.readbackRgb({ monitor: 0 }), QUADRANTS) !== '',
        { timeout: 20000, interval: 200 });
      const moves = [];
      for (let k = 1; k <= 8; k++) {
        moves.push('mousemove', String(REGION.x + (REGION.width * k) / 8), String(REGION.y + (REGION.height * k) / 8), 'sleep', '0.04');
      }
      await pointer('mousemove', String(REGION.x), String(REGION.y), 'sleep', '0.1', 'mousedown', '1', ...moves, 'mouseup', '1');
      const rowY = REGION.y + REGION.height + 1 + 10 + 22;
      const button = REGION.x + REGION.width - 220;
      // The toolbar is drawn (its light face under the button) before it is clicked.
      await waitFor(`${label}: the toolbar`, async () => {
        const bytes = rgb(await shot(0, 'toolbar.png'), { x: button, y: rowY - 16, width: 1, height: 1 });
        return bytes[0] > 200 && bytes[1] > 200 && bytes[2] > 200;
      }, { timeout: 10000, interval: 200 });
      await pointer('mousemove', String(button), String(rowY), 'sleep', '0.15', 'click', '1');
      const id = await waitFor(`${label}: the chooser`, () => x.shownOfRole(/^choose_wrap_window$/)[0], { timeout: 20000, interval: 200 });
      await waitFor(`${label}: the capture panels gone`, () => x.shownOfRole(/^screenshot_panel_/).length === 0, { timeout: 10000, interval: 200 });
      let g = x.geometry(id);
      const m = desk.monitors[i];
      if (i > 0) {
        // As a user drags it across: centred on monitor i (sway moves a
        // window to another output by its own command).
        const to = { X: m.x + Math.floor((m.width - g.WIDTH) / 2), Y: m.y + Math.floor((m.height - g.HEIGHT) / 2) };
        await waitFor(`${label}: the chooser on monitor ${i + 1}`, async () => {
          g = x.geometry(id);
          if (g.X >= m.x && g.X + g.WIDTH <= m.x + m.width) return true;
          if (kind === 'sway') await desk.swaymsg([`[id=${id}] move container to output ${m.name}`]);
          else x.run(['xdotool', 'windowmove', id, String(to.X), String(to.Y)]);
          return false;
        }, { timeout: 20000, interval: 300 });
      }
      await waitFor(`${label}: the chooser's cards`, async () => (await cardRuns(g, 0, i)).length > 0, { timeout: 20000, interval: 300 });
      return { ...g, monitor: i };
    }

    // The vertical runs of card white in the chooser's grid box (window y 73
    // to 581) in column `col`, in window coordinates, on monitor `i`.
    async function cardRuns(g, col, i = g.monitor ?? 0) {
      const m = desk.monitors[i];
      const x = g.X - m.x + 48 + col * 340 + 20;
      const bytes = rgb(await shot(i, 'chooser.png'), { x, y: g.Y - m.y + 73, width: 1, height: 508 });
      const runs = [];
      for (let k = 0; k < 508; k++) {
        if (bytes[k * 3] !== 255 || bytes[k * 3 + 1] !== 255 || bytes[k * 3 + 2] !== 255) continue;
        const last = runs.at(-1);
        if (last && last[1] === k + 73) last[1] = k + 74;
        else runs.push([k + 73, k + 74]);
      }
      return runs.filter(([a, b]) => b - a >= 3);
    }

    // Card (row, col) of the grid: rows start 240 apart at 97 - scrollTop.
    async function clickCard(g, row, col) {
      let top = 97 + 240 * row;
      if (top + 60 > 581) {
        await pointer('mousemove', String(g.X + 548), String(g.Y + 300), 'sleep', '0.1', 'click', '5');
        let runs = [];
        await waitFor('the grid scrolled', async () => (runs = (await cardRuns(g, col)).filter(([a]) => a > 73)).length > 0 && runs[0][0] !== 97,
          { timeout: 10000, interval: 300 });
        await sleep(500);
        runs = (await cardRuns(g, col)).filter(([a]) => a > 73);
        const shift = ((97 - runs[0][0]) % 240 + 240) % 240;
        top = 97 + 240 * row - shift;
        assert.ok(top + 40 < 581 && top >= 73, `row ${row} visible after a scroll of ${shift}`);
      }
      await pointer('mousemove', String(g.X + 48 + col * 340 + 160), String(g.Y + top + 30), 'sleep', '0.15', 'click', '1');
    }

    // A computer frame on monitor `i`: the monitor's pixels stretched into the
    // screen area (1512 × 982 points, as many pixels each as the monitor's
    // scale), the frame as drawn around them, the toast on that monitor.
    async function computerFrameOn(i) {
      const label = `computer on monitor ${i + 1}`;
      const reference = await plainMonitor(`reference-${i}.png`, i);
      const chooser = await openChooser(label, i);
      await clickCard(chooser, 0, 1); // "MacBook Pro 14"
      const s = deskScale(i);
      await successToastOn(desk, i, { label, timeout: 15000, scale: s });
      // The frame's points are the monitor's pixels times its scale: 1900 ×
      // 1200 points, the screen area 1512 × 982 at (193, 57).
      const [fw, fh, sx, sy, sw, sh] = [1900, 1200, 193, 57, 1512, 982].map((v) => v * s);
      const clip = await pasted(`computer-clip-${i}.png`, `${fw} ${fh}`);
      const expected = path.join(work, `computer-expected-${i}.png`);
      const { width, height } = MONITORS[i];
      const stretched = width === sw && height === sh ? [reference] : ['(', reference, '-filter', 'Lanczos', '-resize', `${sw}x${sh}!`, ')'];
      const frame = s === 1 ? [frames['MacBookPro14.png']] : ['(', frames['MacBookPro14.png'], '-filter', 'Lanczos', '-resize', `${fw}x${fh}!`, ')'];
      magick(['-size', `${fw}x${fh}`, 'xc:none', ...stretched, '-geometry', `+${sx}+${sy}`, '-composite',
        ...frame, '-geometry', '+0+0', '-composite', `PNG32:${expected}`]);
      if (stretched.length === 1 && frame.length === 1) {
        assert.equal(differing(clip, expected), 0, 'the monitor\'s pixels in the screen area, the frame as drawn around them');
        return;
      }
      // Stretched: within 2 % of ImageMagick's Lanczos (a pixel off its place
      // would be half a quadrant's colour off), and exact but for 8 pixels
      // either side of the quadrants' edges, where two resamplers' roundings
      // of the ringing part by a few levels. Where the picture is enlarged,
      // the two put an edge half a pixel apart: the 2 % holds away from the
      // quadrants' edges alone. An enlarged frame (the gradient's levels
      // rounded apart) is held within the 2 %, its edge around the screen
      // area left out 8 pixels either side (ImageMagick's Lanczos rings 5
      // pixels into the area); the screen area's colours are exact inside that.
      const cut = (file, name, draw) => {
        if (!draw.length) return file;
        magick([file, ...draw, `PNG32:${path.join(work, name)}`]);
        return path.join(work, name);
      };
      const qx = sx + Math.round(sw / 2), qy = sy + Math.round(sh / 2);
      const bands = ['-fill', 'black', '-draw', `rectangle ${qx - 8},${sy} ${qx + 7},${sy + sh - 1}`, '-draw', `rectangle ${sx},${qy - 8} ${sx + sw - 1},${qy + 7}`];
      const edge = frame.length > 1 ? ['-fill', 'none', '-stroke', 'black', '-strokewidth', '16', '-draw', `rectangle ${sx},${sy} ${sx + sw - 1},${sy + sh - 1}`, '-stroke', 'none'] : [];
      const near = [...edge, ...(sw > width || sh > height ? bands : [])];
      assert.equal(differing(cut(clip, `computer-clip-${i}-near.png`, near), cut(expected, `computer-expected-${i}-near.png`, near), '2%'), 0,
        'the monitor\'s pixels stretched into the screen area');
      const inside = frame.length > 1 ? ['-crop', `${sw - 16}x${sh - 16}+${sx + 8}+${sy + 8}`, '+repage'] : [];
      assert.equal(differing(cut(clip, `computer-clip-${i}-bands.png`, [...bands, ...inside]), cut(expected, `computer-expected-${i}-bands.png`, [...bands, ...inside])), 0,
        frame.length > 1 ? 'the quadrants\' colours exactly' : 'the quadrants\' colours and the frame exactly');
    }

    // A phone frame on monitor `i`, whose panel stands at `want` (the X
    // screen's coordinates): its frame on the screen there, its confirm
    // capturing what lay under its screen area, the toast on that monitor.
    // The frame is 393.75 × 803.57 points, its screen area 354 × 768.38 at
    // (19.88, 17.62); on a monitor at a desk scale each point is that many
    // pixels, and the captured area starts at the panel's whole points.
    async function phoneFrameOn(i, want) {
      const label = `phone on monitor ${i + 1}`;
      const m = desk.monitors[i];
      const s = deskScale(i);
      const reference = await plainMonitor(`phone-reference-${i}.png`, i);
      const chooser = await openChooser(label, i);
      await clickCard(chooser, 2, 2); // "iPhone 16 ProMax"
      let last = null;
      const id = await waitFor(`${label}: the phone-frame panel`, () => x.shownOfRole(/^mobile_wrap_window$/)[0], { timeout: 20000, interval: 200 });
      await waitFor(`${label}: the panel centred at its size`, () => {
        last = x.geometry(id);
        return Object.keys(want).every((k) => Math.abs(last[k] - want[k]) <= (k === 'WIDTH' || k === 'HEIGHT' ? 1 : 0));
      }, { timeout: 15000, interval: 200 }).catch((e) => { throw new Error(`${e.message}; last ${JSON.stringify(last)}`); });
      // In the monitor's own pixels.
      const at = { x: want.X - m.x, y: want.Y - m.y };
      const offset = (x, y) => `${x < 0 ? '' : '+'}${x}${y < 0 ? '' : '+'}${y}`;
      const frame = path.join(work, `phone-frame-${i}.png`);
      magick([frames['iPhone16ProMax.png'], ...(s === 1 ? [] : ['-filter', 'Lanczos', '-resize', `${Math.ceil(393.75 * s)}x${Math.ceil(803.57 * s)}!`]), `PNG32:${frame}`]);
      // Where an enlarged frame's edge meets its screen area, ImageMagick's
      // Lanczos rings 5 pixels past it and the page's scaling does not: left
      // out, 8 pixels either side.
      const hole = { x: Math.trunc(19.88 * s), y: Math.trunc(17.62 * s), width: Math.ceil(354 * s), height: Math.ceil(768.38 * s) };
      const ring = (x, y) => (s === 1 ? [] : ['-fill', 'none', '-stroke', 'black', '-strokewidth', '16',
        '-draw', `rectangle ${x + hole.x},${y + hole.y} ${x + hole.x + hole.width - 1},${y + hole.y + hole.height - 1}`, '-stroke', 'none']);
      // On the screen: the frame picture there, the native window through its
      // screen area (the 截图 button at the centre left out). The compositor
      // blends the panel's transparent pixels over the window a shade darker
      // (#cf2030 for #d02030, #30afde for #30b0e0): within 2 levels a channel.
      const onScreen = path.join(work, `panel-expected-${i}.png`);
      const blank = ['-fill', 'black', '-draw', `rectangle ${at.x + 120 * s},${at.y + 360 * s} ${at.x + 274 * s},${at.y + 444 * s}`, ...ring(at.x, at.y)];
      magick([reference, frame, '-geometry', offset(at.x, at.y), '-composite', ...blank, `PNG24:${onScreen}`]);
      let off = -1;
      await waitFor(`${label}: the frame on the monitor where the panel stands`, async () => {
        const seen = path.join(work, `panel-seen-${i}.png`);
        magick([await shot(i, `panel-shot-${i}.png`), ...blank, `PNG24:${seen}`]);
        return (off = differing(seen, onScreen, s === 1 ? '1%' : '2%')) === 0;
      }, { timeout: 15000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; ${off} pixels off`); });
      // 截图, at the panel's centre.
      await pointer('mousemove', String(want.X + 197 * s), String(want.Y + 402 * s), 'sleep', '0.15', 'click', '1');
      await successToastOn(desk, i, { label, timeout: 15000, scale: s });
      await waitFor(`${label}: the panel hidden`, () => x.shownOfRole(/^mobile_wrap_window$/).length === 0, { timeout: 10000, interval: 200 });
      const clip = await pasted(`phone-clip-${i}.png`, `${Math.ceil(393.75 * s)} ${Math.ceil(803.57 * s)}`);
      // The screen area holds the monitor's pixels under it (compared where the
      // picture is opaque: its cut corners have no colour to speak of), the
      // corners are cut, the frame lies over it.
      // Where the frame picture is clear: its own screen area is whole pixels
      // of the picture (19 to 373 of 394, 17 to 786 of 804), the program's
      // the model's points made pixels, which at scale 2 reach a pixel under
      // the frame's edge.
      const [kx, ky] = [Math.ceil(393.75 * s) / 394, Math.ceil(803.57 * s) / 804];
      const clear = { width: Math.min(hole.x + hole.width, Math.floor(373 * kx)) - hole.x, height: Math.min(hole.y + hole.height, Math.floor(786 * ky)) - hole.y };
      const area = `${clear.width}x${clear.height}`;
      const screen = path.join(work, `phone-screen-${i}.png`);
      magick([clip, '-crop', `${area}+${hole.x}+${hole.y}`, '+repage', `PNG32:${screen}`]);
      const under = path.join(work, `phone-under-${i}.png`);
      const from = { x: (Math.round(at.x / s) + 19) * s, y: (Math.round(at.y / s) + 17) * s };
      magick([reference, '-crop', `${area}${offset(from.x, from.y)}`, '+repage', screen, '-compose', 'CopyOpacity', '-composite',
        '-background', 'black', '-alpha', 'remove', `PNG24:${under}`]);
      const flat = path.join(work, `phone-flat-${i}.png`);
      magick([screen, '-background', 'black', '-alpha', 'remove', `PNG24:${flat}`]);
      assert.equal(differing(flat, under), 0, 'the screen area holds what lay under the panel, nothing of the panel');
      const [x1, y1] = [hole.x + clear.width - 1, hole.y + clear.height - 1];
      for (const [x, y] of [[hole.x, hole.y], [x1, hole.y], [hole.x, y1], [x1, y1]]) assert.equal(alphaAt(clip, x, y), 0, `corner ${x},${y} transparent`);
      assert.equal(alphaAt(clip, hole.x + Math.round(hole.width / 2), hole.y + Math.round(hole.height / 2)), 255);
      const strip = `${hole.x - (s === 1 ? 0 : 8)}x${Math.ceil(803.57 * s)}+0+0`;
      const bezel = path.join(work, `phone-bezel-${i}.png`);
      magick([clip, '-crop', strip, '+repage', `PNG32:${bezel}`]);
      const frameBezel = path.join(work, `frame-bezel-${i}.png`);
      magick([frame, '-crop', strip, '+repage', `PNG32:${frameBezel}`]);
      assert.equal(differing(bezel, frameBezel, s === 1 ? null : '2%'), 0, 'the frame\'s bezel as drawn');
    }

    test('a computer frame holds monitor 1\'s own pixels, the native window\'s, with its toast on monitor 1', async () => {
      await computerFrameOn(0);
      assert.deepEqual(server.requests, [`${WRAPPERS}MacBookPro14.png`]);
    });

    test('a phone frame stands centred on monitor 1 at its size and captures the native window under its screen area', async () => {
      await phoneFrameOn(0, { X: phone[0][0], Y: phone[0][1], WIDTH: 394, HEIGHT: 804 });
      assert.deepEqual(server.requests, [`${WRAPPERS}MacBookPro14.png`, `${WRAPPERS}iPhone16ProMax.png`]);
      assert.match(log(), /手机带壳截图确认: iPhone16ProMax\.png/);
    });

    test(`on ${second}, a computer frame holds that monitor's own pixels, with its toast there`, async () => {
      await computerFrameOn(1);
      assert.deepEqual(server.requests, [`${WRAPPERS}MacBookPro14.png`, `${WRAPPERS}iPhone16ProMax.png`], 'the pictures kept are used');
    });

    test(`on ${second}, a phone frame stands centred there and captures that monitor's pixels under its screen area`, async () => {
      const s = deskScale(1);
      await phoneFrameOn(1, { X: phone[1][0], Y: phone[1][1], WIDTH: Math.ceil(393.75 * s), HEIGHT: Math.ceil(803.57 * s) });
    });

    // Last: the desk then refuses screenshots (GNOME's permission store, so
    // on GNOME only).
    if (kind === 'gnome') test('the permission dialog of a refused capture stands on monitor 1, where the pointer is', async () => {
      await desk.screenshotPermission('no');
      await pointer('mousemove', '700', '500');
      const titled = () => x.titled('提示');
      await waitFor('the permission dialog', async () => {
        const trigger = await desk.spawn([exe, '--screenshot'], { name: 'trigger' });
        await Promise.race([trigger.exited, sleep(20000)]);
        return waitFor('the dialog', () => titled().length === 1, { timeout: 3000, interval: 100 }).catch(() => false);
      }, { timeout: 60000, interval: 200 });
      // Its own pixels (the client area, without the shell's title bar), in
      // the X screen's coordinates, which are monitor 1's.
      const info = x.run(['xwininfo', '-id', titled()[0]]);
      const box = { x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]),
        width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
      const m = desk.monitors[0];
      assert.ok(box.x >= m.x && box.x + box.width <= m.x + m.width && box.y >= m.y + 32 && box.y + box.height <= m.y + m.height,
        `wholly on monitor 1, below the top bar's strip: ${JSON.stringify(box)}`);
      assert.ok(Math.abs(box.x + box.width / 2 - (m.x + m.width / 2)) <= 1, `centred across monitor 1: ${JSON.stringify(box)}`);
      // On the screen over the native window: none of its colours inside the dialog.
      const colors = QUADRANTS.map((c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16)));
      let through = -1;
      await waitFor('the dialog drawn over the native window', async () => {
        const inner = { x: box.x + 4, y: box.y + 4, width: box.width - 8, height: box.height - 8 };
        const bytes = rgb(await shot(0, 'dialog.png'), inner);
        through = 0;
        for (let i = 0; i < bytes.length; i += 3) if (colors.some((c) => c.every((v, k) => bytes[i + k] === v))) through++;
        return through === 0;
      }, { timeout: 15000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; ${through} pixels of the native window inside it`); });
      assert.equal(x.shownOfRole(/^screenshot_panel_/).length, 0, 'no capture panel');
      // OK, at the bottom of its client area.
      await pointer('mousemove', String(box.x + Math.floor(box.width / 2)), String(box.y + box.height - 18), 'sleep', '0.15', 'click', '1');
      await waitFor('the dialog gone', () => titled().length === 0, { timeout: 20000, interval: 200 });
      await desk.screenshotPermission('yes');
    });
  });
}
