// The highlight tool (高亮): frames cut out of the dim layer, which darkens
// the rest of the picture.
import { texts } from "../../shared/texts";
import { DEFAULT_COLOR, boxRecord, type Brush, type Point } from "../records";
import { DIM_RECT_ID } from "../sceneIds";
import { useToolStore } from "../stores";
import { ShapeKind, ToolKind, type HighLightStroke, type ShapeRecord } from "../types";
import { attrsOf, keepPaint, restoredAttrs } from "./tool";
import { twoPointTool } from "./twoPoint";

export const highlightRecord = (a: Point, b: Point, brush: Brush, frame: HighLightStroke): ShapeRecord => ({
  ...boxRecord(ShapeKind.HighLight, a, b, brush),
  eraser: "path",
  highLightStroke: frame,
});

// What a highlight has beyond its record: it erases its whole area, and a
// black 15-px outline is the band by which it is hit.
const PLACING = { eraser: "path", hitStroke: "path", stroke: "black", strokeWidth: 15, cursor: "move" } as const;

// The inside is hit only while the highlight tool is current.
const insideHit = (tool: ToolKind) => (tool === ToolKind.HighLight ? "path" : "none");

export const highlightTool = twoPointTool({
  kind: ToolKind.HighLight,
  shape: ShapeKind.HighLight,
  button: { title: texts.highlight, icon: "icon-HighlightOutlined", panel: () => "highlight" },
  layer: "dim",
  hidesHandles: () => true,
  record: (a, b, { brush, highLightStroke }) => highlightRecord(a, b, brush, highLightStroke),
  previewPatch: keepPaint,
  build: (rec, K) => {
    const frame = (rec.highLightStroke as HighLightStroke) ?? "roundRect";
    const attrs = { ...attrsOf(rec), ...PLACING, hitFill: insideHit(useToolStore.getState().toolBarState) };
    if (frame === "ellipse") return new K.Ellipse(attrs as never);
    return new K.Rect({ ...attrs, cornerRadius: frame === "roundRect" ? 10 : 0 } as never);
  },
  // Highlights take no pick: their paint is the placing's.
  pick: () => null,
  restore: (el, old, scene) => {
    el.set({ ...restoredAttrs(old), ...PLACING } as never);
    scene.setHandleColor(String(old.stroke ?? DEFAULT_COLOR));
  },
  toolChanged: (current, scene) => {
    for (const el of scene.dimLayer()?.children ?? []) if (el.id !== DIM_RECT_ID) el.hitFill = insideHit(current);
  },
});
