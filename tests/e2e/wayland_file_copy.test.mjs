// A recording copied as a file on Wayland desks (GNOME Shell 43 and sway
// 1.7, headless): 复制 in the item menu of a recording in the main window's
// gallery puts the clip's file on the clipboard, and a native Wayland client
// pastes it as a file (text/uri-list, the clip's file URI), as well as the
// file list the file managers read and the path as text.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, IDENTIFIER, waitFor, sleep } from './lib/desktop.mjs';
import { WaylandDesk, deskMissing } from './lib/wayland.mjs';

const T = Date.now() - 60000;
// The recording's thumbnail (its colour finds the tile) and its clip.
const TILE = '#00ff00';
const THUMB = `Thumbnails/${T}_12s.png`;
const CLIP = `ScreenRecordings/${T}.mp4`;

// The box of the pixels of exactly `color` in a readback, or null.
function boxOf({ width, height, bytes }, color) {
  const want = [1, 3, 5].map((k) => parseInt(color.slice(k, k + 2), 16));
  let x0 = width, y0 = height, x1 = -1, y1 = -1, n = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      if (bytes[i] !== want[0] || bytes[i + 1] !== want[1] || bytes[i + 2] !== want[2]) continue;
      n++;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  }
  return n > 400 ? { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 } : null;
}

for (const kind of ['gnome', 'sway']) {
  const missing = deskMissing(kind);
  describe(`a recording copied as a file on a headless ${kind} desk`, { skip: missing ? `no ${kind} desk here (${missing})` : false }, () => {
    let desk;
    let exe;
    let data;

    before(async () => {
      desk = await new WaylandDesk({ kind, monitors: [{ width: 1600, height: 1000 }] }).start();
      exe = desk.reach(EXE);
      data = path.join(desk.home, '.local', 'share', IDENTIFIER);
      const own = (p) => fs.chownSync(p, desk.uid, desk.gid);
      for (const dir of ['', 'Thumbnails', 'ScreenRecordings']) {
        fs.mkdirSync(path.join(data, dir), { recursive: true });
        own(path.join(data, dir));
      }
      spawnSync('convert', ['-size', '228x176', `xc:${TILE}`, `PNG24:${path.join(data, THUMB)}`]);
      fs.writeFileSync(path.join(data, CLIP), 'clip');
      fs.writeFileSync(path.join(data, 'store.json'), JSON.stringify({ save_time: '' }));
      for (const f of [THUMB, CLIP, 'store.json']) own(path.join(data, f));
      await desk.launch({ exe });
    });
    after(async () => { await desk?.stop(); });

    test('复制 on a recording in the gallery: a native Wayland client pastes the clip as a file', async () => {
      const tile = await waitFor('the recording\'s tile in the main window', async () => boxOf(await desk.readbackRgb({ monitor: 0 }), TILE),
        { timeout: 60000, interval: 500 });
      const at = (x, y) => [String(desk.monitors[0].x + x), String(desk.monitors[0].y + y)];
      const click = (x, y) => desk.xdotool(['mousemove', ...at(x, y), 'sleep', '0.3', 'click', '1', 'sleep', '0.4']);
      // The item menu opens from the tile's corner button, shown while the
      // pointer is over the tile; 复制 is its second row.
      await desk.xdotool(['mousemove', ...at(tile.x + 30, tile.y + 30), 'sleep', '0.3']);
      await click(tile.x + tile.width - 12, tile.y + tile.height - 12);
      await click(tile.x + tile.width - 20, tile.y + tile.height + 22 + 32);
      const uri = `file://${path.join(data, CLIP)}`;
      // wl-paste reads the selection as any native client does (sway's data
      // control); on GNOME, which hands the clipboard only to the focused
      // client, a native window opened now reads it.
      const win = kind === 'gnome' ? await desk.testWindow({ monitor: 0 }) : null;
      let seen = null;
      await waitFor('the clip\'s URI pasted as text/uri-list', async () => {
        seen = (await desk.clipboard('text/uri-list', { window: win }))?.toString() ?? null;
        return seen?.trim() === uri;
      }, { timeout: 20000, interval: 300 }).catch((e) => { throw new Error(`${e.message}; pasted ${JSON.stringify(seen)}`); });
      assert.equal(seen, `${uri}\r\n`, 'one URI, ended as a URI list ends its lines');
      // A file manager's paste, and the path as text for a text field.
      assert.equal((await desk.clipboard('x-special/gnome-copied-files', { window: win }))?.toString(), `copy\n${uri}`);
      assert.equal((await desk.clipboard('text/plain;charset=utf-8', { window: win }))?.toString(), uri);
    });
  });
}
