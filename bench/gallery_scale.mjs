// The gallery at a year's scale, measured from outside as the user meets it:
// the program on a folder of 20 captures and on one of 3,800 (3,600 pictures,
// 150 MP4 and 50 GIF recordings over 365 days, with thumbnails of the sizes
// the program writes), in the same run, and the 3,800 again under 7-day
// retention. Each start is timed and watched by bench/gallery_probe (built
// here through CMake), an X client of our own:
// - start → first screenful: from the spawn until the gallery body shows a
//   picture in every tile on it (no empty tile or placeholder left);
// - the web process's CPU until idle: its user and system time from
//   /proc/<pid>/stat until the first 2 s in which it used less than 5 % of a
//   core (the banners' slide every 3 s stays below that), and when that was;
// - PSS of the process tree (/proc/<pid>/smaps_rollup) once idle;
// - 删除 → question: from the click on 删除 in a tile's menu until the
//   question's 确定 shows;
// - the save window: from the click on the heading's button until its window
//   is mapped and painted;
// - wheel bursts (5 turns 15 ms apart, down then up): until the picture
//   moves, and the empty tiles 500 ms after the scroll settles.
// BENCH_RUNS starts per folder (3), BENCH_BURSTS bursts per start (6).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { Desktop, EXE, sleep, waitFor } from '../tests/e2e/lib/desktop.mjs';
import { processTree, webProcesses } from '../tests/e2e/lib/procs.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const BURSTS = Number(process.env.BENCH_BURSTS ?? 6);
const DAY = 24 * 3600 * 1000;
const IDLE_WINDOW_MS = 2000;
const IDLE_SHARE = 0.05;
const IDLE_LIMIT_MS = 60000;
const BLUE = '1B77FF';
const WHITE = 'FFFFFF';

const hrNow = () => Number(process.hrtime.bigint()) / 1e6;
// The median of what was measured (a failed step's NaN left out).
const median = (xs) => {
  const v = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};

// ---- the folders ---------------------------------------------------------

// A small seeded random source (mulberry32): the same folder every run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Capture sizes as users make them: whole screens, windows and regions, two of
// them more than twice as wide as high or as high as wide (their tiles show
// the full picture). Recordings are of screens and windows.
const PICTURE_SIZES = [[1920, 1080], [1280, 800], [800, 600], [1024, 768], [640, 480], [2560, 1440], [600, 900], [420, 300], [1500, 500], [300, 760]];
const CLIP_SIZES = [[1920, 1080], [1280, 720], [960, 600]];
// A capture's thumbnail: fitted into 228 × 176, up or down, as the core fits it.
const fit = ([w, h]) => {
  const r = Math.min(228 / w, 176 / h);
  return [Math.max(1, Math.round(w * r)), Math.max(1, Math.round(h * r))];
};

// The pictures the folders' files are made of, drawn once a benchmark: four
// thumbnails of every size and one capture of every picture size.
function drawSamples(d, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const draw = (size, seed, file) => {
    if (!fs.existsSync(file)) d.x('convert', ['-size', `${size[0]}x${size[1]}`, '-seed', String(seed), 'plasma:fractal', '-modulate', '100,170', `PNG24:${file}`]);
    return file;
  };
  const thumbs = new Map();
  let seed = 1;
  for (const size of [...PICTURE_SIZES, ...CLIP_SIZES]) {
    const [w, h] = fit(size);
    const key = `${w}x${h}`;
    if (!thumbs.has(key)) thumbs.set(key, [0, 1, 2, 3].map((k) => draw([w, h], seed++, path.join(dir, `thumb-${key}-${k}.png`))));
  }
  const captures = new Map(PICTURE_SIZES.map((s, i) => [s.join('x'), draw(s, 100 + i, path.join(dir, `capture-${s.join('x')}.png`))]));
  const clip = path.join(dir, 'clip.bin');
  fs.writeFileSync(clip, Buffer.alloc(64 * 1024, 7));
  return { thumbs, captures, clip };
}

// The captures of a folder: `pictures`, `mp4s` and `gifs` over the last 365
// days, the newest a picture taken a minute ago.
function plan(pictures, mp4s, gifs, seed) {
  const rnd = random(seed);
  const now = Date.now();
  const kinds = [...Array(pictures).fill('png'), ...Array(mp4s).fill('mp4'), ...Array(gifs).fill('gif')];
  for (let i = kinds.length - 1; i > 1; i--) {
    const j = 1 + Math.floor(rnd() * i);
    [kinds[i], kinds[j]] = [kinds[j], kinds[i]];
  }
  const stamps = new Set([now - 60000]);
  while (stamps.size < kinds.length) stamps.add(now - 60000 - Math.floor(rnd() * 365 * DAY));
  const times = [...stamps].sort((a, b) => b - a);
  return kinds.map((kind, i) => {
    const sizes = kind === 'png' ? PICTURE_SIZES : CLIP_SIZES;
    // The newest picture is a whole screen: its tile's menu is the one used.
    const size = i === 0 ? sizes[0] : sizes[Math.floor(rnd() * sizes.length)];
    return { kind, ms: times[i], size, variant: Math.floor(rnd() * 4), secs: 3 + Math.floor(rnd() * 300) };
  });
}

// Lays the folder out in the program's data folder: every thumbnail and
// capture a link to a sample of its size.
function layOut(d, samples, captures) {
  for (const sub of ['Thumbnails', 'Screenshots', 'ScreenRecordings']) {
    fs.rmSync(path.join(d.dataDir, sub), { recursive: true, force: true });
    fs.mkdirSync(path.join(d.dataDir, sub), { recursive: true });
  }
  for (const c of captures) {
    const [w, h] = fit(c.size);
    const thumb = samples.thumbs.get(`${w}x${h}`)[c.variant];
    const name = c.kind === 'png' ? `${c.ms}.png` : c.kind === 'mp4' ? `${c.ms}_${c.secs}s.png` : `${c.ms}_gif.png`;
    fs.linkSync(thumb, path.join(d.dataDir, 'Thumbnails', name));
    if (c.kind === 'png') fs.linkSync(samples.captures.get(c.size.join('x')), path.join(d.dataDir, 'Screenshots', `${c.ms}.png`));
    else fs.linkSync(samples.clip, path.join(d.dataDir, 'ScreenRecordings', `${c.ms}.${c.kind}`));
  }
}

// ---- the processes -------------------------------------------------------

const webProcess = (pid) => webProcesses(pid)[0];
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
function cpuMs(pid) {
  try {
    const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) * TICK_MS;
  } catch {
    return NaN;
  }
}
function treePssKiB(pid) {
  let sum = 0;
  for (const p of processTree(pid)) {
    try { sum += Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]); } catch {}
  }
  return sum;
}

// The probe, built in the program's build folder, run on the desktop's screen.
function startProbe(d) {
  const build = process.env.BENCH_BUILD ?? path.dirname(EXE);
  try {
    execFileSync('cmake', ['--build', build, '--target', 'gallery_probe'], { encoding: 'utf8', stdio: 'pipe' });
  } catch (e) {
    throw new Error(`cannot build bench/gallery_probe in ${build}:\n${e.stdout ?? ''}${e.stderr ?? ''}`);
  }
  const p = spawn(path.join(build, 'bench', 'gallery_probe'), [], { env: d.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: p.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
  return {
    ask(...words) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => (answer.error ? reject(new Error(`gallery_probe ${words[0]}: ${answer.error}`)) : resolve(answer)));
        p.stdin.write(`${words.join(' ')}\n`);
      });
    },
    // Ends once the probe has let go of the screen.
    stop() {
      p.stdin.end('quit\n');
      return new Promise((resolve) => (p.exitCode !== null ? resolve() : p.on('exit', resolve)));
    },
  };
}

// ---- one start -------------------------------------------------------------

// Boxes in main's coordinates: the gallery body above the floating button and
// the footer's shadow; the column of the first tiles' left edges; the first
// tile, its menu button and the menu's 删除; the heading's save button.
const BODY = { x: 16, y: 200, width: 368, height: 400 };
const EDGE = { x: 16, y: 200, height: 400 };
const TILE0 = { x: 16, y: 241, width: 114, height: 88 };
const MORE = { x: TILE0.x + TILE0.width - 12, y: TILE0.y + TILE0.height - 12 };
const DELETE_ROW = { x: TILE0.x + TILE0.width - 20, y: TILE0.y + TILE0.height + 22 + 32 * 3 };
const SAVE_BUTTON = { x: 400 - 12 - 16, y: 181 };

async function oneStart(d, probe, { retention = 'permanent', full = true }) {
  fs.writeFileSync(d.storeFile, JSON.stringify({ save_time: retention }));
  const t0 = hrNow();
  const app = await d.launch({ ready: null });
  const r = {};
  try {
    const main = await probe.ask('window', app.pid, 400, 740, 60000);
    const at = (b) => [main.x + b.x, main.y + b.y];
    const body = [...at(BODY), BODY.width, BODY.height];
    // CPU of the web process, sampled from here on.
    const web = await waitFor('the web process', () => webProcess(app.pid), { timeout: 10000, interval: 20 });
    const samples = [[hrNow(), cpuMs(web)]];
    const sampler = setInterval(() => samples.push([hrNow(), cpuMs(web)]), 100);
    try {
      const full1 = await probe.ask('screenful', ...body, 90000);
      r.screenful = full1.t - t0;
      // Idle: the first IDLE_WINDOW_MS after the screenful with little CPU.
      const idle = await waitFor('the web process at rest', () => {
        const [tn, cn] = samples[samples.length - 1];
        const from = samples.findLast(([t]) => t <= tn - IDLE_WINDOW_MS);
        if (!from || from[0] < full1.t) return null;
        return cn - from[1] < IDLE_SHARE * (tn - from[0]) ? { t: from[0], cpu: from[1] } : null;
      }, { timeout: IDLE_LIMIT_MS, interval: 100 }).catch(() => null);
      const [tl, cl] = samples[samples.length - 1];
      r.idle = idle ? { at: idle.t - t0, cpu: idle.cpu } : { at: Infinity, after: tl - t0, cpu: cl };
    } finally {
      clearInterval(sampler);
    }
    r.pss = treePssKiB(app.pid);
    if (!full) return r;

    // A step that fails is told and left out of the table.
    const step = async (what, fn) => {
      try {
        return await fn();
      } catch (e) {
        console.error(`${what}: ${e.message}`);
        return NaN;
      }
    };
    // 删除 → the question: the item menu once its white box shows below the
    // tile, then the click on its 删除 until the question's 确定 shows.
    const below = [...at({ x: 0, y: 150 }), 400, 450];
    r.question = await step('删除 → question', async () => {
      await probe.ask('move', ...at({ x: TILE0.x + 40, y: TILE0.y + 40 }));
      await probe.ask('steady', ...body, 300, 5000);
      await probe.ask('click', ...at(MORE));
      await probe.ask('color', ...at({ x: 0, y: TILE0.y + TILE0.height }), 250, 200, WHITE, 4000, 20000);
      const baseline = (await probe.ask('color', ...below, BLUE, 0, 1000)).n;
      const click = await probe.ask('click', ...at(DELETE_ROW));
      const asked = await probe.ask('color', ...below, BLUE, baseline + 800, 20000);
      return asked.t - click.t;
    });
    d.x('xdotool', ['key', 'Escape']);
    await probe.ask('steady', ...below, 500, 10000).catch(() => {});

    // The save window.
    r.save = await step('the save window', async () => {
      const press = await probe.ask('click', ...at(SAVE_BUTTON));
      const shown = await probe.ask('window', app.pid, 420, 260, 20000);
      d.x('wmctrl', ['-i', '-c', String(shown.id)]);
      await waitFor('the save window hidden', () => !d.visibleWindows().some((w) => Number(w.id) === shown.id), { timeout: 10000 });
      return shown.t - press.t;
    });

    // Wheel bursts over the body, half down, half up.
    r.bursts = [];
    const centre = at({ x: 200, y: 400 });
    for (let i = 0; i < BURSTS; i++) {
      await probe.ask('move', ...centre);
      await probe.ask('steady', ...body, 300, 8000).catch(() => {});
      const b = await probe.ask('burst', ...centre, i < BURSTS / 2 ? 5 : 4, 5, 15, ...at({ x: EDGE.x, y: EDGE.y }), EDGE.height, ...body);
      r.bursts.push(b);
    }
    return r;
  } finally {
    app.kill('SIGTERM');
    await app.exited;
  }
}

// ---- the run ---------------------------------------------------------------

const d = await new Desktop().start();
const probe = startProbe(d);
const results = { small: [], large: [], week: [] };
try {
  const samples = drawSamples(d, path.join(d.home, 'samples'));
  const small = plan(19, 1, 0, 20);
  const large = plan(3600, 150, 50, 3800);
  for (let i = 0; i < RUNS; i++) {
    layOut(d, samples, small);
    results.small.push(await oneStart(d, probe, {}));
    layOut(d, samples, large);
    results.large.push(await oneStart(d, probe, {}));
    layOut(d, samples, large);
    results.week.push(await oneStart(d, probe, { retention: '7d', full: false }));
  }
} finally {
  await probe.stop();
  await d.stop();
}

// ---- the table -------------------------------------------------------------

const s = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : 'never');
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
const screenful = (rs) => median(rs.map((r) => r.screenful));
const idleAt = (rs) => median(rs.map((r) => r.idle.at));
const idleText = (rs) => {
  const at = idleAt(rs);
  const cpu = median(rs.map((r) => r.idle.cpu));
  return Number.isFinite(at) ? `idle at ${s(at)}, ${s(cpu)} used` : `not idle after ${s(median(rs.map((r) => r.idle.after)))}, ${s(cpu)} used`;
};
const moves = (rs) => rs.flatMap((r) => r.bursts).map((b) => b.moved).filter((m) => m >= 0);
const moveText = (rs) => `${median(moves(rs)).toFixed(0)} / ${Math.max(...moves(rs)).toFixed(0)} ms`;
// A burst leaves a tile blank when a tile's worth of empty grey (a tenth of
// its 112 × 86 inner pixels) is still on screen 500 ms after it settled.
const blankBursts = (rs) => rs.flatMap((r) => r.bursts).filter((b) => b.blank > 1000).length;
const blankText = (rs) => `${blankBursts(rs)} of ${rs.flatMap((r) => r.bursts).length} bursts`;
const pss = (rs) => median(rs.map((r) => r.pss));

const S = results.small;
const L = results.large;
const W = results.week;
const met = (ok) => (ok ? 'met' : 'MISSED');
const rows = [
  ['start → first screenful', s(screenful(S)), `${s(screenful(L))} (7d: ${s(screenful(W))})`, '≤ 20 captures + 1 s', met(screenful(L) <= screenful(S) + 1000 && screenful(W) <= screenful(S) + 1000)],
  ['web process CPU until idle', idleText(S), `${idleText(L)} (7d: ${idleText(W)})`, 'idle ≤ 10 s after start', met(idleAt(L) <= 10000 && idleAt(W) <= 10000)],
  ['PSS of the tree, idle', mib(pss(S)), mib(pss(L)), '≤ 20 captures + 40 MiB', met(pss(L) <= pss(S) + 40 * 1024)],
  ['wheel burst → the picture moves, median / max', moveText(S), moveText(L), 'median ≤ 150 ms', met(median(moves(L)) <= 150)],
  ['tiles left blank 500 ms after a scroll settles', blankText(S), blankText(L), 'none', met(blankBursts(L) === 0)],
  ['删除 → question shown', s(median(S.map((r) => r.question))), s(median(L.map((r) => r.question))), '≤ 0.5 s', met(median(L.map((r) => r.question)) <= 500)],
  ['save window drawn after its button', s(median(S.map((r) => r.save))), s(median(L.map((r) => r.save))), '', ''],
];
// Columns padded by the width on a terminal: a Chinese character takes two.
const width = (t) => [...t].reduce((n, c) => n + (c.codePointAt(0) >= 0x2e80 ? 2 : 1), 0);
const pad = (t, n) => t + ' '.repeat(Math.max(0, n - width(t)));
console.log(`gallery at a year's scale (${RUNS} starts each, medians)`);
const w0 = Math.max(...rows.map((r) => width(r[0])));
const w1 = Math.max(...rows.map((r) => width(r[1])), 12);
const w2 = Math.max(...rows.map((r) => width(r[2])), 14);
console.log(`  ${pad('', w0)}  ${pad('20 captures', w1)}  ${pad('3,800 captures', w2)}  target`);
for (const r of rows) console.log(`  ${pad(r[0], w0)}  ${pad(r[1], w1)}  ${pad(r[2], w2)}  ${r[3]}${r[4] ? `  ${r[4]}` : ''}`);
