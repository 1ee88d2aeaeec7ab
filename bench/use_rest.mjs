// Memory after a day of use, measured from outside as the user meets it: the
// real program on a private two-monitor desk, driven with xdotool. 60
// screenshots copied (shortcut, drag, double click), then 6 recordings (each
// stopped, the trim window shown, then closed with its close button), a rest
// after each phase. At each point the proportional memory (PSS) of the core,
// of the web process and of the whole process tree, from
// /proc/<pid>/smaps_rollup.
//
// The program starts its web process afresh at rest once it has grown a good
// deal; the table counts those starts up to each point (the log's lines).
//
// Target: back at rest, REST_MS (30 s) after the last action, the tree is
// within 60 MiB of its value at start, after the captures and after the
// recordings. The run ends with status 1 when it is not.
//
// USE_REST_CAPTURES, USE_REST_RECORDINGS: how many of each (60, 6);
// USE_REST_REST_MS: the rest (30000); USE_REST_SETTLE_MS: the wait for the
// idle start (30000); USE_REST_MAPS=1: where each process's memory is, by kind of mapping, at
// each point; USE_REST_HOLD=FILE: the program stays up at the end, its pid in
// FILE, until the file is removed (for a look with a debugger).
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep } from '../tests/e2e/lib/desktop.mjs';
import { Hand } from '../tests/e2e/lib/live.mjs';
import { User, startTheDay } from '../tests/e2e/lib/use.mjs';
import { processTree, commOf } from '../tests/e2e/lib/procs.mjs';

const CAPTURES = Number(process.env.USE_REST_CAPTURES ?? 60);
const RECORDINGS = Number(process.env.USE_REST_RECORDINGS ?? 6);
const REST_MS = Number(process.env.USE_REST_REST_MS ?? 30000);
const SETTLE_MS = Number(process.env.USE_REST_SETTLE_MS ?? 30000);
const TARGET_MIB = 60;

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];

// ---- memory ----------------------------------------------------------------

// The fields of a process's smaps_rollup, in KiB.
function rollup(pid) {
  const out = { Pss: 0, Pss_Anon: 0, Pss_File: 0, Pss_Shmem: 0 };
  try {
    for (const m of fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').matchAll(/^(\w+):\s+(\d+) kB/gm)) {
      if (m[1] in out) out[m[1]] = Number(m[2]);
    }
  } catch {}
  return out;
}

// The core's heap: the main arena ([heap]) and the anonymous mappings of
// 64 MiB the allocator reserves for its other arenas, as their resident
// parts (KiB).
function coreHeap(pid) {
  let main = 0, arenas = 0, other = 0;
  let text;
  try { text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return { main, arenas, other }; }
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      current = { name: head[4].trim(), inode: head[3], size, reserved: false };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current) {
      const kib = Number(rss[1]);
      if (current.name === '[heap]') main += kib;
      else if (current.name === '' && current.inode === '0') {
        // An arena's heap is carved from a 64 MiB reservation.
        if (current.size >= 1024 && current.size <= 65536 && kib > 0) arenas += kib;
        else other += kib;
      }
    }
  }
  return { main, arenas, other };
}

function readMemory(root) {
  const procs = processTree(root).map((pid) => ({ pid, name: commOf(pid), ...rollup(pid) }));
  const web = procs.filter((p) => p.name.startsWith('WebKitWebProces'));
  const sum = (list, k = 'Pss') => list.reduce((s, p) => s + p[k], 0);
  return {
    core: procs[0].Pss,
    coreAnon: procs[0].Pss_Anon,
    web: sum(web),
    webAnon: sum(web, 'Pss_Anon'),
    tree: sum(procs),
    treeAnon: sum(procs, 'Pss_Anon'),
    heap: coreHeap(root),
    procs,
  };
}

const mib = (kib) => (kib / 1024).toFixed(0);

// USE_REST_MAPS=1: where a process's memory is, by kind of mapping (PSS and
// anonymous KiB): the main heap, anonymous mappings by size (the allocators'
// arenas and big blocks), shared memory (X's segments, the web process's
// buffers), and the files mapped, code apart from data.
function kindOf(name, perms, sizeKiB) {
  if (name === '[heap]') return 'heap';
  if (name === '[anon]') {
    if (sizeKiB >= 65536) return 'anon ≥ 64 MiB';
    if (sizeKiB >= 4096) return 'anon 4-64 MiB';
    return 'anon < 4 MiB';
  }
  if (name.startsWith('/SYSV')) return 'X shared memory';
  if (name.startsWith('/memfd:')) return `memfd ${name.slice(7).replace(/ \(deleted\)$/, '')}`;
  if (name.startsWith('/dev/')) return name;
  if (name.startsWith('[')) return name;
  const lib = path.basename(name).replace(/\.so[.\d]*$/, '');
  return perms.includes('x') ? `code ${lib}` : `data ${lib}`;
}

function mappingKinds(pid) {
  let text;
  try { text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return new Map(); }
  const kinds = new Map();
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const k = kindOf(head[4].trim() || '[anon]', head[3], (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024);
      if (!kinds.has(k)) kinds.set(k, { pss: 0, anon: 0, count: 0 });
      current = kinds.get(k);
      current.count++;
      continue;
    }
    const f = /^(Pss|Anonymous):\s+(\d+) kB/.exec(line);
    if (f && current) current[f[1] === 'Pss' ? 'pss' : 'anon'] += Number(f[2]);
  }
  return kinds;
}

// The kinds of one process at a point beside the same at start: the larger
// ones, and every one that grew or shrank by 1 MiB or more.
function printKinds(name, kinds, startKinds) {
  const rows = [...kinds].map(([k, v]) => ({ k, ...v, was: startKinds?.get(k)?.pss ?? 0 }));
  for (const [k, v] of startKinds ?? []) if (!kinds.has(k)) rows.push({ k, pss: 0, anon: 0, count: 0, was: v.pss });
  const shown = rows.filter((r) => r.pss >= 2048 || Math.abs(r.pss - r.was) >= 1024).sort((a, b) => b.pss - a.pss);
  console.log(`    ${name}`);
  for (const r of shown) {
    const delta = startKinds ? `${r.pss >= r.was ? '+' : ''}${((r.pss - r.was) / 1024).toFixed(1)}` : '';
    console.log(`      ${(r.pss / 1024).toFixed(1).padStart(7)} MiB ${delta.padStart(7)}  anon ${(r.anon / 1024).toFixed(1).padStart(6)}  ×${String(r.count).padStart(4)}  ${r.k}`);
  }
}

// ---- the desk and the user ------------------------------------------------------

let d;
let user;

// ---- the run -------------------------------------------------------------------

const points = [];
const startKinds = new Map();
async function point(name, { rest = true } = {}) {
  if (rest) await sleep(REST_MS);
  const m = readMemory(d.app.pid);
  const fresh = (d.readLog().match(/its pages start afresh in a new one/g) ?? []).length;
  points.push({ name, fresh, ...m });
  console.log(`  ${name.padEnd(30)} core ${mib(m.core).padStart(5)}  web ${mib(m.web).padStart(5)}  tree ${mib(m.tree).padStart(5)} MiB`);
  if (process.env.USE_REST_MAPS === '1') {
    for (const p of m.procs.filter((x) => x.Pss > 10240)) {
      const kinds = mappingKinds(p.pid);
      printKinds(`${p.name} ${p.pid}: ${mib(p.Pss)} MiB`, kinds, startKinds.get(p.pid));
      if (!startKinds.has(p.pid)) startKinds.set(p.pid, kinds);
    }
  }
}

d = await new Desktop({ monitors: MONITORS }).start();
let t0;
try {
  user = new User(d, new Hand(d));
  const bg = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '11', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
  await startTheDay(d);
  console.log(`use and rest (${CAPTURES} captures, ${RECORDINGS} recordings, ${REST_MS / 1000} s rest), PSS:`);
  await sleep(SETTLE_MS);
  await point('start, idle', { rest: false });
  t0 = Date.now();
  const first = Math.min(10, CAPTURES);
  await user.captures(0, first);
  await point(`after ${first} captures`);
  if (CAPTURES > first) {
    await user.captures(first, CAPTURES);
    await point(`after ${CAPTURES} captures`);
  }
  if (RECORDINGS > 0) {
    await user.record(1);
    await point('after the first recording');
    for (let i = 2; i <= RECORDINGS; i++) await user.record(i);
    if (RECORDINGS > 1) await point(`after ${RECORDINGS} recordings`);
  }
  if (process.env.USE_REST_HOLD) {
    fs.writeFileSync(process.env.USE_REST_HOLD, String(d.app.pid));
    await waitFor('the hold file removed', () => !fs.existsSync(process.env.USE_REST_HOLD), { timeout: 900000, interval: 500 });
  }
} catch (e) {
  console.error(e.message);
  console.error(d.app?.err?.slice(-3000) ?? '');
  await d.stop();
  process.exit(1);
}
await d.stop();

// ---- the note ------------------------------------------------------------------

const start = points[0];
console.log(`\nuse and rest (${((Date.now() - t0) / 60000).toFixed(1)} min of use): PSS in MiB`);
// PSS splits the pages of the system's libraries between every process that
// maps them, other programs' included: the anonymous part of the tree is its
// own, whatever else runs on the machine.
console.log(`  ${'point'.padEnd(30)} ${'core'.padStart(6)} ${'web'.padStart(6)} ${'tree'.padStart(6)} ${'Δ tree'.padStart(7)} ${'anon'.padStart(6)} ${'Δ anon'.padStart(7)} ${'fresh'.padStart(6)}   core heap: main / other arenas; web anonymous`);
for (const p of points) {
  const delta = p === start ? '' : `${p.tree >= start.tree ? '+' : ''}${mib(p.tree - start.tree)}`;
  const deltaAnon = p === start ? '' : `${p.treeAnon >= start.treeAnon ? '+' : ''}${mib(p.treeAnon - start.treeAnon)}`;
  console.log(`  ${p.name.padEnd(30)} ${mib(p.core).padStart(6)} ${mib(p.web).padStart(6)} ${mib(p.tree).padStart(6)} ${delta.padStart(7)} ${mib(p.treeAnon).padStart(6)} ${deltaAnon.padStart(7)} ${String(p.fresh).padStart(6)}   ${mib(p.heap.main)} / ${mib(p.heap.arenas)}; ${mib(p.webAnon)}`);
}
const phaseEnds = points.slice(1).filter((p, i, all) => i === all.length - 1 || p.name === `after ${CAPTURES} captures`);
let met = true;
for (const p of phaseEnds) {
  const over = (p.tree - start.tree) / 1024;
  const ok = over <= TARGET_MIB;
  met &&= ok;
  console.log(`  target: ${p.name} at rest, tree within ${TARGET_MIB} MiB of start: +${over.toFixed(0)} MiB ${ok ? 'met' : 'NOT met'}`);
}
process.exit(met ? 0 : 1);
