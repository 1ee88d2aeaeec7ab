// Shared names of the annotation editor: tools, shape kinds, history kinds
// and the signals the editor raises for its host.

export enum ToolKind {
  Select = "select",
  Rect = "Rect",
  Ellipse = "Ellipse",
  Arrow = "Arrow",
  Pen = "Pen",
  Mosaic = "Mosaic",
  Text = "Text",
  HighLight = "HighLight",
  SerialNumber = "SerialNumber",
}

export enum ShapeKind {
  Rect = "Rect",
  Ellipse = "Ellipse",
  Arrow = "Arrow",
  Pen = "Pen",
  Mosaic = "Mosaic",
  Text = "Text",
  HighLight = "HighLight",
  SerialNumber = "SerialNumber",
}

export enum HistoryKind {
  Add = "add",
  Remove = "remove",
  Move = "move",
  Resize = "resize",
  Change = "Change",
}

export enum CanvasEventKind {
  PointDoubleTap = "pointDoubleTap",
  Destroy = "destroy",
}

export type HighLightStroke = "rect" | "ellipse" | "roundRect";

// One drawn shape under the canvas kit's attribute names. Markers carry their
// parts in `children`.
export interface ShapeRecord {
  type: ShapeKind;
  id: string;
  name: string;
  locked: boolean;
  opacity: number;
  editable: boolean;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  cornerRadius?: number;
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
  points?: number[];
  path?: number[] | string;
  endArrow?: string;
  strokeCap?: string;
  strokeJoin?: string;
  eraser?: boolean | "path" | "pixel";
  text?: string;
  fontSize?: number;
  padding?: [number, number];
  editConfig?: Record<string, unknown>;
  children?: MarkerPart[];
  [key: string]: unknown;
}

// A part of a numbered marker (label box, leader, circle and their texts).
export interface MarkerPart {
  tag: "Box" | "Text" | "Line";
  id: string;
  [key: string]: unknown;
  children?: MarkerPart[];
}

export interface HistoryEntry {
  type: HistoryKind;
  oldCmp?: ShapeRecord;
  newCmp?: ShapeRecord;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The QR codes the core finds in a region.
export type { QrCodeData } from "../shared/commands";

export type ScreenshotEventName =
  | "copy"
  | "saveAs"
  | "cancel"
  | "cancelWithStopInactivation"
  | "aiExplain"
  | "aiExtract"
  | "aiTranslate"
  | "withWrap"
  | "destroy";
