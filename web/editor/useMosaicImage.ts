// The pixelated copy of the picture that mosaic marks reveal.
import { useCallback, useEffect, useState } from "react";
import { releaseCanvas } from "../shared/visibility";

export const BLOCK = 10;

export interface MosaicImageHook {
  setCroppedImageUrlFn: (url: string | null | undefined) => void;
  croppedImageUrl: string | null;
  mosaicBlobUrl: string[];
}

// Fills each 10 × 10 block with the colour of its top-left pixel, in place.
export function pixelateData(data: Uint8ClampedArray, width: number, height: number): void {
  for (let by = 0; by < height; by += BLOCK) {
    for (let bx = 0; bx < width; bx += BLOCK) {
      const o = (by * width + bx) * 4;
      const r = data[o], g = data[o + 1], b = data[o + 2], a = data[o + 3];
      for (let y = by; y < Math.min(by + BLOCK, height); y++) {
        for (let x = bx; x < Math.min(bx + BLOCK, width); x++) {
          const i = (y * width + x) * 4;
          data[i] = r;
          data[i + 1] = g;
          data[i + 2] = b;
          data[i + 3] = a;
        }
      }
    }
  }
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`picture failed to load: ${url}`));
    img.src = url;
  });
}

// An object URL of the pixelated copy of the picture at `url`, or null.
export async function pixelate(url: string): Promise<string | null> {
  const img = await loadImage(url);
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const g = canvas.getContext("2d");
  if (!g || canvas.width === 0 || canvas.height === 0) return null;
  g.drawImage(img, 0, 0);
  const px = g.getImageData(0, 0, canvas.width, canvas.height);
  pixelateData(px.data, canvas.width, canvas.height);
  g.putImageData(px, 0, 0);
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/png"));
  releaseCanvas(canvas);
  return blob ? URL.createObjectURL(blob) : null;
}

export function useMosaicImage(): MosaicImageHook {
  const [croppedImageUrl, setUrl] = useState<string | null>(null);
  const [mosaicBlobUrl, setMosaic] = useState<string[]>([]);
  const setCroppedImageUrlFn = useCallback((url: string | null | undefined) => setUrl(url || null), []);

  useEffect(() => {
    if (!croppedImageUrl) {
      setMosaic([]);
      return;
    }
    let live = true;
    let made: string | null = null;
    pixelate(croppedImageUrl)
      .then((u) => {
        made = u;
        if (!u) return;
        if (live) setMosaic([u]);
        else URL.revokeObjectURL(u);
      })
      .catch((e) => console.error("马赛克图片生成失败:", e));
    return () => {
      live = false;
      // The copy made for the previous picture is no longer shown.
      if (made) URL.revokeObjectURL(made);
    };
  }, [croppedImageUrl]);

  return { setCroppedImageUrlFn, croppedImageUrl, mosaicBlobUrl };
}
