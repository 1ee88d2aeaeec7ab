// A private X display with a window manager, a private home, and the real
// program started on it, as a user would start it.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
export const EXE = process.env.TOVIK_EXE ?? path.join(ROOT, 'build', 'tovik-screenshot');
// What a desktop's key runs: the light command beside the program, which hands
// the request to the running program or becomes the program.
export const KEY_COMMAND = `${EXE}-trigger`;
export const IDENTIFIER = 'ziv.ivorivuzovizoza.vez';
export const LOG_NAME = 'TovikAI截图.log';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A folder's entries, sorted, leaving out hidden ones: the program writes a file as a hidden temporary beside its
// final name and renames it into place, so a listing taken mid-write would otherwise show the temporary.
export const listDir = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => !f.startsWith('.')).sort() : []);

export async function waitFor(what, fn, { timeout = 20000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

// `xdotool getwindowgeometry --shell` output as numbers: {X, Y, WIDTH, HEIGHT, ...}.
export const parseGeometry = (shell) =>
  Object.fromEntries(shell.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));

// The RGB bytes of a box of a picture.
export function rgb(file, box) {
  const r = spawnSync('convert', [file, '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '+repage', '-alpha', 'off', '-depth', '8', 'rgb:-'], {
    maxBuffer: 256 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`convert: ${r.stderr}`);
  return r.stdout;
}

function near(bytes, i, color, tolerance) {
  const want = [1, 3, 5].map((k) => parseInt(color.slice(k, k + 2), 16));
  return want.every((c, k) => Math.abs(bytes[i + k] - c) <= tolerance);
}

// Where in a box a colour shows: its pixel count and bounding box (desk pixels).
export const findColor = (file, box, color, tolerance = 16) => colorIn(rgb(file, box), box, color, tolerance);

// The same over the RGB bytes of the box itself (as `Desktop.grab` gives them).
export function colorIn(bytes, box, color, tolerance = 16) {
  let n = 0;
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
  for (let i = 0; i + 2 < bytes.length; i += 3) {
    if (!near(bytes, i, color, tolerance)) continue;
    const p = i / 3;
    const x = box.x + (p % box.width);
    const y = box.y + Math.floor(p / box.width);
    n++;
    x1 = Math.min(x1, x); y1 = Math.min(y1, y); x2 = Math.max(x2, x); y2 = Math.max(y2, y);
  }
  return { n, x1, y1, x2, y2, cx: Math.round((x1 + x2) / 2), cy: Math.round((y1 + y2) / 2) };
}

// The display numbers X servers listen on here: their sockets show in
// /proc/net/unix by path (/tmp/.X11-unix/X<n>) or in the abstract namespace
// (@/tmp/.X11-unix/X<n>). A private /tmp hides the path and the lock of a
// server outside it, not its abstract socket, and a client asked for that
// number would reach that server.
function listening() {
  const used = new Set();
  let table = '';
  try { table = fs.readFileSync('/proc/net/unix', 'utf8'); } catch {}
  for (const line of table.split('\n')) {
    const m = /\s@?\/tmp\/\.X11-unix\/X(\d+)$/.exec(line);
    if (m) used.add(Number(m[1]));
  }
  return used;
}

// Whether display n is taken: a server listens on it, or a live process
// holds its lock. A server killed outright leaves its lock and socket file
// behind; the next server on that number takes both over, so such a display
// counts as free.
function displayHeld(n, used) {
  if (used.has(n)) return true;
  let pid;
  try {
    pid = Number(fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim());
  } catch {
    return fs.existsSync(`/tmp/.X11-unix/X${n}`);
  }
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== 'ESRCH';
  }
}

function freeDisplay() {
  const used = listening();
  for (let n = 90 + Math.floor(Math.random() * 100); n < 400; n++) if (!displayHeld(n, used)) return n;
  throw new Error('no free X display');
}

// Starts Xvfb on a free display; resolves with the process once the server
// says it takes connections (it writes its number on descriptor 3 then).
// Another server may take the number between the look and the start: this
// one then ends at once, and the next free number is tried.
async function startXvfb(args) {
  let why = '';
  for (let attempt = 1; attempt <= 5; attempt++) {
    const n = freeDisplay();
    const xvfb = spawn('Xvfb', [`:${n}`, ...args, '-displayfd', '3'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let err = '';
    xvfb.stderr.on('data', (b) => { err = (err + b).slice(-2000); });
    const exited = new Promise((r) => xvfb.on('exit', r));
    const outcome = await new Promise((resolve) => {
      let said = '';
      const timer = setTimeout(() => resolve('no answer in 20 s'), 20000);
      xvfb.stdio[3].on('data', (b) => {
        said += b;
        if (said.includes('\n')) { clearTimeout(timer); resolve(null); }
      });
      xvfb.stdio[3].on('error', () => {});
      xvfb.on('error', (e) => { clearTimeout(timer); resolve(e.message); });
      exited.then((code) => { clearTimeout(timer); resolve(`ended with status ${code}`); });
    });
    if (!outcome) {
      xvfb.stdio[3].destroy();
      return { xvfb, n, exited };
    }
    xvfb.kill('SIGKILL');
    why = `Xvfb :${n} ${outcome}: ${err.trim().split('\n').slice(-3).join(' / ')}`;
  }
  throw new Error(`no X server started; last: ${why}`);
}

// An XSETTINGS value as xsettingsd reads and dump_xsettings prints it.
const xsettingText = (v) => (typeof v === 'string' ? JSON.stringify(v) : String(v));

// A session bus of the test's own on the desk (its address put in d.env),
// on which only `services` start on demand ({ bus name: program }); answers
// the bus's pid, for the test to end.
export function privateSessionBus(d, services = {}) {
  const dir = fs.mkdtempSync(path.join(d.home, 'bus-'));
  const serviceDir = path.join(dir, 'services');
  fs.mkdirSync(serviceDir);
  for (const [name, exec] of Object.entries(services))
    fs.writeFileSync(path.join(serviceDir, `${name}.service`), `[D-BUS Service]\nName=${name}\nExec=${exec}\n`);
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${d.env.XDG_RUNTIME_DIR}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${serviceDir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const r = spawnSync('dbus-daemon', ['--config-file', config, '--fork', '--print-address=1', '--print-pid=1'],
    { env: d.env, encoding: 'utf8', timeout: 10000 });
  if (r.status !== 0) throw new Error(`dbus-daemon: ${r.stderr}`);
  const [address, pid] = r.stdout.trim().split('\n');
  d.env.DBUS_SESSION_BUS_ADDRESS = address;
  return Number(pid);
}

export class Desktop {
  // `monitors`: sizes laid out left to right on one X screen and declared with
  // `xrandr --setmonitor` (the first is primary), as a two-monitor desk looks.
  // `xresources`: X resources the desk's session starts with ("Xft.dpi: 120");
  // `xsettings`: the desktop's XSETTINGS ({ 'Xft/DPI': 122880 }), served by
  // xsettingsd from before the program starts (`setXsettings` changes them).
  constructor({ width = 1920, height = 1080, monitors = null, xresources = null, xsettings = null } = {}) {
    this.monitors = monitors;
    this.xresources = xresources;
    this.xsettings = xsettings;
    this.width = monitors ? monitors.reduce((s, m) => s + m.width, 0) : width;
    this.height = monitors ? Math.max(...monitors.map((m) => m.height)) : height;
    this.procs = [];
    this.dirs = [];
  }

  async start() {
    const { xvfb, n, exited } = await startXvfb(['-screen', '0', `${this.width}x${this.height}x24`, '-nolisten', 'tcp', '-noreset']);
    this.n = n;
    this.display = `:${n}`;
    this.xvfb = xvfb;
    this.xvfbExited = exited;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-e2e-'));
    this.dirs.push(this.home);
    this.env = {
      PATH: process.env.PATH,
      DISPLAY: this.display,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-rt-')),
      TMPDIR: fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-tmp-')),
      LANG: 'C.UTF-8',
    };
    this.dirs.push(this.env.XDG_RUNTIME_DIR, this.env.TMPDIR);
    fs.chmodSync(this.env.XDG_RUNTIME_DIR, 0o700);
    if (this.monitors) {
      let x = 0;
      this.monitors.forEach((m, i) => {
        const name = `${i === 0 ? '*' : ''}M${i + 1}`;
        const geometry = `${m.width}/${Math.round(m.width * 0.2646)}x${m.height}/${Math.round(m.height * 0.2646)}+${x}+0`;
        this.x('xrandr', ['--setmonitor', name, geometry, i === 0 ? 'screen' : 'none']);
        m.x = x;
        m.y = 0;
        x += m.width;
      });
    }
    const dbus = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env: this.env, encoding: 'utf8' });
    if (dbus.status === 0) {
      const [addr, pid] = dbus.stdout.trim().split('\n');
      this.env.DBUS_SESSION_BUS_ADDRESS = addr;
      this.dbusPid = Number(pid);
    }
    if (this.xresources) {
      const r = spawnSync('xrdb', ['-merge', '-nocpp'], { env: this.env, input: this.xresources, encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`xrdb: ${r.stderr}`);
    }
    if (this.xsettings) await this.setXsettings(this.xsettings);
    const wm = spawn('openbox', [], { env: this.env, stdio: 'ignore' });
    this.procs.push(wm);
    await sleep(300);
    return this;
  }

  // Serves `settings` as the desk's XSETTINGS (xsettingsd, started at the
  // first call, told again at the next); resolves once the server has them.
  async setXsettings(settings) {
    this.xsettings = settings;
    const text = Object.entries(settings).map(([k, v]) => `${k} ${xsettingText(v)}\n`).join('');
    const conf = path.join(this.home, 'xsettingsd.conf');
    fs.writeFileSync(conf, text);
    if (!this.xsettingsd || this.xsettingsd.exitCode !== null) {
      this.xsettingsd = spawn('xsettingsd', ['-c', conf], { env: this.env, stdio: 'ignore' });
      this.procs.push(this.xsettingsd);
    } else {
      this.xsettingsd.kill('SIGHUP');
    }
    const want = text.trim().split('\n').sort().join('\n');
    await waitFor('the XSETTINGS served', () => this.xTry('dump_xsettings', []).trim().split('\n').sort().join('\n') === want,
      { timeout: 10000 });
  }

  get dataDir() { return path.join(this.env.XDG_DATA_HOME, IDENTIFIER); }
  get logFile() { return path.join(this.dataDir, 'logs', LOG_NAME); }
  get storeFile() { return path.join(this.dataDir, 'store.json'); }

  readStore() { return JSON.parse(fs.readFileSync(this.storeFile, 'utf8')); }
  readLog() { return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : ''; }

  // Starts the program (`exe`: another build of it, or a program that starts
  // it, with `args`; `resultPipe`: a pipe on its descriptor 3 too); resolves
  // once `ready` (a regexp over its standard output) is seen.
  async launch({ ready = /deviceId: [0-9a-f]{32}/, timeout = 30000, exe = EXE, args = [], resultPipe = false } = {}) {
    const stdio = ['ignore', 'pipe', 'pipe', ...(resultPipe ? ['pipe'] : [])];
    const app = spawn(exe, args, { env: this.env, stdio });
    app.out = '';
    app.err = '';
    app.stdout.on('data', (d) => { app.out += d; });
    app.stderr.on('data', (d) => { app.err += d; });
    app.exited = new Promise((r) => app.on('exit', (code, signal) => r({ code, signal })));
    this.procs.push(app);
    this.app = app;
    if (ready) {
      await waitFor(`program output ${ready}`, () => ready.test(app.out), { timeout }).catch((e) => {
        // What the program said, and whether it still runs, tell why.
        const state = app.exitCode !== null || app.signalCode !== null ? `it ended (${app.exitCode ?? app.signalCode})` : 'it still runs';
        throw new Error(`${e.message}; ${state}; its standard error ends: ${app.err.slice(-2000) || '(nothing)'}`);
      });
    }
    return app;
  }

  // A second process of the program; resolves with its exit status and time taken.
  async launchAgain() {
    const t0 = Date.now();
    const r = spawnSync(EXE, [], { env: this.env, encoding: 'utf8', timeout: 10000 });
    return { status: r.status, ms: Date.now() - t0, stdout: r.stdout, stderr: r.stderr };
  }

  x(cmd, args) { return execFileSync(cmd, args, { env: this.env, encoding: 'utf8' }); }
  xTry(cmd, args) {
    const r = spawnSync(cmd, args, { env: this.env, encoding: 'utf8' });
    return r.status === 0 ? r.stdout : '';
  }

  // Visible top-level windows of the program.
  visibleWindows() {
    const ids = this.xTry('xdotool', ['search', '--onlyvisible', '--pid', String(this.app.pid)]).split('\n').filter(Boolean);
    return ids.map((id) => ({ id, name: this.xTry('xdotool', ['getwindowname', id]).trim(), geometry: this.xTry('xdotool', ['getwindowgeometry', '--shell', id]) }));
  }

  // The visible top-level windows of the program with their places and
  // sizes, {id, X, Y, WIDTH, HEIGHT}, from two xdotool calls (the listing,
  // then every window's geometry in one chain) rather than two for every
  // window: fewer connections to the server.
  visibleGeometries() {
    for (let attempt = 1; ; attempt++) {
      const ids = this.xTry('xdotool', ['search', '--onlyvisible', '--pid', String(this.app.pid)]).split('\n').filter(Boolean);
      if (!ids.length) return [];
      const r = spawnSync('xdotool', ids.flatMap((id) => ['getwindowgeometry', '--shell', id]), { env: this.env, encoding: 'utf8' });
      // A window gone between the listing and its geometry fails the chain.
      if (r.status !== 0 && attempt < 3) continue;
      return r.stdout.trim().split(/\n(?=WINDOW=)/).filter(Boolean).map((block) => {
        const g = parseGeometry(block);
        return { id: String(g.WINDOW), ...g };
      });
    }
  }

  // Where the pointer is. xdotool also looks for the window under it, and
  // fails when that window is destroyed meanwhile: it is asked again then.
  pointer() {
    for (let attempt = 1; ; attempt++) {
      const r = spawnSync('xdotool', ['getmouselocation', '--shell'], { env: this.env, encoding: 'utf8' });
      if (r.status === 0) {
        const g = parseGeometry(r.stdout);
        return { x: g.X, y: g.Y };
      }
      if (attempt === 5 || !/BadWindow/.test(r.stderr)) throw new Error(`xdotool getmouselocation: ${r.stderr.trim()}`);
    }
  }

  // Moves the pointer to a screen point and returns once it is there.
  // xdotool's --sync waits for the pointer to leave where it was, so it is
  // used only when the pointer is elsewhere: onto its own spot it would wait
  // for a motion that never comes until its own time-out.
  moveTo(x, y) {
    const p = this.pointer();
    if (p.x === x && p.y === y) return;
    this.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  }

  // The RGB bytes of a box of the desk as it shows now. Only the box is read
  // from the server: a picture of the whole desk is a long request on the
  // single-threaded server, and every other client waits behind it.
  grab(box) {
    const r = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', '100',
      '-video_size', `${box.width}x${box.height}`, '-i', `${this.display}+${box.x},${box.y}`,
      '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { env: this.env, maxBuffer: 64 * 1024 * 1024, timeout: 30000 });
    const want = box.width * box.height * 3;
    if (r.status !== 0 || r.stdout.length !== want) {
      throw new Error(`grab of ${box.width}x${box.height}+${box.x}+${box.y}: ${r.error?.message ?? String(r.stderr).trim()} (${r.stdout?.length ?? 0} of ${want} bytes)`);
    }
    return r.stdout;
  }

  // A left drag from one screen point to another in `steps` moves 40 ms apart.
  // `holdMs`: a wait between the press and the first move; `releaseMs`: a
  // wait before the release; `settleMs`: after it; `sync`: the first move
  // waits until the pointer is there.
  async drag(from, to, { steps = 8, holdMs = 0, releaseMs = 0, settleMs = 300, sync = false } = {}) {
    if (sync) this.moveTo(from.x, from.y);
    else this.x('xdotool', ['mousemove', String(from.x), String(from.y)]);
    await sleep(100);
    this.x('xdotool', ['mousedown', '1']);
    if (holdMs) await sleep(holdMs);
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
      const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
      this.x('xdotool', ['mousemove', String(x), String(y)]);
      await sleep(40);
    }
    if (releaseMs) await sleep(releaseMs);
    this.x('xdotool', ['mouseup', '1']);
    await sleep(settleMs);
  }

  // The bounding box of the pixels of a colour (within `fuzz`) in a picture or
  // a crop of it, in the picture's pixels; null when it is narrower than `min`.
  boxOf(picture, color, { fuzz = '3%', crop = null, min = 10 } = {}) {
    const args = [picture];
    if (crop) args.push('-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage');
    args.push('-alpha', 'off', '-fuzz', fuzz, '-fill', 'black', '+opaque', color, '-fill', 'white', '-opaque', color, '-format', '%@', 'info:');
    const m = /^(\d+)x(\d+)\+(\d+)\+(\d+)$/.exec(this.x('convert', args).trim());
    if (!m || Number(m[1]) < min) return null;
    const [w, h, x, y] = m.slice(1).map(Number);
    return { x: x + (crop?.x ?? 0), y: y + (crop?.y ?? 0), width: w, height: h };
  }

  // The capture files under the program's private temporary folder, by monitor id.
  captureFiles() {
    const found = {};
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        const m = /^screenshot_bg_(\d+)\.png$/.exec(e.name);
        if (m && e.isFile()) found[m[1]] = p;
      }
    };
    if (fs.existsSync(this.env.TMPDIR)) walk(this.env.TMPDIR);
    return found;
  }

  // Pixels that differ between two pictures of the same size (alpha left out),
  // colours within `fuzz` (an ImageMagick percentage) counted as equal.
  differingPixels(a, b, fuzz = null) {
    const metric = `compare -metric AE ${fuzz ? `-fuzz ${fuzz} ` : ''}"$1" "$2" null: 2>&1; true`;
    const r = this.xTry('sh', ['-c', metric, 'sh', a, b]).trim();
    const n = Number(r.split(/\s/)[0]);
    if (!Number.isFinite(n)) throw new Error(`compare said: ${r}`);
    return n;
  }

  screenshot(file) {
    this.x('import', ['-window', 'root', file]);
    return file;
  }

  async stop() {
    if (this.app && this.app.exitCode === null) {
      this.app.kill('SIGTERM');
      await Promise.race([this.app.exited, sleep(5000)]);
      if (this.app.exitCode === null) this.app.kill('SIGKILL');
    }
    for (const p of this.procs.reverse()) if (p.exitCode === null) p.kill('SIGKILL');
    // Asked to end, the X server removes its lock and socket; killed, it leaves them.
    if (this.xvfb && this.xvfb.exitCode === null && this.xvfb.signalCode === null) {
      this.xvfb.kill('SIGTERM');
      await Promise.race([this.xvfbExited, sleep(3000)]);
      if (this.xvfb.exitCode === null && this.xvfb.signalCode === null) this.xvfb.kill('SIGKILL');
    }
    if (this.dbusPid) try { process.kill(this.dbusPid); } catch {}
    await sleep(200);
    // Kept for a look after a failure when asked to.
    if (!process.env.TOVIK_E2E_KEEP) for (const dir of this.dirs) fs.rmSync(dir, { recursive: true, force: true });
  }
}
