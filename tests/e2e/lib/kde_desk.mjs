// The headless KDE Plasma desk (KWin with XWayland, xdg-desktop-portal and
// its KDE backend) as a user meets it, for the program's global shortcuts:
//
//   const desk = await new KdeDesk().start();
//   const app = await desk.launchApp({ exe: desk.reach(EXE), appId: IDENTIFIER });
//   await desk.key('super+shift+z');     // through KWin's input, as a keyboard's press
//   await desk.stop();
//
// Two things a Plasma session has that a bare KWin lacks are given here:
// - an application id for the program. The portal takes a host program's id
//   from its systemd unit, which Plasma's launcher makes a scope named
//   app-<id>-<n>.scope. The desk puts the program in such a cgroup of its own
//   (a slice of the test's, so no real user's tree is touched) before it runs,
//   and removes it when the desk stops.
// - a keyboard. KWin headless has none; its fake input (org_kde_kwin_fake_input)
//   takes key codes into its own keyboard state, global shortcuts included. It
//   is offered only to programs whose desktop entry asks for it
//   (X-KDE-Wayland-Interfaces), so the desk lists one for the helper in the
//   desk user's applications.
import fs from 'node:fs';
import path from 'node:path';
import { WaylandDesk, deskMissing, programReady } from './wayland.mjs';
import { waitFor } from './desktop.mjs';

const HERE = path.join(path.dirname(new URL(import.meta.url).pathname), 'wayland');
const PYTHON = '/usr/bin/python3';
const CGROUP2_MAGIC = 0x63677270;

// The cgroup tree libsystemd reads a process's unit from: cgroup2 itself on
// a unified machine, its /unified mount on a hybrid one, name=systemd else.
function unitTree() {
  const type = (p) => { try { return fs.statfsSync(p).type; } catch { return null; } };
  if (type('/sys/fs/cgroup') === CGROUP2_MAGIC) return '/sys/fs/cgroup';
  if (type('/sys/fs/cgroup/unified') === CGROUP2_MAGIC) return '/sys/fs/cgroup/unified';
  if (fs.existsSync('/sys/fs/cgroup/systemd/cgroup.procs')) return '/sys/fs/cgroup/systemd';
  return null;
}

// Why the KDE desk cannot run here (null when it can).
export function kdeDeskMissing() {
  return deskMissing('kde') ?? (fs.existsSync('/usr/bin/kbuildsycoca5') ? null : 'missing: kbuildsycoca5');
}

// Why the program cannot be given an application scope here (null when it can).
export function appScopeMissing() {
  const tree = unitTree();
  if (!tree) return 'no cgroup tree to give the program an application scope in';
  const probe = path.join(tree, `tovik_e2e_probe_${process.pid}.slice`);
  try {
    fs.mkdirSync(probe);
    fs.rmdirSync(probe);
  } catch (e) {
    return `the cgroup tree ${tree} takes no folder of the test's (${e.code}): the program cannot get an application scope`;
  }
  return null;
}

export class KdeDesk extends WaylandDesk {
  constructor(options = {}) {
    super({ ...options, kind: 'kde' });
  }

  async startKde(timeout) {
    // The test keyboard runs on a copy of the interpreter of its own, listed
    // with the protocol it may use: KWin finds a client's entry by its
    // executable, and the system's own python3 entries must not be the one found.
    const keyboard = path.join(this.root, 'keyboard');
    fs.mkdirSync(keyboard, { mode: 0o755 });
    const python = path.join(keyboard, 'python3');
    fs.copyFileSync(fs.realpathSync(PYTHON), python);
    fs.chmodSync(python, 0o755);
    const apps = path.join(this.home, '.local', 'share', 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.chownSync(apps, this.uid, this.gid);
    const entry = path.join(apps, 'tovik-e2e-keyboard.desktop');
    fs.writeFileSync(entry, ['[Desktop Entry]', 'Type=Application', 'Name=Test keyboard', 'NoDisplay=true',
      `Exec=${python} ${path.join(HERE, 'wl_keyboard.py')}`, 'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input', ''].join('\n'));
    fs.chownSync(entry, this.uid, this.gid);
    await this.run(['kbuildsycoca5', '--noincremental'], { name: 'kbuildsycoca5', timeout: 60000 });
    await super.startKde(timeout);
    // XWayland, which the program's windows need, answers a client first.
    await waitFor('XWayland to answer', () => this.run(['xdpyinfo'], { name: 'xdpyinfo', timeout: 20000 }).then(() => true, () => false),
      { timeout, interval: 200 });
    this.input = await this.spawn([python, path.join(HERE, 'wl_keyboard.py')], { name: 'fake-input', input: true });
    await this.input.call('ready', { timeout });
  }

  // Starts the program as Plasma's launcher does: in a scope of its own,
  // app-<appId>-<n>.scope, from which the portal takes its id (`appId`
  // null: without one, as from a shell). Resolves once `ready` is in its output.
  async launchApp({ exe, appId = null, args = [], env = {}, ready = /deviceId: [0-9a-f]{32}/, timeout = 60000 } = {}) {
    // Held at a gate until it is in its scope: the portal reads it at the first call.
    const app = await this.spawn(['sh', '-c', 'read -r _ && exec "$0" "$@"', exe, ...args],
      { env: { ...this.env, ...env }, name: path.basename(exe), input: true });
    this.app = app;
    if (appId) {
      const tree = unitTree();
      this.slice = path.join(tree, `tovik_e2e_${this.id}.slice`);
      const scope = path.join(this.slice, `user-${this.uid}.slice`, `user@${this.uid}.service`, 'app.slice',
        `app-${appId}-${app.pid}.scope`);
      fs.mkdirSync(scope, { recursive: true });
      fs.writeFileSync(path.join(scope, 'cgroup.procs'), `${app.pid}\n`);
      this.scope = scope;
    }
    app.write('go');
    if (ready) await programReady(app, ready, timeout);
    return app;
  }

  // kglobalaccel's components (KWin holds it): their object paths' last parts.
  async components() {
    const out = await this.gdbus(['call', '--session', '--dest', 'org.kde.kglobalaccel', '--object-path', '/kglobalaccel',
      '--method', 'org.kde.KGlobalAccel.allComponents']);
    return [...out.matchAll(/'\/component\/([^']*)'/g)].map((m) => m[1]);
  }

  async stop() {
    await super.stop();
    if (!this.slice) return;
    // Emptied by the desk's end; removed deepest first.
    const dirs = [];
    const walk = (d) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) if (e.isDirectory()) walk(path.join(d, e.name));
      dirs.push(d);
    };
    try { walk(this.slice); } catch { return; }
    await waitFor('the program\'s scope to empty and go', () => {
      for (const d of dirs) try { fs.rmdirSync(d); } catch (e) { if (e.code !== 'ENOENT') return false; }
      return true;
    }, { timeout: 10000 });
  }
}
