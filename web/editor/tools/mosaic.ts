// The mosaic tool (马赛克): erasers in the background group that cut the clip
// image away so that its pixelated copy shows through. Strokes on current
// systems, boxes on macOS 12 or older.
import { isLowMacOS } from "../../shared/platform";
import { texts } from "../../shared/texts";
import { base, dragBox, polylinePath, sizeRow, type Brush, type Point } from "../records";
import { ShapeKind, ToolKind, type ShapeRecord } from "../types";
import { attrsOf } from "./tool";
import { pathTool } from "./path";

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

export const mosaicTool = pathTool({
  kind: ToolKind.Mosaic,
  shape: ShapeKind.Mosaic,
  button: { title: texts.mosaic, icon: "icon-MosaicOutlined", panel: () => (isLowMacOS() ? undefined : "mosaic") },
  layer: "background",
  cursor: "cell",
  hidesHandles: (lowMacOS) => !lowMacOS,
  record: (g, pointer, { brush, lowMacOS }) =>
    lowMacOS ? mosaicBoxRecord(g.press, pointer, brush) : mosaicStrokeRecord(g.points, brush),
  // The box being dragged shows framed in the current colour.
  previewSelected: (lowMacOS) => lowMacOS,
  build: (rec, K) =>
    rec.eraser === "path"
      ? new K.Rect({ ...attrsOf(rec), locked: true })
      : new K.Path({ ...attrsOf(rec), eraser: "pixel", hitFill: "none", locked: true }),
  // Mosaic marks are locked: no pick, no drag, only undo.
  pick: () => null,
});
