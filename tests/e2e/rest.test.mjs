// A day's use and a rest, with the real program on a two-monitor desk under
// Xvfb with a compositor: two screenshots copied and a recording stopped, its
// trim window closed, grow the one web process well beyond its size at start.
// At rest, with nothing on the screen, its pages start afresh in a new web
// process, and the program goes on as before: a screenshot reaches the
// clipboard, and the recording shortcut dims both monitors (the overlays'
// pages load again on first use).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, waitFor, sleep } from './lib/desktop.mjs';
import { Hand } from './lib/live.mjs';
import { User, RECORDING_KEY, startTheDay } from './lib/use.mjs';
import { webProcesses } from './lib/procs.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }];

let d;
let user;
const logged = (re) => (d.readLog().match(re) ?? []).length;

before(async () => {
  d = await new Desktop({ monitors: MONITORS }).start();
  user = new User(d, new Hand(d));
  await startTheDay(d);
});
after(async () => { await d.stop(); });

test('at rest after a day\'s use the pages start afresh in a new web process, and the program goes on', async (t) => {
  // Quiet after its start, the program measures its web process: the mark
  // for what it grows by.
  await waitFor('the web process measured at rest after start', () => logged(/the web process holds \d+ MiB at rest/g) >= 1, { timeout: 60000, interval: 250 });
  const [first] = webProcesses(d.app.pid);
  assert.ok(first, 'a web process runs');

  await user.captures(0, 2);
  await user.record(1);
  await waitFor('the web process started afresh at rest', () => logged(/its pages start afresh in a new one/g) >= 1, { timeout: 60000, interval: 500 });
  const fresh = await waitFor('the new web process, alone', () => {
    const now = webProcesses(d.app.pid);
    return now.length === 1 && now[0] !== first && now[0];
  }, { timeout: 30000, interval: 250 });

  // Pressed as the new process loads the capture pages, the shortcut waits
  // for them: one press is enough.
  const since = Date.now();
  await user.captures(2, 3);
  t.diagnostic(`a capture came through ${Date.now() - since} ms after the new process was seen`);
  await waitFor('both monitors dimmed by the recording shortcut', async () => {
    d.x('xdotool', ['key', RECORDING_KEY]);
    await sleep(800);
    return user.fullScreenPanels() === 2;
  }, { timeout: 60000, interval: 300 });
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the overlays gone', () => user.fullScreenPanels() === 0, { timeout: 10000, interval: 250 });
  assert.deepEqual(webProcesses(d.app.pid), [fresh], 'the fresh web process serves every page');
});
