// Region maths of the capture panel: drawing, moving and resizing the region,
// where the size label and the toolbar stand, and the region in the capture's
// physical pixels. Everything is in page pixels (points) from the capture's
// top-left corner unless named physical.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export const EMPTY_RECT: Rect = { x: 0, y: 0, width: 0, height: 0 };

export type HandleKind =
  | "top"
  | "top-right"
  | "right"
  | "right-bottom"
  | "bottom"
  | "bottom-left"
  | "left"
  | "left-top";

export type DragKind = HandleKind | "move";

// In the order they are drawn.
export const HANDLE_KINDS: readonly HandleKind[] = [
  "top",
  "top-right",
  "right",
  "right-bottom",
  "bottom",
  "bottom-left",
  "left",
  "left-top",
];

export const HANDLE_CURSORS: Record<HandleKind, string> = {
  top: "ns-resize",
  bottom: "ns-resize",
  left: "ew-resize",
  right: "ew-resize",
  "top-right": "nesw-resize",
  "bottom-left": "nesw-resize",
  "right-bottom": "nwse-resize",
  "left-top": "nwse-resize",
};

// Where each handle sits, as fractions of the region's width and height.
export const HANDLE_ANCHORS: Record<HandleKind, [number, number]> = {
  top: [0.5, 0],
  "top-right": [1, 0],
  right: [1, 0.5],
  "right-bottom": [1, 1],
  bottom: [0.5, 1],
  "bottom-left": [0, 1],
  left: [0, 0.5],
  "left-top": [0, 0],
};

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// A region exists once it has a width; a region of zero height still counts
// as drawn, but is never handed on for copying (see `isCopyable`).
export const hasRegion = (r: Rect) => r.width !== 0;
export const isCopyable = (r: Rect) => r.width >= 1 && r.height >= 1;
export const isZero = (r: Rect) => r.x === 0 && r.y === 0 && r.width === 0 && r.height === 0;

// The region spanned by the press point and the pointer, each corner kept on
// the capture.
export function regionFromPoints(a: Point, b: Point, bgWidth: number, bgHeight: number): Rect {
  const x1 = clamp(Math.min(a.x, b.x), 0, bgWidth);
  const x2 = clamp(Math.max(a.x, b.x), 0, bgWidth);
  const y1 = clamp(Math.min(a.y, b.y), 0, bgHeight);
  const y2 = clamp(Math.max(a.y, b.y), 0, bgHeight);
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// One axis of a drag: the two edges after the pointer's travel, swapped when
// they crossed, kept on 0 … size; a move keeps the span at the screen edge.
function dragAxis(lo: number, hi: number, isMove: boolean, size: number): [number, number] {
  if (lo > hi) [lo, hi] = [hi, lo];
  const span = hi - lo;
  if (lo < 0) {
    lo = 0;
    if (isMove) hi = span;
  }
  if (hi > size) {
    hi = size;
    if (isMove) lo = size - span;
  }
  return [lo, Math.max(hi - lo, 1)];
}

// The region after dragging a handle (or the move surface) by (dx, dy) from
// where the drag began.
export function dragRegion(kind: DragKind, start: Rect, dx: number, dy: number, bgWidth: number, bgHeight: number): Rect {
  let left = start.x;
  let right = start.x + start.width;
  let top = start.y;
  let bottom = start.y + start.height;
  const isMove = kind === "move";
  if (isMove || kind === "left" || kind === "left-top" || kind === "bottom-left") left += dx;
  if (isMove || kind === "right" || kind === "top-right" || kind === "right-bottom") right += dx;
  if (isMove || kind === "top" || kind === "top-right" || kind === "left-top") top += dy;
  if (isMove || kind === "bottom" || kind === "right-bottom" || kind === "bottom-left") bottom += dy;
  const [x, width] = dragAxis(left, right, isMove, bgWidth);
  const [y, height] = dragAxis(top, bottom, isMove, bgHeight);
  return { x, y, width, height };
}

// Page pixels to the capture's physical pixels: times the ratio, rounded to
// the nearest whole number, halves upward, each value on its own.
export function toPhysicalRect(r: Rect, ratio: number): Rect {
  const p = (v: number) => Math.floor(v * ratio + 0.5);
  return { x: p(r.x), y: p(r.y), width: p(r.width), height: p(r.height) };
}

// The size label: 10 px above the region's top-left corner, kept on the screen.
export function sizeLabelPosition(r: Rect, labelW: number, labelH: number, bgWidth: number, bgHeight: number): Point {
  const x = r.x + labelW > bgWidth ? bgWidth - labelW : r.x;
  const y = clamp(r.y - (labelH + 10), 0, Math.max(bgHeight - labelH, 0));
  return { x, y };
}

export const sizeLabelText = (r: Rect) => `${Math.round(r.width)}*${Math.round(r.height)}`;

// The toolbar: right-aligned under the region, above it when there is no room
// below, kept on the screen (over the region's top when neither fits).
export function toolbarPosition(r: Rect, toolW: number, toolH: number, bgWidth: number, bgHeight: number): Point {
  let left = r.x + r.width - toolW;
  let top = r.y + r.height + 10;
  if (top + toolH > bgHeight - 10) top = r.y - toolH - 10;
  if (left < 0) left = 0;
  if (left > bgWidth - toolW) left = bgWidth - toolW;
  if (top < 0) top = 0;
  return { x: left, y: top };
}

// The toolbar only follows changes of more than 1 px.
export const movedEnough = (from: Point | null, to: Point) =>
  from === null || Math.abs(from.x - to.x) > 1 || Math.abs(from.y - to.y) > 1;
