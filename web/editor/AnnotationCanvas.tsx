// The annotation editor component: hosts mount it in a box of exactly the
// picture's size.
import { useEffect, useRef } from "react";
import hotkeys from "hotkeys-js";
import { desktopDoubleClickTime } from "../shared/platform";
import { buildBackground, deleteSelected, loadKit, setDoubleTapHandler, startEditor, stopEditor } from "./engine";
import { clearEditor } from "./history";
import { useBrushStore, useCanvasEventStore, useEditorStore, useMosaicStore, useToolStore } from "./stores";
import { toolOf } from "./tools";
import { CanvasEventKind, type ToolKind } from "./types";
import "./editor.css";

export interface AnnotationCanvasProps {
  clipImage: string;
  mosaicImage: string;
  isClear: boolean;
  handleLeaferEvent: (e: CanvasEventKind | null) => void;
  containerClassName?: string;
}

const cursorFor = (tool: ToolKind) => toolOf(tool)?.cursor ?? "crosshair";

function onBackspace(e: KeyboardEvent) {
  if (deleteSelected()) e.preventDefault();
}

export function AnnotationCanvas({
  clipImage,
  mosaicImage,
  isClear,
  handleLeaferEvent,
  containerClassName = "leafer-container",
}: AnnotationCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  const tool = useToolStore((s) => s.toolBarState);
  const app = useEditorStore((s) => s.app);
  const leaferEvent = useCanvasEventStore((s) => s.leaferEvent);
  const handler = useRef(handleLeaferEvent);
  handler.current = handleLeaferEvent;

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const width = el.clientWidth;
    const height = el.clientHeight;
    useMosaicStore.getState().setBounds({ x: 0, y: 0, width, height });
    useBrushStore.getState().setSerialNumber(1);
    let live = true;
    Promise.all([loadKit(), desktopDoubleClickTime()])
      .then(([, doubleClickTime]) => {
        if (live) startEditor({ view: el, width, height, doubleClickTime });
      })
      .catch((e) => console.error("画板加载失败:", e));
    setDoubleTapHandler(() => useCanvasEventStore.getState().triggerLeaferEvent(CanvasEventKind.PointDoubleTap));
    // Bound for as long as this editor runs; hotkeys-js skips key presses in
    // inputs, text areas, selection lists and editable elements.
    hotkeys("backspace", onBackspace);
    return () => {
      live = false;
      hotkeys.unbind("backspace", onBackspace);
      setDoubleTapHandler(undefined);
      stopEditor();
    };
  }, []);

  useEffect(() => {
    useMosaicStore.getState().setImages(clipImage, mosaicImage);
    if (app) buildBackground(clipImage, mosaicImage);
  }, [app, clipImage, mosaicImage]);

  useEffect(() => {
    if (isClear) clearEditor();
  }, [isClear]);

  useEffect(() => {
    handler.current(leaferEvent);
  }, [leaferEvent]);

  const stop = (e: React.MouseEvent) => e.stopPropagation();
  return (
    <div
      className="annotation-canvas"
      style={{ width: "100%", height: "100%", cursor: cursorFor(tool) }}
      onClick={stop}
      onDoubleClick={(e) => {
        e.stopPropagation();
        e.preventDefault();
      }}
    >
      <div className={containerClassName} id="cnavas-container" ref={container} style={{ position: "relative", width: "100%", height: "100%" }} />
    </div>
  );
}
