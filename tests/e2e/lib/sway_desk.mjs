// A headless sway 1.7 desk (pixman renderer, no GPU) with XWayland, a
// private session bus, PipeWire and the wlroots desktop portal, run as the
// unprivileged user `nobody` (sway refuses root) with a home and runtime
// folder of its own; the real program is started on it as that user.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { EXE, IDENTIFIER, LOG_NAME, waitFor, sleep } from './desktop.mjs';

const UID = 65534;
const GID = 65534;
const AS_USER = ['--reuid=' + UID, '--regid=' + GID, '--clear-groups'];

// A session bus that starts no service by itself: what runs on it is what
// the desk starts.
const BUS_CONFIG = (socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export class SwayDesk {
  // `outputs`: sizes laid out left to right, HEADLESS-1 first.
  constructor({ outputs = [{ width: 1920, height: 1080 }] } = {}) {
    this.outputs = outputs.map((o, i) => ({ ...o, name: `HEADLESS-${i + 1}` }));
    this.procs = [];
  }

  // Folders the user owns; the base is left readable so that it can enter.
  mkdir(dir, mode = 0o755) {
    fs.mkdirSync(dir, { recursive: true, mode });
    fs.chmodSync(dir, mode);
    fs.chownSync(dir, UID, GID);
    return dir;
  }

  async start() {
    if (process.getuid() !== 0) throw new Error('the sway desk needs root to run its user through setpriv');
    this.base = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-sway-'));
    fs.chmodSync(this.base, 0o755);
    this.home = this.mkdir(path.join(this.base, 'home'), 0o700);
    this.run = this.mkdir(path.join(this.base, 'run'), 0o700);
    this.exe = this.reachableExe();
    this.env = {
      PATH: '/usr/local/bin:/usr/bin:/bin',
      HOME: this.home,
      XDG_RUNTIME_DIR: this.run,
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      TMPDIR: this.mkdir(path.join(this.home, 'tmp'), 0o700),
      LANG: 'C.UTF-8',
      XDG_CURRENT_DESKTOP: 'sway',
      XDG_SESSION_TYPE: 'wayland',
      NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(this.run, 'bus')}`,
    };
    const busConf = path.join(this.home, 'bus.conf');
    fs.writeFileSync(busConf, BUS_CONFIG(path.join(this.run, 'bus')));
    fs.chownSync(busConf, UID, GID);
    this.spawn('dbus-daemon', ['--config-file', busConf, '--nofork', '--nopidfile']);
    await waitFor('the session bus', () => fs.existsSync(path.join(this.run, 'bus')), { timeout: 10000 });

    const first = this.outputs[0];
    const conf = path.join(this.home, 'sway.conf');
    // No borders: a window alone on a workspace covers its output exactly.
    fs.writeFileSync(conf, `output ${first.name} resolution ${first.width}x${first.height} position 0 0\n` +
      'xwayland enable\ndefault_border none\ndefault_floating_border none\n');
    fs.chownSync(conf, UID, GID);
    this.sway = this.spawn('sway', ['-c', conf], {
      WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', WLR_HEADLESS_OUTPUTS: '1',
    });
    const socket = await waitFor('the Wayland socket', () =>
      fs.readdirSync(this.run).find((f) => /^wayland-\d+$/.test(f)), { timeout: 20000 });
    this.env.WAYLAND_DISPLAY = socket;
    this.env.SWAYSOCK = path.join(this.run, await waitFor('the sway socket', () =>
      fs.readdirSync(this.run).find((f) => f.startsWith('sway-ipc.')), { timeout: 10000 }));
    // XWayland starts on first use; its display is the one whose lock sway holds.
    const n = await waitFor('the XWayland display', () => {
      for (const f of fs.readdirSync('/tmp')) {
        const m = /^\.X(\d+)-lock$/.exec(f);
        if (!m) continue;
        let holder = 0;
        // wlroots ends its pid with a NUL, the X server with a newline.
        try { holder = parseInt(fs.readFileSync(path.join('/tmp', f), 'utf8').trim(), 10); } catch { continue; }
        if (holder === this.sway.pid) return m[1];
      }
      return null;
    }, { timeout: 20000 }).catch((e) => { throw new Error(`${e.message}; sway says: ${this.sway.err.slice(-2000)}`); });
    this.env.DISPLAY = `:${n}`;
    let x = first.width;
    for (const o of this.outputs.slice(1)) {
      this.swaymsg(['create_output']);
      this.swaymsg(['output', o.name, 'resolution', `${o.width}x${o.height}`, 'position', String(x), '0']);
      x += o.width;
    }
    for (const [i, o] of this.outputs.entries()) o.x = this.outputs.slice(0, i).reduce((s, p) => s + p.width, 0);
    this.spawn('pipewire', []);
    this.spawn('/usr/libexec/xdg-permission-store', []);
    return this;
  }

  // The screenshot portal: the wlroots backend (which runs grim) and the
  // portal's front end, started by hand so they have the desk's environment.
  async startPortal() {
    const xdpwConf = path.join(this.home, 'xdpw.conf');
    fs.writeFileSync(xdpwConf, `[screencast]\nchooser_type=none\noutput_name=${this.outputs[0].name}\n`);
    fs.chownSync(xdpwConf, UID, GID);
    this.xdpw = this.spawn('/usr/libexec/xdg-desktop-portal-wlr', ['-c', xdpwConf]);
    await waitFor('the wlroots portal on the bus', () => this.busHas('org.freedesktop.impl.portal.desktop.wlr'), { timeout: 20000 });
    this.xdp = this.spawn('/usr/libexec/xdg-desktop-portal', []);
    await waitFor('the Screenshot portal', () => this.as('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.portal.Desktop',
      '--object-path', '/org/freedesktop/portal/desktop']).stdout.includes('org.freedesktop.portal.Screenshot'), { timeout: 20000 });
  }

  busHas(name) {
    return this.as('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', name]).stdout.includes('true');
  }

  // The build as the user can reach it: in place when it can enter the
  // build's folder, else a copy of the executable and the folders beside it.
  reachableExe() {
    if (spawnSync('setpriv', [...AS_USER, 'test', '-x', EXE]).status === 0) return EXE;
    const dir = this.mkdir(path.join(this.base, 'build'));
    for (const name of [path.basename(EXE), 'web-process', 'gstreamer-1.0']) {
      const from = path.join(path.dirname(EXE), name);
      if (fs.existsSync(from)) fs.cpSync(from, path.join(dir, name), { recursive: true, dereference: true });
    }
    return path.join(dir, path.basename(EXE));
  }

  spawn(cmd, args, extra = {}) {
    const p = spawn('setpriv', [...AS_USER, cmd, ...args], { env: { ...this.env, ...extra }, stdio: ['ignore', 'pipe', 'pipe'] });
    p.out = '';
    p.err = '';
    p.stdout.on('data', (d) => { p.out += d; });
    p.stderr.on('data', (d) => { p.err = (p.err + d).slice(-20000); });
    p.exited = new Promise((r) => p.on('exit', (code, signal) => r({ code, signal })));
    this.procs.push(p);
    return p;
  }

  as(cmd, args, extra = {}) {
    return spawnSync('setpriv', [...AS_USER, cmd, ...args], { env: { ...this.env, ...extra }, encoding: 'utf8', maxBuffer: 64 << 20 });
  }

  swaymsg(args) {
    const r = this.as('swaymsg', args);
    if (r.status !== 0) throw new Error(`swaymsg ${args.join(' ')}: ${r.stderr || r.stdout}`);
    return r.stdout;
  }

  // A native Wayland window in four solid colours, alone on a fresh
  // workspace of the output, so that it covers the output exactly.
  async showQuadrants(output, colours) {
    const title = `quadrants-${output.name}`;
    this.swaymsg(['focus', 'output', output.name]);
    this.swaymsg(['workspace', title]);
    const script = path.join(path.dirname(new URL(import.meta.url).pathname), 'sway_quadrants.py');
    const win = this.spawn('/usr/bin/python3', [script, title, ...colours], { GDK_BACKEND: 'wayland' });
    await waitFor(`${title} drawn`, () => /shown/.test(win.out), { timeout: 20000 });
    return win;
  }

  // The XWayland windows on the desk (sway's tree): {id, name, rect}.
  x11Views() {
    const found = [];
    const walk = (n) => {
      if (n.shell === 'xwayland') found.push({ id: n.id, name: n.name, rect: n.rect, pid: n.pid });
      for (const c of [...(n.nodes ?? []), ...(n.floating_nodes ?? [])]) walk(c);
    };
    walk(JSON.parse(this.swaymsg(['-t', 'get_tree', '-r'])));
    return found;
  }

  // XWayland hands keys (XTEST ones too) to X clients only while one of its
  // windows has the keyboard: the program's windows float onto the output's
  // workspace, and one of them takes the focus.
  async focusProgram(output) {
    const views = await waitFor('a window of the program', () => {
      const v = this.x11Views();
      return v.length ? v : null;
    }, { timeout: 20000 });
    for (const v of views) {
      this.swaymsg([`[con_id=${v.id}]`, 'move', 'to', 'workspace', `quadrants-${output.name}`]);
      this.swaymsg([`[con_id=${v.id}]`, 'floating', 'enable']);
    }
    this.swaymsg([`[con_id=${views[0].id}]`, 'focus']);
    return views;
  }

  // A picture of one output as the compositor shows it, RGB bytes.
  grabOutput(output, file) {
    const r = this.as('grim', ['-o', output.name, file]);
    if (r.status !== 0) throw new Error(`grim: ${r.stderr}`);
    return file;
  }

  get dataDir() { return path.join(this.env.XDG_DATA_HOME, IDENTIFIER); }
  readLog() {
    const f = path.join(this.dataDir, 'logs', LOG_NAME);
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '';
  }

  // The capture files the program wrote, by monitor id.
  captureFiles() {
    const out = {};
    const walk = (dir) => {
      for (const e of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        const m = /^screenshot_bg_(\d+)\.png$/.exec(e.name);
        if (m) out[m[1]] = p;
      }
    };
    walk(this.env.TMPDIR);
    return out;
  }

  async launch({ ready = /deviceId: [0-9a-f]{32}/, timeout = 60000 } = {}) {
    this.app = this.spawn(this.exe, []);
    await waitFor(`program output ${ready}`, () => ready.test(this.app.out), { timeout }).catch((e) => {
      throw new Error(`${e.message}; its standard error ends: ${this.app.err.slice(-2000) || '(nothing)'}`);
    });
    return this.app;
  }

  // The program's mapped X windows with their sizes, {id, WIDTH, HEIGHT, ...}.
  visibleWindows() {
    const ids = this.as('xdotool', ['search', '--onlyvisible', '--pid', String(this.app.pid)]).stdout.split('\n').filter(Boolean);
    return ids.map((id) => {
      const shell = this.as('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
      return { id, ...Object.fromEntries(shell.trim().split('\n').filter(Boolean).map((l) => l.split('=')).map(([k, v]) => [k, Number(v)])) };
    });
  }

  // Keys through XTEST on XWayland's display, where the program's grab is.
  key(keys) { return this.as('xdotool', ['key', keys]); }

  // What a key the user bound in sway's configuration runs: the program's
  // own command, handed to the running program (sway gives programs no
  // global keys).
  screenshotCommand() { return this.as(this.exe, ['--screenshot']); }

  async stop() {
    // The program first (its web processes end with it), then the desk.
    for (const p of [...this.procs].reverse()) {
      if (p.exitCode !== null || p.signalCode !== null) continue;
      p.kill('SIGTERM');
      const ended = await Promise.race([p.exited.then(() => true), sleep(5000).then(() => false)]);
      if (!ended) p.kill('SIGKILL');
    }
    if (this.base) fs.rmSync(this.base, { recursive: true, force: true });
  }
}
