// Region maths of the recording overlay: drawing the region, dragging its
// handles, fitting it to the monitor and to a fixed aspect ratio, typed sizes,
// and where the options bar stands. Everything is in page pixels (points)
// from the overlay's top-left corner; W × H is the monitor's size.
import type { DragKind, Point, Rect } from "../../screenshot/geometry";

export type { DragKind, HandleKind, Point, Rect } from "../../screenshot/geometry";

// No region is ever narrower or lower than this.
export const MIN_SIDE = 50;
// The width a ratio is applied to when the region is smaller than the minimum.
const RATIO_BASE_WIDTH = 500;
// Gap between the region and the options bar or the size label.
const GAP = 10;

export interface Monitor {
  width: number;
  height: number;
}

export const hasWidth = (r: Rect | null): r is Rect => !!r && r.width !== 0;

const names = (kind: DragKind, side: "top" | "right" | "bottom" | "left") => kind.split("-").includes(side);

// The region spanned by two points of a first drag: ordered, kept on the
// monitor, and at least 50 × 50, growing right and down unless that would
// leave the monitor.
export function normalizeDrag(a: Point, b: Point, m: Monitor): Rect {
  let x1 = Math.max(Math.min(a.x, b.x), 0);
  let x2 = Math.min(Math.max(a.x, b.x), m.width);
  let y1 = Math.max(Math.min(a.y, b.y), 0);
  let y2 = Math.min(Math.max(a.y, b.y), m.height);
  if (x2 - x1 < MIN_SIDE) {
    if (x1 + MIN_SIDE <= m.width) x2 = x1 + MIN_SIDE;
    else x1 = Math.max(0, x2 - MIN_SIDE);
  }
  if (y2 - y1 < MIN_SIDE) {
    if (y1 + MIN_SIDE <= m.height) y2 = y1 + MIN_SIDE;
    else y1 = Math.max(0, y2 - MIN_SIDE);
  }
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// The two corners after dragging a handle (or the move mask) from `startPointer`
// to `pointer`. An edge stops 50 px from its opposite, so edges never cross.
export function dragHandle(pointer: Point, kind: DragKind, startPointer: Point, start: Rect): [Point, Point] {
  const dx = pointer.x - startPointer.x;
  const dy = pointer.y - startPointer.y;
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (kind === "move") {
    return [
      { x: left + dx, y: top + dy },
      { x: right + dx, y: bottom + dy },
    ];
  }
  const t0 = top;
  const l0 = left;
  if (names(kind, "top")) top = bottom - (top + dy) >= MIN_SIDE ? top + dy : bottom - MIN_SIDE;
  if (names(kind, "bottom")) bottom = bottom + dy - t0 >= MIN_SIDE ? bottom + dy : t0 + MIN_SIDE;
  if (names(kind, "left")) left = right - (left + dx) >= MIN_SIDE ? left + dx : right - MIN_SIDE;
  if (names(kind, "right")) right = right + dx - l0 >= MIN_SIDE ? right + dx : l0 + MIN_SIDE;
  return [
    { x: left, y: top },
    { x: right, y: bottom },
  ];
}

// The region the corners of a drag give, kept on the monitor (a moved region
// is pushed back inside whole), held to the ratio `ratio` (width ÷ height) when
// one is chosen, and at least 50 × 50.
export function fitRegion(p1: Point, p2: Point, current: Rect, kind: DragKind, m: Monitor, ratio: number | null): Rect {
  let left = Math.min(p1.x, p2.x);
  let right = Math.max(p1.x, p2.x);
  let top = Math.min(p1.y, p2.y);
  let bottom = Math.max(p1.y, p2.y);
  const move = kind === "move";
  if (left < 0) {
    left = 0;
    if (move) right = current.width;
  }
  if (right > m.width) {
    right = m.width;
    if (move) left = m.width - current.width;
  }
  if (top < 0) {
    top = 0;
    if (move) bottom = current.height;
  }
  if (bottom > m.height) {
    bottom = m.height;
    if (move) top = m.height - current.height;
  }
  let w = right - left;
  let h = bottom - top;

  if (ratio && !move) {
    if (names(kind, "left") || names(kind, "right")) {
      h = w / ratio;
      const room = names(kind, "top") ? bottom : m.height - top;
      if (h > room) {
        h = room;
        w = h * ratio;
      }
    } else {
      w = h * ratio;
      if (w > m.width - left) {
        w = m.width - left;
        h = w / ratio;
      }
    }
    if (w < MIN_SIDE) {
      w = MIN_SIDE;
      h = MIN_SIDE / ratio;
      if (h < MIN_SIDE) {
        h = MIN_SIDE;
        w = MIN_SIDE * ratio;
      }
    }
    if (names(kind, "left")) left = right - w;
    else right = left + w;
    if (names(kind, "top")) top = bottom - h;
    else bottom = top + h;
  } else {
    if (w < MIN_SIDE) {
      if (move) right = left + current.width;
      else if (names(kind, "left")) left = right - MIN_SIDE;
      else right = left + MIN_SIDE;
    }
    if (h < MIN_SIDE) {
      if (move) bottom = top + current.height;
      else if (names(kind, "top")) top = bottom - MIN_SIDE;
      else bottom = top + MIN_SIDE;
    }
  }
  return { x: left, y: top, width: Math.round(right - left), height: Math.round(bottom - top) };
}

// The leading whole number of a typed size; none (or 0) counts as 50, and
// nothing below 50 is taken.
function typedValue(text: string): number {
  const m = /^\s*[-+]?\d+/.exec(text);
  const v = m ? Number.parseInt(m[0], 10) : 0;
  return Math.max(v || MIN_SIDE, MIN_SIDE);
}

// The region after a width or height was typed: x and y stay, the side is
// kept within the room left on the monitor, and a chosen ratio sets the other
// side (within the room as well).
export function applyTypedSize(side: "width" | "height", text: string, r: Rect, m: Monitor, ratio: number | null): Rect {
  const roomW = m.width - r.x;
  const roomH = m.height - r.y;
  const size = (width: number, height: number): Rect => ({ ...r, width, height });
  if (side === "width") {
    const v = Math.min(typedValue(text), roomW);
    if (!ratio) return size(v, r.height);
    const h = Math.round(v / ratio);
    if (h < MIN_SIDE) {
      const w = Math.round(MIN_SIDE * ratio);
      return size(w <= roomW ? w : v, MIN_SIDE);
    }
    if (h > roomH) {
      const wFit = Math.round(roomH * ratio);
      if (wFit < MIN_SIDE) return size(MIN_SIDE, Math.min(Math.round(MIN_SIDE / ratio), roomH));
      return size(Math.min(wFit, roomW), roomH);
    }
    return size(v, h);
  }
  const v = Math.min(typedValue(text), roomH);
  if (!ratio) return size(r.width, v);
  const w = Math.round(v * ratio);
  if (w < MIN_SIDE) {
    const h = Math.round(MIN_SIDE / ratio);
    return size(MIN_SIDE, h <= roomH ? h : v);
  }
  if (w > roomW) {
    const hFit = Math.round(roomW / ratio);
    if (hFit < MIN_SIDE) return size(Math.min(Math.round(MIN_SIDE * ratio), roomW), MIN_SIDE);
    return size(roomW, Math.min(hFit, roomH));
  }
  return size(w, v);
}

// The region reshaped to a newly chosen ratio: its width is kept (500 for a
// region below the minimum), its height follows, and both stay within the
// room left on the monitor and at least 50.
export function applyRatio(ratio: number, r: Rect, m: Monitor): Rect {
  const roomW = m.width - r.x;
  const roomH = m.height - r.y;
  let w = r.width;
  let h = w / ratio;
  if (r.width < MIN_SIDE || r.height < MIN_SIDE) {
    w = RATIO_BASE_WIDTH;
    h = RATIO_BASE_WIDTH / ratio;
  }
  if (h < MIN_SIDE) {
    h = MIN_SIDE;
    w = MIN_SIDE * ratio;
  } else if (h > roomH) {
    h = roomH;
    w = h * ratio;
  }
  if (w < MIN_SIDE) {
    w = MIN_SIDE;
    h = MIN_SIDE / ratio;
  } else if (w > roomW) {
    w = roomW;
    h = w / ratio;
  }
  return { ...r, width: Math.round(w), height: Math.round(h) };
}

// The options bar (measured bw × bh): right-aligned under the region, above
// it when there is no room below, kept on the monitor.
export function optionsBarPosition(r: Rect, bw: number, bh: number, m: Monitor): Point {
  let left = r.x + r.width - bw;
  let top = r.y + r.height + GAP;
  if (top + bh > m.height - GAP) top = r.y - bh - GAP;
  if (left < 0) left = 0;
  if (left > m.width - bw) left = m.width - bw;
  if (top < 0) top = 0;
  if (top > m.height - bh) top = m.height - bh - GAP;
  return { x: left, y: top };
}

// The count-down dial (150 px across) centred on the region.
export const DIAL_SIZE = 150;
export const dialPosition = (r: Rect): Point => ({
  x: r.x + r.width / 2 - DIAL_SIZE / 2,
  y: r.y + r.height / 2 - DIAL_SIZE / 2,
});
