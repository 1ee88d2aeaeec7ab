// Builders of the shape records: what a tool makes from the press point, the
// pointer and the brush. Plain functions, so the tables can be tested alone.
import { nanoid } from "nanoid";
import { ShapeKind, ToolKind, type ShapeRecord } from "./types";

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

export function rectRecord(a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Rect),
    ...dragBox(a, b),
    cornerRadius: 10,
    fill: "transparent",
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
  };
}

export function ellipseRecord(a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Ellipse),
    ...dragBox(a, b),
    fill: "transparent",
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
  };
}

export function arrowRecord(a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Arrow),
    points: [a.x, a.y, b.x, b.y],
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
    endArrow: "triangle",
    strokeCap: "round",
    strokeJoin: "round",
  };
}

// The kit's numeric path of a polyline: 1 (move to) then 2 (line to) per point.
export function polylinePath(points: readonly Point[]): number[] {
  const out: number[] = [];
  points.forEach((p, i) => out.push(i === 0 ? 1 : 2, p.x, p.y));
  return out;
}

export function penRecord(points: readonly Point[], brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Pen),
    path: polylinePath(points),
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
    editable: false,
  };
}

export function mosaicStrokeRecord(points: readonly Point[], brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Mosaic),
    path: polylinePath(points),
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).mosaicWidth,
    eraser: true,
  };
}

export function mosaicBoxRecord(a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Mosaic),
    ...dragBox(a, b),
    fill: "red",
    stroke: brush.color,
    strokeWidth: 3,
    eraser: "path",
    editConfig: {
      resizeable: false,
      rotateable: false,
      skewable: false,
      point: { visible: false },
      middlePoint: { visible: false },
      stroke: brush.color,
      strokeWidth: 3,
    },
  };
}

export function textRecord(press: Point, brush: Brush): ShapeRecord {
  const fontSize = sizeRow(brush.size).fontSize;
  return {
    ...base(ShapeKind.Text),
    x: press.x - fontSize / 4,
    y: press.y - fontSize + 1,
    text: "",
    fontSize,
    fill: brush.color,
    padding: [8, 8],
  };
}

export function highlightRecord(a: Point, b: Point, brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.HighLight),
    ...dragBox(a, b),
    fill: "transparent",
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
    eraser: "path",
  };
}

export interface MoveInput {
  tool: ToolKind;
  brush: Brush;
  press: Point;
  pointer: Point;
  // Every point of the stroke so far, the press first (pen and mosaic).
  points: readonly Point[];
  lowMacOS: boolean;
}

// The record a pointer move makes for the tool, or null when the tool draws
// nothing while moving (select, marker).
export function recordForMove(m: MoveInput): ShapeRecord | null {
  switch (m.tool) {
    case ToolKind.Rect:
      return rectRecord(m.press, m.pointer, m.brush);
    case ToolKind.Ellipse:
      return ellipseRecord(m.press, m.pointer, m.brush);
    case ToolKind.Arrow:
      return arrowRecord(m.press, m.pointer, m.brush);
    case ToolKind.HighLight:
      return highlightRecord(m.press, m.pointer, m.brush);
    case ToolKind.Pen:
      return penRecord(m.points, m.brush);
    case ToolKind.Mosaic:
      return m.lowMacOS ? mosaicBoxRecord(m.press, m.pointer, m.brush) : mosaicStrokeRecord(m.points, m.brush);
    case ToolKind.Text:
      return textRecord(m.press, m.brush);
    default:
      return null;
  }
}
