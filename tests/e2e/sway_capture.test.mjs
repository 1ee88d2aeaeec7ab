// A screenshot on a Wayland desk (sway 1.7 headless, two outputs): the
// program's windows go through XWayland, which sees no screen, so the
// monitors come through the desktop portal. Each frozen picture holds
// exactly the native Wayland window shown on its monitor, and nothing the
// portal wrote is left. Without a portal the capture does not start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, rgb } from './lib/desktop.mjs';
import { SwayDesk } from './lib/sway_desk.mjs';

const OUTPUTS = [{ width: 1920, height: 1080 }, { width: 1600, height: 900 }];
const COLOURS = [['#d02030', '#20a040', '#2040c0', '#e0c010'], ['#ff00ff', '#00ffff', '#804020', '#2080c0']];
// The wlroots portal's fixed file, shared by every user of the machine.
const PORTAL_FILE = '/tmp/out.png';

let d;
before(async () => {
  d = new SwayDesk({ outputs: OUTPUTS });
  await d.start();
  await d.launch();
  await waitFor('the portal capture picked', () => d.readLog().includes('captured through the desktop portal'), { timeout: 20000 });
  for (const [i, o] of d.outputs.entries()) await d.showQuadrants(o, COLOURS[i]);
  // The main window (XWayland) floats over the first output and has the keyboard.
  await d.focusProgram(d.outputs[0]);
  await sleep(500);
});
after(async () => { await d?.stop(); });

const hex = (c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16));

// Pixels of `bytes` (RGB, width × height) that are not the quadrant's colour.
function wrongPixels(bytes, width, height, colours) {
  const want = colours.map(hex);
  let wrong = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const q = (y < Math.floor(height / 2) ? 0 : 2) + (x < Math.floor(width / 2) ? 0 : 1);
      const i = (y * width + x) * 3;
      if (bytes[i] !== want[q][0] || bytes[i + 1] !== want[q][1] || bytes[i + 2] !== want[q][2]) wrong++;
    }
  return wrong;
}

// What the portal leaves: its file in /tmp, a Screenshot file in the pictures folder.
function portalLeftovers() {
  const found = fs.existsSync(PORTAL_FILE) ? [PORTAL_FILE] : [];
  const walk = (dir) => {
    for (const e of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      // GNOME's names ("Screenshot-1.png", "Screenshot from …"), not the program's captures.
      else if (/^Screenshot[- ].*\.png$/.test(e.name)) found.push(p);
    }
  };
  walk(d.home);
  return found;
}

const captureRecords = () => d.readLog().split('\n').filter((l) => /screenshot|capture|portal/.test(l)).slice(-10).join('\n');

test('without a desktop portal the capture does not start and the user is told', async () => {
  // The capture page answers once it has loaded: press until the capture is refused.
  await waitFor('the capture refused', async () => {
    d.screenshotCommand();
    await sleep(1000);
    return /截图失败: .*cannot hand the screen over/.test(d.readLog());
  }, { timeout: 60000, interval: 200 }).catch((e) => { throw new Error(`${e.message}\n${captureRecords()}`); });
  assert.deepEqual(d.captureFiles(), {}, 'no picture is presented as a capture');
  // The error toast (300 × 60) comes up, and no capture panel.
  await waitFor('the error toast', () => d.visibleWindows().some((w) => w.WIDTH === 300 && w.HEIGHT === 60), { timeout: 20000 });
  assert.ok(!d.visibleWindows().some((w) => w.WIDTH >= 1600), JSON.stringify(d.visibleWindows()));
  assert.deepEqual(portalLeftovers(), []);
  // Gone again before the next test looks at the screen.
  await waitFor('the toast gone', () => !d.visibleWindows().some((w) => w.WIDTH === 300 && w.HEIGHT === 60), { timeout: 20000 });
});

test('each monitor is frozen exactly as it shows, its native window included, and the portal leaves nothing', async (t) => {
  await d.startPortal();
  // A file some earlier portal call on this machine left is not ours to judge.
  fs.rmSync(PORTAL_FILE, { force: true });
  // What the second output shows now: its native window alone.
  const [o1, o2] = d.outputs;
  const shown = rgb(await d.grabOutput(o2, path.join(d.home, 'shown.png')), { x: 0, y: 0, width: o2.width, height: o2.height });
  assert.equal(wrongPixels(shown, o2.width, o2.height, COLOURS[1]), 0, 'the second output shows its window');
  // On the first, the program's own (XWayland) windows float over the native
  // one; what they draw is theirs to change at any time.
  const covered = (await d.x11Views()).map((v) => v.rect).filter((r) => r.x < o1.width);
  t.diagnostic(`X windows over the first output: ${JSON.stringify(covered)}`);
  await waitFor('a capture of both monitors', async () => {
    d.screenshotCommand();
    await sleep(1000);
    return Object.keys(d.captureFiles()).length === 2;
  }, { timeout: 60000, interval: 200 }).catch((e) => { throw new Error(`${e.message}\n${captureRecords()}`); });
  // Written once the panels are up: wait for the log to say both are saved.
  await waitFor('both captures saved', () => (d.readLog().match(/的截图已保存到临时文件/g) ?? []).length >= 2, { timeout: 20000 });
  const files = d.captureFiles();
  t.diagnostic(`captures: ${JSON.stringify(files)}`);

  // The ids follow the outputs left to right; each picture is its output's
  // size and holds its native window pixel for pixel.
  const byPlace = JSON.parse(fs.readFileSync(path.join(d.dataDir, 'store.json'), 'utf8')).screen_ids.map(String);
  assert.deepEqual([...byPlace].sort(), Object.keys(files).sort());
  const frozen = d.outputs.map((o, i) => rgb(files[byPlace[i]], { x: 0, y: 0, width: o.width, height: o.height }));
  for (const [i, o] of d.outputs.entries()) assert.equal(frozen[i].length, o.width * o.height * 3, `${o.name}: ${o.width}x${o.height}`);
  assert.equal(wrongPixels(frozen[1], o2.width, o2.height, COLOURS[1]), 0, 'the second monitor holds its native window exactly');
  const inside = (x, y) => covered.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
  const want = COLOURS[0].map(hex);
  let wrong = 0, looked = 0;
  for (let y = 0; y < o1.height; y++)
    for (let x = 0; x < o1.width; x++) {
      if (inside(x, y)) continue;
      looked++;
      const q = (y < Math.floor(o1.height / 2) ? 0 : 2) + (x < Math.floor(o1.width / 2) ? 0 : 1);
      const k = (y * o1.width + x) * 3;
      if (frozen[0][k] !== want[q][0] || frozen[0][k + 1] !== want[q][1] || frozen[0][k + 2] !== want[q][2]) wrong++;
    }
  assert.ok(looked > (o1.width * o1.height) / 2, `most of the first monitor is its native window (${looked} pixels)`);
  assert.equal(wrong, 0, 'the first monitor holds its native window exactly around the X windows');
  assert.deepEqual(portalLeftovers(), [], 'nothing of the portal is left');
  // One portal call served both monitors (the wlroots portal's file is
  // world-readable: read and removed at once, and said so).
  assert.equal((d.readLog().match(/readable by other users; it is removed/g) ?? []).length, 1, captureRecords());
});
