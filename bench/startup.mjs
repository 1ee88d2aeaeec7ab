// Start-up time to the main window's page painted, and the proportional memory
// (PSS) of the whole process tree once every window is built. The time is
// taken by bench/startup_probe (built here through CMake), which starts the
// program, waits on the window tree for the main window and then reads its
// area from the screen each time something is drawn (BENCH_PROBE_EVERY_MS=2:
// every 2 ms instead) until it holds more than one colour.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, EXE, sleep } from '../tests/e2e/lib/desktop.mjs';
import { processTree, commOf } from '../tests/e2e/lib/procs.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 15000);
// BENCH_OPEN_ALL=1: the last run also opens, once each, the windows whose
// pages load on first use and that a user reaches from the main window and a
// capture, then reads the memory again.
const OPEN_ALL = process.env.BENCH_OPEN_ALL === '1';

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
  return processTree(pid).map((p) => ({ pid: p, name: commOf(p), pssKiB: rollupKiB(p, 'Pss'), anonKiB: rollupKiB(p, 'Anonymous') }));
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

// The probe, built in the program's build folder (BENCH_BUILD to name another).
function buildProbe() {
  const build = process.env.BENCH_BUILD ?? path.dirname(EXE);
  try {
    execFileSync('cmake', ['--build', build, '--target', 'startup_probe'], { encoding: 'utf8', stdio: 'pipe' });
  } catch (e) {
    throw new Error(`cannot build bench/startup_probe in ${build}:\n${e.stdout ?? ''}${e.stderr ?? ''}`);
  }
  return path.join(build, 'bench', 'startup_probe');
}

// Starts the program through the probe, on the desktop's screen with its
// environment and no arguments, as Desktop.launch() does; the probe passes the
// program's output through and stays its parent, passing signals on.
// `app.result` resolves with the probe's line: {pid, mapped_ms, painted_ms,
// x, y, width, height, ...} or {pid, error, status | signal}.
async function launchProbed(d, probe) {
  const every = process.env.BENCH_PROBE_EVERY_MS ? ['--every', process.env.BENCH_PROBE_EVERY_MS] : [];
  const app = await d.launch({ ready: null, exe: probe, args: ['--result-fd', '3', ...every, EXE], resultPipe: true });
  let line = '';
  app.result = new Promise((resolve, reject) => {
    app.stdio[3].on('data', (c) => {
      line += c;
      if (line.includes('\n')) resolve(JSON.parse(line.slice(0, line.indexOf('\n'))));
    });
    app.exited.then(({ code, signal }) => reject(new Error(`bench/startup_probe ended (status ${code ?? signal}) without a result:\n${app.err.slice(-2000)}`)));
  });
  return app;
}

const probe = buildProbe();
const d = await new Desktop().start();
const times = [];
const mapped = [];
const probeCpu = [];
let memory;
let openedMemory;
try {
  for (let i = 0; i < RUNS; i++) {
    const app = await launchProbed(d, probe);
    const r = await app.result;
    if (r.error) throw new Error(`${r.error}:\n${app.out.slice(-1000)}${app.err.slice(-2000)}`);
    times.push(r.painted_ms);
    mapped.push(r.mapped_ms);
    probeCpu.push(r);
    // The main window's area, as the settings clicks below need it.
    const g = { X: r.x, Y: r.y, WIDTH: r.width, HEIGHT: r.height };
    // The program's own marks of its start-up steps, where its log has them
    // (debug level): milliseconds since its process began.
    await sleep(1000);
    const marks = app.out.split('\n').filter((l) => l.includes('[start-up] ')).map((l) => l.slice(l.indexOf('[start-up] ') + 11));
    if (marks.length) console.log(`run ${i + 1}: painted at ${r.painted_ms.toFixed(0)} ms after spawn (mapped at ${r.mapped_ms.toFixed(0)} ms); ${marks.join('; ')}`);
    if (i === RUNS - 1) {
      // The other windows' pages load after main's: memory is read once they
      // all have loaded and the program is idle. The tree starts at the
      // program itself, the probe above it left out.
      await sleep(SETTLE_MS);
      memory = readMemory(r.pid);
      if (OPEN_ALL) {
        await openWindowsOnce(d, g);
        await sleep(SETTLE_MS);
        openedMemory = readMemory(r.pid);
      }
    }
    app.kill('SIGTERM');
    await app.exited;
  }
} finally {
  await d.stop();
}
times.sort((a, b) => a - b);
mapped.sort((a, b) => a - b);
console.log(`start-up to main mapped over ${RUNS} runs: median ${mapped[Math.floor(RUNS / 2)].toFixed(0)} ms, min ${mapped[0].toFixed(0)} ms, max ${mapped[RUNS - 1].toFixed(0)} ms`);
console.log(`start-up to main painted over ${RUNS} runs (${process.env.BENCH_PROBE_EVERY_MS ? `looked at every ${process.env.BENCH_PROBE_EVERY_MS} ms` : 'looked at on each change of the screen'}): median ${times[Math.floor(RUNS / 2)].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[RUNS - 1].toFixed(0)} ms`);
probeCpu.sort((a, b) => a.probe_cpu_ms - b.probe_cpu_ms);
const mid = probeCpu[Math.floor(RUNS / 2)];
console.log(`the probe's own CPU a run: median ${mid.probe_cpu_ms.toFixed(0)} ms (that run: ${mid.looks} looks at the main window)`);
printMemory('at idle after start-up:', memory);
if (openedMemory) printMemory('after a capture and the settings windows were opened once:', openedMemory);
