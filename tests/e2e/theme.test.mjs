// The pages follow the desktop's light or dark appearance while they run: a
// theme switch through the XSETTINGS manager repaints them in the dark theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, parseGeometry } from './lib/desktop.mjs';

let d;
let settings;
let conf;
before(async () => {
  d = await new Desktop().start();
  conf = path.join(d.home, 'xsettingsd.conf');
  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita"\n');
  settings = spawn('xsettingsd', ['-c', conf], { env: d.env, stdio: 'ignore' });
  d.procs.push(settings);
});
after(async () => { await d.stop(); });

// Mean brightness (0..1) of the lower half of the main window, clear of text.
function mainBrightness(g) {
  const file = d.screenshot(path.join(d.home, 'theme.png'));
  const area = `${g.WIDTH - 40}x${Math.floor(g.HEIGHT / 3)}+${g.X + 20}+${g.Y + Math.floor(g.HEIGHT / 2)}`;
  return Number(d.x('convert', [file, '-crop', area, '+repage', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']));
}

test('switching the desktop theme to dark switches the pages to dark', async () => {
  await d.launch();
  const main = await waitFor('main window', () => d.visibleWindows().find((w) => /WIDTH=400/.test(w.geometry)));
  const g = parseGeometry(main.geometry);
  await waitFor('light page painted', () => mainBrightness(g) > 0.7, { interval: 500 });

  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita-dark"\n');
  settings.kill('SIGHUP');
  await waitFor('dark page painted', () => mainBrightness(g) < 0.4, { interval: 500 });

  fs.writeFileSync(conf, 'Net/ThemeName "Adwaita"\n');
  settings.kill('SIGHUP');
  await waitFor('light again', () => mainBrightness(g) > 0.7, { interval: 500 });
});
