// Decisions of the toolbar that need no rendering: sub-panel placement and
// what a click on the QR-code button or one of its arrows does.
import type { QrCodeData } from "../types";

export const POPOVER_BELOW = 47;
export const POPOVER_ABOVE = -48;

// Offset of the sub-panel from the toolbar's top: below it, unless the
// toolbar's bottom edge is within 82 px of the window's bottom.
export function popoverTop(toolbarBottom: number, innerHeight: number): number {
  return toolbarBottom + 82 > innerHeight ? POPOVER_ABOVE : POPOVER_BELOW;
}

// A URL read off the screen is only handed to the browser when it is a web address.
export function webUrl(content: string): string | null {
  try {
    const u = new URL(content.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

export type QrAction =
  | { kind: "none" }
  | { kind: "open"; url: string; event: "cancel" }
  | { kind: "dialog"; codes: QrCodeData[]; event: "cancelWithStopInactivation" }
  | { kind: "toggleArrows" };

function forOne(openUrl: boolean, code: QrCodeData): QrAction {
  const url = openUrl && code.codeType === "url" ? webUrl(code.content) : null;
  if (url) return { kind: "open", url, event: "cancel" };
  return { kind: "dialog", codes: [code], event: "cancelWithStopInactivation" };
}

export function qrButtonAction(openUrl: boolean, codes: QrCodeData[]): QrAction {
  if (codes.length === 0) return { kind: "none" };
  if (!openUrl) return { kind: "dialog", codes, event: "cancelWithStopInactivation" };
  if (codes.length === 1) return forOne(openUrl, codes[0]);
  return { kind: "toggleArrows" };
}

export const qrArrowAction = (openUrl: boolean, code: QrCodeData): QrAction => forOne(openUrl, code);

// The core answers in physical pixels within the region.
export const toPagePixels = (codes: QrCodeData[], ratio: number): QrCodeData[] =>
  codes.map((c) => ({ ...c, x: c.x / ratio, y: c.y / ratio, width: c.width / ratio, height: c.height / ratio }));

// Where an arrow button stands: centred on the code.
export function arrowPosition(region: { x: number; y: number }, code: QrCodeData, macOS: boolean) {
  return {
    left: region.x + code.x + code.width / 2 - 20,
    top: region.y + code.y + code.height / 2 - 20 + (macOS ? 1 : 0),
  };
}
