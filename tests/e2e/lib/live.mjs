// Helpers that hold one connection to a desk's X server open for a whole
// test, for the moments when the server is busy: there a new client waits
// for every round trip of its set-up, and a click or a look made by a
// process started for it comes late.
import { spawn } from 'node:child_process';

// The pointer, driven by one xdotool that reads its commands as they come.
// Every command is followed by a question about the pointer; the server
// answers a client's requests in order, so the answer says that the command
// has been carried out (a move, with no waiting for a motion as --sync does).
export class Hand {
  constructor(desk) {
    this.desk = desk;
    this.waiting = [];
    this.restarts = 0;
    this.start();
  }

  start() {
    const child = spawn('stdbuf', ['-oL', 'xdotool', '-'], { env: this.desk.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child = child;
    this.desk.procs.push(child);
    this.err = '';
    let rest = '';
    child.stdout.on('data', (b) => {
      const lines = (rest + b).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const m = /^x:(-?\d+) y:(-?\d+) /.exec(line);
        if (m) this.waiting.shift()?.resolve({ x: Number(m[1]), y: Number(m[2]) });
      }
    });
    child.stderr.on('data', (b) => { this.err = (this.err + b).slice(-2000); });
    child.stdin.on('error', () => {});
    child.on('exit', (code) => {
      // The question about the pointer also looks for the window under it
      // (its properties, its children), and xdotool ends on the X error it
      // meets when that window is destroyed meanwhile. Its moves and clicks
      // touch no window, so the command before the question was carried out:
      // a new xdotool asks again, and carries out the commands that came
      // after it.
      const lost = /BadWindow/.test(this.err);
      if (this.waiting.length && lost && this.restarts < 5 && this.desk.xvfb?.exitCode === null) {
        this.restarts++;
        this.start();
        this.waiting.forEach((w, i) => this.child.stdin.write(`${i ? `${w.command}\n` : ''}getmouselocation\n`));
        return;
      }
      for (const w of this.waiting.splice(0)) w.reject(new Error(`xdotool ended (${code}): ${this.err.trim()}`));
    });
  }

  // Sends `command` and resolves with where the pointer is once it is done.
  send(command, timeout = 30000) {
    if (this.child.exitCode !== null) return Promise.reject(new Error(`xdotool has ended: ${this.err.trim()}`));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`xdotool did not carry out "${command}" in ${timeout} ms: ${this.err.trim()}`)), timeout);
      this.waiting.push({
        command,
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.child.stdin.write(`${command}\ngetmouselocation\n`);
    });
  }

  async move(x, y) {
    const at = await this.send(`mousemove ${x} ${y}`);
    if (at.x !== x || at.y !== y) throw new Error(`the pointer went to ${at.x},${at.y}, not ${x},${y}`);
  }

  // A press and release of the left button where the pointer is; resolves
  // with the moment the press was sent, once it has been carried out.
  async click() {
    const at = Date.now();
    await this.send('click 1');
    return at;
  }
}

// A box of the desk read over and over by one ffmpeg (`fps` times a second),
// for a change that must be seen soon after it shows. Each picture is the
// box's RGB bytes, stamped when it came.
export class BoxWatch {
  constructor(desk, box, fps = 10) {
    this.box = box;
    this.size = box.width * box.height * 3;
    this.frames = 0;
    this.last = null;
    this.listeners = new Set();
    this.err = '';
    const child = spawn('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', String(fps),
      '-video_size', `${box.width}x${box.height}`, '-i', `${desk.display}+${box.x},${box.y}`,
      '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { env: desk.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    desk.procs.push(child);
    let chunks = [];
    let have = 0;
    child.stdout.on('data', (b) => {
      chunks.push(b);
      have += b.length;
      while (have >= this.size) {
        const all = Buffer.concat(chunks);
        this.frames++;
        this.last = { bytes: all.subarray(0, this.size), t: Date.now() };
        chunks = [all.subarray(this.size)];
        have = all.length - this.size;
        for (const l of this.listeners) l(this.last);
      }
    });
    child.stderr.on('data', (b) => { this.err = (this.err + b).slice(-2000); });
    this.ended = new Promise((r) => child.on('exit', (code) => { this.exitCode = code; r(); for (const l of this.listeners) l(null); }));
  }

  // Resolves with the first picture at or after `since` (ms) for which
  // `test(bytes)` holds, or with null once `timeout` ms have passed or
  // `giveUp()` holds (asked with every picture).
  until(test, { since = 0, timeout = 10000, giveUp = () => false } = {}) {
    return new Promise((resolve, reject) => {
      const done = (v, e) => { clearTimeout(timer); this.listeners.delete(look); if (e) reject(e); else resolve(v); };
      const look = (frame) => {
        if (!frame) return done(null, new Error(`the box watch ended (${this.exitCode}): ${this.err.trim()}`));
        if (frame.t < since) return;
        if (test(frame.bytes)) done(frame);
        else if (giveUp()) done(null);
      };
      const timer = setTimeout(() => done(null), timeout);
      this.listeners.add(look);
      if (this.child.exitCode !== null) look(null);
    });
  }

  // The first picture (after `since`).
  next(since = 0, timeout = 10000) {
    return this.until(() => true, { since, timeout }).then((f) => {
      if (!f) throw new Error(`no picture of the box in ${timeout} ms: ${this.err.trim()}`);
      return f;
    });
  }

  stop() {
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
    return this.ended;
  }
}
