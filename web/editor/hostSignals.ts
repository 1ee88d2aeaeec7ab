// The editor's signals as the pages that host it carry them out: a double tap
// asks for "copy", the editor's teardown raises "destroy" and lowers the clear
// signal that caused it.
import { useCallback, useEffect } from "react";
import { useCanvasEventStore, useClearStore, useScreenshotEventStore } from "./stores";
import { CanvasEventKind } from "./types";

export function handleHostSignal(e: CanvasEventKind | null): void {
  const events = useScreenshotEventStore.getState();
  if (e === CanvasEventKind.PointDoubleTap) events.triggerScreenshotEvent("copy");
  else if (e === CanvasEventKind.Destroy) {
    events.triggerScreenshotEvent("destroy");
    useClearStore.getState().resetEvent();
  } else if (e === null) events.resetEvent();
}

// The handler a host gives `AnnotationCanvas`. The editor also reports its
// teardown through its store; that report is carried out the same way (the
// host's action handler runs each action once).
export function useHostSignals(): (e: CanvasEventKind | null) => void {
  useEffect(
    () =>
      useCanvasEventStore.subscribe((s, prev) => {
        if (s.leaferEvent !== prev.leaferEvent && s.leaferEvent === CanvasEventKind.Destroy) {
          handleHostSignal(CanvasEventKind.Destroy);
        }
      }),
    [],
  );
  return useCallback(handleHostSignal, []);
}
