// Numbered markers: geometry of circle, label and leader, the numbering rules
// and the leader routing while parts are dragged.
import { base, newId, sizeRow, type Brush, type Point } from "./records";
import { ShapeKind, type MarkerPart, type ShapeRecord } from "./types";

export const MAX_SERIAL = 99;
export const GROUP_PREFIX = "serialNumberBox&";
export const LABEL_BOX_PREFIX = "serialNumberTextBox&";
export const LABEL_TEXT_PREFIX = "serialNumberText&";
export const LEADER_PREFIX = "serialNumberLine&";
export const CIRCLE_PREFIX = "serialNumberCircle&";
export const NUMBER_PREFIX = "serialNumberCircleText&";

// The marker's own id, the text after "&" of any of its parts' ids.
export const markerKey = (partId: string): string => partId.slice(partId.indexOf("&") + 1);
export const isMarkerId = (id: string | undefined): boolean => !!id && id.startsWith("serialNumber");
export const groupIdOf = (partId: string): string => GROUP_PREFIX + markerKey(partId);

export interface MarkerLayout {
  r: number;
  fontSize: number;
  labelX: number;
  labelY: number;
  labelLeft: boolean;
  leader: number[];
}

export function markerLayout(cx: number, cy: number, size: number, editorWidth: number): MarkerLayout {
  const row = sizeRow(size);
  const r = row.circleDiameter / 2;
  const fontSize = row.fontSize;
  let labelX = cx + r + 20;
  let labelLeft = false;
  if (labelX + 2 * r > editorWidth) {
    labelX = cx - 2 * r - 20;
    labelLeft = true;
  }
  const c = cy - r;
  const labelY = c - (fontSize + 8 - r) / 2;
  const leader = labelLeft
    ? [1, cx, cy, 2, cx, cy - r - 10, 2, labelX + r, cy - r - 10, 2, labelX + r, cy - r]
    : [1, cx, cy, 2, labelX, cy];
  return { r, fontSize, labelX, labelY, labelLeft, leader };
}

export const numberFill = (color: string): string => (color.toUpperCase() === "#FFFFFF" ? "black" : "white");

export const partEditConfig = () => ({
  moveable: true,
  resizeable: false,
  rotateable: false,
  skewable: false,
  point: { visible: false },
  middlePoint: { visible: false },
});

export function markerRecord(press: Point, brush: Brush, number: number, editorWidth: number, key: string = newId()): ShapeRecord {
  const { r, fontSize, labelX, labelY, leader } = markerLayout(press.x, press.y, brush.size, editorWidth);
  const labelText: MarkerPart = {
    tag: "Text",
    id: LABEL_TEXT_PREFIX + key,
    text: "",
    fontSize,
    fill: brush.color,
    padding: [8, 8],
    hitFill: "all",
    x: 0,
    y: 0,
    textAlign: "left",
    verticalAlign: "top",
    editable: true,
    editConfig: partEditConfig(),
  };
  const labelBox: MarkerPart = {
    tag: "Box",
    id: LABEL_BOX_PREFIX + key,
    x: labelX,
    y: labelY,
    stroke: brush.color,
    strokeWidth: 2,
    cornerRadius: 5,
    cursor: "move",
    editable: true,
    hitFill: "all",
    editConfig: partEditConfig(),
    children: [labelText],
  };
  const line: MarkerPart = { tag: "Line", id: LEADER_PREFIX + key, path: leader, stroke: brush.color, strokeWidth: 3 };
  const circle: MarkerPart = {
    tag: "Box",
    id: CIRCLE_PREFIX + key,
    x: press.x - r,
    y: press.y - r,
    width: 2 * r,
    height: 2 * r,
    cornerRadius: r,
    fill: brush.color,
    editable: true,
    cursor: "move",
    editConfig: partEditConfig(),
    children: [
      {
        tag: "Text",
        id: NUMBER_PREFIX + key,
        width: 2 * r,
        height: 2 * r,
        text: String(number),
        fontSize,
        fill: numberFill(brush.color),
        textAlign: "center",
        verticalAlign: "middle",
        editable: false,
      },
    ],
  };
  return { ...base(ShapeKind.SerialNumber, GROUP_PREFIX + key), x: 0, y: 0, children: [labelBox, line, circle] };
}

// Numbering: the next number is taken by each placed marker and never given
// back; renumbering past it moves it on.
export const canPlaceMarker = (next: number): boolean => next <= MAX_SERIAL;
export const nextAfterPlacing = (next: number): number => next + 1;

export function clampSerial(value: string | number | null | undefined): number {
  if (value === "" || value === null || value === undefined) return 1;
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return 1;
  return Math.min(MAX_SERIAL, Math.max(1, Math.round(n)));
}

export function renumber(value: string | number, next: number): { number: number; next: number } {
  const number = clampSerial(value);
  return { number, next: number > next ? number + 1 : next };
}

// What the number field shows.
export const shownSerial = (showNumber: number, next: number): number =>
  showNumber !== 0 ? showNumber : Math.min(next, MAX_SERIAL);

export interface TextRect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The end point of the leader on the label text's rectangle.
export function leaderEnd(c: Point, t: TextRect): Point {
  if (c.x < t.left) return { x: t.left, y: clamp(c.y, t.top, t.bottom) };
  if (c.x > t.right) return { x: t.right, y: clamp(c.y, t.top, t.bottom) };
  if (c.y < t.top) return { x: clamp(c.x, t.left, t.right), y: t.top };
  return { x: clamp(c.x, t.left, t.right), y: t.bottom };
}

// The label text's rectangle in scene coordinates, shrunk by its stroke width.
export function labelTextRect(box: Point, text: { x: number; y: number; width: number; height: number; strokeWidth: number }): TextRect {
  const sw = text.strokeWidth;
  return {
    left: box.x + text.x + sw,
    right: box.x + text.x + text.width - sw,
    top: box.y + text.y + sw,
    bottom: box.y + text.y + text.height - sw,
  };
}
