// A left press on a drag area moves the window with the pointer.
import type { MouseEvent } from "react";
import { getCurrentWindow } from "../../shared/fw/window";

export function startWindowDrag(e: MouseEvent): void {
  if (e.button !== 0) return;
  // A press the window cannot turn into a move changes nothing.
  getCurrentWindow().startDragging().catch(() => {});
}
