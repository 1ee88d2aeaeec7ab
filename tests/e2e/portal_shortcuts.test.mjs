// The program's shortcuts on a Wayland session that gives programs no key
// grabs, on a session bus of the test's own. With the desktop portal's
// GlobalShortcuts (played by a stand-in that records its calls): both bound
// at start in one session, and the portal's Activated starts the screenshot.
// Without it, off GNOME (sway and the like): nothing is held, and the
// registration's failure names the command the user binds. The program runs
// under Xvfb (as it does under XWayland) with the session said to be Wayland.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, KEY_COMMAND, ROOT, waitFor, privateSessionBus } from './lib/desktop.mjs';

const FAKE_PORTAL = path.join(ROOT, 'framework', 'tests', 'gtk', 'fake_shortcuts_portal.py');

let d;
const busPids = [];
before(async () => {
  d = await new Desktop().start();
});
after(async () => {
  await d.stop();
  for (const pid of busPids) try { process.kill(pid); } catch {}
});


const fake = (method, ...args) => d.x('gdbus', ['call', '--session', '--timeout', '10', '--dest', 'org.freedesktop.portal.Desktop',
  '--object-path', '/org/freedesktop/portal/desktop', '--method', `org.tovik.test.FakePortal.${method}`, ...args]);
function calls() {
  const out = fake('Calls').trim();
  // ('[...]',) with the JSON in a GVariant string.
  const m = /^\('(.*)',\)$/s.exec(out);
  return m ? JSON.parse(m[1].replace(/\\(.)/g, '$1')) : [];
}

async function quit() {
  if (!d.app || d.app.exitCode !== null || d.app.signalCode !== null) return;
  d.app.kill('SIGTERM');
  await waitFor('the program ended', () => d.app.exitCode !== null || d.app.signalCode !== null, { timeout: 15000 });
}

// A case that failed midway leaves no program for the next to hand over to.
afterEach(() => quit());

// A bus of its own with the stand-in portal on it, the session said to be KDE's on Wayland.
async function portalDesk() {
  busPids.push(privateSessionBus(d));
  const portal = spawn(FAKE_PORTAL, [], { env: d.env, stdio: ['ignore', 'pipe', 'inherit'] });
  d.procs.push(portal);
  await new Promise((resolve, reject) => {
    portal.stdout.once('data', resolve);
    portal.once('exit', (code) => reject(new Error(`the stand-in portal ended (${code})`)));
  });
  Object.assign(d.env, { XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'KDE' });
}

test('with the GlobalShortcuts portal: both bound at start, and its Activated starts a screenshot', async () => {
  await portalDesk();

  await d.launch({ timeout: 60000 });
  const bound = await waitFor('the shortcuts bound', () => calls().find((c) => c.method === 'BindShortcuts'), { timeout: 20000 });
  const triggers = Object.fromEntries(bound.shortcuts.map((s) => [s.id, s.preferred_trigger]));
  assert.deepEqual(triggers, { screenshot: 'SHIFT+LOGO+z', recording: 'SHIFT+LOGO+r' });
  // The session that told the portal apart binds nothing: both go to one session of their own.
  assert.equal(calls().filter((c) => c.method === 'CreateSession').length, 2, 'the portal told apart, then one session for both');
  assert.equal(calls().filter((c) => c.method === 'BindShortcuts').length, 1, 'both bound at once');
  assert.equal(d.readStore().shortcut_screenshot, 'Cmd+Shift+Z');

  fake('Press', 'screenshot');
  await waitFor('the screenshot shortcut pressed', () => d.app.out.includes('Screenshot shortcut "Shift+Cmd+Z" pressed'), { timeout: 20000 });
  await waitFor('a screenshot started', () => d.readLog().includes('[open_screenshot_event] 开始执行截图操作'), { timeout: 20000 });
  await quit();
});

// The portal's first session is what tells it apart, and it may be slow to come:
// the program is up (its tray built, its start-up done) while the portal has not
// answered, and the keys it took meanwhile are bound once it does.
test('a portal slow to make its first session holds the start up not at all', async () => {
  await portalDesk();
  fake('Hold', 'CreateSession');
  // Ready once the tray is built and the settings read.
  await d.launch({ timeout: 60000 });
  // Asked on the main loop once the program runs.
  await waitFor('the portal asked for its first session', () => calls().some((c) => c.method === 'CreateSession'), { timeout: 20000 });
  assert.equal(calls().filter((c) => c.method === 'CreateSession').length, 1, 'the portal was asked once');
  assert.ok(!d.readLog().includes('global shortcuts: the desktop portal'), 'no answer was waited for');
  fake('Release', 'CreateSession');
  const bound = await waitFor('the shortcuts bound', () => calls().find((c) => c.method === 'BindShortcuts'), { timeout: 20000 });
  const triggers = Object.fromEntries(bound.shortcuts.map((s) => [s.id, s.preferred_trigger]));
  assert.deepEqual(triggers, { screenshot: 'SHIFT+LOGO+z', recording: 'SHIFT+LOGO+r' });
  assert.equal(calls().filter((c) => c.method === 'CreateSession').length, 2);
  assert.equal(calls().filter((c) => c.method === 'BindShortcuts').length, 1);
  fake('Press', 'screenshot');
  await waitFor('the screenshot shortcut pressed', () => d.app.out.includes('Screenshot shortcut "Shift+Cmd+Z" pressed'), { timeout: 20000 });
  await quit();
});

test('off GNOME without the portal: nothing is held, and the failure names the command to bind', async () => {
  busPids.push(privateSessionBus(d));
  Object.assign(d.env, { XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'sway' });
  // A screenshot shortcut chosen before; the recording one never chosen.
  fs.mkdirSync(d.dataDir, { recursive: true });
  fs.writeFileSync(d.storeFile, JSON.stringify({ shortcut_screenshot: 'Cmd+Shift+Z' }));
  await d.launch({ timeout: 60000 });
  const quoted = `'${KEY_COMMAND.replaceAll("'", "'\\''")}'`;
  const refused = `the desktop binds its shortcuts itself; bind the keys to the command: ${quoted}`;
  await waitFor('the defaults refused with the command', () => d.readLog().includes(`Shortcut conflicted: Cmd+Shift+Z -> ${refused}`), { timeout: 20000 });
  await waitFor('the chosen one refused with its action', () =>
    d.readLog().includes(`Failed to register screenshot shortcut: Cmd+Shift+Z -> ${refused} --screenshot`), { timeout: 20000 });
  // Every default reads as taken; the choice stays, and none is made for recording.
  await waitFor('the conflicts written', () => d.readStore().recording_shortcut_conflicts?.length === 4, { timeout: 20000 });
  assert.equal(d.readStore().shortcut_conflicts.length, 4);
  assert.equal(d.readStore().shortcut_screenshot, 'Cmd+Shift+Z');
  assert.equal(d.readStore().shortcut_recording, undefined);
  await quit();
});
