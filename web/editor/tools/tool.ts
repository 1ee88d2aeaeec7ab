// What a drawing tool is to the editor: how its gesture makes a record, how
// its shape is built from the record, where it lies, how it takes a pick and
// an undo, and its toolbar button. The engine owns the canvas, the layers,
// the selection and the history, and asks the tool of a shape for the rest.
import type { Group, IUI } from "leafer-ui";
import type { Editor } from "@leafer-in/editor";
import { DEFAULT_COLOR, sizeRow, type Brush, type Point } from "../records";
import type { HighLightStroke, ShapeKind, ShapeRecord, ToolKind } from "../types";

export type Kit = typeof import("../kit");

// The running editor as the tools see it.
export interface Scene {
  readonly editor: Editor;
  find(id: string): IUI | undefined;
  // Runs fn after ms, unless the editor has stopped by then.
  later(fn: () => void, ms: number): void;
  // White handles framed in this colour.
  setHandleColor(color: string): void;
  // The dim layer of the highlights, when there is one.
  dimLayer(): Group | undefined;
}

let active: Scene | null = null;
// The scene of the running editor, for the toolbar's operations on it.
export const activeScene = (): Scene | null => active;
export const setActiveScene = (scene: Scene | null): void => {
  active = scene;
};

// Where a tool's shapes lie: on top of the tree, in the background group
// (over the clip image), or in the dim layer of the highlights.
export type LayerName = "top" | "background" | "dim";

// The sub-panels a tool button can open.
export type PanelKind = "thickness" | "font" | "mosaic" | "serialNumber" | "highlight";

export interface ToolButtonSpec {
  title: string;
  icon: string;
  // The sub-panel while the button is on, if any.
  panel(): PanelKind | undefined;
  // The page's cursor once the button has opened the editor.
  pageCursor?: string;
}

// What a gesture reads of the drawing settings and the editor.
export interface DrawInput {
  brush: Brush;
  highLightStroke: HighLightStroke;
  serialNumber: number;
  editorWidth: number;
  lowMacOS: boolean;
}

// One press-to-release gesture: the press and every point so far.
export interface Gesture {
  press: Point;
  points: Point[];
}

export interface Tool {
  kind: ToolKind;
  // The shape kind it makes; each tool makes the kind of its own name.
  shape: ShapeKind;
  button: ToolButtonSpec;
  layer: LayerName;
  // The cursor over the editor while the tool is current.
  cursor: string;
  // A rectangle-like outline whose inside is hit only while it is selected.
  hollow: boolean;
  // A double tap on empty canvas with this tool finishes the capture.
  finishesOnDoubleTap: boolean;
  hidesHandles(lowMacOS: boolean): boolean;

  // The gesture: the shape in progress at the press and at each move (null:
  // no shape, or the one in progress stays); the placed shape at the release.
  start(press: Point, input: DrawInput): ShapeRecord | null;
  move(g: Gesture, pointer: Point, input: DrawInput): ShapeRecord | null;
  end(el: IUI, rec: ShapeRecord, scene: Scene): void;
  // Whether a preview element shows the shape in progress; what of a new
  // record it takes; whether it is shown selected.
  previews: boolean;
  previewPatch(patch: Record<string, unknown>): Record<string, unknown>;
  previewSelected(lowMacOS: boolean): boolean;

  // The shape of a record, with the settings added at placing.
  build(rec: ShapeRecord, kit: Kit): IUI;
  // The stored record with what was changed in place since (a typed text).
  current(el: IUI, stored: ShapeRecord, scene: Scene): ShapeRecord;
  // Applies a pick to the selected shape; the changed fields, or null when
  // the shape takes no pick.
  pick(el: IUI, brush: Brush, scene: Scene): Partial<ShapeRecord> | null;
  // The fields a finished drag changed, or null when nothing moved.
  moved(el: IUI, stored: ShapeRecord, old: ShapeRecord, scene: Scene): Partial<ShapeRecord> | null;
  // Undo of a move, resize or pick: the shape takes the old record again.
  restore(el: IUI, old: ShapeRecord, scene: Scene): void;

  // Tools whose shape is a group of selectable parts: which element ids are
  // its parts, and the record id a part belongs to.
  ownsId?(id: string): boolean;
  recordIdOf?(id: string): string;
  // Every press, before anything else; true when the press ends there.
  anyPress?(scene: Scene, hasSelection: boolean): boolean;
  // A press that selected one of this tool's shapes or parts.
  pressSelected?(el: IUI, scene: Scene): void;
  // One of its shapes or parts left the selection.
  deselected?(el: IUI, scene: Scene): void;
  // One of its selected shapes or parts is being dragged.
  dragging?(el: IUI, scene: Scene): void;
  // A double tap while one of its shapes or parts is selected.
  doubleTap?(el: IUI, scene: Scene): void;
  // The current tool changed (for every tool, not only the one chosen).
  toolChanged?(current: ToolKind, scene: Scene): void;
}

// Record fields that are no attributes of the canvas kit.
const NON_ATTRS = new Set(["type", "highLightStroke"]);

export function attrsOf(rec: ShapeRecord): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(rec)) if (!NON_ATTRS.has(k)) out[k] = structuredClone(v);
  return out;
}

// The attributes an undo writes back: the record's, less its id and its
// editable flag, which the scene keeps.
export function restoredAttrs(old: ShapeRecord): Record<string, unknown> {
  const { id: _id, editable: _e, ...attrs } = attrsOf(old);
  return attrs;
}

// A preview built with its paint keeps it: later records change only its
// geometry.
export function keepPaint(patch: Record<string, unknown>): Record<string, unknown> {
  const { stroke: _s, strokeWidth: _w, eraser: _e, fill: _f, ...rest } = patch;
  return rest;
}

export const currentText = (el: IUI): string => String((el as { text?: unknown }).text ?? "");

export type ToolSpec = Pick<Tool, "kind" | "shape" | "button" | "build"> & Partial<Tool>;

// A tool from the parts that differ from the plain stroked shape: drawn on
// top, takes colour and stroke width on a pick, moves by x and y, and is
// undone by writing its record back with the handles in its stroke colour.
export function defineTool(spec: ToolSpec): Tool {
  return {
    layer: "top",
    cursor: "crosshair",
    hollow: false,
    finishesOnDoubleTap: true,
    hidesHandles: () => false,
    start: () => null,
    move: () => null,
    end: () => {},
    previews: true,
    previewPatch: (p) => p,
    previewSelected: () => false,
    current: (_el, stored) => ({ ...stored }),
    pick: (el, brush) => {
      const fields = { stroke: brush.color, strokeWidth: sizeRow(brush.size).strokeWidth };
      el.set(fields as never);
      return fields;
    },
    moved: (el, stored) => {
      const x = el.x ?? 0;
      const y = el.y ?? 0;
      return x === stored.x && y === stored.y ? null : { x, y };
    },
    restore: (el, old, scene) => {
      el.set(restoredAttrs(old) as never);
      scene.setHandleColor(String(old.stroke ?? DEFAULT_COLOR));
    },
    ...spec,
  };
}
