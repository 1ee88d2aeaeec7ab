// The drawing tools, keyed by their kind, in the order the toolbars show
// their buttons. A new tool is a module in this folder and its line here.
import { ShapeKind, ToolKind } from "../types";
import { arrowTool } from "./arrow";
import { ellipseTool } from "./ellipse";
import { highlightTool } from "./highlight";
import { mosaicTool } from "./mosaic";
import { penTool } from "./pen";
import { rectTool } from "./rect";
import { serialNumberTool } from "./serialNumber";
import { textTool } from "./text";
import type { Tool } from "./tool";

export const TOOLS: Partial<Record<ToolKind, Tool>> = {
  [ToolKind.Rect]: rectTool,
  [ToolKind.Ellipse]: ellipseTool,
  [ToolKind.Arrow]: arrowTool,
  [ToolKind.Pen]: penTool,
  [ToolKind.Mosaic]: mosaicTool,
  [ToolKind.Text]: textTool,
  [ToolKind.HighLight]: highlightTool,
  [ToolKind.SerialNumber]: serialNumberTool,
};

export const TOOL_LIST: readonly Tool[] = Object.values(TOOLS);

const byShape = new Map<ShapeKind, Tool>(TOOL_LIST.map((t) => [t.shape, t]));

// The tool of a kind; none for Select, which draws nothing.
export const toolOf = (kind: ToolKind): Tool | undefined => TOOLS[kind];
// The tool that makes shapes of a kind.
export const toolForShape = (kind: ShapeKind | undefined): Tool | undefined => (kind ? byShape.get(kind) : undefined);
// The tool whose grouped shape has an element of this id among its parts.
export const partOwner = (id: string | undefined): Tool | undefined =>
  id ? TOOL_LIST.find((t) => t.ownsId?.(id)) : undefined;

export type { Tool, PanelKind, DrawInput, Gesture, Scene } from "./tool";
