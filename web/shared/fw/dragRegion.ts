// The pages' one window-drag helper. Two marks make a drag area:
// - the class "window-drag": a press on the element or anything inside it
//   moves the window, unless a nearer ancestor (or the element pressed)
//   carries "window-no-drag";
// - the attribute "data-drag-region": a press on the marked element itself
//   (not on the elements inside it) moves the window, and a double press
//   asks to toggle maximise, which the grants may refuse.
// Both end in the one "start_dragging" command; a press that matches both
// sends it once. Installed once per document by the page start-up.
import { invoke } from "../bridge";

export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

// Spread onto an element to mark it.
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

type DragAction = "drag" | "toggleMaximize" | null;

// What a press of the main button with this click count on this target asks.
export function dragActionFor(target: EventTarget | null, detail: number): DragAction {
  if (!(target instanceof Element)) return null;
  if (target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return detail === 2 ? "toggleMaximize" : "drag";
  if (detail > 1) return null;
  const area = target.closest(".window-drag, .window-no-drag");
  return area?.classList.contains("window-drag") ? "drag" : null;
}

const COMMANDS = {
  drag: "plugin:window|start_dragging",
  toggleMaximize: "plugin:window|internal_toggle_maximize",
} as const;

const installed = new WeakSet<Document>();

export function installWindowDrag(doc: Document = document): void {
  if (installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const action = dragActionFor(e.target, e.detail);
    if (!action) return;
    e.preventDefault();
    // A refused toggle or a drag the window cannot make changes nothing.
    invoke(COMMANDS[action]).catch(() => {});
  });
}
