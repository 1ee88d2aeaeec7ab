// Start-up time to the main window's page painted, and the proportional memory
// (PSS) of the whole process tree once every window is built.
import fs from 'node:fs';
import { Desktop, sleep } from '../tests/e2e/lib/desktop.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 15000);
// BENCH_OPEN_ALL=1: the last run also opens, once each, the windows whose
// pages load on first use and that a user reaches from the main window and a
// capture, then reads the memory again.
const OPEN_ALL = process.env.BENCH_OPEN_ALL === '1';

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = new Map();
  for (const p of all) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [c, pp] of parent) if (pp === out[i]) out.push(c);
  return out;
}

// A field of the process's smaps_rollup in KiB (0 when it cannot be read).
function rollupKiB(pid, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function readMemory(pid) {
  // PSS shares library pages with every process that maps them, other
  // programs' web views included; the anonymous memory is the process's own.
  return descendants(pid).map((p) => ({ pid: p, name: comm(p), pssKiB: rollupKiB(p, 'Pss'), anonKiB: rollupKiB(p, 'Anonymous') }));
}

function printMemory(title, memory) {
  const total = memory.reduce((s, m) => s + m.pssKiB, 0);
  const anon = memory.reduce((s, m) => s + m.anonKiB, 0);
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(title);
  for (const m of memory) console.log(`  ${m.name.padEnd(20)} pid ${String(m.pid).padEnd(8)} PSS ${mib(m.pssKiB)} MiB, anonymous ${mib(m.anonKiB)} MiB`);
  console.log(`process tree PSS: ${mib(total)} MiB (anonymous ${mib(anon)} MiB)`);
}

// Opens what a user opens now and then, once each: a capture (which leads to
// the AI dialog and the device frame) given up with Escape, then the shortcut,
// save, more-setting and about windows from main's settings menu, each closed
// again. `main` is the main window's area. The preview and the trim window
// need a picture and a recording; they are left out.
async function openWindowsOnce(d, main) {
  const click = async (x, y) => {
    d.x('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(200);
    d.x('xdotool', ['click', '1']);
    await sleep(300);
  };
  d.x('xdotool', ['key', 'super+shift+z']);
  await sleep(2500);
  d.x('xdotool', ['key', 'Escape']);
  await sleep(1500);
  // The settings menu rows, in main's coordinates.
  for (const row of [175, 252, 290, 464]) {
    await click(main.X + 26, main.Y + 21);
    await sleep(700);
    await click(main.X + 100, main.Y + row);
    await sleep(2500);
    d.x('xdotool', ['key', 'Escape']);
    await click(main.X + 200, main.Y + 300);
    await sleep(500);
  }
}

function comm(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

const d = await new Desktop().start();
const times = [];
let memory;
let openedMemory;
try {
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await d.launch({ ready: null });
    // Painted: the main window's area holds more than one colour.
    const deadline = t0 + 60000;
    let g;
    for (;;) {
      if (d.app.exitCode !== null || d.app.signalCode !== null) {
        // A quiet status 0 is the program handing over to an instance already running.
        const why = d.app.exitCode === 0 && !d.app.out && !d.app.err ? ' (another instance of it is running)' : '';
        throw new Error(`the program ended (status ${d.app.exitCode ?? d.app.signalCode}) before its main window was painted${why}:\n${d.app.out.slice(-1000)}${d.app.err.slice(-2000)}`);
      }
      if (performance.now() > deadline)
        throw new Error(`no painted main window after 60 s:\n${d.app.err.slice(-2000)}`);
      // The window is looked for until it is mapped; then only its area is
      // read, grabbed and measured by one process (about 70 ms a look).
      if (!g) {
        const w = d.visibleWindows().find((x) => /WIDTH=400/.test(x.geometry));
        if (w) g = Object.fromEntries(w.geometry.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      }
      if (g) {
        const crop = `${g.WIDTH - 20}x${g.HEIGHT - 20}+${g.X + 10}+${g.Y + 10}`;
        const dev = Number(d.x('import', ['-window', 'root', '-crop', crop, '+repage', '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:']));
        if (dev > 0.02) break;
      }
      await sleep(10);
    }
    times.push(performance.now() - t0);
    // The program's own marks of its start-up steps, where its log has them
    // (debug level): milliseconds since its process began.
    await sleep(1000);
    const marks = d.app.out.split('\n').filter((l) => l.includes('[start-up] ')).map((l) => l.slice(l.indexOf('[start-up] ') + 11));
    if (marks.length) console.log(`run ${i + 1}: painted at ${times[times.length - 1].toFixed(0)} ms after spawn; ${marks.join('; ')}`);
    if (i === RUNS - 1) {
      // The other windows' pages load after main's: memory is read once they
      // all have loaded and the program is idle.
      await sleep(SETTLE_MS);
      memory = readMemory(d.app.pid);
      if (OPEN_ALL) {
        await openWindowsOnce(d, g);
        await sleep(SETTLE_MS);
        openedMemory = readMemory(d.app.pid);
      }
    }
    d.app.kill('SIGTERM');
    await d.app.exited;
  }
} finally {
  await d.stop();
}
times.sort((a, b) => a - b);
console.log(`start-up to main painted over ${RUNS} runs (includes up to ~70 ms of polling): median ${times[Math.floor(RUNS / 2)].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[RUNS - 1].toFixed(0)} ms`);
printMemory('at idle after start-up:', memory);
if (openedMemory) printMemory('after a capture and the settings windows were opened once:', openedMemory);
