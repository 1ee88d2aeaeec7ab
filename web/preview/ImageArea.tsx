// The image area under the top bar. In preview mode it shows the picture,
// centred and drawn with one transform, pans with a drag and zooms with the
// wheel; in edit mode it holds the editor box over the working copy. When the
// content is larger than the area the area scrolls, and every part of it can
// be reached.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { devicePixelRatio } from "../shared/platform";
import { usePreviewPageStore, usePreviewViewStore, currentView } from "./stores";
import { centredScroll, pictureTransform, shownSize, stageSize, wheelZoom, type Size } from "./view";

export interface ImageAreaHandle {
  // The area's inner size, for fitting the picture into it.
  areaSize(): Size;
  // Puts the content's centre in the middle of the area.
  centre(): void;
}

export interface ImageAreaProps {
  // The picture's size in points once it has loaded, else null.
  picture: Size | null;
  onPictureLoaded(size: Size): void;
  // The editor box (edit mode, once everything for it is ready) and what goes into it.
  editorBox: Size | null;
  editor: ReactNode;
  handle: (h: ImageAreaHandle) => void;
}

function useAreaSize(ref: React.RefObject<HTMLDivElement | null>): Size {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () =>
      setSize((s) => (s.width === el.clientWidth && s.height === el.clientHeight ? s : { width: el.clientWidth, height: el.clientHeight }));
    update();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(el);
    window.addEventListener("resize", update);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [ref]);
  return size;
}

export function ImageArea({ picture, onPictureLoaded, editorBox, editor, handle }: ImageAreaProps) {
  const mode = usePreviewPageStore((s) => s.mode);
  const pictureUrl = usePreviewPageStore((s) => s.pictureUrl);
  const view = usePreviewViewStore();
  const areaRef = useRef<HTMLDivElement>(null);
  const area = useAreaSize(areaRef);
  const editing = mode === "edit";

  const content: Size = editing
    ? (editorBox ?? { width: 0, height: 0 })
    : picture
      ? shownSize(picture, view)
      : { width: 0, height: 0 };
  const stage = stageSize(content, area);

  // A new stage size keeps the point in the middle of the area where it was;
  // a request to centre (a reset, the wheel) puts the content's centre there.
  const last = useRef<Size>(stage);
  const centreNext = useRef(false);
  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el) return;
    const before = last.current;
    last.current = stage;
    if (centreNext.current) {
      centreNext.current = false;
      const at = centredScroll(stage, area);
      el.scrollLeft = at.left;
      el.scrollTop = at.top;
      return;
    }
    if (before.width === stage.width && before.height === stage.height) return;
    const mid = (scroll: number, side: number, from: number, to: number) =>
      from > 0 ? ((scroll + side / 2) * to) / from - side / 2 : 0;
    el.scrollLeft = mid(el.scrollLeft, area.width, before.width, stage.width);
    el.scrollTop = mid(el.scrollTop, area.height, before.height, stage.height);
  }, [stage.width, stage.height, area.width, area.height]);

  const centre = useCallback(() => {
    centreNext.current = true;
    const el = areaRef.current;
    if (!el) return;
    // Also at once, for a stage that keeps its size.
    const at = centredScroll(last.current, { width: el.clientWidth, height: el.clientHeight });
    el.scrollLeft = at.left;
    el.scrollTop = at.top;
  }, []);
  useEffect(() => {
    handle({
      areaSize: () => ({ width: areaRef.current?.clientWidth ?? 0, height: areaRef.current?.clientHeight ?? 0 }),
      centre,
    });
  }, [handle, centre]);

  // The wheel anywhere in the window zooms, one step per notch (preview mode).
  useEffect(() => {
    if (editing) return;
    const onWheel = (e: WheelEvent) => {
      if (!usePreviewPageStore.getState().pictureUrl) return;
      e.preventDefault();
      const scale = wheelZoom(currentView().scale, e.deltaY);
      if (scale === currentView().scale) return;
      centreNext.current = true;
      usePreviewViewStore.getState().setView({ scale });
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, [editing]);

  // A press on the picture or the empty area pans it (preview mode).
  const onMouseDown = (e: React.MouseEvent) => {
    const el = areaRef.current;
    if (editing || e.button !== 0 || !el) return;
    e.preventDefault();
    const from = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
    const move = (ev: MouseEvent) => {
      el.scrollLeft = from.left - (ev.clientX - from.x);
      el.scrollTop = from.top - (ev.clientY - from.y);
    };
    const end = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", end);
      document.documentElement.removeEventListener("mouseleave", end);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", end);
    document.documentElement.addEventListener("mouseleave", end);
  };

  // Whole points, so that a picture at zoom 1 lands on whole pixels.
  const place = (box: Size) => ({
    left: Math.floor((stage.width - box.width) / 2),
    top: Math.floor((stage.height - box.height) / 2),
  });
  const shownPicture = picture ?? { width: 0, height: 0 };

  return (
    <div className="preview-area" ref={areaRef} onMouseDown={onMouseDown} data-mode={mode}>
      <div className="preview-stage" style={{ width: stage.width, height: stage.height }}>
        {pictureUrl && (
          <img
            className="preview-picture"
            src={pictureUrl}
            alt=""
            draggable={false}
            style={{
              ...place(shownPicture),
              width: shownPicture.width,
              height: shownPicture.height,
              transform: pictureTransform(view),
              visibility: editing || !picture ? "hidden" : "visible",
            }}
            onLoad={(e) => {
              const img = e.currentTarget;
              onPictureLoaded({
                width: img.naturalWidth / devicePixelRatio,
                height: img.naturalHeight / devicePixelRatio,
              });
            }}
            onError={() => console.error("预览图片加载失败")}
          />
        )}
        {editing && editorBox && (
          <div className="preview-editor-box" style={{ ...place(editorBox), width: editorBox.width, height: editorBox.height }}>
            {editor}
          </div>
        )}
      </div>
    </div>
  );
}
