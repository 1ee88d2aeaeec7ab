// Whether the page's window is on screen, as the web view tells its page
// (hidden while the window is hidden), and the release of what a page holds
// for a window that is not: a page stays loaded from start-up on, and what it
// keeps of a hidden window the web process keeps with it.
import { useSyncExternalStore } from "react";

const subscribe = (onChange: () => void) => {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
};
const hiddenNow = () => document.visibilityState === "hidden";

export function usePageHidden(): boolean {
  return useSyncExternalStore(subscribe, hiddenNow);
}

// Ends a media element's playback and hands its decoder and buffers back: a
// removed element keeps them until it is collected.
export function releaseMedia(media: HTMLMediaElement | null): void {
  if (!media) return;
  media.pause();
  media.removeAttribute("src");
  media.load();
}

// Hands a canvas's pixels back (a canvas keeps them as long as it lives).
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}
