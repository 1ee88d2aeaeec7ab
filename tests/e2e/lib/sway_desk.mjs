// The headless sway desk of wayland.mjs (pixman renderer, XWayland, its own
// session bus, PipeWire and the wlroots portal, run as a user of its own),
// brought up without the desktop portal, which a test starts when it wants
// one; the real program is started on it as that user.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, IDENTIFIER, LOG_NAME, waitFor } from './desktop.mjs';
import { WaylandDesk, xSide } from './wayland.mjs';

export class SwayDesk extends WaylandDesk {
  // `outputs`: sizes laid out left to right, HEADLESS-1 first.
  constructor({ outputs = [{ width: 1920, height: 1080 }] } = {}) {
    super({ kind: 'sway', monitors: outputs });
  }

  // The outputs as sway lays them out: {name, x, y, width, height, ...}.
  get outputs() { return this.monitors; }

  async start() {
    await super.start();
    await this.withoutPortal();
    return this;
  }

  // A native Wayland window in four solid colours floating over the whole
  // of the output.
  async showQuadrants(output, colours) {
    const { x, y, width, height } = output;
    return this.testWindow({ box: { x, y, width, height }, colors: colours });
  }

  // The XWayland windows on the desk (sway's tree): {id, name, rect}.
  async x11Views() {
    const found = [];
    const walk = (n) => {
      if (n.shell === 'xwayland') found.push({ id: n.id, name: n.name, rect: n.rect, pid: n.pid });
      for (const c of [...(n.nodes ?? []), ...(n.floating_nodes ?? [])]) walk(c);
    };
    walk(JSON.parse(await this.swaymsg(['-t', 'get_tree'], { raw: true })));
    return found;
  }

  // XWayland hands keys (XTEST ones too) to X clients only while one of its
  // windows has the keyboard: the program's windows float onto the output's
  // workspace, and one of them takes the focus.
  async focusProgram(output) {
    const views = await waitFor('a window of the program', async () => {
      const v = await this.x11Views();
      return v.length ? v : null;
    }, { timeout: 20000 });
    const workspace = JSON.parse(await this.swaymsg(['-t', 'get_outputs'], { raw: true }))
      .find((o) => o.name === output.name).current_workspace;
    for (const v of views) {
      await this.swaymsg([`[con_id=${v.id}]`, 'move', 'to', 'workspace', workspace]);
      await this.swaymsg([`[con_id=${v.id}]`, 'floating', 'enable']);
    }
    await this.swaymsg([`[con_id=${views[0].id}]`, 'focus']);
    return views;
  }

  // A picture of one output as the compositor shows it (grim).
  async grabOutput(output, file) {
    return this.readback({ monitor: this.monitors.indexOf(output), file });
  }

  get dataDir() { return path.join(this.env.XDG_DATA_HOME, IDENTIFIER); }
  readLog() {
    const f = path.join(this.dataDir, 'logs', LOG_NAME);
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '';
  }

  // The capture files the program wrote, by monitor id.
  captureFiles() {
    return Object.fromEntries(Object.keys(this.frozenPictures()).map((p) => [/_(\d+)\.png$/.exec(p)[1], p]));
  }

  async launch({ ready = /deviceId: [0-9a-f]{32}/, timeout = 60000 } = {}) {
    this.exe = this.reach(EXE);
    return super.launch({ exe: this.exe, ready, timeout });
  }

  // The program's mapped X windows with their sizes, {id, WIDTH, HEIGHT, ...}.
  visibleWindows() {
    const x = xSide(this);
    const ids = x.run(['xdotool', 'search', '--onlyvisible', '--pid', String(this.app.pid)]).split('\n').filter(Boolean);
    return ids.map((id) => ({ id, ...x.geometry(id) }));
  }

  // What a key the user bound in sway's configuration runs: the program's
  // own command, handed to the running program (sway gives programs no
  // global keys).
  screenshotCommand() {
    return spawnSync('setpriv', [`--reuid=${this.uid}`, `--regid=${this.gid}`, '--clear-groups', '--', this.exe, '--screenshot'],
      { env: this.env, encoding: 'utf8' });
  }
}
