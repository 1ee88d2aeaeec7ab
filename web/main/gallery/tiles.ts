// The tile loader's pause between two pictures: the web view's next idle
// period (at most 500 ms away) where it has idle callbacks, else a frame's
// time (1000/60 ms). WebKitGTK has no idle callbacks, so its users get the
// second road.
export const IDLE_TIMEOUT_MS = 500;
export const FRAME_MS = 1000 / 60;

export interface IdleHost {
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => unknown;
  setTimeout: (cb: () => void, ms: number) => unknown;
}

export function makeTileYield(host: IdleHost): () => Promise<void> {
  if (typeof host.requestIdleCallback === "function") {
    const idle = host.requestIdleCallback.bind(host);
    return () => new Promise<void>((resolve) => void idle(() => resolve(), { timeout: IDLE_TIMEOUT_MS }));
  }
  const later = host.setTimeout.bind(host);
  return () => new Promise<void>((resolve) => void later(resolve, FRAME_MS));
}
