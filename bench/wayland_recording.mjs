// Recording 1080p at 30 fps on a Wayland desk against the X11 road, side by
// side in one run, with the same moving picture on both (bench/moving_window.py):
//  - X11: a private Xvfb screen, the picture in a window over it, our recorder
//    on x11grab (recording_bench on the test backend); beside it, Xvfb's CPU;
//  - Wayland: the GNOME Shell headless desk (tests/e2e/lib/wayland.mjs), the
//    picture in a native Wayland window full screen, our recorder through the
//    ScreenCast portal and PipeWire (recording_bench on the GTK backend, as
//    the program records there); beside it, the CPU of gnome-shell (which
//    makes the cast), PipeWire and WirePlumber.
// The portal's "Screen Share" dialog is not answered: the desk's permission
// store holds a restore token ahead, with the data GNOME's portal keeps for a
// share of that monitor, as after a first recording the user allowed, and the
// program's store holds the token (so every start is a start without dialog).
// Both stay up for the whole run and take turns, a round each, so every round
// meets the same machine. The first round's tables are printed whole (where
// the stop's time goes, run by run of ffmpeg), then each round's figures and
// their medians beside the targets: CPU within 1.5× of X11's, stop → result
// within 0.5 s of it. The stop → result is what the trim window waits for;
// its page's own load is the same on both roads.
//
//   node bench/wayland_recording.mjs [BUILD_DIR]
// RECORDING_SECONDS (10) and RECORDING_ROUNDS (5) set the length and the rounds.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../tests/e2e/lib/desktop.mjs';
import { WaylandDesk, deskMissing } from '../tests/e2e/lib/wayland.mjs';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const BUILD = path.resolve(process.argv[2] ?? 'build');
const BENCH = path.join(BUILD, 'bench', 'recording_bench');
const WINDOW = path.join(HERE, 'moving_window.py');
const PYTHON = '/usr/bin/python3';
const SECONDS = Number(process.env.RECORDING_SECONDS ?? 10);
const ROUNDS = Number(process.env.RECORDING_ROUNDS ?? 5);
const SIZE = { width: 1920, height: 1080 };
const CPU_RATIO_TARGET = 1.5;
const STOP_OVER_TARGET_S = 0.5;

function figures(table) {
  const cpu = /CPU, medians: ours ([\d.]+) s, bare ([\d.]+) s/.exec(table);
  const stop = /Stop → result, median: ([\d.]+) s/.exec(table);
  if (!cpu || !stop) throw new Error(`recording_bench gave no medians:\n${table}`);
  return { cpu: Number(cpu[1]), bare: Number(cpu[2]), stop: Number(stop[1]) };
}

// The CPU columns recording_bench adds for the watched processes: their medians.
function watchedMedians(table) {
  const lines = table.split('\n');
  const at = lines.findIndex((l) => l.startsWith('Beside our recorder'));
  if (at < 0) return {};
  const head = lines[at + 2].split('|').map((c) => c.trim()).filter(Boolean).slice(1);
  const rows = [];
  for (let i = at + 4; i < lines.length && lines[i].startsWith('|'); i++)
    rows.push(lines[i].split('|').map((c) => c.trim()).filter(Boolean).slice(1).map(Number));
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
  return Object.fromEntries(head.map((h, k) => [h.replace(/ CPU s$/, ''), median(rows.map((r) => r[k]))]));
}

// CPU seconds a process has used so far (its user and system time).
function cpuOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
}

function freeDisplay() {
  for (let n = 600; n < 700; n++)
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return n;
  throw new Error('no free X display');
}

// A child of ours whose output is kept; ended by `end()`.
function start(argv, env) {
  const p = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  p.out = '';
  p.err = '';
  p.stdout.on('data', (d) => { p.out += d; });
  p.stderr.on('data', (d) => { p.err = (p.err + d).slice(-8000); });
  p.done = new Promise((r) => p.on('exit', (code, signal) => r({ code, signal })));
  p.end = async () => { if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM'); await p.done; };
  return p;
}

// The X11 side: a private Xvfb screen with the moving picture over it.
async function x11Screen() {
  const n = freeDisplay();
  const xvfb = start(['Xvfb', `:${n}`, '-screen', '0', `${SIZE.width}x${SIZE.height}x24`, '-nolisten', 'tcp', '-noreset'], process.env);
  const env = { ...process.env, DISPLAY: `:${n}`, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  const screen = { xvfb, env, work: fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-recbench-x11-')) };
  screen.stop = async () => {
    await screen.picture?.end();
    await xvfb.end();
    fs.rmSync(screen.work, { recursive: true, force: true });
  };
  try {
    await waitFor('Xvfb', () => fs.existsSync(`/tmp/.X11-unix/X${n}`), { timeout: 30000, interval: 50 });
    screen.picture = start([PYTHON, WINDOW, '--at', `${SIZE.width}x${SIZE.height}`], env);
    await waitFor('the moving picture on Xvfb', () => {
      if (screen.picture.exitCode !== null) throw new Error(`moving_window.py ended: ${screen.picture.err}`);
      return /^drawn /m.test(screen.picture.out);
    }, { timeout: 30000, interval: 50 });
  } catch (e) {
    await screen.stop();
    throw e;
  }
  return screen;
}

// One run of recording_bench on the X11 side.
async function x11Round(screen, rounds) {
  const bench = start([BENCH, screen.work, String(SECONDS), String(rounds)], {
    ...screen.env, RECORDING_BENCH_CLIPS: '0', RECORDING_BENCH_WATCH: `Xvfb:${screen.xvfb.pid}`,
  });
  const r = await bench.done;
  if (r.code !== 0) throw new Error(`recording_bench on X11 ended with ${r.code ?? r.signal}: ${bench.err}`);
  return bench.out;
}

// What GNOME's portal keeps for a share of `match` (the monitor's
// "vendor:product:serial"), as it stores it after a user allowed one.
function restoreData(match) {
  const now = BigInt(Date.now()) * 1000n;
  return `<('GNOME', uint32 1, <(int64 ${now}, int64 ${now}, [(uint32 0, uint32 1, <'${match}'>)])>)>`;
}

// The benchmark's files where the desk's user can run them (the build may
// lie in a folder closed to it).
function reachable(desk, files) {
  const dir = path.join(desk.root, 'recbench');
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  return files.map((f) => {
    const to = path.join(dir, path.basename(f));
    fs.copyFileSync(f, to);
    fs.chmodSync(to, 0o755);
    return to;
  });
}

// The Wayland side: the GNOME desk with the moving picture full screen, the
// token set ahead in both stores.
async function gnomeDesk() {
  const desk = await new WaylandDesk({ kind: 'gnome', monitors: [SIZE] }).start();
  try {
    const [window, bench] = reachable(desk, [WINDOW, BENCH]);
    const picture = await desk.spawn([PYTHON, window, '--monitor', '0'],
      { name: 'moving-window', env: { ...desk.env, GDK_BACKEND: 'wayland' } });
    await waitFor('the moving picture on the GNOME desk', () => {
      if (!picture.running) throw new Error(`moving_window.py ended: ${picture.err}`);
      return /^drawn /m.test(picture.out);
    }, { timeout: 30000, interval: 50 });
    const state = await desk.gdbus(['call', '--session', '--dest', 'org.gnome.Mutter.DisplayConfig', '--object-path',
      '/org/gnome/Mutter/DisplayConfig', '--method', 'org.gnome.Mutter.DisplayConfig.GetCurrentState']);
    const m = /\(\('([^']*)', '([^']*)', '([^']*)', '([^']*)'\)/.exec(state);
    if (!m) throw new Error(`no monitor in GNOME's display state: ${state.slice(0, 400)}`);
    const token = crypto.randomUUID();
    const store = ['--session', '--dest', 'org.freedesktop.impl.portal.PermissionStore', '--object-path',
      '/org/freedesktop/impl/portal/PermissionStore', '--method'];
    await desk.gdbus(['call', ...store, 'org.freedesktop.impl.portal.PermissionStore.SetPermission',
      'screencast', 'true', token, '', "['yes']"]);
    await desk.gdbus(['call', ...store, 'org.freedesktop.impl.portal.PermissionStore.SetValue',
      'screencast', 'true', token, restoreData(`${m[2]}:${m[3]}:${m[4]}`)]);
    desk.bench = bench;
    desk.token = token;
    desk.work = path.join(desk.tmp, 'recbench');
    desk.watch = desk.procs.filter((p) => ['gnome-shell', 'pipewire', 'wireplumber'].includes(p.name))
      .map((p) => `${p.name}:${p.pid}`).join(',');
    await desk.run(['mkdir', '-p', desk.work]);
    return desk;
  } catch (e) {
    await desk.stop();
    throw e;
  }
}

// One run of recording_bench on the desk, as its user.
async function gnomeRound(desk, rounds) {
  const run = await desk.spawn([desk.bench, desk.work, String(SECONDS), String(rounds)], {
    name: 'recording_bench',
    env: { ...desk.env, RECORDING_BENCH_INPUT: 'portal', RECORDING_BENCH_TOKEN: desk.token, RECORDING_BENCH_CLIPS: '0', RECORDING_BENCH_WATCH: desk.watch },
  });
  const limit = (SECONDS * 3 + 60) * rounds * 1000;
  const r = await Promise.race([run.exited, new Promise((res) => { const t = setTimeout(() => res(null), limit); t.unref(); })]);
  const appLog = () => fs.readFileSync(path.join(desk.work, 'recording_bench_app.log'), 'utf8');
  if (!r) { await run.end(); throw new Error(`recording_bench on the GNOME desk did not end in ${limit} ms`); }
  if (r.code !== 0) throw new Error(`recording_bench on the GNOME desk ended with ${r.code ?? r.signal}: ${run.err.slice(-3000)}\n${appLog().slice(-4000)}`);
  // Each start took the token: none waited for the dialog.
  if (/需用户确认/.test(appLog())) throw new Error('a start went without the token: the dialog would have come');
  return run.out;
}

if (!fs.existsSync(BENCH)) {
  console.error(`no ${BENCH}: cmake --build ${BUILD} --target recording_bench`);
  process.exit(2);
}
const missing = deskMissing('gnome');
if (missing) {
  console.log(`The Wayland recording benchmark cannot run here: ${missing}`);
  process.exit(0);
}
console.log(`# Recording ${SECONDS} s of 1080p at 30 fps, the same moving picture: X11 against the GNOME desk, ${ROUNDS} rounds each, taking turns`);
// Both sides stay up for the whole run and take turns, so that each round
// meets the same machine (the desk's shell draws the moving picture all along).
const screen = await x11Screen();
let desk;
const rows = [];
try {
  desk = await gnomeDesk();
  const shell = desk.procs.find((p) => p.name === 'gnome-shell');
  for (let i = 0; i < ROUNDS; i++) {
    // What the display servers spend on the moving picture alone, with no
    // recording, over as long as a recording: the cast's own share is what
    // they spend over the recording beyond it.
    const before = { x: cpuOf(screen.xvfb.pid), shell: cpuOf(shell.pid) };
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const idle = { Xvfb: cpuOf(screen.xvfb.pid) - before.x, shell: cpuOf(shell.pid) - before.shell };
    const x11 = await x11Round(screen, 1);
    const wl = await gnomeRound(desk, 1);
    if (i === 0) console.log(`\n# X11 (Xvfb, x11grab), round 1\n${x11}\n# Wayland (GNOME Shell 43 headless, ScreenCast portal, PipeWire), round 1\n${wl}`);
    rows.push({ idle, x11: { ...figures(x11), ...watchedMedians(x11) }, wl: { ...figures(wl), ...watchedMedians(wl) } });
  }
} finally {
  await desk?.stop();
  await screen.stop();
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const f2 = (v) => v.toFixed(2);
console.log(`\n## Each round (s; the display servers' CPU while recording, and over as long with no recording)\n
| round | X11 CPU | Wayland CPU | X11 stop → result | Wayland stop → result | Xvfb CPU (none) | gnome-shell CPU (none) | PipeWire + WirePlumber CPU |
|---|---|---|---|---|---|---|---|`);
rows.forEach((r, i) => console.log(`| ${i + 1} | ${f2(r.x11.cpu)} | ${f2(r.wl.cpu)} | ${f2(r.x11.stop)} | ${f2(r.wl.stop)} | ${f2(r.x11.Xvfb ?? 0)} (${f2(r.idle.Xvfb)}) | ${f2(r.wl['gnome-shell'] ?? 0)} (${f2(r.idle.shell)}) | ${f2((r.wl.pipewire ?? 0) + (r.wl.wireplumber ?? 0))} |`));
const a = { cpu: median(rows.map((r) => r.x11.cpu)), stop: median(rows.map((r) => r.x11.stop)), server: median(rows.map((r) => r.x11.Xvfb ?? 0)),
  serverIdle: median(rows.map((r) => r.idle.Xvfb)) };
const b = { cpu: median(rows.map((r) => r.wl.cpu)), stop: median(rows.map((r) => r.wl.stop)), shell: median(rows.map((r) => r.wl['gnome-shell'] ?? 0)),
  shellIdle: median(rows.map((r) => r.idle.shell)), pw: median(rows.map((r) => (r.wl.pipewire ?? 0) + (r.wl.wireplumber ?? 0))) };
const ratio = b.cpu / a.cpu;
const over = b.stop - a.stop;
console.log(`
## Figures beside the targets (medians of ${ROUNDS})

| figure | X11 | Wayland | target | met |
|---|---|---|---|---|
| CPU of our recorder over ${SECONDS} s (ffmpeg + our process) | ${f2(a.cpu)} s | ${f2(b.cpu)} s (${f2(ratio)}×) | within ${CPU_RATIO_TARGET}× | ${ratio <= CPU_RATIO_TARGET ? 'yes' : 'NO'} |
| stop → result | ${f2(a.stop)} s | ${f2(b.stop)} s (${over >= 0 ? '+' : ''}${f2(over)} s) | within +${STOP_OVER_TARGET_S} s | ${over <= STOP_OVER_TARGET_S ? 'yes' : 'NO'} |
| the display server over the recording (with no recording) | Xvfb ${f2(a.server)} s (${f2(a.serverIdle)} s) | gnome-shell ${f2(b.shell)} s (${f2(b.shellIdle)} s), PipeWire + WirePlumber ${f2(b.pw)} s | (said, no target) | |
`);
