// Drawing, moving and resizing the region with the left mouse button over
// the capture picture.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { BackgroundStore, ScreenStore } from "../editor";
import { dragRegion, hasRegion, regionFromPoints, type DragKind, type Point, type Rect } from "./geometry";

// Drag in progress: a new region from `start`, or a move/resize of `origin`.
type Drag =
  | { kind: "draw"; start: Point; moved: boolean }
  | { kind: DragKind; start: Point; origin: Rect };

export interface RegionDrag {
  // A press on the picture: a new region, while there is none.
  startDraw(e: ReactMouseEvent): void;
  // A press on the region (move) or one of its handles.
  startResize(kind: DragKind): (e: ReactMouseEvent) => void;
}

export function useRegionDrag(viewRef: RefObject<HTMLElement | null>): RegionDrag {
  const dragRef = useRef<Drag | null>(null);

  // Pointer position relative to the capture picture.
  const toLocal = useCallback(
    (e: { clientX: number; clientY: number }): Point => {
      const r = viewRef.current?.getBoundingClientRect();
      return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
    },
    [viewRef],
  );

  const updateDrag = useCallback(
    (e: MouseEvent, final: boolean) => {
      const drag = dragRef.current;
      if (!drag) return;
      const { bgWidth, bgHeight } = BackgroundStore.getState().bgImageData;
      const p = toLocal(e);
      const screen = ScreenStore.getState();
      if (drag.kind === "draw") {
        if (!final) drag.moved = true;
        if (drag.moved) screen.setBounds(regionFromPoints(drag.start, p, bgWidth, bgHeight));
      } else {
        screen.setBounds(dragRegion(drag.kind, drag.origin, p.x - drag.start.x, p.y - drag.start.y, bgWidth, bgHeight));
      }
      if (final) {
        dragRef.current = null;
        screen.setIsMove(false);
        screen.setCursor("default");
      } else {
        screen.setIsMove(true);
      }
    },
    [toLocal],
  );

  useEffect(() => {
    const move = (e: MouseEvent) => updateDrag(e, false);
    const up = (e: MouseEvent) => {
      if (e.button === 0) updateDrag(e, true);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [updateDrag]);

  const startDraw = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const s = ScreenStore.getState();
    if (dragRef.current || hasRegion(s.bounds) || !s.canDraw) return;
    dragRef.current = { kind: "draw", start: toLocal(e), moved: false };
    s.setIsMove(false);
  };

  const startResize = (kind: DragKind) => (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const s = ScreenStore.getState();
    if (dragRef.current || s.operation === "leafer" || !hasRegion(s.bounds)) return;
    dragRef.current = { kind, start: toLocal(e), origin: { ...s.bounds } };
  };

  return { startDraw, startResize };
}
