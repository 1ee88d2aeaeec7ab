// On a desk of two monitors every window and panel of the program exists from
// start-up, with its size and on its monitor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, waitFor, parseGeometry } from './lib/desktop.mjs';

const MONITORS = [{ width: 1920, height: 1080 }, { width: 1600, height: 900 }];

const geometry = (d, id) => parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id]));

// label -> geometry, from the role every window carries.
function windowsByLabel(d) {
  const out = new Map();
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)) {
    const m = /"(.*)"/.exec(d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']));
    if (m) out.set(m[1], { id, ...geometry(d, id) });
  }
  return out;
}

let d;
before(async () => { d = await new Desktop({ monitors: MONITORS }).start(); });
after(async () => { await d.stop(); });

test('every window and panel exists from start-up with its size and place', async () => {
  await d.launch();
  const ids = await waitFor('screen_ids stored', () => d.readStore().screen_ids);
  assert.equal(ids.length, 2, `screen_ids ${JSON.stringify(ids)}`);
  assert.notEqual(ids[0], ids[1]);

  const singles = {
    main: [400, 740],
    shortcut_window: [420, 220],
    about_window: [420, 260],
    save_window: [420, 260],
    more_setting_window: [420, 212],
    toast_panel: [300, 60],
    recorder_bar_panel: [256, 44],
    video_crop_window: [560, 500],
  };
  const wins = await waitFor('all windows built', () => {
    const w = windowsByLabel(d);
    return w.size >= 8 + 3 * 2 + 1 + 1 ? w : null;
  });
  for (const [label, [w, h]] of Object.entries(singles)) {
    const g = wins.get(label);
    assert.ok(g, `${label} exists`);
    assert.deepEqual([g.WIDTH, g.HEIGHT], [w, h], label);
  }
  assert.ok(wins.has('mobile_wrap_window'), 'mobile_wrap_window exists');
  assert.ok(!wins.has('choose_wrap_window'), 'the device-frame chooser is built on demand only');

  MONITORS.forEach((m, i) => {
    const id = ids[i];
    // The capture and recording panels cover the monitor and reach one point above it.
    for (const kind of ['screenshot_panel', 'screen_recording_panel']) {
      const g = wins.get(`${kind}_${id}`);
      assert.ok(g, `${kind}_${id} exists`);
      assert.deepEqual([g.X, g.Y, g.WIDTH, g.HEIGHT], [m.x, m.y - 1, m.width, m.height + 1], `${kind}_${id}`);
    }
    const dialog = wins.get(`dialog_panel_${id}`);
    assert.ok(dialog, `dialog_panel_${id} exists`);
    assert.deepEqual([dialog.WIDTH, dialog.HEIGHT], [420, 240]);
    assert.ok(dialog.X >= m.x && dialog.X + 420 <= m.x + m.width, `dialog_panel_${id} lies on its monitor`);
  });
  // The preview window lives on the primary monitor only.
  assert.deepEqual([wins.get(`preview_panel_${ids[0]}`)?.WIDTH, wins.get(`preview_panel_${ids[0]}`)?.HEIGHT], [1280, 720]);
  assert.ok(!wins.has(`preview_panel_${ids[1]}`), 'no preview window on the second monitor');

  // Only main is on screen after start-up; the phone-frame panel stays ordered in
  // with no area until a frame sizes it.
  const mobile = wins.get('mobile_wrap_window');
  assert.ok(mobile.WIDTH <= 1 && mobile.HEIGHT <= 1, 'the phone-frame panel has no area');
  const visible = d.visibleWindows().map((w) => w.id).filter((id) => id !== mobile.id);
  assert.deepEqual(visible, [wins.get('main').id]);
});
