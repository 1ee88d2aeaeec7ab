// Choosing a device frame in the chooser window: the pointer is read at the
// click, the chooser leaves the screen (and is waited for), then the core is
// asked to frame the monitor under the pointer. What the page and the core
// provide comes in through `ChooseDeps`, so the order can be checked alone.
import type { ChooseWrapArgs } from "../../shared/commands";
import type { WrapFrame } from "./frames";

export interface ChooseDeps {
  // The pointer in physical pixels.
  cursorPosition(): Promise<{ x: number; y: number }>;
  // The primary monitor's scale factor; null when there is none.
  primaryScale(): Promise<number | null>;
  // Resolves once the chooser is off the screen.
  hide(): Promise<void>;
  close(): Promise<void>;
  chooseWrapEvent(args: ChooseWrapArgs): Promise<unknown>;
  setTimer(fn: () => void, ms: number): unknown;
  logError(label: string, error?: unknown): void;
}

// A computer frame captures the whole monitor at once: the chooser must be
// gone from the screen first. A phone frame opens a panel instead.
export const COMPUTER_FRAME_WAIT_MS = 50;
export const waitBeforeChoosing = (f: WrapFrame): number => (f.isMobile ? 0 : COMPUTER_FRAME_WAIT_MS);

// Physical pixels to logical points, rounded down. Without a usable scale
// the desktop is taken as unscaled.
export const toLogical = (v: number, scale: number | null): number =>
  Math.floor(v / (scale && scale > 0 ? scale : 1));

const wait = (deps: ChooseDeps, ms: number) => new Promise<void>((r) => deps.setTimer(r, ms));

// Runs one choice; a second click while one runs is ignored. Resolves with
// whether the core framed it (the chooser then closed).
export function createChooser(deps: ChooseDeps) {
  let busy = false;
  return async function choose(f: WrapFrame): Promise<boolean> {
    if (busy) return false;
    busy = true;
    try {
      let cursor: { x: number; y: number };
      let scale: number | null;
      try {
        [cursor, scale] = await Promise.all([deps.cursorPosition(), deps.primaryScale()]);
      } catch (e) {
        deps.logError("读取鼠标位置失败:", e);
        return false;
      }
      try {
        await deps.hide();
      } catch (e) {
        // Shown, it would be in the picture.
        deps.logError("隐藏选择窗口失败:", e);
        return false;
      }
      const ms = waitBeforeChoosing(f);
      if (ms > 0) await wait(deps, ms);
      try {
        await deps.chooseWrapEvent({
          wrapName: f.wrap,
          isMobile: f.isMobile ?? false,
          cursorX: toLogical(cursor.x, scale),
          cursorY: toLogical(cursor.y, scale),
        });
      } catch (e) {
        // The core has shown a toast where one is due; the chooser stays
        // hidden until it is asked for again.
        deps.logError("选择模型失败:", e);
        return false;
      }
      await deps.close().catch((e) => deps.logError("关闭选择窗口失败:", e));
      return true;
    } finally {
      busy = false;
    }
  };
}
