// The headless Wayland desks the Wayland tests run on: each comes up by
// itself as a user of its own, lays out two monitors (one at scale 2), shows
// a native window exactly where it is asked and reads it back, gives it keys,
// carries the clipboard between X11 and native clients, and leaves no
// process behind, even when the test process itself dies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WaylandDesk, deskMissing, quadrantMismatch, comboKeys, QUADRANTS } from './lib/wayland.mjs';
import { rgb, waitFor } from './lib/desktop.mjs';

const MONITORS = [{ width: 1920, height: 1080, scale: 2 }, { width: 1280, height: 720 }];
const OTHER = ['#305070', '#90a030', '#c05090', '#40c0b0']; // the second monitor's window
const X11 = ['#602010', '#106020', '#101060', '#606010']; // the X11 window

const png = (color, size) => spawnSync('convert', ['-size', size, `xc:${color}`, '-define', 'png:exclude-chunks=date,time', 'png:-']).stdout;

function readbackIs(file, width, height, colors) {
  const size = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
  assert.deepEqual(size, [width, height], 'the readback is the monitor in its own pixels');
  assert.equal(quadrantMismatch({ width, height, bytes: rgb(file, { x: 0, y: 0, width, height }) }, colors), '');
}

const marked = (id) => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
  try { return fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`TOVIK_DESK=${id}`); } catch { return false; }
});

test('key combinations name the keys pressed in order', () => {
  const cases = [
    ['Escape', ['Escape']],
    ['super+shift+z', ['Super_L', 'Shift_L', 'z']],
    ['Ctrl+A', ['Control_L', 'a']],
    ['alt + F4', ['Alt_L', 'F4']],
  ];
  for (const [combo, keys] of cases) assert.deepEqual(comboKeys(combo), keys, combo);
  for (const bad of ['', '+', 'hyper+x', 'ctrl+é']) assert.throws(() => comboKeys(bad), /key/, bad);
});

test('a quadrant readback is exact or says which quadrant is off', () => {
  const colors = ['#010203', '#040506', '#070809', '#0a0b0c'];
  const picture = (w, h, off = null) => {
    const bytes = Buffer.alloc(w * h * 3);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      const q = (y < Math.floor(h / 2) ? 0 : 2) + (x < Math.floor(w / 2) ? 0 : 1);
      const c = off && off[0] === x && off[1] === y ? '#ffffff' : colors[q];
      [1, 3, 5].forEach((k, i) => { bytes[(y * w + x) * 3 + i] = parseInt(c.slice(k, k + 2), 16); });
    }
    return { width: w, height: h, bytes };
  };
  assert.equal(quadrantMismatch(picture(6, 4), colors), '');
  assert.equal(quadrantMismatch(picture(5, 3), colors), '', 'odd sizes: the right and bottom halves are the larger');
  assert.match(quadrantMismatch(picture(6, 4, [5, 3]), colors), /^6x4: quadrant 3 1 pixels off \(first 5,3=#ffffff\)$/);
  assert.match(quadrantMismatch(picture(6, 4), ['#010203', '#040506', '#0a0b0c', '#070809']), /quadrant 2 .*quadrant 3/);
});

for (const kind of ['gnome', 'sway']) {
  test(`a headless ${kind} desk: two monitors read back exactly, keys, the clipboard both ways, nothing left`,
    { skip: deskMissing(kind) ?? false, timeout: 300000 }, async (t) => {
      const desk = new WaylandDesk({ kind, monitors: MONITORS });
      let root;
      try {
        await desk.start();
        root = desk.root;
        t.diagnostic(`${kind} up in ${desk.times.up} ms (compositor ${desk.times.shell} ms, portal ${desk.times.portal} ms)`);
        const env = desk.env;
        for (const k of ['WAYLAND_DISPLAY', 'DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR']) assert.ok(env[k], k);
        assert.equal(env.XDG_SESSION_TYPE, 'wayland');
        assert.equal(env.XDG_CURRENT_DESKTOP, kind === 'gnome' ? 'GNOME' : 'sway');
        if (kind === 'gnome') assert.ok(fs.existsSync(env.XAUTHORITY), 'XWayland\'s cookie');
        const rt = fs.statSync(env.XDG_RUNTIME_DIR);
        assert.deepEqual([rt.mode & 0o777, rt.uid], [0o700, desk.uid], 'the runtime folder is the user\'s alone');
        assert.ok(fs.existsSync(path.join(env.XDG_RUNTIME_DIR, env.WAYLAND_DISPLAY)));

        // The layout: side by side, the first at scale 2 (GNOME keeps it
        // 1920 wide in the layout, sway halves it), each its own pixels.
        const [a, b] = desk.monitors;
        assert.equal(desk.monitors.length, 2);
        assert.deepEqual([a.scale, a.pixelWidth, a.pixelHeight, b.scale, b.pixelWidth, b.pixelHeight], [2, 1920, 1080, 1, 1280, 720]);
        assert.deepEqual([a.x, a.y, b.x, b.y, b.width, b.height], [0, 0, a.width, 0, 1280, 720]);
        assert.equal(a.width, kind === 'gnome' ? 1920 : 960);

        // sway places a window in a box of the layout, exactly (a full-screen
        // window would cover it: this one comes first).
        if (kind === 'sway') {
          const boxed = await desk.testWindow({ box: { x: b.x + 101, y: 57, width: 401, height: 301 }, colors: OTHER.slice().reverse() });
          readbackIs(await desk.readback({ box: boxed.box }), 401, 301, OTHER.slice().reverse());
          await boxed.close();
        }

        // A native window filling each monitor, read back whole and exact.
        const first = await desk.testWindow({ monitor: 0, colors: QUADRANTS });
        assert.match(await first.proc.call('mapped'), / scale 2$/);
        readbackIs(await desk.readback({ monitor: 0 }), 1920, 1080, QUADRANTS);
        const second = await desk.testWindow({ monitor: 1, colors: OTHER });
        readbackIs(await desk.readback({ monitor: 1 }), 1280, 720, OTHER);

        // The screenshot portal answers a host program with no dialog (on
        // GNOME the permission is set ahead), a picture of the whole desk.
        const shot = await desk.portalScreenshot();
        const [w, h] = spawnSync('identify', ['-format', '%w %h', shot.file], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
        assert.ok(w >= a.width + b.width && h >= 720, `the portal's picture is ${w}x${h}`);
        t.diagnostic(`${kind}: the screenshot portal answered in ${shot.ms} ms`);

        // Keys reach the focused native window, a modifier with them.
        await desk.key('shift+a');
        await second.waitKey('press A');
        await desk.key('Escape');
        await second.waitKey('press Escape');

        // GNOME's keybinding daemon runs a custom keybinding's command on its keys.
        if (kind === 'gnome') {
          await desk.startMediaKeys();
          const fired = path.join(desk.io, 'fired');
          const where = '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/';
          const binding = `org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:${where}`;
          await desk.gsettings(['set', binding, 'name', 'probe']);
          await desk.gsettings(['set', binding, 'command', `touch ${fired}`]);
          await desk.gsettings(['set', binding, 'binding', '<Super><Shift>z']);
          await desk.gsettings(['set', 'org.gnome.settings-daemon.plugins.media-keys', 'custom-keybindings', `['${where}']`]);
          // Pressed again until the daemon has grabbed it (it says nothing when it has).
          await waitFor('the keybinding\'s command', async () => {
            await desk.key('super+shift+z');
            return waitFor('the file', () => fs.existsSync(fired), { timeout: 2000, interval: 50 }).catch(() => false);
          }, { timeout: 30000, interval: 100 });
        }

        // The clipboard: an X11 client's picture is read by a native client
        // byte for byte; a native client's text by an X11 one. (sway hands
        // the X side's selection over while an X window has the keyboard.)
        const x = await desk.testWindow({ monitor: 0, x11: true, colors: X11 });
        const picture = png('#4080c0', '13x7');
        await desk.clipboardFromX('image/png', picture);
        await second.focus();
        let pasted = null;
        await waitFor('the X picture on the native side', async () => (pasted = await desk.clipboard('image/png', { window: second }))?.equals(picture),
          { timeout: 20000, interval: 200 }).catch(() => assert.deepEqual(pasted, picture));
        if (kind === 'sway') assert.deepEqual(await desk.clipboard('image/png', { window: null }), picture, 'wl-paste');
        assert.equal(await desk.clipboard('text/uri-list', { window: second }), null, 'a type not offered');
        await second.copy('text/plain', Buffer.from('剪贴板 from Wayland'));
        if (kind === 'sway') await x.focus();
        let seen = null;
        await waitFor('the native text on the X side', async () => (seen = await desk.clipboardToX('UTF8_STRING'))?.toString() === '剪贴板 from Wayland',
          { timeout: 20000, interval: 200 }).catch(() => assert.equal(seen?.toString(), '剪贴板 from Wayland'));

        // A program in a folder the desk's user cannot enter runs from a copy.
        const closed = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-closed-'));
        try {
          fs.chmodSync(closed, 0o700);
          fs.copyFileSync('/bin/echo', path.join(closed, 'probe'));
          fs.mkdirSync(path.join(closed, 'web-dist'));
          fs.writeFileSync(path.join(closed, 'web-dist', 'index.html'), 'page');
          const exe = desk.reach(path.join(closed, 'probe'));
          assert.notEqual(exe, path.join(closed, 'probe'));
          assert.equal(await desk.run([exe, 'ran']), 'ran\n');
          assert.equal(fs.readFileSync(path.join(path.dirname(exe), 'web-dist', 'index.html'), 'utf8'), 'page');
        } finally {
          fs.rmSync(closed, { recursive: true, force: true });
        }
      } finally {
        await desk.stop();
        t.diagnostic(`${kind} down in ${desk.times.down} ms`);
      }
      assert.deepEqual(desk.left, [], 'no process of the desk outlives it');
      assert.deepEqual(marked(desk.id), []);
      assert.ok(!fs.existsSync(root), 'the desk\'s folders are removed');
    });
}

test('a desk whose test process dies is ended whole by its keeper', { skip: deskMissing('sway') ?? false, timeout: 120000 }, async () => {
  // A test process that brings a desk up and is killed outright: no stop().
  const child = spawn(process.execPath, ['--input-type=module', '-e', `
    import { WaylandDesk } from ${JSON.stringify(new URL('./lib/wayland.mjs', import.meta.url).href)};
    const desk = await new WaylandDesk({ kind: 'sway', monitors: [{ width: 800, height: 600 }] }).start();
    await desk.testWindow({ monitor: 0 });
    console.log(JSON.stringify({ id: desk.id, root: desk.root }));
    setInterval(() => {}, 1000);
  `], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const { id, root } = await waitFor('the desk in the child', () => (/^\{.*\}$/m.exec(out) ? JSON.parse(/^\{.*\}$/m.exec(out)[0]) : null),
    { timeout: 90000 });
  try {
    assert.ok(marked(id).length >= 6, 'the desk runs');
    child.kill('SIGKILL');
    await waitFor('every process of the desk to end', () => marked(id).length === 0, { timeout: 30000 });
  } finally {
    if (child.exitCode === null) child.kill('SIGKILL');
    for (const p of marked(id)) try { process.kill(Number(p), 'SIGKILL'); } catch {}
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a headless KDE desk comes up with its portal\'s GlobalShortcuts, and leaves nothing', { skip: deskMissing('kde') ?? false, timeout: 180000 }, async (t) => {
  const desk = new WaylandDesk({ kind: 'kde', monitors: [{ width: 1280, height: 720 }] });
  try {
    await desk.start();
    t.diagnostic(`kde up in ${desk.times.up} ms`);
    const version = await desk.gdbus(['call', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop',
      '--method', 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.portal.GlobalShortcuts', 'version']);
    assert.match(version, /uint32 [1-9]/);
  } finally {
    await desk.stop();
  }
  assert.deepEqual(desk.left, []);
});
