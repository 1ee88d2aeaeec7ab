// The main window's gallery and copy, measured from outside:
// - 2,000 thumbnails: program start → the first screenful of tile pictures
//   painted, and the web process's memory (PSS) then, against 0 thumbnails;
//   beside nsxiv's thumbnail mode on the same 2,000 files in a window of the
//   same size (start → its first screenful painted).
// - copying a 3840×2160 PNG item from its menu → the CLIPBOARD offers
//   image/png, beside `xclip -selection clipboard -t image/png -i` of the
//   same file, in the same run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry } from '../tests/e2e/lib/desktop.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const COUNT = 2000;
const RED = '#ff0000';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
// The web process of the program (its views share one).
function webProcess(root) {
  const kids = [root];
  for (let i = 0; i < kids.length; i++) {
    for (const p of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
      try {
        const st = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
        if (Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]) === kids[i]) kids.push(Number(p));
      } catch {}
    }
  }
  return kids.find((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}

// Red pixels in a rectangle of the screen.
function redPixels(d, r) {
  const shot = d.screenshot(path.join(d.home, 'bench.png'));
  return Number(d.x('convert', [shot, '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', '-alpha', 'off', '-fuzz', '3%',
    '-fill', 'black', '+opaque', RED, '-fill', 'white', '-opaque', RED, '-colorspace', 'gray', '-format', '%[fx:mean*w*h]', 'info:']));
}

// Time from t0 until the red pixels of `rect()` reach 95 % of where they settle.
async function timeToScreenful(d, t0, rect) {
  const samples = [];
  let steady = 0;
  const end = t0 + 60000;
  while (performance.now() < end) {
    const r = rect();
    if (r) {
      const n = redPixels(d, r);
      samples.push([performance.now() - t0, n]);
      if (samples.length > 5 && n > 0 && samples.slice(-5).every(([, m]) => m === n)) { steady = n; break; }
    }
    await sleep(50);
  }
  if (!steady) throw new Error(`the tiles never settled: ${JSON.stringify(samples.slice(-8))}`);
  return samples.find(([, n]) => n >= 0.95 * steady)[0];
}

function fillThumbnails(d, count) {
  const th = path.join(d.dataDir, 'Thumbnails');
  fs.rmSync(th, { recursive: true, force: true });
  fs.mkdirSync(th, { recursive: true });
  const one = path.join(d.home, 'one.png');
  d.x('convert', ['-size', '228x176', `xc:${RED}`, `PNG24:${one}`]);
  const now = Date.now();
  for (let i = 0; i < count; i++) fs.copyFileSync(one, path.join(th, `${now - i * 1000}.png`));
  return th;
}

const mainWindow = (d) => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400);
// The gallery body of main: below the heading, above the footer.
const bodyOf = (g) => ({ x: g.X + 16, y: g.Y + 240, width: 368, height: 740 - 240 - 60 });

async function galleryRun(d, count) {
  fillThumbnails(d, count);
  const t0 = performance.now();
  await d.launch({ ready: null });
  let g = null;
  let ms = NaN;
  try {
    if (count > 0) {
      ms = await timeToScreenful(d, t0, () => {
        const w = g ? g : mainWindow(d);
        if (w && !g) g = parseGeometry(w.geometry);
        return g && bodyOf(g);
      });
    } else {
      await waitFor('main', () => mainWindow(d), { timeout: 60000 });
      await sleep(3000);
    }
    await sleep(1500);
  } catch (e) {
    d.app.kill('SIGTERM');
    await d.app.exited;
    throw e;
  }
  const pss = pssKiB(webProcess(d.app.pid));
  d.app.kill('SIGTERM');
  await d.app.exited;
  return { ms, pss };
}

async function nsxivRun(d, folder) {
  const t0 = performance.now();
  const p = spawn('nsxiv', ['-t', '-g', '400x740+0+0', '-r', folder], { env: d.env, stdio: 'ignore' });
  const ms = await timeToScreenful(d, t0, () => ({ x: 0, y: 0, width: 400, height: 740 }));
  p.kill('SIGKILL');
  await sleep(300);
  return ms;
}

const clipboardHasPng = (d) => d.xTry('sh', ['-c', 'timeout 2 xclip -selection clipboard -t TARGETS -o']).split('\n').includes('image/png');
// xclip stays behind as the owner until another client takes the CLIPBOARD:
// with its output still on our pipe, the call would wait for that.
const clearClipboard = (d) => d.xTry('sh', ['-c', 'printf x | xclip -selection clipboard -i >/dev/null 2>&1']);

async function untilPng(d, t0) {
  await waitFor('image/png on the clipboard', () => clipboardHasPng(d), { timeout: 30000, interval: 5 });
  return performance.now() - t0;
}

const d = await new Desktop().start();
try {
  const gallery = [];
  const empty = [];
  const peer = [];
  for (let i = 0; i < RUNS; i++) {
    gallery.push(await galleryRun(d, COUNT));
    peer.push(await nsxivRun(d, path.join(d.dataDir, 'Thumbnails')));
  }
  for (let i = 0; i < Math.min(RUNS, 3); i++) empty.push((await galleryRun(d, 0)).pss);

  // Copying a 3840×2160 PNG item.
  fillThumbnails(d, 0);
  const stamp = Date.now();
  const big = path.join(d.dataDir, 'Screenshots', `${stamp}.png`);
  fs.mkdirSync(path.dirname(big), { recursive: true });
  d.x('convert', ['-size', '3840x2160', '-seed', '7', 'plasma:fractal', `PNG24:${big}`]);
  d.x('convert', ['-size', '228x176', `xc:${RED}`, `PNG24:${path.join(d.dataDir, 'Thumbnails', `${stamp}.png`)}`]);
  await d.launch();
  const w = await waitFor('main', () => mainWindow(d));
  const g = parseGeometry(w.geometry);
  await sleep(4000);
  const tile = { x: g.X + 17, y: g.Y + 243, width: 112, height: 84 };
  const copy = [];
  const xclip = [];
  for (let i = 0; i < RUNS; i++) {
    clearClipboard(d);
    await sleep(300);
    d.x('xdotool', ['mousemove', String(tile.x + 30), String(tile.y + 30)]);
    await sleep(200);
    d.x('xdotool', ['mousemove', String(tile.x + tile.width - 12), String(tile.y + tile.height - 12), 'click', '1']);
    await sleep(500);
    d.x('xdotool', ['mousemove', String(tile.x + tile.width - 20), String(tile.y + tile.height + 22 + 32)]);
    await sleep(200);
    const t0 = performance.now();
    d.x('xdotool', ['click', '1']);
    copy.push(await untilPng(d, t0));
    await sleep(1500);

    clearClipboard(d);
    await sleep(300);
    const t1 = performance.now();
    spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', big], { env: d.env, stdio: 'ignore' });
    xclip.push(await untilPng(d, t1));
    await sleep(500);
  }
  const size = (fs.statSync(big).size / 1048576).toFixed(1);
  const rows = [
    ['2,000 thumbnails: start → first screenful of tiles', `${median(gallery.map((r) => r.ms)).toFixed(0)} ms`, `nsxiv -t: ${median(peer).toFixed(0)} ms`],
    ['web process PSS, 2,000 thumbnails / none', `${(median(gallery.map((r) => r.pss)) / 1024).toFixed(0)} MiB`, `${(median(empty) / 1024).toFixed(0)} MiB`],
    [`copy a 3840×2160 PNG (${size} MiB) → image/png offered`, `${median(copy).toFixed(0)} ms`, `xclip -i: ${median(xclip).toFixed(0)} ms`],
  ];
  console.log(`main window (${RUNS} runs, medians)`);
  for (const r of rows) console.log(`  ${r[0].padEnd(58)} ${r[1].padStart(10)}   ${r[2]}`);
} finally {
  await d.stop();
}
