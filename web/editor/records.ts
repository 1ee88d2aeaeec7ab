// What every shape record shares: the size table, the colours, the common
// fields and the drag geometry. Each tool builds its own records (tools/).
import { nanoid } from "nanoid";
import type { ShapeKind, ShapeRecord } from "./types";

export interface SizeRow {
  strokeWidth: number;
  mosaicWidth: number;
  fontSize: number;
  circleDiameter: number;
  dot: number;
  letter: number;
}

export const SIZES: readonly SizeRow[] = [
  { strokeWidth: 3, mosaicWidth: 15, fontSize: 14, circleDiameter: 24, dot: 6, letter: 8 },
  { strokeWidth: 6, mosaicWidth: 30, fontSize: 24, circleDiameter: 48, dot: 10, letter: 12 },
  { strokeWidth: 9, mosaicWidth: 45, fontSize: 36, circleDiameter: 60, dot: 16, letter: 18 },
];

export const COLORS = ["#F22B24", "#027FFF", "#05A532", "#FFBE00", "#000000", "#999999", "#FFFFFF"] as const;
export const DEFAULT_COLOR = "#F22B24";

export interface Point {
  x: number;
  y: number;
}

export interface Brush {
  size: number;
  color: string;
}

export const sizeRow = (size: number | null | undefined): SizeRow => SIZES[size ?? 0] ?? SIZES[0];

export const newId = (): string => nanoid();

export function base(type: ShapeKind, id: string = newId()): ShapeRecord {
  return { type, id, name: "", locked: false, opacity: 1, editable: true };
}

// The drag box from two corners, top-left first, never negative.
export function dragBox(a: Point, b: Point) {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

// A shape framed by the drag box, outlined in the brush's colour and width.
export function boxRecord(type: ShapeKind, a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(type),
    ...dragBox(a, b),
    fill: "transparent",
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
  };
}

// The kit's numeric path of a polyline: 1 (move to) then 2 (line to) per point.
export function polylinePath(points: readonly Point[]): number[] {
  const out: number[] = [];
  points.forEach((p, i) => out.push(i === 0 ? 1 : 2, p.x, p.y));
  return out;
}
