// The screenshot road on Wayland desks (GNOME Shell 43 and sway 1.7, both
// headless; WAYLAND_ROAD_DESKS=gnome picks one), with one monitor and with two:
//  - trigger → frozen panel painted: `tovik-screenshot-trigger --screenshot`
//    started on the desk (as a desktop keybinding starts it) until every monitor's
//    panel shows its frozen picture, dimmed, read back from XWayland (where
//    the panels are) by bench/wayland_probe.py; beside it, in the same run,
//    the bare org.freedesktop.portal.Screenshot call (interactive false)
//    that the capture itself waits on;
//  - double click → clipboard: a 1200×800 region dragged on monitor 1, the
//    CLIPBOARD taken by the probe, the region double-clicked, until the
//    program takes the CLIPBOARD (the X selection, as the X11 road measures
//    it; the copy is then read once as image/png and its size checked).
// Each figure as min / median / max of WAYLAND_ROAD_RUNS (10) beside its
// target, and where the time went by the program's own log. The double click
// is timed as the X11 road times it: two clicks 60 ms apart, from the second
// release. WAYLAND_ROAD_MONITORS=1 (or 2) measures one layout only.
import fs from 'node:fs';
import path from 'node:path';
import { EXE, KEY_COMMAND, waitFor, sleep } from '../tests/e2e/lib/desktop.mjs';
import { WaylandDesk, deskMissing, QUADRANTS } from '../tests/e2e/lib/wayland.mjs';

const RUNS = Number(process.env.WAYLAND_ROAD_RUNS ?? 10);
const KINDS = (process.env.WAYLAND_ROAD_DESKS ?? 'gnome,sway').split(',').filter(Boolean);
const LAYOUTS = [
  [{ width: 1920, height: 1080 }],
  [{ width: 1920, height: 1080 }, { width: 1600, height: 900 }],
].filter((l) => (process.env.WAYLAND_ROAD_MONITORS ?? '1,2').split(',').includes(String(l.length)));
const PROBE = path.join(path.dirname(new URL(import.meta.url).pathname), 'wayland_probe.py');
const REGION = { width: 1200, height: 800 };
const PAINT_OVER_PORTAL_MS = 100;
const COPY_TARGET_MS = 60;

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const dimmed = (hex) => [1, 3, 5].map((k) => Math.round(parseInt(hex.slice(k, k + 2), 16) * 0.7).toString(16).padStart(2, '0')).join('');
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => { const s = sorted(xs); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const spread = (xs) => `${Math.min(...xs).toFixed(0).padStart(5)} / ${median(xs).toFixed(0).padStart(5)} / ${Math.max(...xs).toFixed(0).padStart(5)}`;

// The width and height in a PNG's header.
function pngSize(bytes) {
  if (!bytes || bytes.length < 24 || bytes.toString('latin1', 1, 4) !== 'PNG') return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

async function road(kind, monitors) {
  const label = `${kind}, ${monitors.map((m) => `${m.width}x${m.height}`).join(' + ')}`;
  const desk = await new WaylandDesk({ kind, monitors }).start();
  try {
    // The program and, beside it, the command a desktop's key runs.
    const exe = desk.reach(EXE, { beside: ['web-dist', 'web-process', 'gstreamer-1.0', 'resources', path.basename(KEY_COMMAND)] });
    const keyCommand = path.join(path.dirname(exe), path.basename(KEY_COMMAND));
    const app = await desk.launch({ exe });
    // A native window of four quadrants on each monitor: what the panels freeze.
    for (let i = desk.monitors.length - 1; i >= 0; i--) await desk.testWindow({ monitor: i });
    const probeFile = path.join(desk.root, 'wayland_probe.py');
    fs.copyFileSync(PROBE, probeFile);
    fs.chmodSync(probeFile, 0o644);
    const probe = await desk.spawn(['/usr/bin/python3', probeFile], { name: 'probe', input: true });
    await waitFor('the probe', () => { if (!probe.running) throw new Error(probe.err); return /^ready$/m.test(probe.out); }, { timeout: 20000, interval: 30 });

    // One point of the top-left quadrant per monitor, below GNOME's top bar.
    const panels = desk.monitors.map((m) => `${m.x + 200},${m.y + 200},${dimmed(QUADRANTS[0])}`).join(';');
    const m0 = desk.monitors[0];
    const region = { x: m0.x + Math.floor((m0.width - REGION.width) / 2), y: m0.y + Math.floor((m0.height - REGION.height) / 2) };
    const trigger = async () => {
      const t0 = nowMs();
      const p = await desk.spawn([keyCommand, '--screenshot'], { name: 'trigger' });
      return { t0, p };
    };
    // Gone from XWayland, and then from the compositor's picture too (sway may
    // show a closed panel's last frame a while longer, and the next capture
    // would freeze it).
    const want = [1, 3, 5].map((k) => parseInt(QUADRANTS[0].slice(k, k + 2), 16));
    const gone = async () => {
      await probe.call(`gone ${panels} 20000`, { timeout: 30000 });
      for (const m of desk.monitors) {
        await waitFor('the native window on the screen again', async () => {
          const { bytes } = await desk.readbackRgb({ box: { x: m.x + 200, y: m.y + 200, width: 1, height: 1 } });
          return want.every((v, k) => bytes[k] === v);
        }, { timeout: 20000, interval: 100 });
      }
    };

    // The capture page says it is loaded some time after start-up: ask until a capture happens.
    await waitFor(`${label}: a first capture`, async () => {
      await trigger();
      return probe.call(`paint ${panels} 5000`, { timeout: 10000 }).then(() => true).catch(() => false);
    }, { timeout: 90000, interval: 200 });
    await desk.key('Escape');
    await gone();

    const portal = [];
    const paint = [];
    const copy = [];
    let checked = '';
    for (let run = 0; run < RUNS; run++) {
      // The bare portal call first or second by turns, so a slow spell of the machine falls on both.
      const bare = async () => {
        const { ms, file } = await desk.portalScreenshot();
        fs.rmSync(file, { force: true });
        portal.push(ms);
      };
      if (run % 2 === 0) await bare();
      const { t0 } = await trigger();
      const t1 = Number(await probe.call(`paint ${panels} 20000`, { timeout: 30000 }));
      paint.push(t1 - t0);
      await probe.call(`drag ${region.x} ${region.y} ${region.x + REGION.width} ${region.y + REGION.height}`);
      // The selection is made on the release; the probe then holds the CLIPBOARD.
      await sleep(300);
      await probe.call('own');
      const [ms] = (await probe.call(`dblclick ${region.x + REGION.width / 2} ${region.y + REGION.height / 2} 10000`, { timeout: 20000 })).split(' ').map(Number);
      copy.push(ms);
      await gone();
      if (!checked) {
        // sway hands the X selection to native clients (wl-paste) but not back to
        // the X side while a native window has the keyboard; GNOME to both.
        const read = () => (kind === 'sway' ? desk.clipboard('image/png', { window: null }) : desk.clipboardToX('image/png'));
        const png = await waitFor('the copy on the clipboard', read, { timeout: 20000, interval: 200 }).catch(() => null);
        const size = pngSize(png);
        checked = size ? `${size.width}x${size.height}` : 'no image/png';
        if (checked !== `${REGION.width}x${REGION.height}`) throw new Error(`${label}: the copy is ${checked}, not the region's ${REGION.width}x${REGION.height}`);
      }
      if (run % 2 === 1) await bare();
      // A moment between runs, as between a user's captures.
      await sleep(300);
    }

    const said = (app.out + app.err).split('\n');
    const portalInApp = said.map((l) => /desk picture of \d+x\d+ came after (\d+) ms/.exec(l)?.[1]).filter(Boolean).map(Number);
    return { label, portal, paint, copy, portalInApp, checked };
  } finally {
    await desk.stop();
  }
}

const rows = [];
const failed = [];
for (const kind of KINDS) {
  const missing = deskMissing(kind);
  if (missing) { console.log(`${kind}: skipped (${missing})`); continue; }
  if (!fs.existsSync(EXE)) throw new Error(`no program at ${EXE} (TOVIK_EXE)`);
  if (!fs.existsSync(KEY_COMMAND)) throw new Error(`no key command at ${KEY_COMMAND}`);
  for (const monitors of LAYOUTS) {
    // A desk whose road breaks is reported; the others still run.
    const r = await road(kind, monitors).catch((e) => { failed.push(`${kind}, ${monitors.length} monitor(s): ${e.message}`); return null; });
    if (!r) { console.log(`\n${failed.at(-1)}`); continue; }
    rows.push(r);
    const target = median(r.portal) + PAINT_OVER_PORTAL_MS;
    console.log(`\nWayland road, ${r.label} (${RUNS} runs, ms, min / median / max)`);
    console.log(`  bare portal Screenshot call            ${spread(r.portal)}`);
    if (r.portalInApp.length) console.log(`  the portal's answer inside the program  ${spread(r.portalInApp)}`);
    console.log(`  key command → dimmed panels painted    ${spread(r.paint)}   target ≤ ${target.toFixed(0)} (portal median + ${PAINT_OVER_PORTAL_MS}): ${median(r.paint) <= target ? 'met' : 'MISSED'}`);
    console.log(`  double click → CLIPBOARD (1200×800)    ${spread(r.copy)}   target ≤ ${COPY_TARGET_MS}: ${median(r.copy) <= COPY_TARGET_MS ? 'met' : 'MISSED'}`);
    console.log(`  paint beyond the portal (median)       ${(median(r.paint) - median(r.portal)).toFixed(0)}`);
  }
}
if (!rows.length && !failed.length) console.log('no Wayland desk here: nothing measured');
if (failed.length) process.exitCode = 1;
