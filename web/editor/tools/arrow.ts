// The arrow tool (箭头).
import { texts } from "../../shared/texts";
import { base, sizeRow, type Brush, type Point } from "../records";
import { ShapeKind, ToolKind, type ShapeRecord } from "../types";
import { attrsOf } from "./tool";
import { twoPointTool } from "./twoPoint";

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

export const arrowTool = twoPointTool({
  kind: ToolKind.Arrow,
  shape: ShapeKind.Arrow,
  button: { title: texts.arrow, icon: "icon-ArrowOutlined", panel: () => "thickness" },
  record: (a, b, { brush }) => arrowRecord(a, b, brush),
  build: (rec, K) => new K.Arrow({ ...attrsOf(rec), cursor: "move" } as never),
});
