// The pages follow the desktop's light or dark appearance while they run: a
// theme switch through the XSETTINGS manager repaints them in the dark theme,
// and so does the dark style of a desktop that keeps its theme and says so
// through the desktop portal (GNOME's color-scheme), read at start and
// followed live; without a portal, GNOME's setting itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, parseGeometry, privateSessionBus } from './lib/desktop.mjs';

const PORTAL = '/usr/libexec/xdg-desktop-portal';
const PORTAL_GTK = '/usr/libexec/xdg-desktop-portal-gtk';

let d;
let settings;
let conf;
let busPid;
before(async () => {
  d = await new Desktop().start();
  conf = path.join(d.home, 'xsettingsd.conf');
  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita"\n');
  settings = spawn('xsettingsd', ['-c', conf], { env: d.env, stdio: 'ignore' });
  d.procs.push(settings);
  busPid = privateSessionBus(d, { 'ca.desrt.dconf': '/usr/libexec/dconf-service' });
});
after(async () => {
  await stopPortal();
  await d.stop();
  if (busPid) try { process.kill(busPid); } catch {}
});


const gdbus = (args) => d.xTry('gdbus', ['call', '--session', '--timeout', '5', ...args]);
const nameOwned = (name) => gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
  '--method', 'org.freedesktop.DBus.NameHasOwner', name]).includes('true');
const portalScheme = () => gdbus(['--dest', 'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop',
  '--method', 'org.freedesktop.portal.Settings.Read', 'org.freedesktop.appearance', 'color-scheme']);

// GNOME's dark style, as its settings panel sets it.
function colorScheme(value) {
  d.x('gsettings', ['set', 'org.gnome.desktop.interface', 'color-scheme', value]);
}

// The portal and its GTK backend, which reads GNOME's settings. The portal
// takes the backends its desktop names (the GTK one is for GNOME; newer
// portals read portals.conf), and finds this one already on the bus.
let portals = [];
async function startPortal() {
  const env = { ...d.env, XDG_CURRENT_DESKTOP: 'GNOME' };
  const confDir = path.join(d.env.XDG_CONFIG_HOME, 'xdg-desktop-portal');
  fs.mkdirSync(confDir, { recursive: true });
  fs.writeFileSync(path.join(confDir, 'portals.conf'), '[preferred]\ndefault=gtk\n');
  const gtk = spawn(PORTAL_GTK, [], { env, stdio: 'ignore' });
  portals.push(gtk);
  await waitFor('the portal backend on the bus', () => nameOwned('org.freedesktop.impl.portal.desktop.gtk'), { interval: 200 });
  portals.push(spawn(PORTAL, [], { env, stdio: 'ignore' }));
  // Until it has its backend the portal answers that it has no such setting.
  await waitFor('the portal answering the colour scheme', () => /uint32/.test(portalScheme()), { timeout: 30000, interval: 200 });
}
async function stopPortal() {
  for (const p of portals) {
    if (p.exitCode !== null || p.signalCode !== null) continue;
    const gone = new Promise((r) => p.once('exit', r));
    p.kill('SIGTERM');
    await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
    if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
  }
  portals = [];
  await waitFor('the portal off the bus', () => !nameOwned('org.freedesktop.portal.Desktop'), { interval: 200 });
}

// Mean brightness (0..1) of the lower half of the main window, clear of text.
function mainBrightness(g) {
  const file = d.screenshot(path.join(d.home, 'theme.png'));
  const area = `${g.WIDTH - 40}x${Math.floor(g.HEIGHT / 3)}+${g.X + 20}+${g.Y + Math.floor(g.HEIGHT / 2)}`;
  return Number(d.x('convert', [file, '-crop', area, '+repage', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']));
}
const dark = (g) => mainBrightness(g) < 0.4;
const light = (g) => mainBrightness(g) > 0.7;

async function launchMain() {
  // One instance at a time: a case that failed left its program running.
  if (d.app && d.app.exitCode === null && d.app.signalCode === null) await quit();
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => /WIDTH=400/.test(w.geometry)));
  return parseGeometry(main.geometry);
}
async function quit() {
  d.app.kill('SIGTERM');
  await d.app.exited;
}
const wait = { timeout: 30000, interval: 500 };

test('switching the desktop theme to dark switches the pages to dark', async () => {
  const g = await launchMain();
  await waitFor('light page painted', () => light(g), { interval: 500 });

  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita-dark"\n');
  settings.kill('SIGHUP');
  await waitFor('dark page painted', () => dark(g), { interval: 500 });

  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita"\n');
  settings.kill('SIGHUP');
  await waitFor('light again', () => light(g), { interval: 500 });
  await quit();
});

test('without a portal the pages follow GNOME\'s dark style from the start and live', async () => {
  colorScheme('prefer-dark');
  const g = await launchMain();
  await waitFor('dark page at start', () => dark(g), wait);
  assert.match(d.readLog(), /\[appearance\] GNOME's setting: dark/);
  colorScheme('default');
  await waitFor('light page after the switch', () => light(g), wait);
  await quit();
});

test('the pages follow the portal\'s colour scheme from the start and live', async () => {
  colorScheme('prefer-dark');
  await startPortal();
  const g = await launchMain();
  await waitFor('dark page at start', () => dark(g), wait);
  assert.match(d.readLog(), /\[appearance\] the desktop portal: dark/);

  colorScheme('default');
  await waitFor('light page after the switch to no preference', () => light(g), wait);
  colorScheme('prefer-dark');
  await waitFor('dark page after the switch to dark', () => dark(g), wait);
  await quit();
});

// The user's own GTK settings ask for the dark variant: a desktop that prefers
// light outweighs them, and one without a preference leaves them in force.
test('a light preference outweighs prefer-dark in settings.ini; no preference leaves it in force', async () => {
  const ini = path.join(d.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini');
  fs.mkdirSync(path.dirname(ini), { recursive: true });
  fs.writeFileSync(ini, '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  try {
    colorScheme('prefer-light');
    if (!portals.length) await startPortal();
    const g = await launchMain();
    await waitFor('light page at start', () => light(g), wait);

    colorScheme('default');
    await waitFor('dark page from settings.ini', () => dark(g), wait);
    await quit();
  } finally {
    fs.rmSync(ini, { force: true });
  }
});
