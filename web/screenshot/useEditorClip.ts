// The editor host of the capture panel: once a tool is picked over a settled
// region, the core crops the region and the editor opens over it with the
// crop and its pixelated copy; the editor's signals come back here.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { cropImageEvent } from "../shared/commands";
import { bytesFromCore } from "../shared/fw/fs";
import { monitorIdOf } from "../shared/labels";
import { devicePixelRatio } from "../shared/platform";
import { BackgroundStore, CanvasEventKind, ClearStore, ScreenStore, useHostSignals, useMosaicImage } from "../editor";
import { hasRegion, toPhysicalRect } from "./geometry";

export interface EditorClip {
  // The crop and its pixelated copy while the editor is to be shown.
  clipImage: string | null;
  mosaicImage: string | null;
  editorShown: boolean;
  // The editor is on the page and will answer a clear with its Destroy signal.
  editorMounted(): boolean;
  // Forgets the crop, so that the next tool pick crops again.
  dropClip(): void;
  handleLeaferEvent(e: CanvasEventKind | null): void;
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

export function useEditorClip(): EditorClip {
  const bgLabel = BackgroundStore((s) => s.bgImageData.bgLabel);
  const image = BackgroundStore((s) => s.image);
  const bounds = ScreenStore((s) => s.bounds);
  const operation = ScreenStore((s) => s.operation);
  const isClear = ClearStore((s) => s.isClear);
  const { setCroppedImageUrlFn, croppedImageUrl, mosaicBlobUrl } = useMosaicImage();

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

  // A tool was picked: crop the region and open the editor.
  useEffect(() => {
    if (operation !== "leafer" || !hasRegion(bounds) || !image || clipRequestedRef.current || mosaicBlobUrl.length > 0) return;
    clipRequestedRef.current = true;
    cropImageEvent({ monitorId: monitorIdOf(bgLabel), ...toPhysicalRect(bounds, devicePixelRatio) })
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
  }, [operation, bounds, image, bgLabel, mosaicBlobUrl.length]);

  useEffect(() => {
    if (isClear) dropClip();
  }, [isClear, dropClip]);

  const handleLeaferEvent = useHostSignals();

  const editorShown = operation === "leafer" && !!croppedImageUrl && mosaicBlobUrl.length > 0 && hasRegion(bounds);
  useLayoutEffect(() => {
    editorMountedRef.current = editorShown;
  }, [editorShown]);

  const editorMounted = useCallback(() => editorMountedRef.current, []);
  return {
    clipImage: croppedImageUrl,
    mosaicImage: mosaicBlobUrl[0] ?? null,
    editorShown,
    editorMounted,
    dropClip,
    handleLeaferEvent,
  };
}
