// GNOME on Wayland without the GlobalShortcuts portal: the program's two
// shortcuts are kept as GNOME custom keybindings that run it with
// --screenshot or --record, over a real dconf on a session bus of the test's
// own. GNOME's own keybindings count as taken at start, a chord typed in the
// shortcut window changes the binding, one GNOME already has is refused and
// removes ours, and the user's own custom keybinding is never touched. The
// program runs under Xvfb (as it does under XWayland) with the session
// said to be GNOME on Wayland.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, KEY_COMMAND, waitFor, sleep, parseGeometry, privateSessionBus } from './lib/desktop.mjs';

const MEDIA_KEYS = 'org.gnome.settings-daemon.plugins.media-keys';
const CUSTOM = 'org.gnome.settings-daemon.plugins.media-keys.custom-keybinding';
const BASE = '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/';
const USERS = `${BASE}custom0/`;
const OURS_SHOT = `${BASE}tovik-screenshot/`;
const OURS_RECORDING = `${BASE}tovik-recording/`;
const SCREENSHOT_FIELD = { x: 256, y: 99 };

let d;
let busPid;
before(async () => {
  d = await new Desktop().start();
  busPid = privateSessionBus(d, { 'ca.desrt.dconf': '/usr/libexec/dconf-service' });
  Object.assign(d.env, { XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'GNOME', GSETTINGS_BACKEND: 'dconf' });
});
after(async () => {
  await d.stop();
  if (busPid) try { process.kill(busPid); } catch {}
});


const gset = (schema, key, value) => d.x('gsettings', ['set', schema, key, value]);
// GVariant text as gsettings prints it: a string or a list of strings.
function gget(schema, key) {
  const text = d.x('gsettings', ['get', schema, key]).trim();
  const strings = [...text.matchAll(/'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"/g)].map((m) => (m[1] ?? m[2]).replace(/\\(.)/g, '$1'));
  return text.startsWith('@as []') ? [] : text.startsWith('[') ? strings : strings[0] ?? '';
}
const binding = (p) => ({ name: gget(`${CUSTOM}:${p}`, 'name'), command: gget(`${CUSTOM}:${p}`, 'command'), binding: gget(`${CUSTOM}:${p}`, 'binding') });
const listed = () => gget(MEDIA_KEYS, 'custom-keybindings').slice().sort();
const readStore = () => { try { return d.readStore(); } catch { return {}; } };

function windowOfRole(role) {
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)) {
    if (d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']).includes(`"${role}"`)) return id;
  }
  return null;
}
const isViewable = (id) => /Map State: IsViewable/.test(d.xTry('xwininfo', ['-id', id]));
const geometry = (id) => parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id]));
const height = (id) => Number(/Height: (\d+)/.exec(d.xTry('xwininfo', ['-id', id]))?.[1]);
async function clickAt(x, y) {
  d.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await sleep(150);
  d.x('xdotool', ['click', '1']);
  await sleep(300);
}

test('GNOME custom keybindings: written at start past GNOME\'s own, changed by a typed chord, removed when refused', async () => {
  // The user's own binding, and a GNOME keybinding on the first default.
  gset(`${CUSTOM}:${USERS}`, 'name', 'Terminal');
  gset(`${CUSTOM}:${USERS}`, 'command', 'gnome-terminal');
  gset(`${CUSTOM}:${USERS}`, 'binding', '<Primary><Alt>t');
  gset(MEDIA_KEYS, 'custom-keybindings', `['${USERS}']`);
  gset('org.gnome.desktop.wm.keybindings', 'switch-to-workspace-1', "['<Super>Home', '<Super><Shift>z']");
  const users = binding(USERS);

  await d.launch({ timeout: 60000 });
  const quoted = `'${KEY_COMMAND.replaceAll("'", "'\\''")}'`;
  await waitFor('both keybindings written', () => listed().join() === [USERS, OURS_RECORDING, OURS_SHOT].sort().join(), { timeout: 20000 });
  // Super+Shift+Z is GNOME's: a conflict, and the next default is bound.
  assert.deepEqual(readStore().shortcut_conflicts, ['Cmd+Shift+Z']);
  assert.equal(readStore().shortcut_screenshot, 'Shift+Option+A');
  await waitFor('the screenshot binding', () => binding(OURS_SHOT).binding === '<Alt><Shift>a');
  assert.deepEqual(binding(OURS_SHOT), { name: 'TovikAI截图 截图', command: `${quoted} --screenshot`, binding: '<Alt><Shift>a' });
  assert.deepEqual(binding(OURS_RECORDING), { name: 'TovikAI截图 录屏', command: `${quoted} --record`, binding: '<Super><Shift>r' });
  assert.deepEqual(binding(USERS), users);

  // The shortcut window from the settings menu (its fourth row).
  const mainId = await waitFor('the main window', () => { const id = windowOfRole('main'); return id && isViewable(id) ? id : null; }, { timeout: 30000 });
  const main = geometry(mainId);
  const shortcutId = await waitFor('the shortcut window built', () => windowOfRole('shortcut_window'), { timeout: 30000 });
  await waitFor('the shortcut window shown', async () => {
    await clickAt(main.X + 26, main.Y + 21);
    await sleep(700);
    await clickAt(main.X + 80, main.Y + 175);
    return isViewable(shortcutId);
  }, { timeout: 30000, interval: 500 });
  const g = geometry(shortcutId);
  const typeChord = async (keys) => {
    await clickAt(g.X + SCREENSHOT_FIELD.x, g.Y + SCREENSHOT_FIELD.y);
    await waitFor('the preset list open', () => height(shortcutId) === 421, { timeout: 10000 });
    await sleep(300);
    d.x('xdotool', keys);
  };

  // A chord of the user's: the binding follows, in the same place.
  await typeChord(['keydown', 'ctrl', 'keydown', 'shift', 'key', 'x', 'keyup', 'shift', 'keyup', 'ctrl']);
  await waitFor('the new chord stored', () => readStore().shortcut_screenshot === 'Ctrl+Shift+X', { timeout: 10000 });
  await waitFor('the binding changed', () => binding(OURS_SHOT).binding === '<Primary><Shift>x', { timeout: 10000 });
  assert.deepEqual(listed(), [USERS, OURS_RECORDING, OURS_SHOT].sort());
  await waitFor('the list closed', () => height(shortcutId) === 220, { timeout: 10000 });

  // GNOME's Super+Shift+Z typed: refused, the field cleared, our binding gone.
  await typeChord(['keydown', 'super', 'keydown', 'shift', 'key', 'z', 'keyup', 'shift', 'keyup', 'super']);
  await waitFor('the screenshot shortcut cleared', () => readStore().shortcut_screenshot === '', { timeout: 10000 });
  await waitFor('the screenshot binding removed', () => listed().join() === [USERS, OURS_RECORDING].sort().join(), { timeout: 10000 });
  assert.equal(binding(OURS_SHOT).binding, '');
  assert.equal(binding(OURS_RECORDING).binding, '<Super><Shift>r');
  assert.deepEqual(binding(USERS), users);

  // The recording binding outlives the program: its keys start it again.
  d.app.kill('SIGTERM');
  await waitFor('the program ended', () => d.app.exitCode !== null || d.app.signalCode !== null, { timeout: 15000 });
  assert.deepEqual(listed(), [USERS, OURS_RECORDING].sort());
  assert.equal(binding(OURS_RECORDING).command, `${quoted} --record`);
});
