#!/usr/bin/env node
// Draws the tray's template icon: a viewfinder (four corner brackets) around
// a shutter dot, black on transparent, 44 x 44 pixels (22 points at twice the
// density). The desktop tints a template image to suit its panel.
//   node scripts/draw-tray-icon.mjs [out.png]   (default web/public/icons/tray.png)
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 44;
const STROKE = 4;     // bracket thickness
const INSET = 3;      // from the edge to the bracket's outer side
const ARM = 13;       // bracket arm length, outer side
const DOT = 7.5;      // shutter dot radius
const SAMPLES = 4;    // per axis, for smooth edges

// Inside the shape at (x, y), in pixel units.
function inside(x, y) {
  const c = SIZE / 2;
  if (Math.hypot(x - c, y - c) <= DOT) return true;
  // Fold every corner onto the top-left one.
  const fx = x < c ? x : SIZE - x;
  const fy = y < c ? y : SIZE - y;
  const lo = INSET, hi = INSET + ARM;
  const inArmX = fx >= lo && fx <= hi && fy >= lo && fy <= lo + STROKE;
  const inArmY = fy >= lo && fy <= hi && fx >= lo && fx <= lo + STROKE;
  return inArmX || inArmY;
}

const rows = [];
for (let y = 0; y < SIZE; y++) {
  const row = Buffer.alloc(1 + SIZE * 4);  // filter byte 0, then RGBA
  for (let x = 0; x < SIZE; x++) {
    let hits = 0;
    for (let sy = 0; sy < SAMPLES; sy++)
      for (let sx = 0; sx < SAMPLES; sx++) if (inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)) hits++;
    row[1 + x * 4 + 3] = Math.round((255 * hits) / (SAMPLES * SAMPLES));
  }
  rows.push(row);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0);
ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8;  // bit depth
ihdr[9] = 6;  // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const out = process.argv[2] ?? new URL('../web/public/icons/tray.png', import.meta.url).pathname;
writeFileSync(out, png);
