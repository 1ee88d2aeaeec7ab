// The working copy of an edit: on entering edit mode the core writes the
// capture laid as the view shows it into `Previews`, the page fetches it by
// its asset address and the editor opens over it with its pixelated copy.
import { useCallback, useEffect, useRef } from "react";
import { previewEditImageEvent } from "../shared/commands";
import { convertFileSrc } from "../shared/fw/asset";
import { appLocalDataDir } from "../shared/fw/path";
import { capturePathFor } from "../shared/labels";
import { useMosaicImage } from "../editor";
import { usePreviewPageStore, currentView } from "./stores";
import { operationsOf } from "./view";

export interface WorkingCopy {
  clipImage: string | null;
  mosaicImage: string | null;
}

async function fetchWorkingCopy(name: string, operations: string[]): Promise<Blob> {
  const dir = await appLocalDataDir();
  const path = await previewEditImageEvent(capturePathFor(dir, name), name, operations);
  const answer = await fetch(convertFileSrc(path), { cache: "no-store" });
  if (!answer.ok) throw new Error(`the working copy could not be read (${answer.status})`);
  return answer.blob();
}

export function useWorkingCopy(): WorkingCopy {
  const mode = usePreviewPageStore((s) => s.mode);
  const imgUrl = usePreviewPageStore((s) => s.imgUrl);
  const imageName = usePreviewPageStore((s) => s.imageName);
  const requested = usePreviewPageStore((s) => s.workingCopyRequested);
  const { setCroppedImageUrlFn, croppedImageUrl, mosaicBlobUrl } = useMosaicImage();
  // Each request has a number; only the answer to the latest one is shown.
  const latest = useRef(0);
  const shown = useRef<string | null>(null);

  const drop = useCallback(() => {
    latest.current++;
    setCroppedImageUrlFn(null);
    if (shown.current) URL.revokeObjectURL(shown.current);
    shown.current = null;
  }, [setCroppedImageUrlFn]);

  useEffect(() => {
    if (mode !== "edit") {
      drop();
      return;
    }
    if (!imgUrl || requested) return;
    drop();
    const mine = latest.current;
    usePreviewPageStore.getState().markWorkingCopyRequested();
    fetchWorkingCopy(imageName, operationsOf(currentView()))
      .then((blob) => {
        if (mine !== latest.current) return;
        const url = URL.createObjectURL(blob);
        shown.current = url;
        setCroppedImageUrlFn(url);
      })
      .catch((e) => {
        if (mine !== latest.current) return;
        // Nothing to edit: the window goes back to showing the picture.
        console.error("预览图片生成失败:", e);
        usePreviewPageStore.getState().setMode("preview");
      });
  }, [mode, imgUrl, imageName, requested, drop, setCroppedImageUrlFn]);

  useEffect(() => drop, [drop]);

  return { clipImage: croppedImageUrl, mosaicImage: mosaicBlobUrl[0] ?? null };
}
