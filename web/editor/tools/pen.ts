// The pen tool (画笔): a free-hand polyline of the pointer positions.
import type { Path } from "leafer-ui";
import { texts } from "../../shared/texts";
import { base, polylinePath, sizeRow, type Brush, type Point } from "../records";
import { ShapeKind, ToolKind, type ShapeRecord } from "../types";
import { attrsOf } from "./tool";
import { pathTool } from "./path";

export function penRecord(points: readonly Point[], brush: Brush): ShapeRecord {
  return {
    ...base(ShapeKind.Pen),
    path: polylinePath(points),
    stroke: brush.color,
    strokeWidth: sizeRow(brush.size).strokeWidth,
    editable: false,
  };
}

export const penTool = pathTool({
  kind: ToolKind.Pen,
  shape: ShapeKind.Pen,
  button: { title: texts.pen, icon: "icon-PaintbrushOutlinedPaintbrushOutlined", panel: () => "thickness" },
  hidesHandles: () => true,
  record: (g, _pointer, { brush }) => penRecord(g.points, brush),
  build: (rec, K) => new K.Path({ ...attrsOf(rec), cursor: "move" }),
  // A double tap on a selected stroke takes its last point away.
  doubleTap: (el, scene) => {
    scene.editor.cancel();
    const path = (el as Path).path;
    if (Array.isArray(path) && path.length > 3) (el as Path).path = path.slice(0, -3);
  },
});
