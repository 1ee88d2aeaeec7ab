// The program on a desk whose data folder cannot be made at first start (as on
// a read-only file system; here a file stands where the folder's parent
// should be, which stops root too): main shows, the user is told once that
// the settings cannot be saved, and the screenshot shortcut still copies the
// region to the clipboard. The automatic copy into the gallery cannot be
// written, and the log says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, waitFor, sleep, parseGeometry, colorIn } from './lib/desktop.mjs';

const SHORTCUT = 'super+shift+z';
const REGION = { x: 400, y: 300, width: 600, height: 300 };
const TOAST_RED = '#FF4343';
// The toast on the primary monitor: 300 × 60 at (x + w/2 − 150, y + 150).
const TOAST_BOX = { x: 960 - 150, y: 150, width: 300, height: 60 };

const count = (text, part) => text.split(part).length - 1;

let d;
before(async () => {
  d = await new Desktop().start();
  fs.writeFileSync(path.dirname(d.env.XDG_DATA_HOME), 'a file where the data folder\'s parent should be');
  const bg = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '5', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
});
after(async () => { await d.stop(); });

test('settings that cannot be saved: told once, and the shortcut still copies', async (t) => {
  await d.launch();
  // The red icon of the error toast, looked for as long as it shows (2.5 s).
  await waitFor('the error toast on the primary monitor', () => colorIn(d.grab(TOAST_BOX), TOAST_BOX, TOAST_RED, 24).n > 30,
    { timeout: 30000, interval: 50 });
  assert.match(d.app.out, /\[store\] 设置无法保存，仅保留在内存中: cannot write /);

  const main = await waitFor('main window', () => d.visibleWindows().find((w) => parseGeometry(w.geometry).WIDTH === 400));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !d.visibleWindows().some((w) => w.id === main.id));

  const panelShown = () => d.visibleWindows().some((w) => {
    const g = parseGeometry(w.geometry);
    return g.WIDTH === 1920 && g.HEIGHT >= 1080;
  });
  // The capture page says it has loaded some time after start-up: press until the capture happens.
  await waitFor('a capture', async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1000);
    return Object.keys(d.captureFiles()).length === 1 && panelShown();
  }, { timeout: 40000, interval: 200 }).catch((e) => {
    throw new Error(`${e.message}\nlast records:\n${d.app.out.split('\n').slice(-12).join('\n')}`);
  });
  // The panel shows the frozen picture, dimmed, before the region is dragged.
  const dimmed = path.join(d.home, 'dimmed.png');
  d.x('convert', [Object.values(d.captureFiles())[0], '-fill', 'black', '-colorize', '30%', `PNG24:${dimmed}`]);
  await waitFor('the frozen picture painted', () => d.differingPixels(d.screenshot(path.join(d.home, 'shown.png')), dimmed, '3%') < d.width * d.height * 0.01,
    { timeout: 20000, interval: 500 });
  await d.drag({ x: REGION.x, y: REGION.y }, { x: REGION.x + REGION.width, y: REGION.y + REGION.height });
  d.x('xdotool', ['mousemove', String(REGION.x + 100), String(REGION.y + 100)]);
  await sleep(150);
  d.x('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);

  const clip = path.join(d.home, 'clip.png');
  await waitFor('a PNG on the clipboard', () => d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t image/png -o > "$1" && test -s "$1" && echo ok', 'sh', clip]).trim() === 'ok',
    { timeout: 20000, interval: 300 });
  assert.equal(d.x('identify', ['-format', '%w %h', clip]).trim(), `${REGION.width} ${REGION.height}`, 'the clipboard holds the region');
  await waitFor('the failed automatic copy logged', () => d.app.out.includes('[save_image] 保存图片失败: '));

  // Saves went on failing (the screen ids, the start values, the capture's);
  // the user was told only the once.
  assert.ok(count(d.app.out, 'cannot save store: ') >= 2, d.app.out);
  assert.equal(count(d.app.out, '设置无法保存'), 1);
  assert.ok(!fs.existsSync(d.dataDir));
  t.diagnostic(`clipboard: ${clip}`);
});
