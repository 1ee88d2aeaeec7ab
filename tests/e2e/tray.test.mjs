// The tray icon in an XEmbed tray (trayer, the small panel Debian ships), as a
// user meets it: a click opens the menu, the keyboard picks items, and each
// item does what it says. Also the second launch that brings back the main
// window, and the conflict marker of the shortcut item.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, ROOT, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';

const HOLDER = process.env.TOVIK_KEY_HOLDER ?? path.join(ROOT, 'build', 'framework', 'tests', 'gtk', 'x11_key_holder');
const MENU_ITEMS = path.join(ROOT, 'tests', 'e2e', 'lib', 'menu_items.py');
const PRODUCT_SITE = 'https://screenshot.tovik.invalid';
const ITEMS = ['打开Tovik', '截图', '录屏', '带壳截图', '快捷键设置', '开机自启动（已开启）', 'Tovik官网', 'VorrelAI',
  'QuentaAI', '关于', '退出'];

let d;

// The tray's panel window; the icon fills it once embedded.
function panel() {
  const id = d.xTry('xdotool', ['search', '--name', '^panel$']).split('\n').filter(Boolean)[0];
  return id ? { id, ...parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id])) } : null;
}

// What the program's menus show, through the accessibility bus.
function menuItems() {
  const r = spawnSync('/usr/bin/python3', [MENU_ITEMS, String(d.app.pid)], { env: d.env, encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? JSON.parse(r.stdout) : [];
}
const shownItems = () => menuItems().filter((i) => i.showing);
// The accessibility bus gives a key equivalent as "<mnemonic>;<path>;<Shift><Super>z";
// GTK's accelerator label writes it "Shift+Super+Z".
const shownAs = (binding) => {
  const accel = binding.split(';').at(-1) ?? '';
  const mods = [...accel.matchAll(/<(\w+)>/g)].map((m) => m[1]);
  const key = accel.replace(/<\w+>/g, '');
  return [...mods, key.length === 1 ? key.toUpperCase() : key].join('+');
};

async function openMenu() {
  const p = await waitFor('the icon in the tray', () => { const g = panel(); return g && g.WIDTH >= 16 ? g : null; });
  d.x('xdotool', ['mousemove', String(p.X + Math.floor(p.WIDTH / 2)), String(p.Y + Math.floor(p.HEIGHT / 2)), 'click', '1']);
  return waitFor('the tray menu', () => { const s = shownItems(); return s.length >= ITEMS.length ? s : null; });
}

// Opens the menu and picks the item `downs` presses of Down away from the top.
async function pick(downs) {
  await openMenu();
  for (let i = 0; i < downs; i++) d.x('xdotool', ['key', 'Down']);
  d.x('xdotool', ['key', 'Return']);
  await waitFor('the menu to close', () => shownItems().length === 0);
}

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
  d.procs.push(spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'],
    { env: d.env, stdio: 'ignore' }));
  await waitFor('the tray', () => panel());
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
  assert.deepEqual(names, ITEMS);
  assert.equal(shown.filter((i) => i.role === 'separator').length, 3);
  const shot = shown.find((i) => i.name === '截图');
  assert.equal(shownAs(shot.key), 'Shift+Super+Z');
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', () => shownItems().length === 0);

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
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', () => shownItems().length === 0);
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

test('"退出" during a recording leaves no ffmpeg and no segments', { skip: recordingMissing() }, async () => {
  // Runs once recording is part of the build: a recording of a region, then 退出.
  await d.launch();
  d.x('xdotool', ['key', 'super+shift+r']);
  const overlay = await waitFor('the recording overlay', () => { const id = windowOfRole(`screen_recording_panel_${d.readStore().screen_ids[0]}`); return id && isViewable(id) ? id : null; });
  assert.ok(overlay);
  d.x('xdotool', ['mousemove', '200', '200', 'mousedown', '1', 'mousemove', '600', '500', 'mouseup', '1']);
  d.x('xdotool', ['key', 'Return']);
  const ffmpeg = () => spawnSync('pgrep', ['-P', String(d.app.pid), 'ffmpeg'], { encoding: 'utf8' }).stdout.trim();
  await waitFor('ffmpeg recording', () => ffmpeg(), { timeout: 30000 });
  await pick(11);
  assert.deepEqual(await d.app.exited, { code: 0, signal: null });
  assert.equal(spawnSync('pgrep', ['-x', 'ffmpeg', '-U', String(process.getuid())], { encoding: 'utf8' }).stdout.trim(), '');
  const folder = path.join(d.dataDir, 'ScreenRecordings');
  const left = fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }).filter((f) => /segment|\.ts$|\.mp4$/.test(String(f))) : [];
  assert.deepEqual(left, []);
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
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', () => shownItems().length === 0);

  await pick(5);  // 快捷键设置: shows the shortcut window
  await waitFor('the shortcut window', () => { const id = windowOfRole('shortcut_window'); return id && isViewable(id); });
  shown = await openMenu();
  assert.ok(shown.some((i) => i.name === '快捷键设置'), JSON.stringify(shown.map((i) => i.name)));
  d.x('xdotool', ['key', 'Escape']);
  await waitFor('the menu to close', () => shownItems().length === 0);
  d.app.kill('SIGTERM');
  assert.equal((await d.app.exited).code, 0);

  // Not at the next start either, with the keys still held.
  await d.launch();
  shown = await openMenu();
  assert.ok(shown.some((i) => i.name === '快捷键设置'), JSON.stringify(shown.map((i) => i.name)));
  d.x('xdotool', ['key', 'Escape']);
});

// Recording joins the build in later work; until then its commands say so.
function recordingMissing() {
  const src = path.join(ROOT, 'src', 'commands', 'screen_recording.cpp');
  return fs.existsSync(src) && fs.readFileSync(src, 'utf8').includes('[open_screen_recording_event] not available in this build yet')
    ? 'recording is not part of this build yet' : false;
}
