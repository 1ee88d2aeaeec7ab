// A user's day with the program on a two-monitor desk, as the use-and-rest
// benchmark and the end-to-end tests of rest drive it: screenshots copied with
// the shortcut, a drag and a double click, and recordings stopped on the
// recorder bar whose trim window is closed with its close button. The desk's
// second monitor starts at x 1920; a moving picture is expected to fill the
// region.
import { spawn } from 'node:child_process';
import { waitFor, sleep, colorIn, parseGeometry } from './desktop.mjs';

export const SCREENSHOT_KEY = 'super+shift+z';
export const RECORDING_KEY = 'super+shift+r';
export const REGION = { x: 2120, y: 200, width: 800, height: 600 };
const BAR = { width: 256, height: 44 };
const TRIM = { width: 560, height: 500 };
const PRIMARY = '#1B77FF';

// The day's desk on a started Desktop: a compositor (the recording overlays
// are see-through, black without one), the moving picture over the region,
// the program started and its main window closed, the picture kept below
// every panel as another program's window would be.
export async function startTheDay(d) {
  d.procs.push(spawn('xcompmgr', [], { env: d.env, stdio: 'ignore' }));
  d.procs.push(spawn('ffplay', ['-v', 'error', '-an', '-noborder', '-left', String(REGION.x), '-top', String(REGION.y), '-x', String(REGION.width), '-y', String(REGION.height),
    '-f', 'lavfi', `testsrc2=size=${REGION.width}x${REGION.height}:rate=30`], { env: { ...d.env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' }));
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400), { timeout: 30000 });
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));
  const picture = await waitFor('the moving picture', () => d.xTry('xdotool', ['search', '--onlyvisible', '--class', 'ffplay']).trim().split('\n')[0], { timeout: 10000 });
  d.x('wmctrl', ['-i', '-r', picture, '-b', 'add,below']);
}

export class User {
  // `d`: a started Desktop with the program launched; `hand`: its Hand.
  constructor(d, hand) {
    this.d = d;
    this.hand = hand;
  }

  fullScreenPanels() { return this.d.visibleGeometries().filter((g) => g.WIDTH === 1920 && g.HEIGHT >= 1080).length; }
  windowsOfSize(w, h) { return this.d.visibleGeometries().filter((g) => g.WIDTH === w && g.HEIGHT === h); }

  async click(x, y) {
    await this.hand.move(x, y);
    return this.hand.click();
  }

  clipboardHasPng() {
    return this.d.xTry('sh', ['-c', 'timeout 2 xclip -selection clipboard -t TARGETS -o']).split('\n').includes('image/png');
  }

  // xclip stays behind as the owner until another client takes the CLIPBOARD.
  takeClipboard() { this.d.xTry('sh', ['-c', 'printf x | xclip -selection clipboard -i >/dev/null 2>&1']); }

  savedLines() { return (this.d.readLog().match(/的截图已保存到临时文件/g) ?? []).length; }

  // Shortcut, a region dragged on monitor 2, a double click in it: waits for
  // the PNG on the clipboard and the panels gone. Answers false when this
  // capture did not come through (the caller tries again). With `pressAgain`,
  // the shortcut is pressed again each second until the capture starts: the
  // program declines it while its capture pages load at start. With
  // `pressed`, the shortcut was pressed already: `saved` lines of written
  // pictures stood in the log before it.
  async captureOnce(i, { pressAgain = false, pressed = null } = {}) {
    const d = this.d;
    if (!pressed) this.takeClipboard();
    const saved = pressed ? pressed.saved : this.savedLines();
    const opened = () => (d.readLog().match(/开始执行截图操作/g) ?? []).length;
    let pressedAt = pressed ? Date.now() : 0;
    let presses = opened();
    // Both monitors' pictures are with their pages.
    await waitFor(`capture ${i}: both pictures written`, () => {
      const written = this.savedLines() >= saved + 2;
      if (!written && (pressedAt === 0 || (pressAgain && Date.now() - pressedAt > 300 && opened() > presses))) {
        presses = opened();
        d.x('xdotool', ['key', SCREENSHOT_KEY]);
        pressedAt = Date.now();
      }
      return written;
    }, { timeout: 20000, interval: 50 });
    await waitFor(`capture ${i}: both panels shown`, () => this.fullScreenPanels() === 2, { timeout: 10000, interval: 50 });
    await sleep(250);
    const a = { x: REGION.x + (i % 7) * 10, y: REGION.y + (i % 5) * 10 };
    await d.drag(a, { x: a.x + REGION.width, y: a.y + REGION.height }, { steps: 4, settleMs: 150, sync: true });
    await this.hand.move(a.x + 200, a.y + 200);
    await this.hand.send('click --repeat 2 --delay 80 1');
    try {
      await waitFor(`capture ${i}: a PNG on the clipboard`, () => this.clipboardHasPng(), { timeout: 10000, interval: 100 });
      await waitFor(`capture ${i}: the panels gone`, () => this.fullScreenPanels() === 0, { timeout: 10000, interval: 100 });
      return true;
    } catch (e) {
      console.error(`${e.message}; trying again`);
      d.x('xdotool', ['key', 'Escape']);
      await waitFor('the panels gone after Escape', () => this.fullScreenPanels() === 0, { timeout: 10000, interval: 200 });
      return false;
    }
  }

  // Captures `from` to `to` - 1, each tried up to three times.
  async captures(from, to, options = {}) {
    for (let i = from; i < to; i++) {
      let tries = 0;
      while (!(await this.captureOnce(i, options))) if (++tries === 3) throw new Error(`capture ${i} failed three times`);
      await sleep(300);
    }
  }

  // Shortcut until both monitors dim (the overlays' pages load on first
  // use), a region framed, 开始录制, three seconds on the bar, stop, the trim
  // window with the recording in it, its close button. With `pressed`, the
  // shortcut was pressed already and both monitors dim.
  async record(i, { pressed = false } = {}) {
    const d = this.d;
    if (!pressed) {
      await waitFor(`recording ${i}: both overlays`, async () => {
        d.x('xdotool', ['key', RECORDING_KEY]);
        await sleep(800);
        return this.fullScreenPanels() === 2;
      }, { timeout: 60000, interval: 300 });
    }
    await sleep(300);
    await d.drag({ x: REGION.x, y: REGION.y }, { x: REGION.x + REGION.width, y: REGION.y + REGION.height }, { steps: 8, sync: true, releaseMs: 100 });
    const row = { x: REGION.x, y: REGION.y + REGION.height + 10, width: REGION.width, height: 44 };
    const start = await waitFor(`recording ${i}: the start button`, () => {
      const f = colorIn(d.grab(row), row, PRIMARY, 20);
      return f.n > 200 && f;
    }, { timeout: 10000, interval: 200 });
    await this.click(start.cx, start.cy);
    const bar = await waitFor(`recording ${i}: the recorder bar`, () => this.windowsOfSize(BAR.width, BAR.height)[0], { timeout: 20000, interval: 200 });
    await sleep(3000);
    await this.click(bar.X + bar.WIDTH - 12 - 36, bar.Y + 22);
    const trim = await waitFor(`recording ${i}: the trim window`, () => this.windowsOfSize(TRIM.width, TRIM.height)[0], { timeout: 20000, interval: 300 });
    // The recording plays in the player box once it is finished.
    await waitFor(`recording ${i}: the recording in the trim window`, () => {
      const b = d.grab({ x: trim.X + 40, y: trim.Y + 60, width: 480, height: 200 });
      const seen = new Set();
      for (let k = 0; k + 2 < b.length; k += 3) seen.add((b[k] >> 3) * 1024 + (b[k + 1] >> 3) * 32 + (b[k + 2] >> 3));
      return seen.size > 40;
    }, { timeout: 30000, interval: 300 });
    await sleep(1000);
    await this.click(trim.X + 16 + 7, trim.Y + 12 + 7);
    await waitFor(`recording ${i}: the trim window hidden`, () => this.windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 10000, interval: 250 });
    await sleep(500);
  }
}
