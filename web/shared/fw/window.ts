// The page's own window ("plugin:window|...", "plugin:webview|..."). The core
// takes the window from the view the call came from, so no label is sent.
import { currentLabel, invoke, notify } from "../bridge";

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

const win = <T>(command: string, value?: unknown) =>
  invoke<T>(`plugin:window|${command}`, value === undefined ? {} : { value });

const done = (p: Promise<unknown>) => p.then(() => undefined);

export class PageWindow {
  get label(): string {
    return currentLabel();
  }
  show = () => done(win("show"));
  hide = () => done(win("hide"));
  close = () => done(win("close"));
  center = () => done(win("center"));
  minimize = () => done(win("minimize"));
  setFocus = () => done(win("set_focus"));
  startDragging = () => done(win("start_dragging"));
  // Logical points.
  setSize = (size: Size) => done(win("set_size", { width: size.width, height: size.height }));
  setIgnoreCursorEvents = (ignore: boolean) => done(win("set_ignore_cursor_events", ignore));
  isVisible = () => win<boolean>("is_visible");
  // Physical pixels.
  innerSize = () => win<Size>("inner_size");
  scaleFactor = () => win<number>("scale_factor");
}

const current = new PageWindow();

// A monitor as the framework describes it: physical pixels.
export interface MonitorInfo {
  name: string;
  size: Size;
  position: Position;
  scaleFactor: number;
}

// The mouse pointer in physical pixels of the desktop.
export const cursorPosition = () => invoke<Position>("plugin:window|cursor_position");

// The primary monitor, or null when the system names none.
export const primaryMonitor = () => invoke<MonitorInfo | null>("plugin:window|primary_monitor");

export const getCurrentWindow = (): PageWindow => current;

// Places the page's web view inside its window, in logical points; nobody
// waits for it.
export function setWebviewPosition(position: Position): void {
  notify("plugin:webview|set_webview_position", { value: { x: position.x, y: position.y } });
}
