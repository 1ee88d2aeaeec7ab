// Drawing, moving and resizing the region with the left mouse button over
// the capture picture.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { BackgroundStore, ScreenStore } from "../editor";
import { dragRegion, hasRegion, regionFromPoints, type DragKind, type Point, type Rect } from "./geometry";

type PointerAt = { clientX: number; clientY: number };

// A press that came while the panel had nothing on the page to take it: the
// core puts its still picture up the moment the panel shows, and presses pass
// through it to the page, but a page still busy (a 4K picture decoding) may
// render the panel only after the user has started, or even ended, a drag on
// that picture. Kept this long at most, so a stray press of an earlier capture
// never starts one.
type EarlyPress = { start: PointerAt; last: PointerAt; up: boolean; at: number };
export const EARLY_PRESS_MS = 2000;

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

// `shown`: the panel's picture is on the page (it takes presses itself).
export function useRegionDrag(viewRef: RefObject<HTMLElement | null>, shown: boolean): RegionDrag {
  const dragRef = useRef<Drag | null>(null);
  const earlyRef = useRef<EarlyPress | null>(null);

  // Pointer position relative to the capture picture.
  const toLocal = useCallback(
    (e: PointerAt): Point => {
      const r = viewRef.current?.getBoundingClientRect();
      return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
    },
    [viewRef],
  );

  const updateDrag = useCallback(
    (e: PointerAt, final: boolean) => {
      const drag = dragRef.current;
      if (!drag) return;
      const { bgWidth, bgHeight } = BackgroundStore.getState().bgImageData;
      const p = toLocal(e);
      const screen = ScreenStore.getState();
      if (drag.kind === "draw") {
        // The region ends where the button came up, moves seen or not: a busy
        // page may get the release ahead of the last moves, or no move at
        // all. Only a release on the press point is a click.
        if (!final || p.x !== drag.start.x || p.y !== drag.start.y) drag.moved = true;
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
    const at = (e: MouseEvent): PointerAt => ({ clientX: e.clientX, clientY: e.clientY });
    const down = (e: MouseEvent) => {
      if (e.button === 0 && !viewRef.current) earlyRef.current = { start: at(e), last: at(e), up: false, at: Date.now() };
    };
    const move = (e: MouseEvent) => {
      const early = earlyRef.current;
      if (early && !early.up) early.last = at(e);
      updateDrag(e, false);
    };
    const up = (e: MouseEvent) => {
      if (e.button !== 0) return;
      const early = earlyRef.current;
      if (early && !early.up) {
        early.last = at(e);
        early.up = true;
      }
      updateDrag(e, true);
    };
    window.addEventListener("mousedown", down);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [updateDrag, viewRef]);

  // The panel is there: a press made on the still picture before it counts now,
  // as a drawing of the region, carried on or finished as the pointer went.
  useEffect(() => {
    const early = earlyRef.current;
    earlyRef.current = null;
    if (!shown || !early || Date.now() - early.at > EARLY_PRESS_MS) return;
    const s = ScreenStore.getState();
    if (dragRef.current || hasRegion(s.bounds) || !s.canDraw) return;
    dragRef.current = { kind: "draw", start: toLocal(early.start), moved: false };
    s.setIsMove(false);
    if (early.last.clientX !== early.start.clientX || early.last.clientY !== early.start.clientY) updateDrag(early.last, false);
    if (early.up) updateDrag(early.last, true);
  }, [shown, toLocal, updateDrag]);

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
