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
// Then the record key on both, by turns, with a still picture in place of
// the moving one: from `tovik-screenshot-trigger --record` started as a
// desktop's key binding starts it until the overlay's dimming of a known
// colour is on the screen (bench/screen_watch.py: the root window under a
// compositor on X11, the compositor's own picture through Mutter's ScreenCast
// on GNOME), beside the moment the overlay's X window was mapped (Xvfb's, or
// XWayland's where the program's windows are on GNOME); the target is X11's
// figure. The program runs on the X11 side on a desk of its own (a window
// manager and a compositor, as under a user's session) during these turns.
//
//   node bench/wayland_recording.mjs [BUILD_DIR]
// RECORDING_SECONDS (10) and RECORDING_ROUNDS (5) set the length and the rounds;
// RECORDING_PARTS ("record,overlay") which figures are measured; OVERLAY_ROUNDS
// (10) the record key's turns on each side.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Desktop, waitFor } from '../tests/e2e/lib/desktop.mjs';
import { WaylandDesk, deskMissing } from '../tests/e2e/lib/wayland.mjs';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const BUILD = path.resolve(process.argv[2] ?? 'build');
const BENCH = path.join(BUILD, 'bench', 'recording_bench');
const WINDOW = path.join(HERE, 'moving_window.py');
const WATCH = path.join(HERE, 'screen_watch.py');
const EXE = path.join(BUILD, 'tovik-screenshot');
const PYTHON = '/usr/bin/python3';
const SECONDS = Number(process.env.RECORDING_SECONDS ?? 10);
const ROUNDS = Number(process.env.RECORDING_ROUNDS ?? 5);
const SIZE = { width: 1920, height: 1080 };
const CPU_RATIO_TARGET = 1.5;
const STOP_OVER_TARGET_S = 0.5;
const PARTS = (process.env.RECORDING_PARTS ?? 'record,overlay').split(',');
const OVERLAY_ROUNDS = Number(process.env.OVERLAY_ROUNDS ?? 10);
// Where the overlay's dimming is read: the still picture's first bar, clear of
// its grid and of the program's main window, which opens in the middle.
const POINT = { x: 60, y: 100 };
// The still picture's colour there (moving_window.py's first bar, as cairo
// makes it 8-bit), and the overlay's over it: a black veil of 30 %.
const UNDER = [209, 33, 48];
const hex = (rgb) => rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
const DIMMED = hex(UNDER.map((v) => Math.round(v * 0.7)));
const UNDIMMED = hex(UNDER);
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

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

// A child of ours whose output is kept; ended by `end()`. `input`: its
// standard input a pipe, for `call`.
function start(argv, env, { input = false } = {}) {
  const p = spawn(argv[0], argv.slice(1), { env, stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
  p.out = '';
  p.err = '';
  p.stdout.on('data', (d) => { p.out += d; });
  p.stderr.on('data', (d) => { p.err = (p.err + d).slice(-8000); });
  p.done = new Promise((r) => p.on('exit', (code, signal) => r({ code, signal })));
  p.end = async () => { if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM'); await p.done; };
  // A request to a helper that answers "<n> ok <text>" or "<n> err <text>" (screen_watch.py).
  let seq = 0;
  p.call = async (command, { timeout = 30000 } = {}) => {
    const n = ++seq;
    p.stdin.write(`${n} ${command}\n`);
    const re = new RegExp(`^${n} (ok|err)(?: (.*))?$`, 'm');
    const m = await waitFor(`${argv[1] ?? argv[0]} to answer "${command}"`, () => {
      if (p.exitCode !== null || p.signalCode !== null) throw new Error(`${argv.join(' ')} ended: ${p.err}`);
      return re.exec(p.out);
    }, { timeout, interval: 5 });
    if (m[1] === 'err') throw new Error(`${command}: ${m[2] ?? ''}`);
    return m[2] ?? '';
  };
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
    desk.picture = picture;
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

// ---- the record key → the overlay on the screen ------------------------------

// The X11 side: the program on an Xvfb of its own under a window manager and a
// compositor (the overlay is a translucent window), the still picture full
// screen below it, the watcher on the root window.
async function x11Overlay() {
  const d = await new Desktop({ width: SIZE.width, height: SIZE.height }).start();
  try {
    d.procs.push(spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' }));
    await d.launch({ exe: EXE });
    const env = { ...d.env, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
    const picture = start([PYTHON, WINDOW, '--monitor', '0', '--still'], env);
    d.procs.push(picture);
    await waitFor('the still picture on X11', () => /^drawn /m.test(picture.out), { timeout: 30000, interval: 50 });
    // Below every window of the program, as another program's window is.
    await waitFor('the still picture full screen, below the rest', () => {
      spawnSync('wmctrl', ['-r', 'tovik-moving', '-b', 'add,below'], { env: d.env });
      return spawnSync('import', ['-window', 'root', '-crop', `1x1+${POINT.x}+${POINT.y}`, '-depth', '8', 'rgb:-'], { env: d.env }).stdout?.equals(Buffer.from(UNDER));
    }, { timeout: 30000, interval: 200 });
    const watch = start([PYTHON, WATCH, 'x11', String(POINT.x), String(POINT.y), String(SIZE.width)], d.env, { input: true });
    d.procs.push(watch);
    await waitFor('the X11 watcher', () => /^ready$/m.test(watch.out), { timeout: 30000, interval: 50 });
    return {
      name: 'X11',
      watch,
      app: d.app,
      trigger: () => {
        const p = spawn(`${EXE}-trigger`, ['--record'], { env: d.env, stdio: 'ignore' });
        return new Promise((r) => p.on('exit', () => r(nowMs())));
      },
      escape: async () => { spawnSync('xdotool', ['key', 'Escape'], { env: d.env }); },
      stop: () => d.stop(),
    };
  } catch (e) {
    await d.stop();
    throw e;
  }
}

// The GNOME side, on the recording's desk: its moving picture gone, the
// program started there and the still picture full screen over it.
async function gnomeOverlay(desk) {
  await desk.picture.end();
  const exe = desk.reach(EXE);
  await desk.launch({ exe });
  const [window, watchFile] = reachable(desk, [WINDOW, WATCH]);
  const picture = await desk.spawn([PYTHON, window, '--monitor', '0', '--still'],
    { name: 'still-window', env: { ...desk.env, GDK_BACKEND: 'wayland' } });
  await waitFor('the still picture on the GNOME desk', () => {
    if (!picture.running) throw new Error(`moving_window.py ended: ${picture.err}`);
    return /^drawn /m.test(picture.out);
  }, { timeout: 30000, interval: 50 });
  // The compositor's frames, and the X windows mapped on XWayland.
  const m = desk.monitors[0];
  const frames = await desk.spawn([PYTHON, watchFile, 'gnome', String(POINT.x), String(POINT.y), m.name], { name: 'screen-frames' });
  const maps = await desk.spawn([PYTHON, watchFile, 'x11', String(POINT.x), String(POINT.y), String(SIZE.width)],
    { name: 'x-maps', input: true });
  for (const [p, what] of [[frames, 'the GNOME frames'], [maps, 'the XWayland maps']]) {
    await waitFor(what, () => {
      if (!p.running) throw new Error(`screen_watch.py ended: ${p.err}`);
      return /^ready$/m.test(p.out);
    }, { timeout: 30000, interval: 50 });
  }
  const near = (c, want) => [0, 2, 4].every((k) => Math.abs(parseInt(c.slice(k, k + 2), 16) - parseInt(want.slice(k, k + 2), 16)) <= 3);
  // As the X11 side's watcher answers "shows": the moment the colour was
  // first on the screen since asked (or when asked, if it showed then), and
  // when the overlay's window was mapped.
  const watch = {
    call: async (command) => {
      const [, want, limit] = command.split(' ');
      const asked = nowMs();
      const mapped = want === DIMMED ? maps.call(`mapped ${limit}`, { timeout: Number(limit) + 10000 }).catch(() => '-') : '-';
      const seen = await waitFor(`the GNOME screen to show ${want}`, () => {
        const lines = frames.out.split('\n').map((l) => l.split(' ')).filter((f) => f.length === 2).map(([t, c]) => ({ t: Number(t), c }));
        const before = lines.filter((l) => l.t < asked).at(-1);
        if (before && near(before.c, want)) return asked;
        return lines.find((l) => l.t >= asked && near(l.c, want))?.t;
      }, { timeout: Number(limit), interval: 10 });
      return `${seen} ${await mapped}`;
    },
  };
  return {
    name: 'GNOME',
    watch,
    app: desk.app,
    trigger: async () => {
      const p = await desk.spawn([`${exe}-trigger`, '--record'], { name: 'trigger' });
      await p.exited;
      return nowMs();
    },
    escape: () => desk.key('Escape'),
    stop: async () => {},
  };
}

// One press of the record key: ms from the command's start to its end (the
// hand-over to the running program), to the overlay's X window mapped, and
// to its dimming on the screen; then Escape until the picture is undimmed.
async function overlayTurn(side, limit = 20000) {
  const shown = side.watch.call(`shows ${DIMMED} ${limit}`, { timeout: limit + 10000 });
  const t0 = nowMs();
  const ended = side.trigger();
  const [seen, mapped] = (await shown).split(' ');
  const turn = { handOver: (await ended) - t0, mapped: mapped === '-' ? NaN : Number(mapped) - t0, screen: Number(seen) - t0 };
  await waitFor(`${side.name}: the overlay gone`, async () => {
    await side.escape();
    return side.watch.call(`shows ${UNDIMMED} 3000`).then(() => true, () => false);
  }, { timeout: 30000, interval: 200 });
  return turn;
}

// The first press loads the overlay's page: pressed until it shows.
async function firstOverlay(side) {
  await waitFor(`${side.name}: a first overlay`, () => overlayTurn(side, 5000).then(() => true, () => false),
    { timeout: 90000, interval: 500 });
}

async function overlayRounds(desk) {
  // No turn is taken with the end-to-end runs: the program started here has
  // an instance socket of its own (its runtime folder) and no loopback ports.
  let x11;
  try {
    x11 = await x11Overlay();
    const gnome = await gnomeOverlay(desk);
    await firstOverlay(x11);
    await firstOverlay(gnome);
    const turns = { X11: [], GNOME: [] };
    for (let i = 0; i < OVERLAY_ROUNDS; i++) {
      for (const side of i % 2 ? [gnome, x11] : [x11, gnome]) {
        turns[side.name].push(await overlayTurn(side));
        // A moment between presses, as between a user's recordings.
        await new Promise((r) => setTimeout(r, 300));
      }
    }
    return turns;
  } finally {
    await x11?.stop();
  }
}

function reportOverlay(turns) {
  const f0 = (v) => (Number.isNaN(v) ? '-' : v.toFixed(0));
  const spread = (xs) => { const v = xs.filter((x) => !Number.isNaN(x)); return v.length ? `${f0(Math.min(...v))} / ${f0(median(v))} / ${f0(Math.max(...v))}` : '-'; };
  console.log(`\n## Record key → overlay dims the screen (${OVERLAY_ROUNDS} presses each, by turns; ms, min / median / max)\n
| side | key command's hand-over ends | overlay's X window mapped | dimmed on the screen |
|---|---|---|---|`);
  for (const [name, ts] of Object.entries(turns))
    console.log(`| ${name} | ${spread(ts.map((t) => t.handOver))} | ${spread(ts.map((t) => t.mapped))} | ${spread(ts.map((t) => t.screen))} |`);
  const a = median(turns.X11.map((t) => t.screen));
  const b = median(turns.GNOME.map((t) => t.screen));
  // As on X11: within the spread of X11's own presses (its interquartile range) of its median.
  const sorted = [...turns.X11.map((t) => t.screen)].sort((p, q) => p - q);
  const q = (f) => sorted[Math.min(sorted.length - 1, Math.floor(f * (sorted.length - 1) + 0.5))];
  const noise = Math.max(10, q(0.75) - q(0.25));
  console.log(`\n| figure | X11 | GNOME | target | met |\n|---|---|---|---|---|
| record key → overlay dims the screen (median) | ${f0(a)} ms | ${f0(b)} ms (${b >= a ? '+' : ''}${f0(b - a)}) | as on X11 (within X11's own spread, ${f0(noise)} ms) | ${b - a <= noise ? 'yes' : 'NO'} |\n`);
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const f2 = (v) => v.toFixed(2);

// The recording's rounds, by turns on the two sides.
async function recordingRounds(screen, desk) {
  const rows = [];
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
  return rows;
}

function reportRecording(rows) {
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
}

if (!fs.existsSync(BENCH)) {
  console.error(`no ${BENCH}: cmake --build ${BUILD} --target recording_bench`);
  process.exit(2);
}
if (PARTS.includes('overlay') && !fs.existsSync(`${EXE}-trigger`)) {
  console.error(`no ${EXE}-trigger: cmake --build ${BUILD}`);
  process.exit(2);
}
const missing = deskMissing('gnome');
if (missing) {
  console.log(`The Wayland recording benchmark cannot run here: ${missing}`);
  process.exit(0);
}
// Both sides stay up for the whole run and take turns, so that each round
// meets the same machine (the desk's shell draws the moving picture all along).
const screen = await x11Screen();
let desk;
let rows = null;
let turns = null;
try {
  desk = await gnomeDesk();
  if (PARTS.includes('record')) {
    console.log(`# Recording ${SECONDS} s of 1080p at 30 fps, the same moving picture: X11 against the GNOME desk, ${ROUNDS} rounds each, taking turns`);
    rows = await recordingRounds(screen, desk);
  }
  if (PARTS.includes('overlay')) {
    // The recording's X11 screen has no compositor, and the overlay needs one.
    await screen.picture?.end();
    turns = await overlayRounds(desk);
  }
} finally {
  await desk?.stop();
  await screen.stop();
}
if (rows) reportRecording(rows);
if (turns) reportOverlay(turns);
