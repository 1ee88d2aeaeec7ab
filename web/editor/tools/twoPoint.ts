// The base of the tools that draw from the press point to the pointer.
import type { Point } from "../records";
import type { ShapeRecord } from "../types";
import { defineTool, type DrawInput, type Tool, type ToolSpec } from "./tool";

// Rectangle, ellipse, arrow, highlight: a shape from the press point to the
// pointer.
export function twoPointTool(
  spec: Omit<ToolSpec, "move"> & { record(press: Point, pointer: Point, input: DrawInput): ShapeRecord },
): Tool {
  const { record, ...rest } = spec;
  return defineTool({ ...rest, move: (g, pointer, input) => record(g.press, pointer, input) });
}
