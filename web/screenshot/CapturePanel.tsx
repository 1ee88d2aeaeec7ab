// The capture panel of one monitor: the frozen picture, the region with its
// handles and size label, the toolbar, the annotation editor over the region
// and the endings of a capture.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { message } from "antd";

import { invoke, listen, notify } from "../shared/bridge";
import { readFile, BaseDirectory, bytesFromCore } from "../shared/fw/fs";
import { appLocalDataDir } from "../shared/fw/path";
import { save } from "../shared/fw/dialog";
import { store } from "../shared/settings";
import { trackEvent } from "../shared/analytics";
import { devicePixelRatio, isMacOS } from "../shared/platform";
import {
  AnnotationCanvas,
  BackgroundStore,
  CanvasEventKind,
  CanvasEventStore,
  ClearStore,
  ScreenStore,
  ScreenshotEventStore,
  ToolKind,
  ToolStore,
  clearEditor,
  exportComposite,
  exportMask,
  monitorIdOf,
  useMosaicImage,
  type ScreenshotEventName,
} from "../editor";
import { CaptureActions, type ActionDeps } from "./actions";
import {
  HANDLE_ANCHORS,
  HANDLE_CURSORS,
  HANDLE_KINDS,
  dragRegion,
  hasRegion,
  regionFromPoints,
  sizeLabelPosition,
  sizeLabelText,
  toPhysicalRect,
  type DragKind,
  type Point,
  type Rect,
} from "./geometry";
import { CaptureToolbar } from "./CaptureToolbar";

interface ScreenshotPayload {
  fileName: string;
  label: string;
  width: number;
  height: number;
}

// The panel stands one point above its monitor; the page makes up for it.
const TOP_OFFSET = isMacOS() ? 1 : 0;

const trigger = (name: ScreenshotEventName) => ScreenshotEventStore.getState().triggerScreenshotEvent(name);

function resetScreen() {
  ScreenStore.setState({
    bounds: { x: 0, y: 0, width: 0, height: 0 },
    cursor: "crosshair",
    operation: undefined,
    canDraw: true,
    isMove: true,
  });
}

function base64ToBlobUrl(b64: string): string | null {
  if (!b64) return null;
  try {
    return URL.createObjectURL(new Blob([bytesFromCore({ base64: b64 })], { type: "image/png" }));
  } catch (e) {
    console.error("截图区域图片解码失败:", e);
    return null;
  }
}

// Drag in progress: a new region from `start`, or a move/resize of `origin`.
type Drag =
  | { kind: "draw"; start: Point; moved: boolean }
  | { kind: DragKind; start: Point; origin: Rect };

export function CapturePanel() {
  const bg = BackgroundStore((s) => s.bgImageData);
  const image = BackgroundStore((s) => s.image);
  const bounds = ScreenStore((s) => s.bounds);
  const cursor = ScreenStore((s) => s.cursor);
  const isMove = ScreenStore((s) => s.isMove);
  const operation = ScreenStore((s) => s.operation);
  const isClear = ClearStore((s) => s.isClear);
  const { setCroppedImageUrlFn, croppedImageUrl, mosaicBlobUrl } = useMosaicImage();

  const viewRef = useRef<HTMLDivElement>(null);
  const dragRef = useRef<Drag | null>(null);
  const reportedRef = useRef(false);
  const editorMountedRef = useRef(false);
  const clipRequestedRef = useRef(false);
  const clipUrlRef = useRef<string | null>(null);
  const setClipRef = useRef(setCroppedImageUrlFn);
  setClipRef.current = setCroppedImageUrlFn;

  const dropClip = useCallback(() => {
    clipRequestedRef.current = false;
    setClipRef.current(null);
    if (clipUrlRef.current) URL.revokeObjectURL(clipUrlRef.current);
    clipUrlRef.current = null;
  }, []);

  const actions = useMemo(() => {
    const deps: ActionDeps = {
      invoke: (cmd, args) => invoke(cmd, args),
      monitorId: () => monitorIdOf(BackgroundStore.getState().bgImageData.bgLabel),
      region: () => ScreenStore.getState().bounds,
      ratio: devicePixelRatio,
      editorActive: () => ScreenStore.getState().operation === "leafer",
      editorMounted: () => editorMountedRef.current,
      raiseClear: () => ClearStore.getState().triggerClearEvent(),
      closeMessages: () => message.destroy(),
      setCanDraw: (v) => ScreenStore.getState().setCanDraw(v),
      clearPage: () => {
        ScreenshotEventStore.getState().resetEvent();
        const url = BackgroundStore.getState().bgImageData.bgImageBlobUrl;
        BackgroundStore.getState().clearBgImageData();
        if (url) URL.revokeObjectURL(url);
        ScreenStore.getState().setOperation(undefined);
        ToolStore.getState().setToolBarState(ToolKind.Select);
        ClearStore.getState().resetEvent();
        dropClip();
      },
      exportMask: () => (editorMountedRef.current ? exportMask() : Promise.resolve("")),
      exportComposite: () => (editorMountedRef.current ? exportComposite() : Promise.resolve("")),
      saveDialog: (options) => save(options),
      copyAutoSave: async () => (await store.get<boolean>("copy_auto_save")) === true,
      localDataDir: () => appLocalDataDir(),
      now: () => new Date(),
      track: (event_name, content) => trackEvent({ event_name, content }),
      logError: (msg, err) => (err === undefined ? console.error(msg) : console.error(msg, err)),
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (h) => window.clearTimeout(h as number),
    };
    return new CaptureActions(deps);
  }, [dropClip]);

  // Core events, then the report that the page can take a capture.
  useEffect(() => {
    let alive = true;
    const unlisten: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => (alive ? unlisten.push(u) : u())).catch((e) => console.error("截图页面监听失败:", e));
    let loadSeq = 0;

    const onData = async (payload: ScreenshotPayload) => {
      if (!payload || !payload.fileName) return;
      const seq = ++loadSeq;
      let bytes: Uint8Array;
      try {
        bytes = await readFile(payload.fileName, { baseDir: BaseDirectory.Temp });
      } catch (e) {
        if (!alive || seq !== loadSeq) return;
        // Without its picture the panel would cover the monitor with nothing
        // to choose from: end the capture instead of leaving it up.
        console.error("截图文件读取失败:", e);
        actions.reset();
        BackgroundStore.getState().setBgImageData({ bgLabel: payload.label });
        void actions.cancel();
        return;
      }
      if (!alive || seq !== loadSeq) return;
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
      const old = BackgroundStore.getState().bgImageData.bgImageBlobUrl;
      if (old) URL.revokeObjectURL(old);
      // A new capture starts from nothing, the leftovers of the last one gone.
      actions.reset();
      reportedRef.current = false;
      dropClip();
      ClearStore.getState().resetEvent();
      ToolStore.getState().setToolBarState(ToolKind.Select);
      resetScreen();
      BackgroundStore.getState().setImage(null);
      BackgroundStore.getState().setBgImageData({
        bgImageBlobUrl: url,
        bgWidth: payload.width,
        bgHeight: payload.height,
        bgLabel: payload.label,
      });
      const img = new Image();
      img.crossOrigin = "anonymous";
      img.onload = () => {
        if (BackgroundStore.getState().bgImageData.bgImageBlobUrl === url) BackgroundStore.getState().setImage(img);
      };
      img.onerror = () => console.error("截图图片加载失败");
      img.src = url;
    };

    keep(listen<ScreenshotPayload>("screenshot_data", ({ payload }) => void onData(payload)));
    keep(
      listen("screenshot_clear", () => {
        const url = BackgroundStore.getState().bgImageData.bgImageBlobUrl;
        BackgroundStore.getState().clearBgImageData();
        if (url) URL.revokeObjectURL(url);
        // Another monitor ended the capture while this one had the editor
        // open: its drawings go, and its Destroy signal finds no ending to
        // finish, so nothing is hidden twice.
        if (ScreenStore.getState().operation === "leafer") {
          clearEditor();
          ScreenStore.getState().setOperation(undefined);
          dropClip();
        }
      }),
    );
    keep(
      listen("screenshot_drawn", () => {
        if (!BackgroundStore.getState().bgImageData.bgImageBlobUrl || reportedRef.current) return;
        ScreenStore.getState().setCanDraw(false);
        ScreenStore.getState().setCursor("default");
      }),
    );
    // After the subscriptions: the core takes calls in order, so they stand
    // before it may capture for this page.
    notify("screenshot_panel_loaded_event");

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      void actions.cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      unlisten.forEach((u) => u());
    };
  }, [actions, dropClip]);

  // The action handler: each new action once, cleared 10 ms later.
  useEffect(
    () =>
      ScreenshotEventStore.subscribe((s, prev) => {
        const ev = s.screenshotEvent;
        if (!ev || ev === prev.screenshotEvent) return;
        void actions.run(ev);
        window.setTimeout(() => {
          if (ScreenshotEventStore.getState().screenshotEvent === ev) ScreenshotEventStore.getState().resetEvent();
        }, 10);
      }),
    [actions],
  );

  // The first settled region of a capture is reported to the core.
  useEffect(() => {
    if (!bg.bgImageBlobUrl || reportedRef.current || isMove || !hasRegion(bounds)) return;
    reportedRef.current = true;
    notify("drawn_screenshot_event");
  }, [bg.bgImageBlobUrl, bounds, isMove]);

  // Editor host: a tool was picked, so crop the region and open the editor.
  useEffect(() => {
    if (operation !== "leafer" || !hasRegion(bounds) || !image || clipRequestedRef.current || mosaicBlobUrl.length > 0) return;
    clipRequestedRef.current = true;
    const region = toPhysicalRect(bounds, devicePixelRatio);
    const monitorId = monitorIdOf(bg.bgLabel);
    invoke<string>("crop_image_event", { monitorId, ...region })
      .then((b64) => {
        const url = base64ToBlobUrl(typeof b64 === "string" ? b64 : "");
        if (!url) {
          console.error("截图区域裁剪失败");
          return;
        }
        if (ScreenStore.getState().operation !== "leafer") {
          URL.revokeObjectURL(url);
          return;
        }
        clipUrlRef.current = url;
        setClipRef.current(url);
      })
      .catch((e) => console.error("截图区域裁剪失败:", e));
  }, [operation, bounds, image, bg.bgLabel, mosaicBlobUrl.length]);

  useEffect(() => {
    if (isClear) dropClip();
  }, [isClear, dropClip]);

  const handleLeaferEvent = useCallback((e: CanvasEventKind | null) => {
    if (e === CanvasEventKind.PointDoubleTap) trigger("copy");
    else if (e === CanvasEventKind.Destroy) {
      trigger("destroy");
      ClearStore.getState().resetEvent();
    } else if (e === null) ScreenshotEventStore.getState().resetEvent();
  }, []);

  // The editor reports through its store as well as through the handler.
  useEffect(
    () =>
      CanvasEventStore.subscribe((s, prev) => {
        if (s.leaferEvent !== prev.leaferEvent && s.leaferEvent === CanvasEventKind.Destroy) {
          // Same as the handler's Destroy; the action handler runs it once.
          handleLeaferEvent(CanvasEventKind.Destroy);
        }
      }),
    [handleLeaferEvent],
  );

  const editorShown = operation === "leafer" && !!croppedImageUrl && mosaicBlobUrl.length > 0 && hasRegion(bounds);
  useLayoutEffect(() => {
    editorMountedRef.current = editorShown;
  }, [editorShown]);

  // Pointer position relative to the capture picture.
  const toLocal = (e: { clientX: number; clientY: number }): Point => {
    const r = viewRef.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  const updateDrag = useCallback((e: MouseEvent, final: boolean) => {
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
  }, []);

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

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    void actions.cancel();
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (e.button !== 0 || !BackgroundStore.getState().image) return;
    trigger("copy");
  };

  const labelRef = useRef<HTMLDivElement>(null);
  const [labelPos, setLabelPos] = useState<Point>({ x: -9999, y: -9999 });
  const regionShown = hasRegion(bounds);
  useLayoutEffect(() => {
    const el = labelRef.current;
    if (!el || !regionShown) return;
    const next = sizeLabelPosition(bounds, el.offsetWidth, el.offsetHeight, bg.bgWidth, bg.bgHeight);
    setLabelPos((p) => (p.x === next.x && p.y === next.y ? p : next));
  }, [bounds, regionShown, bg.bgWidth, bg.bgHeight]);

  if (!bg.bgImageBlobUrl) return null;
  const editing = operation === "leafer";
  const box = regionShown
    ? { left: bounds.x - 1, top: bounds.y - 1, width: bounds.width + 2, height: bounds.height + 2 }
    : { left: 0, top: 0, width: 0, height: 0 };

  return (
    <>
      <div
        ref={viewRef}
        className="screenshots"
        style={{ width: bg.bgWidth, height: bg.bgHeight, cursor, marginTop: TOP_OFFSET }}
        onContextMenu={onContextMenu}
        onDoubleClick={onDoubleClick}
      >
        <div className="screenshots-background" onMouseDown={startDraw}>
          <img className="screenshots-background-image" src={bg.bgImageBlobUrl} alt="" draggable={false} />
        </div>
        <div className={regionShown ? "screenshots-canvas show-border" : "screenshots-canvas"} style={box}>
          <div id="container" className="screenshots-canvas-body" />
          {!editing && (
            <div
              className="screenshots-canvas-mask"
              onMouseDown={startResize("move")}
              onDoubleClick={(e) => {
                e.stopPropagation();
                trigger("copy");
              }}
            />
          )}
          {regionShown &&
            !editing &&
            HANDLE_KINDS.map((kind) => {
              const [fx, fy] = HANDLE_ANCHORS[kind];
              return (
                <div
                  key={kind}
                  className={`screenshots-canvas-point screenshots-canvas-point-${kind}`}
                  style={{ left: `${fx * 100}%`, top: `${fy * 100}%`, cursor: HANDLE_CURSORS[kind] }}
                  onMouseDown={startResize(kind)}
                />
              );
            })}
          {regionShown && !editing && (
            <div
              ref={labelRef}
              className="screenshots-size-label"
              style={{ left: labelPos.x - bounds.x, top: labelPos.y - bounds.y }}
            >
              {sizeLabelText(bounds)}
            </div>
          )}
        </div>
      </div>
      {editorShown && (
        <div
          className="screenshots-editor"
          style={{ left: bounds.x, top: bounds.y + TOP_OFFSET, width: bounds.width, height: bounds.height }}
        >
          <AnnotationCanvas
            clipImage={croppedImageUrl!}
            mosaicImage={mosaicBlobUrl[0]!}
            isClear={isClear}
            handleLeaferEvent={handleLeaferEvent}
          />
        </div>
      )}
      <CaptureToolbar />
    </>
  );
}
