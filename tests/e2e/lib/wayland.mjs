// Headless Wayland desks for the end-to-end tests: GNOME Shell, sway or KWin,
// each with XWayland, its own session bus, PipeWire and the desktop portal,
// run as an unprivileged user of their own with their own home, and ended
// whole, by pid, when the test is done.
//
//   const desk = await new WaylandDesk({ kind: 'gnome', monitors: [{ width: 1920, height: 1080 }] }).start();
//   const app = await desk.launch({ exe: desk.reach(EXE) });
//   const win = await desk.testWindow({ monitor: 0 });
//   await desk.key('Escape');
//   const png = await desk.readback({ monitor: 0 });
//   await desk.stop();
//
// Everything the desk starts runs below one keeper process (reaper.py) that
// adopts whatever forks away from its parent; the keeper ends them all on
// `stop()`, and by itself when the test process goes away. Every process of
// a desk carries TOVIK_DESK=<its id> in its environment (`leftBehind()`).
//
// What a desk offers: `env` (for the program: WAYLAND_DISPLAY, DISPLAY and
// XAUTHORITY of XWayland, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
// XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE=wayland), `monitors` (layout boxes,
// scale, pixel sizes), `testWindow`, `readback`, `key`/`type`, `pointer`/
// `button` (GNOME), `xdotool`, `clipboard`/`clipboardFromX`/`clipboardToX`,
// `portalScreenshot`, `shellEval`, `startMediaKeys`, `gsettings` (GNOME),
// `swaymsg` (sway); `xSide(desk)` for the program's windows on XWayland. On GNOME a monitor at scale 2 keeps its pixel size in the
// layout (Mutter's default, physical layout); sway halves it (logical).
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, rgb, parseGeometry } from './desktop.mjs';

const HERE = path.join(path.dirname(new URL(import.meta.url).pathname), 'wayland');
const NOBODY = 65534;
// Debian's python3, which has the GObject bindings (not one of a version manager's).
const PYTHON = '/usr/bin/python3';

// Four solid quadrants (top left, top right, bottom left, bottom right) of the test window.
export const QUADRANTS = ['#d02030', '#20a040', '#2040c0', '#e0c010'];

// evdev key codes (linux/input-event-codes.h) of the keys the tests press.
export const KEYCODES = {
  Escape: 1, '1': 2, '2': 3, '3': 4, '4': 5, '5': 6, '6': 7, '7': 8, '8': 9, '9': 10, '0': 11, minus: 12, equal: 13,
  BackSpace: 14, Tab: 15, q: 16, w: 17, e: 18, r: 19, t: 20, y: 21, u: 22, i: 23, o: 24, p: 25, Return: 28,
  Control_L: 29, a: 30, s: 31, d: 32, f: 33, g: 34, h: 35, j: 36, k: 37, l: 38, Shift_L: 42, z: 44, x: 45, c: 46,
  v: 47, b: 48, n: 49, m: 50, Shift_R: 54, Alt_L: 56, space: 57, F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64,
  F7: 65, F8: 66, F9: 67, F10: 68, F11: 87, F12: 88, Control_R: 97, Alt_R: 100, Home: 102, Up: 103, Page_Up: 104,
  Left: 105, Right: 106, End: 107, Down: 108, Page_Down: 109, Insert: 110, Delete: 111, Super_L: 125, Super_R: 126,
};
const MODIFIER = { ctrl: 'Control_L', control: 'Control_L', shift: 'Shift_L', alt: 'Alt_L', super: 'Super_L', logo: 'Super_L' };

// "ctrl+shift+a" → the key names to press in order (released in reverse).
export function comboKeys(combo) {
  const parts = combo.split('+').map((p) => p.trim()).filter(Boolean);
  if (!parts.length) throw new Error(`no key in "${combo}"`);
  return parts.map((p) => {
    const name = MODIFIER[p.toLowerCase()] ?? (KEYCODES[p] !== undefined ? p : p.length === 1 ? p.toLowerCase() : p);
    if (KEYCODES[name] === undefined) throw new Error(`unknown key "${p}" in "${combo}"`);
    return name;
  });
}

// Whether the packages of a desk are there (the test skips it otherwise, saying why).
export function deskMissing(kind) {
  const need = {
    gnome: ['gnome-shell', 'Xwayland', 'pipewire', 'wireplumber', 'dbus-daemon', '/usr/libexec/xdg-desktop-portal',
      '/usr/libexec/xdg-desktop-portal-gnome', 'gst-inspect-1.0'],
    sway: ['sway', 'swaymsg', 'Xwayland', 'grim', 'wl-paste', 'pipewire', 'wireplumber', 'dbus-daemon',
      '/usr/libexec/xdg-desktop-portal', '/usr/libexec/xdg-desktop-portal-wlr'],
    kde: ['kwin_wayland', 'Xwayland', 'pipewire', 'wireplumber', 'dbus-daemon', '/usr/libexec/xdg-desktop-portal',
      '/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde'],
  }[kind];
  if (!need) return `no desk "${kind}"`;
  if (process.getuid() !== 0) return 'the desks run as a user of their own, which needs root to set up (setpriv)';
  const onPath = (p) => (p.startsWith('/') ? fs.existsSync(p)
    : (process.env.PATH ?? '').split(':').some((d) => d && fs.existsSync(path.join(d, p))));
  const missing = [...need, 'setpriv', PYTHON, 'xclip'].filter((p) => !onPath(p));
  return missing.length ? `missing: ${missing.join(', ')}` : null;
}

// One process of the desk, started by the keeper: its output goes to files.
class DeskProcess {
  constructor(desk, name, pid, outFile, errFile, inFifo) {
    Object.assign(this, { desk, name, pid, outFile, errFile, inFifo });
    this.exitCode = null;
    this.signalCode = null;
    this.exited = new Promise((r) => { this.onExit = r; });
    this.seq = 0;
  }

  get out() { return readText(this.outFile); }
  get err() { return readText(this.errFile); }
  get running() { return this.exitCode === null && this.signalCode === null; }

  kill(signal = 'SIGTERM') {
    if (this.running) try { process.kill(this.pid, signal); } catch {}
  }

  // Ends it and waits (SIGKILL after `ms`).
  async end(ms = 5000) {
    this.kill('SIGTERM');
    await within(this.exited, ms);
    if (this.running) { this.kill('SIGKILL'); await this.exited; }
  }

  // A line to its standard input (a fifo).
  write(line) {
    if (!this.inFifo) throw new Error(`${this.name} takes no input`);
    if (!this.running) throw new Error(`${this.name} has ended (${this.exitCode ?? this.signalCode}): ${this.err.slice(-1500)}`);
    // Not blocking: with its reader gone the open fails (ENXIO) instead of waiting for ever.
    if (this.inFd === undefined) this.inFd = fs.openSync(this.inFifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    fs.writeSync(this.inFd, `${line}\n`);
  }

  // A request to a helper that answers "<n> ok <text>" or "<n> err <text>" on a line of its own.
  async call(command, { timeout = 30000 } = {}) {
    const n = ++this.seq;
    this.write(`${n} ${command}`);
    const re = new RegExp(`^${n} (ok|err)(?: (.*))?$`, 'm');
    const m = await waitFor(`${this.name} to answer "${command}"`, () => {
      if (!this.running) throw new Error(`${this.name} ended (${this.exitCode ?? this.signalCode}): ${this.err.slice(-1500)}`);
      return re.exec(this.out);
    }, { timeout, interval: 30 });
    if (m[1] === 'err') throw new Error(`${this.name}: ${command}: ${m[2] ?? ''}`);
    return m[2] ?? '';
  }

  closeInput() {
    if (this.inFd !== undefined) { try { fs.closeSync(this.inFd); } catch {} this.inFd = undefined; }
  }
}

// A promise's outcome, or `fallback` after `ms`; the timer does not outlive it.
function within(promise, ms, fallback = null) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const readText = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch { return ''; } };

// Resolves once the program's output holds `ready`; fails at once if it ends first.
export function programReady(app, ready, timeout) {
  return waitFor(`program output ${ready}`, () => {
    if (!app.running) throw new Error(`it ended (${app.exitCode ?? app.signalCode}): ${app.err.slice(-2000)}`);
    return ready.test(app.out);
  }, { timeout });
}

// The desk's X side (XWayland), where the program's windows are, read and
// driven synchronously as the desk's user (sway's XWayland lets in that user
// alone): `run` (a command's output), the program's windows by role
// (WM_WINDOW_ROLE, a text or a pattern), whether one is viewable, its
// geometry and height, and the visible ones by title (its dialogs).
export function xSide(desk) {
  const run = (args) => spawnSync('setpriv', [`--reuid=${desk.uid}`, `--regid=${desk.gid}`, '--clear-groups', ...args],
    { env: { ...process.env, DISPLAY: desk.base.DISPLAY, XAUTHORITY: desk.base.XAUTHORITY ?? '' }, encoding: 'utf8' }).stdout ?? '';
  const ids = () => run(['xdotool', 'search', '--pid', String(desk.app.pid)]).split('\n').filter(Boolean);
  const role = (id) => /"(.*)"/.exec(run(['xprop', '-id', id, 'WM_WINDOW_ROLE']))?.[1] ?? '';
  const viewable = (id) => /Map State: IsViewable/.test(run(['xwininfo', '-id', id]));
  return {
    run,
    windowOfRole: (want) => ids().find((id) => (typeof want === 'string' ? role(id) === want : want.test(role(id)))) ?? null,
    shownOfRole: (want) => ids().filter((id) => want.test(role(id)) && viewable(id)),
    viewable,
    geometry: (id) => parseGeometry(run(['xdotool', 'getwindowgeometry', '--shell', id])),
    height: (id) => Number(/Height: (\d+)/.exec(run(['xwininfo', '-id', id]))?.[1]),
    titled: (title) => run(['xdotool', 'search', '--onlyvisible', '--name', `^${title}$`]).split('\n').filter(Boolean),
  };
}

export class WaylandDesk {
  // `kind`: 'gnome', 'sway' or 'kde'. `monitors`: [{ width, height, scale }]
  // laid out left to right, the first primary. `uid`/`gid`: the user the desk
  // runs as (nobody unless told).
  // `shellEval` (GNOME): the shell's Eval turned on by an extension of the
  // desk's own, for test windows in a box of the layout. Off by default: the
  // shell in its unsafe mode is not the desk a user has.
  constructor({ kind = 'gnome', monitors = [{ width: 1920, height: 1080 }], uid = NOBODY, gid = NOBODY, shellEval = false } = {}) {
    this.kind = kind;
    this.withShellEval = shellEval;
    this.wanted = monitors.map((m) => ({ scale: 1, ...m }));
    this.uid = uid;
    this.gid = gid;
    this.procs = [];
    this.pending = new Map();
    this.nextId = 0;
    this.times = {};
  }

  // ---- bring-up ---------------------------------------------------------

  async start({ timeout = 90000 } = {}) {
    const t0 = Date.now();
    try {
      this.makeFolders();
      await this.startKeeper();
      await this.startBus();
      if (this.kind === 'gnome') await this.startGnome(timeout);
      else if (this.kind === 'sway') await this.startSway(timeout);
      else if (this.kind === 'kde') await this.startKde(timeout);
      else throw new Error(`no desk "${this.kind}"`);
      this.times.up = Date.now() - t0;
      return this;
    } catch (e) {
      // What every process said, less PipeWire's word that it has no real-time scheduling.
      const said = (p) => (p.err + p.out).split('\n').filter((l) => !/RTKit|mod\.rt/.test(l)).join('\n').slice(-1500);
      const logs = this.procs.map((p) => `--- ${p.name} (${p.running ? 'runs' : `ended ${p.exitCode ?? p.signalCode}`}):\n${said(p)}`).join('\n');
      await this.stop();
      throw new Error(`the ${this.kind} desk did not come up: ${e.message}\n${logs}`);
    }
  }

  makeFolders() {
    this.id = crypto.randomBytes(6).toString('hex');
    // Owned by root, entered by everyone: the desk's own folders are inside.
    // In /tmp itself: a TMPDIR of the test's may be closed to the desk's user,
    // and socket paths must stay short.
    this.root = fs.mkdtempSync(path.join('/tmp', `tovik-wl-${this.kind}-`));
    fs.chmodSync(this.root, 0o755);
    this.logs = path.join(this.root, 'logs');
    fs.mkdirSync(this.logs, { mode: 0o700 });
    const mine = (name, mode = 0o700) => {
      const p = path.join(this.root, name);
      fs.mkdirSync(p, { recursive: true, mode });
      fs.chmodSync(p, mode);
      fs.chownSync(p, this.uid, this.gid);
      return p;
    };
    this.home = mine('home');
    this.runtime = mine('run');
    this.tmp = mine('tmp');
    this.io = mine('io'); // fifos and files passed between the test and the desk's helpers
    fs.chownSync(this.logs, this.uid, this.gid);
    for (const d of ['.config', '.local/share', '.cache']) {
      fs.mkdirSync(path.join(this.home, d), { recursive: true });
      let p = this.home;
      for (const part of d.split('/')) { p = path.join(p, part); fs.chownSync(p, this.uid, this.gid); }
    }
    this.base = {
      // The system's own: a PATH of the test's may lead into folders the user cannot enter.
      PATH: '/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin',
      HOME: this.home,
      USER: userName(this.uid),
      LOGNAME: userName(this.uid),
      XDG_RUNTIME_DIR: this.runtime,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      TMPDIR: this.tmp,
      LANG: 'C.UTF-8',
      XDG_SESSION_TYPE: 'wayland',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      TOVIK_DESK: this.id, // marks every process of this desk, for the check that none is left
    };
  }

  // The keeper runs as the desk's user; everything else is started through it.
  async startKeeper() {
    const keeper = spawn('setpriv', [`--reuid=${this.uid}`, `--regid=${this.gid}`, '--clear-groups', '--',
      PYTHON, path.join(HERE, 'reaper.py')], {
      env: { ...this.base }, cwd: this.home, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.keeper = keeper;
    keeper.stderr.on('data', (d) => { this.keeperErr = ((this.keeperErr ?? '') + d).slice(-4000); });
    let buf = '';
    keeper.stdout.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        let msg;
        try { msg = JSON.parse(line); } catch { continue; }
        this.onKeeper(msg);
      }
    });
    this.keeperExited = new Promise((r) => keeper.on('exit', (code, signal) => r({ code, signal })));
    this.keeperReady = new Promise((resolve, reject) => { this.pending.set('ready', { resolve, reject }); });
    this.keeperExited.then(() => {
      for (const { reject } of this.pending.values()) reject(new Error(`the desk's keeper ended: ${this.keeperErr ?? ''}`));
      this.pending.clear();
    });
    if (!(await within(this.keeperReady, 20000))) throw new Error('the keeper did not start');
  }

  onKeeper(msg) {
    if (msg.ready) { this.pending.get('ready')?.resolve(msg.ready); this.pending.delete('ready'); return; }
    if (msg.stopped) { this.stopped = msg; this.pending.get('stop')?.resolve(msg); this.pending.delete('stop'); return; }
    if (msg.exit !== undefined) {
      const p = this.procs.find((q) => q.pid === msg.exit);
      if (p) { p.exitCode = msg.code; p.signalCode = msg.signal; p.closeInput(); p.onExit({ code: msg.code, signal: msg.signal }); }
      return;
    }
    const waiting = this.pending.get(msg.id);
    if (!waiting) return;
    this.pending.delete(msg.id);
    if (msg.error) waiting.reject(new Error(msg.error));
    else waiting.resolve(msg.pid);
  }

  // Starts `argv` on the desk as its user. `input`: a fifo on its standard
  // input (for `write` and `call`). Its output is kept in the desk's logs.
  async spawn(argv, { env = this.env ?? this.base, name = path.basename(argv[0]), input = false, cwd = this.home } = {}) {
    const id = ++this.nextId;
    const slug = `${String(id).padStart(2, '0')}-${name.replace(/[^\w.-]+/g, '_')}`;
    const outFile = path.join(this.logs, `${slug}.out`);
    const errFile = path.join(this.logs, `${slug}.err`);
    let inFifo = null;
    if (input) {
      inFifo = path.join(this.io, `${slug}.in`);
      const r = spawnSync('mkfifo', ['-m', '0600', inFifo]);
      if (r.status !== 0) throw new Error(`mkfifo ${inFifo}: ${r.stderr}`);
      fs.chownSync(inFifo, this.uid, this.gid);
    }
    const pid = await new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.keeper.stdin.write(`${JSON.stringify({ id, spawn: argv, env: { ...env, TOVIK_DESK: this.id }, cwd, out: outFile, err: errFile, in: inFifo })}\n`);
    }).catch((e) => { throw new Error(`cannot start ${argv.join(' ')}: ${e.message}`); });
    const p = new DeskProcess(this, name, pid, outFile, errFile, inFifo);
    this.procs.push(p);
    return p;
  }

  // A command run to its end on the desk; resolves with its output.
  async run(argv, { env, timeout = 30000, name } = {}) {
    const p = await this.spawn(argv, { env, name });
    const r = await within(p.exited, timeout);
    if (!r) { await p.end(1000); throw new Error(`${argv.join(' ')} did not end in ${timeout} ms`); }
    if (r.code !== 0) throw new Error(`${argv.join(' ')} ended with ${r.code ?? r.signal}: ${p.err.trim().slice(-1500)}`);
    return p.out;
  }

  async waitLog(proc, re, what, timeout = 60000) {
    return waitFor(what, () => {
      if (!proc.running) throw new Error(`${proc.name} ended (${proc.exitCode ?? proc.signalCode})`);
      return re.exec(proc.err + proc.out);
    }, { timeout, interval: 50 });
  }

  async waitPath(p, what, timeout = 60000) {
    return waitFor(what, () => fs.existsSync(p), { timeout, interval: 50 });
  }

  // The session bus, and on GNOME a stand-in for the system bus (the shell
  // does not start without one). Both are plain children of the keeper.
  async startBus() {
    const session = path.join(this.runtime, 'bus');
    this.bus = await this.spawn(['dbus-daemon', '--session', '--nofork', '--nopidfile', `--address=unix:path=${session}`,
      '--print-address=1'], { name: 'dbus-session' });
    await waitFor('the session bus', () => /unix:path=/.test(this.bus.out), { timeout: 20000, interval: 30 });
    this.base.DBUS_SESSION_BUS_ADDRESS = this.bus.out.trim().split('\n')[0];
    if (this.kind === 'gnome') {
      const sys = path.join(this.runtime, 'system_bus_socket');
      const conf = path.join(this.io, 'system-bus.conf');
      fs.writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${sys}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
      fs.chmodSync(conf, 0o644);
      this.sysbus = await this.spawn(['dbus-daemon', `--config-file=${conf}`, '--nofork', '--nopidfile', '--print-address=1'],
        { name: 'dbus-system' });
      await waitFor('the system bus stand-in', () => /unix:path=/.test(this.sysbus.out), { timeout: 20000, interval: 30 });
      this.base.DBUS_SYSTEM_BUS_ADDRESS = this.sysbus.out.trim().split('\n')[0];
    }
  }

  async startPipewire() {
    this.pipewire = await this.spawn(['pipewire'], { name: 'pipewire' });
    await this.waitPath(path.join(this.runtime, 'pipewire-0'), 'the PipeWire socket', 30000);
    this.wireplumber = await this.spawn(['wireplumber'], { name: 'wireplumber' });
  }

  // A well-known name on the session bus.
  async waitName(name, timeout = 60000) {
    await waitFor(`${name} on the session bus`, async () => {
      const r = await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', name], { quiet: true });
      return /true/.test(r);
    }, { timeout, interval: 100 });
  }

  async gdbus(args, { quiet = false } = {}) {
    try {
      return await this.run(['gdbus', ...args], { name: 'gdbus', timeout: 30000 });
    } catch (e) {
      if (quiet) return '';
      throw e;
    }
  }

  // ---- GNOME ------------------------------------------------------------

  async startGnome(timeout) {
    this.base.XDG_CURRENT_DESKTOP = 'GNOME';
    this.base.XDG_SESSION_DESKTOP = 'gnome';
    this.base.DESKTOP_SESSION = 'gnome';
    await this.startPipewire();
    if (this.withShellEval) {
      // An extension of the desk's own turns Eval on, for placing windows.
      const ext = path.join(this.home, '.local', 'share', 'gnome-shell', 'extensions', 'tovik-e2e@tests');
      fs.mkdirSync(ext, { recursive: true });
      for (const f of ['metadata.json', 'extension.js']) fs.copyFileSync(path.join(HERE, 'gnome-extension', f), path.join(ext, f));
      spawnSync('chown', ['-R', `${this.uid}:${this.gid}`, path.join(this.home, '.local')]);
      await this.run(['gsettings', 'set', 'org.gnome.shell', 'enabled-extensions', "['tovik-e2e@tests']"], { name: 'gsettings' });
    }
    const t = Date.now();
    const args = ['gnome-shell', '--headless', '--wayland', '--wayland-display=wayland-0'];
    for (const m of this.wanted) args.push('--virtual-monitor', `${m.width}x${m.height}`);
    this.shell = await this.spawn(args, { name: 'gnome-shell', env: { ...this.base } });
    await this.waitPath(path.join(this.runtime, 'wayland-0'), 'the Wayland socket', timeout);
    const x = await this.waitLog(this.shell, /Using public X11 display (:\d+)/, 'XWayland', timeout);
    await this.waitName('org.gnome.Shell', timeout);
    await this.waitName('org.gnome.Mutter.DisplayConfig', timeout);
    this.times.shell = Date.now() - t;
    this.base.WAYLAND_DISPLAY = 'wayland-0';
    this.base.DISPLAY = x[1];
    this.base.XAUTHORITY = await this.xwaylandAuth(timeout);
    if (typeof this.base.XAUTHORITY !== 'string') throw new Error('XWayland has no -auth');
    this.env = { ...this.base };
    await this.gnomeMonitors();
    // The input helper: keys, and the pointer by absolute moves over a monitor's stream.
    this.input = await this.spawn([PYTHON, path.join(HERE, 'gnome_input.py')], { name: 'gnome-input', input: true });
    await this.input.call('ready', { timeout });
    await this.closeOverview(timeout);
    const tp = Date.now();
    this.permissionStore = await this.spawn(['/usr/libexec/xdg-permission-store', '--replace'], { name: 'permission-store' });
    await this.waitName('org.freedesktop.impl.portal.PermissionStore', timeout);
    // Screenshots allowed ahead: no "Allow Applications to Take Screenshots?" to answer.
    await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.impl.portal.PermissionStore', '--object-path',
      '/org/freedesktop/impl/portal/PermissionStore', '--method', 'org.freedesktop.impl.portal.PermissionStore.SetPermission',
      'screenshot', 'true', 'screenshot', '', "['yes']"]);
    this.portalBackend = await this.spawn(['/usr/libexec/xdg-desktop-portal-gnome'], { name: 'xdg-desktop-portal-gnome' });
    await this.waitName('org.freedesktop.impl.portal.desktop.gnome', timeout);
    await this.startPortal(timeout);
    this.times.portal = Date.now() - tp;
  }

  async xwaylandAuth(timeout) {
    // XWayland's cookie is in its -auth argument (GNOME); sway's and KWin's
    // XWayland take none.
    return waitFor('XWayland', () => {
      for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        let argv;
        try { argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0'); } catch { continue; }
        if (!/Xwayland$/.test(argv[0])) continue;
        if (!readText(`/proc/${pid}/environ`).split('\0').includes(`TOVIK_DESK=${this.id}`)) continue;
        const i = argv.indexOf('-auth');
        return i >= 0 && argv[i + 1] ? argv[i + 1] : [''];
      }
      return null;
    }, { timeout });
  }

  // The monitors as the shell lays them out, with the asked scales applied.
  async gnomeMonitors() {
    if (this.wanted.some((m) => m.scale !== 1) || this.wanted.length > 1) {
      await this.run([PYTHON, path.join(HERE, 'gnome_monitors.py'), 'apply', JSON.stringify(this.wanted)], { name: 'gnome-monitors', timeout: 120000 });
    }
    const state = JSON.parse(await this.run([PYTHON, path.join(HERE, 'gnome_monitors.py'), 'state'], { name: 'gnome-monitors' }));
    this.monitors = state;
  }

  async closeOverview(timeout) {
    const active = async () => /true/.test(await this.gdbus(['call', '--session', '--dest', 'org.gnome.Shell', '--object-path',
      '/org/gnome/Shell', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.gnome.Shell', 'OverviewActive'], { quiet: true }));
    await waitFor('the overview to close', async () => {
      if (!(await active())) return true;
      await this.input.call('key 1 1');
      await this.input.call('key 1 0');
      return waitFor('the overview to go', async () => !(await active()), { timeout: 3000, interval: 100 }).catch(() => false);
    }, { timeout, interval: 200 });
  }

  // JavaScript run in GNOME Shell (org.gnome.Shell.Eval, on through the
  // desk's extension); resolves with its result as JSON text.
  async shellEval(js) {
    const out = await this.gdbus(['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell',
      '--method', 'org.gnome.Shell.Eval', js]);
    const m = /^\((true|false), '(.*)'\)\s*$/s.exec(out.trim());
    if (!m || m[1] !== 'true') throw new Error(`Eval ${js}: ${out.trim()}`);
    return m[2];
  }

  // GNOME (a desk made with shellEval): the shell's notices taken off the
  // screen ("Screen Lock disabled" on a desk without a display manager,
  // '"Screen Share" is ready' for a dialog refused the focus), whose banners
  // stand over full-screen windows until the user is seen at work.
  async clearNotices() {
    return Number(await this.shellEval(`(() => { const tray = imports.ui.main.messageTray; const n = tray.getSources().length;
      tray.getSources().forEach((s) => s.destroy()); return n; })()`));
  }

  // GNOME's keybinding daemon (gsd-media-keys), which runs the commands of
  // the custom keybindings (org.gnome.settings-daemon.plugins.media-keys
  // custom-keybindings) when their keys are pressed; a desk without
  // gnome-session does not start it by itself.
  async startMediaKeys({ timeout = 60000 } = {}) {
    if (this.kind !== 'gnome') throw new Error('gsd-media-keys runs on the GNOME desk');
    this.mediaKeys = await this.spawn(['/usr/libexec/gsd-media-keys'], { name: 'gsd-media-keys' });
    await this.waitName('org.gnome.SettingsDaemon.MediaKeys', timeout);
    return this.mediaKeys;
  }

  // A GSettings value on the desk (dconf, as the desk's user).
  async gsettings(args) { return this.run(['gsettings', ...args], { name: 'gsettings' }); }

  async startPortal(timeout) {
    // What the bus starts on demand from here on sees the desk.
    const vars = ['WAYLAND_DISPLAY', 'DISPLAY', 'XAUTHORITY', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_TYPE', 'SWAYSOCK']
      .filter((k) => typeof this.base[k] === 'string').map((k) => `'${k}': '${this.base[k]}'`);
    await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.UpdateActivationEnvironment', `{${vars.join(', ')}}`]);
    this.portal = await this.spawn(['/usr/libexec/xdg-desktop-portal', '--replace'], { name: 'xdg-desktop-portal' });
    await this.waitName('org.freedesktop.portal.Desktop', timeout);
  }

  // ---- sway -------------------------------------------------------------

  async startSway(timeout) {
    Object.assign(this.base, {
      XDG_CURRENT_DESKTOP: 'sway', XDG_SESSION_DESKTOP: 'sway', WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1',
      WLR_RENDERER: 'pixman', WLR_HEADLESS_OUTPUTS: '1',
    });
    await this.startPipewire();
    const conf = path.join(this.io, 'sway.conf');
    const envFile = path.join(this.io, 'sway.env');
    fs.writeFileSync(conf, [
      'xwayland enable',
      'default_border none',
      'default_floating_border none',
      'focus_follows_mouse no',
      'seat * hide_cursor 0',
      `exec sh -c 'env > ${envFile}.part && mv ${envFile}.part ${envFile}'`,
      '',
    ].join('\n'));
    fs.chmodSync(conf, 0o644);
    const t = Date.now();
    this.shell = await this.spawn(['sway', '-c', conf], { name: 'sway', env: { ...this.base } });
    await waitFor('sway\'s environment', () => fs.existsSync(envFile), { timeout, interval: 50 });
    const swayEnv = Object.fromEntries(readText(envFile).split('\n').filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    this.base.WAYLAND_DISPLAY = swayEnv.WAYLAND_DISPLAY;
    this.base.SWAYSOCK = swayEnv.SWAYSOCK;
    this.base.DISPLAY = swayEnv.DISPLAY;
    if (!this.base.WAYLAND_DISPLAY || !this.base.SWAYSOCK || !this.base.DISPLAY) throw new Error(`sway's environment lacks a socket: ${JSON.stringify(swayEnv)}`);
    this.env = { ...this.base };
    let x = 0;
    for (let i = 0; i < this.wanted.length; i++) {
      const m = this.wanted[i];
      if (i > 0) await this.swaymsg(['create_output']);
      const name = `HEADLESS-${i + 1}`;
      await this.swaymsg([`output ${name} resolution ${m.width}x${m.height} position ${x} 0 scale ${m.scale}`]);
      x += Math.round(m.width / m.scale);
    }
    await this.swayMonitors();
    this.times.shell = Date.now() - t;
    this.input = await this.spawn([PYTHON, path.join(HERE, 'wl_keyboard.py')], { name: 'virtual-keyboard', input: true });
    await this.input.call('ready', { timeout });
    const tp = Date.now();
    const wlr = path.join(this.io, 'xdpw.conf');
    fs.writeFileSync(wlr, `[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n`);
    fs.chmodSync(wlr, 0o644);
    this.portalBackend = await this.spawn(['/usr/libexec/xdg-desktop-portal-wlr', '-c', wlr], { name: 'xdg-desktop-portal-wlr' });
    await this.waitName('org.freedesktop.impl.portal.desktop.wlr', timeout);
    await this.startPortal(timeout);
    this.times.portal = Date.now() - tp;
  }

  async swaymsg(args, { raw = false } = {}) {
    const out = await this.run(['swaymsg', ...(raw ? ['-r'] : []), ...args], { name: 'swaymsg' });
    if (!raw && /error/i.test(out)) throw new Error(`swaymsg ${args.join(' ')}: ${out.trim()}`);
    return out;
  }

  async swayMonitors() {
    const outputs = JSON.parse(await this.swaymsg(['-t', 'get_outputs'], { raw: true })).filter((o) => o.active);
    outputs.sort((a, b) => a.rect.x - b.rect.x);
    this.monitors = outputs.map((o) => ({
      name: o.name, x: o.rect.x, y: o.rect.y, width: o.rect.width, height: o.rect.height, scale: o.scale,
      pixelWidth: o.current_mode.width, pixelHeight: o.current_mode.height,
    }));
  }

  // ---- KDE --------------------------------------------------------------

  async startKde(timeout) {
    Object.assign(this.base, { XDG_CURRENT_DESKTOP: 'KDE', KDE_FULL_SESSION: 'true', KDE_SESSION_VERSION: '5', QT_QPA_PLATFORM: 'wayland' });
    await this.startPipewire();
    const t = Date.now();
    const m = this.wanted[0];
    // kwin_wayland carries a file capability (cap_sys_resource); where the
    // machine's bounding set lacks it (a container) its exec fails with EPERM.
    // A plain copy, without the capability, runs the same.
    const kwin = path.join(this.root, 'kwin_wayland');
    fs.copyFileSync('/usr/bin/kwin_wayland', kwin);
    fs.chmodSync(kwin, 0o755);
    const args = [kwin, '--virtual', '--xwayland', '--no-lockscreen', '--socket=wayland-0',
      `--width=${m.width}`, `--height=${m.height}`, ...(this.wanted.length > 1 ? [`--output-count=${this.wanted.length}`] : [])];
    this.shell = await this.spawn(args, { name: 'kwin_wayland', env: { ...this.base, KWIN_COMPOSE: 'Q' } });
    await this.waitPath(path.join(this.runtime, 'wayland-0'), 'the Wayland socket', timeout);
    this.base.WAYLAND_DISPLAY = 'wayland-0';
    const x = await waitFor('XWayland\'s display', () => {
      for (const f of fs.readdirSync('/tmp/.X11-unix').filter((n) => /^X\d+$/.test(n))) {
        const lock = readText(`/tmp/.X${f.slice(1)}-lock`).trim();
        if (lock && readText(`/proc/${lock}/environ`).split('\0').includes(`TOVIK_DESK=${this.id}`)) return `:${f.slice(1)}`;
      }
      return null;
    }, { timeout });
    this.base.DISPLAY = x;
    const auth = await this.xwaylandAuth(timeout);
    if (typeof auth === 'string') this.base.XAUTHORITY = auth;
    this.times.shell = Date.now() - t;
    this.env = { ...this.base };
    this.monitors = this.wanted.map((w, i) => ({ name: `Virtual-${i}`, x: i * w.width, y: 0, width: w.width, height: w.height, scale: 1 }));
    this.portalBackend = await this.spawn(['/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde'], { name: 'xdg-desktop-portal-kde' });
    await this.waitName('org.freedesktop.impl.portal.desktop.kde', timeout);
    await this.startPortal(timeout);
  }

  // ---- what tests use ---------------------------------------------------

  // A path to `exe` that the desk's user can run. When a folder on the way
  // to it is closed to that user (a clone under /root), the program and what
  // it loads from beside it (`beside`: folders and files next to it) are
  // copied into the desk's own folder, read-only to the user.
  reach(exe, { beside = ['web-dist', 'web-process', 'gstreamer-1.0', 'resources'] } = {}) {
    if (this.userCan(exe)) return exe;
    const dir = path.join(this.root, 'program');
    fs.mkdirSync(dir, { mode: 0o755 });
    const src = path.dirname(exe);
    // The key command beside the program, as a desk's key binding runs it.
    for (const entry of [path.basename(exe), `${path.basename(exe)}-trigger`, ...beside]) {
      const from = path.join(src, entry);
      if (!fs.existsSync(from)) continue;
      const r = spawnSync('cp', ['-a', '--reflink=auto', from, path.join(dir, entry)], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`cp ${from}: ${r.stderr}`);
    }
    spawnSync('chmod', ['-R', 'u+rwX,go+rX,go-w', dir]);
    const copy = path.join(dir, path.basename(exe));
    if (!this.userCan(copy)) throw new Error(`the desk's user cannot run ${copy} either`);
    return copy;
  }

  userCan(exe, test = '-x') {
    return spawnSync('setpriv', [`--reuid=${this.uid}`, `--regid=${this.gid}`, '--clear-groups', '--', 'test', test, exe]).status === 0;
  }

  // Lets the desk's user read `file` where it lies, for a path a build has
  // compiled in (the loopback build's CA file): no copy would be found. Each
  // folder on the way that the user cannot enter is opened to others for
  // search alone (o+x, not listing) until the desk stops.
  reachFile(file) {
    this.opened ??= [];
    const chain = [];
    for (let dir = path.dirname(path.resolve(file)); ; dir = path.dirname(dir)) {
      chain.unshift(dir);
      if (path.dirname(dir) === dir) break;
    }
    for (const dir of chain) {
      if (this.userCan(dir)) continue;
      const mode = fs.statSync(dir).mode & 0o7777;
      fs.chmodSync(dir, mode | 0o001);
      this.opened.push({ dir, mode });
    }
    if (!this.userCan(file, '-r')) throw new Error(`the desk's user cannot read ${file}`);
    return file;
  }

  // Starts the program on the desk; resolves once `ready` is in its output.
  async launch({ exe, args = [], env = {}, ready = /deviceId: [0-9a-f]{32}/, timeout = 30000 } = {}) {
    const app = await this.spawn([exe, ...args], { env: { ...this.env, ...env }, name: path.basename(exe) });
    this.app = app;
    if (ready) await programReady(app, ready, timeout);
    return app;
  }

  // A native Wayland GTK window (GDK_BACKEND=wayland) of four solid quadrants
  // (`colors`, top left, top right, bottom left, bottom right) filling a
  // monitor (`monitor`: its index) or a box of the layout (`box`, GNOME and sway).
  // Resolves once it shows where asked and has the keyboard; it reports the
  // keys it gets and reads and sets the clipboard as a native client does.
  // `x11`: the same window as an X11 client of XWayland instead.
  // `stripe`: white bands that many (logical) pixels wide, one every
  // `period` pixels (or one alone), move across the window at `speed`
  // pixels a second, drawn anew about 20 times a second.
  // `picture`: { file, x, y }, a picture (readable by the desk's user) drawn
  // over the quadrants with its top left at x, y of the window (in its units:
  // pixels times the monitor's scale).
  async testWindow({ monitor = 0, box = null, colors = QUADRANTS, x11 = false, picture = null, title = `tovik-test-${crypto.randomBytes(3).toString('hex')}`,
    stripe = 0, speed = 120, period = 0 } = {}) {
    const args = [PYTHON, path.join(HERE, 'test_window.py'), '--title', title, '--colors', colors.join(',')];
    if (stripe) args.push('--stripe', String(stripe), '--speed', String(speed), '--period', String(period));
    if (picture) args.push('--picture', `${picture.file},${picture.x},${picture.y}`);
    if (box) {
      if (this.kind === 'kde') throw new Error('a window in a box of its own is placed on GNOME and sway only');
      args.push('--size', `${box.width}x${box.height}`);
    } else {
      args.push('--monitor', String(monitor));
    }
    const proc = await this.spawn(args, { name: x11 ? 'test-window-x11' : 'test-window', input: true, env: { ...this.env, GDK_BACKEND: x11 ? 'x11' : 'wayland' } });
    const win = new TestWindow(this, proc, title, colors);
    // The stripe in the screen's pixels (a full-screen window draws at its monitor's scale).
    win.stripe = stripe * (box ? 1 : this.monitors[monitor].scale ?? 1);
    if (picture) {
      const [width, height] = spawnSync('identify', ['-format', '%w %h', picture.file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
      // In the readback's pixels: GTK draws at the monitor's scale.
      const scale = box ? 1 : this.monitors[monitor].scale;
      // Two pixels more around it: a scaled picture's edges blend into the quadrant.
      win.picture = { x: picture.x * scale - 2, y: picture.y * scale - 2, width: width * scale + 4, height: height * scale + 4 };
    }
    await proc.call('mapped');
    if (box && this.kind === 'sway') {
      // Told again while it does not show there: a resize that crosses the
      // client's first configure is lost.
      win.place = () => this.swaymsg([`[title="^${title}$"] floating enable, border none, resize set ${box.width} ${box.height}, move absolute position ${box.x} ${box.y}`]);
      await win.place();
      win.box = box;
    } else if (box) {
      // GNOME places a window itself; the shell is told where this one goes
      // (the top bar's strip stays out of reach of a window that is not full
      // screen). Exact on monitors of scale 1: a window that first shows on
      // a monitor of scale 2 keeps drawing at half the box's size.
      if (!this.withShellEval) throw new Error('a window in a box is placed on GNOME only on a desk made with shellEval');
      if (this.monitors.some((m) => m.scale !== 1)) throw new Error('a window in a box is placed on GNOME only when every monitor is at scale 1');
      const said = await this.shellEval(`(() => { const w = global.get_window_actors().map((a) => a.meta_window)
        .find((m) => m.get_title() === ${JSON.stringify(title)}); if (!w) return 'none';
        w.move_resize_frame(false, ${box.x}, ${box.y}, ${box.width}, ${box.height}); return 'moved'; })()`);
      if (!/moved/.test(said)) throw new Error(`the shell did not find the window ${title}: ${said}`);
      win.box = box;
    } else {
      // sway does not honour an X window's ask for a monitor of its own.
      if (x11 && this.kind === 'sway') {
        await this.swaymsg([`[title="^${title}$"] fullscreen disable, move container to output ${this.monitors[monitor].name}, fullscreen enable`]);
      }
      win.box = { ...this.monitors[monitor] };
    }
    await win.shows();
    await win.focus();
    return win;
  }

  // A picture of a monitor (`monitor`, in its own pixels) or of a box of the
  // layout (`box`), read from the compositor, not through the program:
  // GNOME's own ScreenCast on GNOME, grim on sway. Resolves with a PNG path.
  async readback({ monitor = null, box = null, file = null } = {}) {
    const out = file ?? path.join(this.io, `readback-${crypto.randomBytes(4).toString('hex')}.png`);
    const part = `${out}.part`;
    if (this.kind === 'gnome') {
      const target = box ? ['area', `${box.x},${box.y},${box.width},${box.height}`] : ['monitor', this.monitors[monitor ?? 0].name];
      await this.run([PYTHON, path.join(HERE, 'gnome_readback.py'), ...target, part], { name: 'readback', timeout: 60000 });
    } else if (this.kind === 'sway') {
      const target = box ? ['-g', `${box.x},${box.y} ${box.width}x${box.height}`] : ['-o', this.monitors[monitor ?? 0].name];
      await this.run(['grim', ...target, part], { name: 'grim' });
    } else {
      throw new Error(`no readback on ${this.kind}`);
    }
    fs.renameSync(part, out);
    return out;
  }

  // One bare org.freedesktop.portal.Screenshot call (interactive false) as a
  // host program makes it, beside which the program's own capture is timed.
  // Resolves with the milliseconds to the portal's answer and the picture,
  // moved out of where the portal left it.
  async portalScreenshot({ file = path.join(this.io, `portal-${crypto.randomBytes(4).toString('hex')}.png`) } = {}) {
    const ms = Number((await this.run([PYTHON, path.join(HERE, 'portal_screenshot.py'), file], { name: 'portal-screenshot', timeout: 60000 })).trim());
    return { ms, file };
  }

  // The RGB bytes of a readback.
  async readbackRgb(what) {
    const file = await this.readback(what);
    const size = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
    const bytes = rgb(file, { x: 0, y: 0, width: size[0], height: size[1] });
    fs.rmSync(file, { force: true });
    return { width: size[0], height: size[1], bytes };
  }

  // Presses and releases a key or combination ("Escape", "super+shift+z").
  async key(combo) {
    const keys = comboKeys(combo);
    for (const k of keys) await this.keyEvent(k, true);
    for (const k of [...keys].reverse()) await this.keyEvent(k, false);
  }

  async keyEvent(name, down) {
    const code = KEYCODES[name];
    if (code === undefined) throw new Error(`unknown key "${name}"`);
    await this.input.call(`key ${code} ${down ? 1 : 0}`);
  }

  // Types text made of the keys in KEYCODES (lower case, digits, space).
  async type(text) {
    for (const ch of text) await this.key(ch === ' ' ? 'space' : ch);
  }

  // xdotool on XWayland's display, as the desk's user: XTEST keys and the
  // pointer for X windows, their geometry (`xdotool search …`).
  async xdotool(args) { return this.run(['xdotool', ...args], { name: 'xdotool' }); }

  // GNOME: the pointer to a layout point (absolute, over the monitor under it), a button.
  async pointer(x, y) {
    if (this.kind !== 'gnome') throw new Error('the pointer is driven only on GNOME (XTEST on XWayland elsewhere)');
    const i = this.monitors.findIndex((m) => x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height);
    if (i < 0) throw new Error(`${x},${y} is on no monitor`);
    const m = this.monitors[i];
    await this.input.call(`move ${m.name} ${x - m.x} ${y - m.y}`);
  }

  async button(down, button = 272) { await this.input.call(`button ${button} ${down ? 1 : 0}`); }

  // The clipboard as a native Wayland client reads it: `type` (image/png,
  // text/uri-list, …) as bytes, or null when it is not offered. On sway
  // wl-paste (wlr-data-control) reads it; on GNOME, which gives the
  // clipboard only to a focused client, the focused test window does.
  async clipboard(type, { window = this.lastWindow } = {}) {
    const file = path.join(this.io, `paste-${crypto.randomBytes(4).toString('hex')}`);
    try {
      if (this.kind === 'sway' && !window) {
        const types = (await this.run(['wl-paste', '--list-types'], { name: 'wl-paste' }).catch(() => '')).split('\n');
        if (!types.includes(type)) return null;
        const p = await this.spawn(['sh', '-c', 'exec wl-paste --no-newline --type "$1" > "$2"', 'sh', type, file], { name: 'wl-paste' });
        const r = await p.exited;
        if (r.code !== 0) throw new Error(`wl-paste: ${p.err}`);
      } else {
        if (!window) throw new Error('the clipboard is read by a focused test window on this desk: open one first');
        const said = await window.proc.call(`paste ${type} ${file}`);
        if (said === 'none') return null;
      }
      return fs.readFileSync(file);
    } finally {
      fs.rmSync(file, { force: true });
    }
  }

  // Puts bytes on the clipboard from the X side (XWayland), as an X11 program
  // does. sway takes an X selection over only while an X window has the
  // keyboard (an X11 test window, say), GNOME at any time.
  async clipboardFromX(type, bytes) {
    const file = path.join(this.io, `copy-${crypto.randomBytes(4).toString('hex')}`);
    fs.writeFileSync(file, bytes);
    fs.chownSync(file, this.uid, this.gid);
    const p = await this.spawn(['xclip', '-selection', 'clipboard', '-t', type, '-i', file], { name: 'xclip' });
    // xclip serves the selection until another client takes it; resolved once the X side offers it.
    await waitFor(`the X clipboard to offer ${type}`, async () => {
      if (!p.running) throw new Error(`xclip ended: ${p.err}`);
      return String(await this.clipboardToX('TARGETS') ?? '').split('\n').includes(type);
    }, { timeout: 20000, interval: 100 });
    return p;
  }

  // What X programs (XWayland) read from the clipboard (null when nothing is
  // offered as `type`). sway hands a native selection to the X side once an
  // X window has the keyboard; the handing takes a moment, so wait for it.
  async clipboardToX(type) {
    const p = await this.spawn(['xclip', '-selection', 'clipboard', '-t', type, '-o'], { name: 'xclip-out' });
    const r = await within(p.exited, 20000);
    if (!r) { await p.end(1000); throw new Error('xclip -o did not end'); }
    if (r.code !== 0) return null;
    return fs.readFileSync(p.outFile);
  }

  // The frozen pictures the program wrote under the desk's temporary
  // folder, with their times (a picture written again has a new one).
  frozenPictures() {
    const found = {};
    const walk = (d) => {
      for (const e of fs.existsSync(d) ? fs.readdirSync(d, { withFileTypes: true }) : []) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) walk(p);
        else if (/^screenshot_bg_\d+\.png$/.test(e.name)) found[p] = fs.statSync(p).mtimeMs;
      }
    };
    walk(this.tmp);
    return found;
  }

  // Processes of this desk still alive (all of them carry its mark).
  leftBehind() {
    const left = [];
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      const env = readText(`/proc/${pid}/environ`);
      if (env && env.split('\0').includes(`TOVIK_DESK=${this.id}`)) left.push(`${pid} ${readText(`/proc/${pid}/comm`).trim()}`);
    }
    return left;
  }

  // Ends every process of the desk by pid and removes its folders (kept
  // with TOVIK_E2E_KEEP for a look after a failure).
  async stop() {
    if (this.keeper && this.keeper.exitCode === null && this.keeper.signalCode === null) {
      const t = Date.now();
      const done = new Promise((resolve) => this.pending.set('stop', { resolve, reject: resolve }));
      for (const p of this.procs) p.closeInput();
      // Every process is asked to end, and killed after the grace (GNOME Shell
      // 43 headless does not end on SIGTERM).
      try { this.keeper.stdin.write(`${JSON.stringify({ stop: true, grace: 2000 })}\n`); this.keeper.stdin.end(); } catch {}
      await within(Promise.race([done, this.keeperExited]), 20000);
      await within(this.keeperExited, 5000);
      if (this.keeper.exitCode === null && this.keeper.signalCode === null) this.keeper.kill('SIGKILL');
      this.times.down = Date.now() - t;
    }
    // The last word on what is left is ours, not the keeper's.
    if (this.id) {
      const left = await waitFor('the desk\'s processes to end', () => { const l = this.leftBehind(); return l.length ? false : [true]; },
        { timeout: 10000 }).then(() => []).catch(() => this.leftBehind());
      for (const l of left) try { process.kill(Number(l.split(' ')[0]), 'SIGKILL'); } catch {}
      this.left = left;
    }
    this.removeXLock();
    for (const { dir, mode } of (this.opened ?? []).reverse()) try { fs.chmodSync(dir, mode); } catch {}
    this.opened = [];
    if (this.root && !process.env.TOVIK_E2E_KEEP) {
      // The document portal's FUSE mount (run/doc) can outlive its process;
      // a stale mount point cannot be removed until it is unmounted.
      for (const line of readText('/proc/mounts').split('\n')) {
        const at = line.split(' ')[1];
        if (at && at.startsWith(`${this.root}/`)) spawnSync('umount', ['-l', at]);
      }
      fs.rmSync(this.root, { recursive: true, force: true });
    }
  }
}

// XWayland killed leaves its lock and socket in /tmp; they are removed when
// they are this desk's user's and no process holds the lock.
WaylandDesk.prototype.removeXLock = function removeXLock() {
  const n = /^:(\d+)$/.exec(this.base?.DISPLAY ?? '')?.[1];
  if (!n) return;
  const lock = `/tmp/.X${n}-lock`;
  try {
    if (fs.statSync(lock).uid !== this.uid) return;
    const pid = Number(readText(lock).trim());
    try { process.kill(pid, 0); return; } catch (e) { if (e.code !== 'ESRCH') return; }
    fs.rmSync(lock, { force: true });
    if (fs.statSync(`/tmp/.X11-unix/X${n}`).uid === this.uid) fs.rmSync(`/tmp/.X11-unix/X${n}`, { force: true });
  } catch {}
};

// GNOME: the permission store's answer for screenshots by host programs
// ('yes' as the desk seeds it, 'no' as a user who refused, 'ask' for the
// shell's dialog). The portal goes by it from its next call on.
WaylandDesk.prototype.screenshotPermission = async function screenshotPermission(answer) {
  if (!['yes', 'no', 'ask'].includes(answer)) throw new Error(`no permission "${answer}"`);
  await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.impl.portal.PermissionStore', '--object-path',
    '/org/freedesktop/impl/portal/PermissionStore', '--method', 'org.freedesktop.impl.portal.PermissionStore.SetPermission',
    'screenshot', 'true', 'screenshot', '', `['${answer}']`]);
  const said = await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.impl.portal.PermissionStore', '--object-path',
    '/org/freedesktop/impl/portal/PermissionStore', '--method', 'org.freedesktop.impl.portal.PermissionStore.GetPermission',
    'screenshot', 'screenshot', '']);
  if (!said.includes(`'${answer}'`)) throw new Error(`the permission store holds ${said.trim()}, not ${answer}`);
};

// The desktop portal ended and kept from coming back: the session bus would
// start it again on the next call, so a service file of the user's own
// (which comes before the system's) names a command that fails at once.
// What a desk without xdg-desktop-portal gives a program.
WaylandDesk.prototype.withoutPortal = async function withoutPortal() {
  const dir = path.join(this.home, '.local', 'share', 'dbus-1', 'services');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'org.freedesktop.portal.Desktop.service'),
    '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n');
  spawnSync('chown', ['-R', `${this.uid}:${this.gid}`, path.join(this.home, '.local', 'share', 'dbus-1')]);
  await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ReloadConfig']);
  await this.portal?.end();
  await waitFor('the desktop portal gone from the bus', async () => /false/.test(await this.gdbus(['call', '--session', '--dest',
    'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
    'org.freedesktop.portal.Desktop'], { quiet: true })), { timeout: 20000, interval: 100 });
  // Asked for by name, it is not started again.
  const tried = await this.gdbus(['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.StartServiceByName', 'org.freedesktop.portal.Desktop', '0'], { quiet: true });
  if (tried) throw new Error(`the desktop portal can still be started: ${tried.trim()}`);
};

// The dialogs of the program `pid`, as the accessibility registry lists them:
// [{ title, role, showing, texts }] (the program runs with NO_AT_BRIDGE unset).
// `press`: the label of a button to press in the first dialog showing.
WaylandDesk.prototype.dialogs = async function dialogs(pid, { press = null } = {}) {
  const args = [PYTHON, path.join(HERE, 'atspi_dialogs.py'), String(pid), ...(press === null ? [] : ['--press', press])];
  return JSON.parse(await this.run(args, { name: 'atspi-dialogs', timeout: 60000 }));
};

function userName(uid) {
  for (const line of readText('/etc/passwd').split('\n')) {
    const f = line.split(':');
    if (Number(f[2]) === uid) return f[0];
  }
  return `u${uid}`;
}

class TestWindow {
  constructor(desk, proc, title, colors) {
    Object.assign(this, { desk, proc, title, colors });
    desk.lastWindow = this;
  }

  // The quadrants' boxes in layout coordinates.
  quadrants() {
    const { x, y, width, height } = this.box;
    const w = Math.floor(width / 2), h = Math.floor(height / 2);
    return [
      { color: this.colors[0], x, y, width: w, height: h },
      { color: this.colors[1], x: x + w, y, width: width - w, height: h },
      { color: this.colors[2], x, y: y + h, width: w, height: height - h },
      { color: this.colors[3], x: x + w, y: y + h, width: width - w, height: height - h },
    ];
  }

  // Resolves once a readback of its box holds its four quadrants exactly.
  async shows({ timeout = 30000 } = {}) {
    let last = '';
    let tries = 0;
    await waitFor(`the test window ${this.title} on the screen`, async () => {
      if (this.place && tries++ > 0) await this.place();
      // A notice's banner of the shell may stand over it (taken off where the shell lets us).
      if (this.desk.withShellEval && this.desk.kind === 'gnome') await this.desk.clearNotices();
      const r = await this.desk.readbackRgb({ box: this.box });
      if (this.picture) coverPicture(r, this.picture, this.colors);
      last = this.stripe ? stripeMismatch(r, this.colors, { stripe: this.stripe }).wrong
        : quadrantMismatch(r, this.colors);
      return !last;
    }, { timeout, interval: 200 }).catch((e) => { throw new Error(`${e.message}; last readback: ${last}`); });
  }

  // Gives the window the keyboard (sway: by its title; GNOME: a click on it)
  // and resolves once GTK says it has it.
  async focus({ timeout = 20000 } = {}) {
    const has = async () => (await this.proc.call('focus')) === 'yes';
    // An X window's own word may be stale on sway (XWayland is not always
    // told when a native window takes the keyboard): sway is told anyway.
    if (this.desk.kind === 'sway') await this.desk.swaymsg([`[title="^${this.title}$"] focus`]);
    if (await has()) return;
    await waitFor(`the test window ${this.title} to have the keyboard`, async () => {
      if (this.desk.kind === 'sway') {
        await this.desk.swaymsg([`[title="^${this.title}$"] focus`]);
      } else if (this.desk.kind === 'gnome') {
        await this.desk.pointer(this.box.x + Math.floor(this.box.width / 2), this.box.y + Math.floor(this.box.height / 2));
        await this.desk.button(true);
        await this.desk.button(false);
      }
      return waitFor('focus', has, { timeout: 2000, interval: 100 }).catch(() => false);
    }, { timeout, interval: 100 });
  }

  // Keys the window has had, as "press Escape" / "release a" lines.
  keys() {
    return this.proc.out.split('\n').filter((l) => /^key /.test(l)).map((l) => l.slice(4));
  }

  async waitKey(line, timeout = 20000) {
    return waitFor(`the test window to get "${line}"`, () => this.keys().includes(line), { timeout, interval: 50 });
  }

  // Sets the clipboard from the window (a focused native client).
  async copy(type, bytes) {
    const file = path.join(this.desk.io, `set-${crypto.randomBytes(4).toString('hex')}`);
    fs.writeFileSync(file, bytes);
    fs.chownSync(file, this.desk.uid, this.desk.gid);
    await this.proc.call(`copy ${type} ${file}`);
  }

  async close() { await this.proc.end(); }
}

// A readback of a quadrant window with its picture's box painted over in the
// quadrants' colours, so that the rest is checked as a plain one.
function coverPicture({ width, height, bytes }, box, colors) {
  const want = colors.map((c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16)));
  for (let y = Math.max(0, box.y); y < Math.min(height, box.y + box.height); y++) {
    for (let x = Math.max(0, box.x); x < Math.min(width, box.x + box.width); x++) {
      const q = want[(y < Math.floor(height / 2) ? 0 : 2) + (x < Math.floor(width / 2) ? 0 : 1)];
      bytes.set(q, (y * width + x) * 3);
    }
  }
}

// The program's success toast's green tick.
const TOAST_GREEN = [0x00, 0xb5, 0x51];

// Resolves once the success toast stands where it belongs on monitor `i`:
// its green tick inside its box, 300 × 60 at (w/2 − 150, 150) of the
// monitor, and nowhere else (`label`: the step's name, before the wait's).
export async function successToastOn(desk, i, { label = '', timeout, scale = 1 }) {
  const m = desk.monitors[i];
  const s = scale;
  const box = { x: m.width / 2 - 150 * s, y: 150 * s, width: 300 * s, height: 60 * s };
  let greens = '';
  await waitFor(`${label ? `${label}: ` : ''}the success toast where it belongs on monitor ${i + 1}`, async () => {
    const shown = await desk.readbackRgb({ monitor: i });
    let inside = 0;
    let outside = 0;
    for (let p = 0; p < shown.bytes.length; p += 3) {
      if (!TOAST_GREEN.every((c, k) => Math.abs(shown.bytes[p + k] - c) <= 24)) continue;
      const x = (p / 3) % shown.width, y = Math.floor(p / 3 / shown.width);
      if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) inside++;
      else outside++;
    }
    greens = `${inside} green pixels inside the box, ${outside} outside`;
    return inside > 30 * s * s && outside === 0;
  }, { timeout, interval: 100 }).catch((e) => { throw new Error(`${e.message}; ${greens}`); });
}

// What is wrong with a readback of a quadrant window ('' when nothing): each
// quadrant must be its colour exactly, over its whole pixel box.
export function quadrantMismatch({ width, height, bytes }, colors) {
  const want = colors.map((c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16)));
  const w = Math.floor(width / 2), h = Math.floor(height / 2);
  const bad = [0, 0, 0, 0];
  const sample = [null, null, null, null];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const q = (y < h ? 0 : 2) + (x < w ? 0 : 1);
      const i = (y * width + x) * 3;
      if (bytes[i] !== want[q][0] || bytes[i + 1] !== want[q][1] || bytes[i + 2] !== want[q][2]) {
        bad[q]++;
        if (!sample[q]) sample[q] = `${x},${y}=#${bytes.subarray(i, i + 3).toString('hex')}`;
      }
    }
  }
  return bad.some(Boolean)
    ? `${width}x${height}: ${bad.map((n, q) => (n ? `quadrant ${q} ${n} pixels off (first ${sample[q]})` : '')).filter(Boolean).join('; ')}`
    : '';
}

// What is wrong with a picture of a quadrant window with its moving white
// stripes (a readback, exact, or a clip's frame, within `tolerance` and away
// from colour edges by `edge` pixels). The quadrants meet at `mid` (in the
// picture's pixels: a part of the window is seen from inside it); every row
// holds the stripes at the same columns, each `stripe` pixels wide where the
// picture holds it whole. Returns `wrong` ('' when nothing) and where
// the first stripe's left edge stands (null when none is in the picture).
export function stripeMismatch({ width, height, bytes }, colors, { stripe, mid = { x: width / 2, y: height / 2 }, tolerance = 0, edge = 0, step = 1 }) {
  const want = colors.map((c) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16)));
  const near = (i, c) => Math.abs(bytes[i] - c[0]) <= tolerance && Math.abs(bytes[i + 1] - c[1]) <= tolerance && Math.abs(bytes[i + 2] - c[2]) <= tolerance;
  const white = (i) => bytes[i] > 200 && bytes[i + 1] > 200 && bytes[i + 2] > 200;
  // The stripes' columns, from the picture's middle row.
  const runs = [];
  const row = Math.floor(height / 2);
  for (let x = 0; x < width; x++) {
    if (!white((row * width + x) * 3)) continue;
    if (runs.length && runs.at(-1)[1] === x) runs.at(-1)[1] = x + 1;
    else runs.push([x, x + 1]);
  }
  for (const [from, to] of runs) {
    if (from > edge && to < width - edge && Math.abs(to - from - stripe) > edge) {
      return { wrong: `a stripe is ${to - from} pixels wide, not ${stripe} (${from}..${to})`, at: runs[0][0] };
    }
  }
  const inRun = new Uint8Array(width); // 1 in a stripe, 2 near a stripe's edge
  for (const [from, to] of runs) {
    for (let x = from; x < to; x++) inRun[x] = 1;
    for (const e of [from, to]) for (let x = Math.max(0, e - edge + 1); x < Math.min(width, e + edge); x++) inRun[x] = 2;
  }
  let bad = 0;
  let first = '';
  for (let y = 0; y < height; y += step) {
    if (Math.abs(y - mid.y) < edge) continue;
    for (let x = 0; x < width; x += step) {
      // A stripe's sliver at the picture's side is too thin to be told white.
      if (Math.abs(x - mid.x) < edge || inRun[x] === 2 || x < edge || x >= width - edge) continue;
      const i = (y * width + x) * 3;
      const ok = inRun[x] ? white(i) && near(i, [255, 255, 255]) : near(i, want[(y < mid.y ? 0 : 2) + (x < mid.x ? 0 : 1)]);
      if (!ok) {
        bad++;
        if (!first) first = `${x},${y}=#${Buffer.from(bytes.subarray(i, i + 3)).toString('hex')}`;
      }
    }
  }
  return { wrong: bad ? `${width}x${height}: ${bad} pixels off (first ${first}; stripes ${JSON.stringify(runs)})` : '', at: runs[0]?.[0] ?? null };
}
