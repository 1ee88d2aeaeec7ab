// A recording that the program's rest would fall into, with the real program
// on a two-monitor desk under Xvfb with a compositor: a screenshot copied, and
// 2 s later a recording started, so that the quiet spell after the screenshot
// ends while the recorder bar is up. The rest waits for the recording: the
// stop click on the bar is heard at once (the recording's ffmpeg is gone
// within a second), the clip lasts as long as the bar was up, and the web
// process's relief comes only once the trim window has gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, colorIn } from './lib/desktop.mjs';
import { Hand } from './lib/live.mjs';
import { MapWatch } from './lib/map_watch.mjs';
import { User, RECORDING_KEY, REGION, startTheDay } from './lib/use.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];
const BAR = { width: 256, height: 44 };
const TRIM = { width: 560, height: 500 };
const PRIMARY = '#1B77FF';
const RECORD_SECONDS = 20;
const RELIEF = /the web process holds \d+ MiB at rest/g;

let d;
let user;
let maps;
const logged = (re) => (d.readLog().match(re) ?? []).length;
const ffmpegChildren = () => d.xTry('pgrep', ['-P', String(d.app.pid), 'ffmpeg']).trim().split('\n').filter(Boolean);
const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));

function probeDuration(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return Number(r.stdout.trim());
}

before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  maps = await new MapWatch(d).start();
  user = new User(d, new Hand(d));
  await startTheDay(d);
});
after(async () => { await d.stop(); });

// The program's own rest after its start, and the overlays' pages loaded by
// a first opening left with Escape, are over before the day begins.
async function quietDesk() {
  await waitFor('the web process measured at rest after start', () => logged(RELIEF) >= 1, { timeout: 60000, interval: 250 });
  await waitFor('both overlays', async () => {
    d.x('xdotool', ['key', RECORDING_KEY]);
    await sleep(800);
    return user.fullScreenPanels() === 2;
  }, { timeout: 60000, interval: 300 });
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the overlays gone', () => user.fullScreenPanels() === 0, { timeout: 10000, interval: 250 });
}

// Waits until a whole quiet spell passes without a relief: the rest after
// what came before (a fresh web process, too, and its own measure) is over.
const restOver = () => waitFor('no rest left to come', async () => {
  const n = logged(RELIEF);
  await sleep(12000);
  return logged(RELIEF) === n;
}, { timeout: 120000, interval: 0 });

// A screenshot copied, then 2 s later a recording of the region started;
// `stopAt({ capturedAt, shownAt })` says when the stop on the bar is
// clicked (ms). Checks that the click is heard at once and the clip lasts as
// long as the bar was up, that the web process's relief never ran from the
// screenshot to the trim window's hiding, and that it comes after it.
async function recordAfterScreenshot(t, stopAt) {
  await restOver();
  // A press that comes while a fresh web process loads the capture pages is
  // declined: it is pressed again.
  await user.captures(0, 1, { pressAgain: true });
  const capturedAt = Date.now();
  const reliefs = logged(RELIEF);
  await sleep(2000);

  d.x('xdotool', ['key', RECORDING_KEY]);
  await waitFor('both overlays for the recording', () => user.fullScreenPanels() === 2, { timeout: 10000, interval: 100 });
  await sleep(300);
  await d.drag({ x: REGION.x, y: REGION.y }, { x: REGION.x + REGION.width, y: REGION.y + REGION.height }, { steps: 8, sync: true, releaseMs: 100 });
  const row = { x: REGION.x, y: REGION.y + REGION.height + 10, width: REGION.width, height: 44 };
  const start = await waitFor('the start button', () => {
    const f = colorIn(d.grab(row), row, PRIMARY, 20);
    return f.n > 200 && f;
  }, { timeout: 10000, interval: 200 });
  const startedAt = await user.click(start.cx, start.cy);
  const bar = await waitFor('the recorder bar', () => user.windowsOfSize(BAR.width, BAR.height)[0], { timeout: 20000, interval: 200 });
  const shownAt = await waitFor('the recorder bar\'s map event', () => maps.mappedAt(bar.id, startedAt), { timeout: 5000, interval: 50 });
  const recorders = await waitFor('the recording\'s ffmpeg', () => { const p = ffmpegChildren(); return p.length > 0 && p; }, { timeout: 10000, interval: 100 });
  t.diagnostic(`the bar showed ${shownAt - capturedAt} ms after the screenshot`);

  // The stop button is enabled from the bar's first tick on.
  await sleep(Math.max(stopAt({ capturedAt, shownAt }), shownAt + 1500) - Date.now());
  const reliefsDuring = logged(RELIEF) - reliefs;
  const logFrom = d.readLog().length;
  const stoppedAt = await user.click(bar.X + bar.WIDTH - 12 - 36, bar.Y + 22);
  const gone = await waitFor('the recording\'s ffmpeg ended', () => !recorders.some(alive) && Date.now(), { timeout: 15000, interval: 20 })
    .catch(() => null);
  assert.ok(gone !== null, `the stop click ${stoppedAt - capturedAt} ms after the screenshot was not heard: ffmpeg still runs 15 s after it`);
  t.diagnostic(`stop clicked ${stoppedAt - capturedAt} ms after the screenshot; ffmpeg gone ${gone - stoppedAt} ms after the click`);
  assert.ok(gone - stoppedAt <= 1000, `ffmpeg gone ${gone - stoppedAt} ms after the stop click`);

  const stopped = await waitFor('the recording finished', () => /\[录屏\] 录制已停止，总时长: ([\d.]+)秒，格式: \S+, 输出路径: (.+)/.exec(d.readLog().slice(logFrom)), { timeout: 30000, interval: 200 });
  const onBar = (stoppedAt - shownAt) / 1000;
  const clip = probeDuration(path.join(stopped[2].trim(), 'record.mp4'));
  t.diagnostic(`on the bar ${onBar} s; clip ${clip} s`);
  assert.ok(Math.abs(clip - onBar) <= 0.5, `the clip lasts ${clip} s for ${onBar} s on the bar`);
  assert.equal(reliefsDuring, 0, 'the web process was relieved while the recording ran');

  // Once the trim window has gone, the rest comes.
  const trim = await waitFor('the trim window', () => user.windowsOfSize(TRIM.width, TRIM.height)[0], { timeout: 20000, interval: 300 });
  await sleep(1000);
  assert.equal(logged(RELIEF), reliefs, 'the web process was relieved while the trim window was up');
  await user.click(trim.X + 16 + 7, trim.Y + 12 + 7);
  await waitFor('the trim window hidden', () => user.windowsOfSize(TRIM.width, TRIM.height).length === 0, { timeout: 10000, interval: 250 });
  await waitFor('the web process relieved at rest after the recording', () => logged(RELIEF) > reliefs, { timeout: 60000, interval: 250 });
}

test('a recording of 20 s started 2 s after a screenshot is stopped by its click on the bar', async (t) => {
  await quietDesk();
  await recordAfterScreenshot(t, ({ shownAt }) => shownAt + RECORD_SECONDS * 1000);
});

// The quiet spell after the screenshot ends 10 s after the capture panels'
// hiding, a moment before the clipboard is seen to hold the picture here: the
// relief would have run about 9.8 s after that, with the bar up.
test('a stop clicked at the moment the rest would have come is heard', async (t) => {
  await recordAfterScreenshot(t, ({ capturedAt }) => capturedAt + 9800);
});
