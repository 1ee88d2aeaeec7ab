// The gallery body as the rows it scrolls through: each day's label, then its
// tiles, as many to a row as the body's width holds. Every row's height is
// known from the layout alone, so the list needs no measuring.
import type { Gallery } from "./groups";
import type { GalleryItem } from "./names";

export const TILE_WIDTH = 114;
export const TILE_HEIGHT = 88;
// Between two tiles of a day, across and down.
export const TILE_GAP = 8;
// The day label's line, and the space between it and its tiles.
export const LABEL_HEIGHT = 22;
export const LABEL_GAP = 6;
// Between the last tiles of a day and the next day's label.
export const DAY_GAP = 16;
// The body's padding on every side.
export const BODY_PADDING = 16;

export type GalleryRow =
  | { kind: "day"; key: string; label: string; size: number }
  | { kind: "tiles"; key: string; items: GalleryItem[]; size: number };

// How many tiles a row of a body `width` px wide holds (at least one).
export function columnsFor(width: number): number {
  const inner = width - 2 * BODY_PADDING;
  return Math.max(1, Math.floor((inner + TILE_GAP) / (TILE_WIDTH + TILE_GAP)));
}

// A row's size holds the space below it: the tile gap within a day, the day
// gap after a day's last row, nothing after the gallery's last row.
export function galleryRows(gallery: Gallery, columns: number): GalleryRow[] {
  const rows: GalleryRow[] = [];
  gallery.forEach((group, g) => {
    rows.push({ kind: "day", key: `day ${group.label}`, label: group.label, size: LABEL_HEIGHT + LABEL_GAP });
    for (let i = 0; i < group.data.length; i += columns) {
      const lastOfDay = i + columns >= group.data.length;
      const below = !lastOfDay ? TILE_GAP : g < gallery.length - 1 ? DAY_GAP : 0;
      rows.push({ kind: "tiles", key: `${group.label} ${i / columns}`, items: group.data.slice(i, i + columns), size: TILE_HEIGHT + below });
    }
  });
  return rows;
}

// The rows to render: those on screen (`first` to `last`, as the list found
// them) and those within `margin` px of the visible part, from the rows' tops
// and bottoms (`starts`, `ends`) and the visible part [`top`, `bottom`).
export function rowsNear(
  first: number,
  last: number,
  starts: (i: number) => number,
  ends: (i: number) => number,
  count: number,
  top: number,
  bottom: number,
  margin: number,
): number[] {
  let from = first;
  let to = last;
  while (from > 0 && ends(from - 1) > top - margin) from--;
  while (to < count - 1 && starts(to + 1) < bottom + margin) to++;
  const out: number[] = [];
  for (let i = from; i <= to; i++) out.push(i);
  return out;
}
