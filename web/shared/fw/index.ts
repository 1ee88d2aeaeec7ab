// Typed bindings of the framework commands the pages use.
export * as fs from "./fs";
export * as path from "./path";
export * as dialog from "./dialog";
export * as opener from "./opener";
export * as clipboard from "./clipboard";
export * as globalShortcut from "./globalShortcut";
export { BaseDirectory } from "./fs";
export { cursorPosition, getCurrentWindow, primaryMonitor, setWebviewPosition, PageWindow } from "./window";
export type { MonitorInfo } from "./window";
export { convertFileSrc } from "./asset";
