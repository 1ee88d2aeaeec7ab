// The tray icon in an XEmbed tray (trayer, the small panel Debian ships), as a
// user meets it: a click opens the menu, the keyboard picks items, and each
// item does what it says. Also the second launch that brings back the main
// window, and the conflict marker of the shortcut item.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, ROOT, waitFor, sleep, findColor } from './lib/desktop.mjs';
import { Tray, TRAY_ITEMS, shownAs } from './lib/tray.mjs';

const HOLDER = process.env.TOVIK_KEY_HOLDER ?? path.join(ROOT, 'build', 'framework', 'tests', 'gtk', 'x11_key_holder');
const PRODUCT_SITE = 'https://screenshot.tovik.invalid';

let d;
let tray;
const openMenu = () => tray.openMenu();
const closeMenu = () => tray.closeMenu();
const pick = (downs) => tray.pick(downs);

function windowOfRole(role) {
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)) {
    if (d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']).includes(`"${role}"`)) return id;
  }
  return null;
}
const isViewable = (id) => /Map State: IsViewable/.test(d.xTry('xwininfo', ['-id', id]));

async function hideMain() {
  const main = await waitFor('the main window', () => windowOfRole('main'));
  await waitFor('main on screen', () => isViewable(main));
  d.x('wmctrl', ['-i', '-c', main]);  // its close button hides it
  await waitFor('main hidden', () => !isViewable(main));
  return main;
}

before(async () => {
  d = await new Desktop().start();
  // A browser that only notes the address it was asked to open.
  const apps = path.join(d.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const opened = path.join(d.home, 'opened.txt');
  const browser = path.join(d.home, 'fake-browser');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.mkdirSync(d.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(d.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n');
  d.opened = opened;
  tray = await new Tray(d).start();
});
after(async () => { await d?.stop(); });

const autostartFile = () => path.join(d.env.XDG_CONFIG_HOME, 'autostart', 'ziv.ivorivuzovizoza.vez.desktop');

test('a click opens the menu; the keyboard picks items; each item does what it says', async () => {
  await d.launch();
  // Launch at login is on at first start: the entry names this executable.
  const entry = await waitFor('the autostart entry', () => fs.existsSync(autostartFile()) && fs.readFileSync(autostartFile(), 'utf8'));
  assert.match(entry, /^Exec=".*\/tovik-screenshot"$/m);
  assert.match(entry, /^X-GNOME-Autostart-enabled=true$/m);

  const shown = await openMenu();
  const names = shown.filter((i) => i.role === 'item').map((i) => i.name);
  assert.deepEqual(names, TRAY_ITEMS);
  assert.equal(shown.filter((i) => i.role === 'separator').length, 3);
  const shot = shown.find((i) => i.name === '截图');
  assert.equal(shownAs(shot.key), 'Shift+Super+Z');
  await closeMenu();

  // "打开Tovik" brings back a hidden main window.
  const main = await hideMain();
  await pick(1);
  await waitFor('main shown again', () => isViewable(main));

  // A site opens in the default browser. Down skips the separator after item 4.
  await pick(7);
  const url = await waitFor('the browser to be asked', () => fs.existsSync(d.opened) && fs.readFileSync(d.opened, 'utf8').trim());
  assert.equal(url, PRODUCT_SITE);

  // "开机自启动（已开启）" turns launch at login off, for the system and the store.
  await pick(6);
  await waitFor('the autostart entry removed', () => !fs.existsSync(autostartFile()));
  await waitFor('auto_start false', () => d.readStore().auto_start === false);
  const after = await openMenu();
  assert.ok(after.some((i) => i.name === '开机自启动（已关闭）'));
  await closeMenu();
});

test('a second launch while main is hidden shows main and exits 0', async () => {
  const main = await hideMain();
  const again = await d.launchAgain();
  assert.equal(again.status, 0);
  await waitFor('main shown again', () => isViewable(main));
});

test('"退出" ends the program with status 0', async () => {
  await pick(11);
  const end = await Promise.race([d.app.exited, sleep(10000).then(() => null)]);
  assert.deepEqual(end, { code: 0, signal: null });
});

test('"退出" during a recording leaves no ffmpeg and no segments', { skip: recordingOverlayMissing() }, async (t) => {
  // A recording of a region, then 退出.
  await d.launch();
  t.after(() => { if (d.app.exitCode === null) d.app.kill('SIGKILL'); });
  // The overlay pages report themselves loaded and ffmpeg is made ready some
  // time after start-up: press until the overlay shows.
  const overlay = await waitFor('the recording overlay', async () => {
    d.x('xdotool', ['key', 'super+shift+r']);
    await sleep(800);
    const id = windowOfRole(`screen_recording_panel_${d.readStore().screen_ids[0]}`);
    return id && isViewable(id) ? id : null;
  }, { timeout: 60000, interval: 300 });
  assert.ok(overlay);
  d.x('xdotool', ['mousemove', '--sync', '200', '200', 'mousedown', '1']);
  for (let i = 1; i <= 6; i++) {
    d.x('xdotool', ['mousemove', String(200 + (400 * i) / 6), String(200 + (300 * i) / 6)]);
    await sleep(40);
  }
  d.x('xdotool', ['mouseup', '1']);
  // 开始录制: the primary button of the options bar under the region.
  const row = { x: 200, y: 510, width: 400, height: 44 };
  const start = await waitFor('the start button', () => {
    const f = findColor(d.screenshot(path.join(d.home, 'region.png')), row, '#1B77FF', 20);
    return f.n > 200 && f;
  }, { timeout: 10000, interval: 200 });
  d.x('xdotool', ['mousemove', '--sync', String(start.cx), String(start.cy), 'click', '1']);
  // The program's own ffmpeg children (other programs of this user may run one too).
  const children = () => spawnSync('pgrep', ['-P', String(d.app.pid), '-x', 'ffmpeg'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  const recorders = await waitFor('ffmpeg recording', () => { const c = children(); return c.length ? c : null; }, { timeout: 30000 });
  // Until the count-down ends the overlay takes the clicks meant for the tray.
  await waitFor('the recorder bar', () => { const id = windowOfRole('recorder_bar_panel'); return id && isViewable(id); }, { timeout: 15000 });
  const folder = path.join(d.dataDir, 'ScreenRecordings');
  const segments = () => (fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }) : []).map(String).filter((f) => /segment_|\.mp4$|\.gif$/.test(f));
  await waitFor('a segment being written', () => segments().length > 0, { timeout: 10000 });
  await pick(11);
  assert.deepEqual(await Promise.race([d.app.exited, sleep(15000).then(() => 'still running')]), { code: 0, signal: null });
  await waitFor('its ffmpeg gone', () => recorders.every((pid) => !fs.existsSync(`/proc/${pid}`)), { timeout: 5000 });
  assert.deepEqual(segments(), []);
});

test('with Super+Shift+Z held elsewhere the shortcut item shows the conflict until the shortcut window is shown', async () => {
  const holder = spawn(HOLDER, ['z', 'super+shift', 'all'], { env: d.env, stdio: ['pipe', 'pipe', 'inherit'] });
  d.procs.push(holder);
  let said = '';
  holder.stdout.on('data', (b) => { said += b; });
  await waitFor('the other client to hold its keys', () => /held|taken/.test(said), { timeout: 5000 });
  assert.match(said, /held/);

  await d.launch();
  let shown = await openMenu();
  assert.ok(shown.some((i) => i.name === '快捷键设置（存在冲突）'), JSON.stringify(shown.map((i) => i.name)));
  await closeMenu();

  await pick(5);  // 快捷键设置: shows the shortcut window
  await waitFor('the shortcut window', () => { const id = windowOfRole('shortcut_window'); return id && isViewable(id); });
  shown = await openMenu();
  assert.ok(shown.some((i) => i.name === '快捷键设置'), JSON.stringify(shown.map((i) => i.name)));
  await closeMenu();
  d.app.kill('SIGTERM');
  assert.equal((await d.app.exited).code, 0);

  // Not at the next start either, with the keys still held.
  await d.launch();
  shown = await openMenu();
  assert.ok(shown.some((i) => i.name === '快捷键设置'), JSON.stringify(shown.map((i) => i.name)));
  d.x('xdotool', ['key', 'Escape']);
});

// Recording starts from the recording overlay's page; until that page is built
// it never tells the core it has loaded, and the shortcut declines.
function recordingOverlayMissing() {
  const wrappers = fs.readFileSync(path.join(ROOT, 'web', 'shared', 'commands.ts'), 'utf8');
  return wrappers.includes('screen_recording_panel_loaded_event') ? false : 'the recording overlay page is not built yet';
}
