// The ellipse tool (椭圆).
import { texts } from "../../shared/texts";
import { boxRecord } from "../records";
import { ShapeKind, ToolKind } from "../types";
import { attrsOf } from "./tool";
import { twoPointTool } from "./twoPoint";

export const ellipseTool = twoPointTool({
  kind: ToolKind.Ellipse,
  shape: ShapeKind.Ellipse,
  button: { title: texts.ellipse, icon: "icon-CircleOutlined", panel: () => "thickness" },
  hollow: true,
  record: (a, b, { brush }) => boxRecord(ShapeKind.Ellipse, a, b, brush),
  build: (rec, K) => new K.Ellipse({ ...attrsOf(rec), hitFill: "none", hitStroke: "path", cursor: "move" }),
});
