// The capture panel of one monitor: the frozen picture, the region with its
// handles and size label, the toolbar and the annotation editor over the
// region. The capture itself, the region drag and the editor's crop are the
// hooks beside this file.
import { useCallback, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

import { isMacOS } from "../shared/platform";
import { AnnotationCanvas, BackgroundStore, ClearStore, ScreenStore, ScreenshotEventStore } from "../editor";
import { HANDLE_ANCHORS, HANDLE_CURSORS, HANDLE_KINDS, hasRegion, sizeLabelPosition, sizeLabelText, type Point } from "./geometry";
import { CaptureToolbar } from "./CaptureToolbar";
import { pictureLoaded, useCaptureSession } from "./useCaptureSession";
import { useEditorClip } from "./useEditorClip";
import { useRegionDrag } from "./useRegionDrag";

// The panel stands one point above its monitor; the page makes up for it.
const TOP_OFFSET = isMacOS() ? 1 : 0;

const copy = () => ScreenshotEventStore.getState().triggerScreenshotEvent("copy");

export function CapturePanel() {
  const bg = BackgroundStore((s) => s.bgImageData);
  const bounds = ScreenStore((s) => s.bounds);
  const cursor = ScreenStore((s) => s.cursor);
  const operation = ScreenStore((s) => s.operation);
  const isClear = ClearStore((s) => s.isClear);

  const viewRef = useRef<HTMLDivElement>(null);
  // The picture element lets its picture go as it leaves the page (the
  // capture has ended): one that still names it keeps the decoded pixels
  // until it is collected, whenever that is.
  const pictureEl = useRef<HTMLImageElement | null>(null);
  const pictureRef = useCallback((img: HTMLImageElement | null) => {
    if (!img) pictureEl.current?.removeAttribute("src");
    pictureEl.current = img;
  }, []);
  const clip = useEditorClip();
  const actions = useCaptureSession(clip);
  const { startDraw, startResize } = useRegionDrag(viewRef, Boolean(bg.bgImageUrl));

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    void actions.cancel();
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (e.button !== 0 || !BackgroundStore.getState().image) return;
    copy();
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

  if (!bg.bgImageUrl) return null;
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
          <img
            ref={pictureRef}
            className="screenshots-background-image"
            src={bg.bgImageUrl}
            crossOrigin="anonymous"
            decoding="sync"
            alt=""
            draggable={false}
            onLoad={(e) => pictureLoaded(e.currentTarget)}
            onError={() => {
              // As a file that cannot be read: the capture ends.
              console.error("截图图片加载失败");
              void actions.cancel();
            }}
          />
        </div>
        <div className={regionShown ? "screenshots-canvas show-border" : "screenshots-canvas"} style={box}>
          <div id="container" className="screenshots-canvas-body" />
          {!editing && (
            <div
              className="screenshots-canvas-mask"
              onMouseDown={startResize("move")}
              onDoubleClick={(e) => {
                e.stopPropagation();
                copy();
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
      {clip.editorShown && (
        <div
          className="screenshots-editor"
          style={{ left: bounds.x, top: bounds.y + TOP_OFFSET, width: bounds.width, height: bounds.height }}
        >
          <AnnotationCanvas
            clipImage={clip.clipImage!}
            mosaicImage={clip.mosaicImage!}
            isClear={isClear}
            handleLeaferEvent={clip.handleLeaferEvent}
          />
        </div>
      )}
      <CaptureToolbar />
    </>
  );
}
