// The phone-frame panel's state: the frame on show and whether its capture
// button is up. One frame at a time; a new "mobile_wrap_path" replaces it.
import { create } from "zustand";
import { convertFileSrc } from "../../shared/fw/asset";

export interface WrapImageData {
  wrapName: string;
  wrapPath: string;
}

export interface MobileWrapState {
  // The page address of the frame picture; "" for none.
  src: string;
  wrapName: string;
  showButton: boolean;
  setFrame(data: WrapImageData): void;
  hideButton(): void;
  clear(): void;
}

export const useMobileWrapStore = create<MobileWrapState>((set) => ({
  src: "",
  wrapName: "",
  showButton: false,
  setFrame: ({ wrapName, wrapPath }) => set({ wrapName, src: convertFileSrc(wrapPath), showButton: true }),
  hideButton: () => set({ showButton: false }),
  clear: () => set({ src: "", wrapName: "", showButton: false }),
}));

// A payload the page can show: both names as texts. Anything else changes
// nothing.
export function readWrapImageData(payload: unknown): WrapImageData | null {
  if (!payload || typeof payload !== "object") return null;
  const { wrapName, wrapPath } = payload as Record<string, unknown>;
  if (typeof wrapName !== "string" || typeof wrapPath !== "string" || !wrapName || !wrapPath) return null;
  return { wrapName, wrapPath };
}

// The button leaves the screen before the core hides the panel and captures.
export const CAPTURE_DELAY_MS = 50;
