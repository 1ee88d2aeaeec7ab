// The base of the tools that draw a stroke through the pointer's path.
import type { Point } from "../records";
import type { ShapeRecord } from "../types";
import { defineTool, keepPaint, type DrawInput, type Gesture, type Tool, type ToolSpec } from "./tool";

// Pen and mosaic: a stroke through every point of the gesture.
export function pathTool(spec: Omit<ToolSpec, "move"> & { record(g: Gesture, pointer: Point, input: DrawInput): ShapeRecord }): Tool {
  const { record, ...rest } = spec;
  return defineTool({
    previewPatch: keepPaint,
    ...rest,
    move: (g, pointer, input) => {
      g.points.push(pointer);
      return record(g, pointer, input);
    },
  });
}
