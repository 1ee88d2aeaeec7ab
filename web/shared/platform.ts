// Platform facts. The name and the pixel ratio are fixed when the module
// starts; version and architecture are read at each call.
//
// The Linux backend behaves like the macOS one: every branch that asks
// "macOS?" (isMacOS) takes the macOS side there too, while the facts the
// pages report (platformName, version) stay what the system says.
import * as os from "./os";

export interface Platform {
  // The OS name as the framework reports it ("macos", "linux", "windows").
  readonly platformName: string;
  readonly devicePixelRatio: number;
  // The same name, read at each call.
  platform(): string;
  version(): string;
  arch(): string;
  // Whether the page takes the macOS branch (macOS and Linux).
  isMacOS(): boolean;
  isWindows(): boolean;
  // macOS 12 or older; never on another system.
  isLowMacOS(): boolean;
  // The class of a window's own background.
  backgroundClass(): "windows-bg" | "macos-bg";
}

export interface PlatformSource {
  platform(): string;
  version(): string;
  arch(): string;
}

const MACOS_LIKE = new Set(["macos", "linux"]);

export function createPlatform(source: PlatformSource, pixelRatio: number): Platform {
  const platformName = source.platform();
  const isWindows = () => platformName === "windows";
  return {
    platformName,
    devicePixelRatio: pixelRatio > 0 ? pixelRatio : 1,
    platform: () => source.platform(),
    version: () => source.version(),
    arch: () => source.arch(),
    isMacOS: () => MACOS_LIKE.has(platformName),
    isWindows,
    isLowMacOS() {
      if (platformName !== "macos") return false;
      const head = source.version().split(".")[0] ?? "";
      if (!/^\d+$/.test(head)) return false;
      return Number(head) <= 12;
    },
    backgroundClass: () => (isWindows() ? "windows-bg" : "macos-bg"),
  };
}

const current: Platform = createPlatform(os, (typeof window !== "undefined" && window.devicePixelRatio) || 1);

export const platformName: string = current.platformName;
export const devicePixelRatio: number = current.devicePixelRatio;
export const platform = current.platform;
export const osVersion = current.version;
export const osArch = current.arch;
export const isMacOS = current.isMacOS;
export const isWindows = current.isWindows;
export const isLowMacOS = current.isLowMacOS;
export const backgroundClass = current.backgroundClass;

// Page coordinates to physical pixels: times the pixel ratio, rounded to
// the nearest whole number, halves upward.
export const toPhysical = (v: number, ratio: number = devicePixelRatio): number => Math.floor(v * ratio + 0.5);

// GTK's own double-click time, for a page that cannot learn the desktop's.
export const DEFAULT_DOUBLE_CLICK_TIME = 400;

// The desktop's double-click time in milliseconds, asked for once: a page
// counts a double click as the rest of the desktop does. Where the answer
// cannot be had or is no time (outside the application), GTK's default.
export function createDoubleClickTime(read: () => Promise<unknown>): () => Promise<number> {
  let answer: Promise<number> | null = null;
  return () =>
    (answer ??= read().then(
      (ms) => (typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_DOUBLE_CLICK_TIME),
      (e) => {
        console.warn("double-click time:", e);
        return DEFAULT_DOUBLE_CLICK_TIME;
      },
    ));
}

export const desktopDoubleClickTime = createDoubleClickTime(os.doubleClickTime);
