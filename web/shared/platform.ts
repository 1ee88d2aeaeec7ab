// Platform facts fixed for the life of the page document.
import * as os from "./os";

export const platformName: string = os.platform();
export const devicePixelRatio: number = window.devicePixelRatio || 1;
export const platform = (): string => os.platform();

// macOS 12 or older.
export function isLowMacOS(): boolean {
  if (platformName !== "macos") return false;
  const major = Number.parseInt(os.version().split(".")[0] ?? "", 10);
  return Number.isFinite(major) && major <= 12;
}

// The class of a window's own background.
export const backgroundClass = (): string => (platformName === "windows" ? "windows-bg" : "macos-bg");
