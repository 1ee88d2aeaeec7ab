// The window drag-region mark: a left press on an element that carries the
// attribute itself (not on the elements inside it) starts moving the window;
// a double press asks to toggle maximise, which the grants may refuse.
import { invoke } from "../bridge";

export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

// Spread onto an element to mark it.
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

const installed = new WeakSet<Document>();

export function installDragRegions(doc: Document = document): void {
  if (installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    // A refused toggle or a drag the window cannot make changes nothing.
    invoke(cmd).catch(() => {});
  });
}
