// When windows of a desk show, from the X server's own map events rather than
// from listings of the windows: `xev` on the root window reports each
// top-level window that maps, a window of its own (override-redirect) or the
// frame the window manager has put a window into, and a process beside the
// test stamps each report as it comes.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { waitFor } from './desktop.mjs';

const STAMPER = path.join(path.dirname(new URL(import.meta.url).pathname), 'stamp_lines.mjs');

// The structure events of one `xev` report: "MapNotify event, serial 18, ...",
// then indented lines with the fields, then a blank line.
const FIELDS = /\b(window|parent|atom) (0x[0-9a-f]+)/g;

export class MapWatch {
  constructor(desk) {
    this.desk = desk;
    this.events = []; // { t, type, window, parent, text }
    this.current = null;
    this.rest = '';
  }

  // Starts the watch; resolves once the server sends it events (a property
  // the watch sets on the root window comes back).
  async start() {
    const child = spawn(process.execPath, [STAMPER, 'xev', '-root', '-event', 'substructure', '-event', 'property'],
      { env: this.desk.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    this.desk.procs.push(child);
    this.err = '';
    child.stderr.on('data', (b) => { this.err = (this.err + b).slice(-2000); });
    child.stdout.on('data', (b) => this.read(String(b)));
    const probe = `_TOVIK_E2E_WATCH_${process.pid}`;
    await waitFor('the X map watch listening', () => {
      if (child.exitCode !== null) throw new Error(`xev ended: ${this.err}`);
      spawnSync('xprop', ['-root', '-f', probe, '8s', '-set', probe, 'x'], { env: this.desk.env, stdio: 'ignore', timeout: 5000 });
      return this.events.some((e) => e.type === 'PropertyNotify' && e.text.includes(`(${probe})`));
    }, { timeout: 20000, interval: 200 });
    return this;
  }

  read(text) {
    const lines = (this.rest + text).split('\n');
    this.rest = lines.pop();
    for (const line of lines) {
      const m = /^(\d+) (.*)$/.exec(line);
      if (!m) continue;
      const [, t, body] = m;
      const head = /^(\w+) event, serial/.exec(body);
      if (head) {
        this.end();
        this.current = { t: Number(t), type: head[1], text: body };
      } else if (!body.trim()) {
        this.end();
      } else if (this.current) {
        this.current.text += `\n${body}`;
      }
    }
  }

  end() {
    const e = this.current;
    this.current = null;
    if (!e) return;
    // The first line names the window the event was selected on (the root);
    // the indented ones the window it is about.
    const body = e.text.slice(e.text.indexOf('\n') + 1);
    for (const [, k, v] of body.matchAll(FIELDS)) if (k !== 'atom' && !(k in e)) e[k] = Number(v);
    this.events.push(e);
  }

  // When the top-level window `id` (as xdotool gives it) first showed at or
  // after `since` (ms): its own map, or the map of the frame it was last put
  // into before that; null when it has not shown since.
  mappedAt(id, since = 0) {
    const win = Number(id);
    let frame = null;
    for (const e of this.events) {
      if (e.type === 'ReparentNotify' && e.window === win) frame = e.parent;
      if (e.type === 'MapNotify' && e.t >= since && (e.window === win || e.window === frame)) return e.t;
    }
    return null;
  }

  // The windows that mapped at or after `since`, for a failure to name.
  mapsSince(since) {
    return this.events.filter((e) => e.type === 'MapNotify' && e.t >= since).map((e) => `0x${e.window.toString(16)} at +${e.t - since} ms`);
  }
}
