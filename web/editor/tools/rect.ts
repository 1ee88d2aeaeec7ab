// The rectangle tool (矩形).
import { texts } from "../../shared/texts";
import { DEFAULT_COLOR, boxRecord, type Brush, type Point } from "../records";
import { ShapeKind, ToolKind, type ShapeRecord } from "../types";
import { attrsOf, restoredAttrs } from "./tool";
import { twoPointTool } from "./twoPoint";

export const rectRecord = (a: Point, b: Point, brush: Brush): ShapeRecord => ({
  ...boxRecord(ShapeKind.Rect, a, b, brush),
  cornerRadius: 10,
});

export const rectTool = twoPointTool({
  kind: ToolKind.Rect,
  shape: ShapeKind.Rect,
  button: { title: texts.rect, icon: "icon-RectangleOutlined", panel: () => "thickness" },
  hollow: true,
  record: (a, b, { brush }) => rectRecord(a, b, brush),
  build: (rec, K) =>
    new K.Rect({ ...attrsOf(rec), width: rec.width || 1, height: rec.height || 1, hitFill: "none", hitStroke: "path", cursor: "move" }),
  restore: (el, old, scene) => {
    const { fill: _f, ...attrs } = restoredAttrs(old);
    el.set(attrs as never);
    scene.setHandleColor(String(old.stroke ?? DEFAULT_COLOR));
  },
});
