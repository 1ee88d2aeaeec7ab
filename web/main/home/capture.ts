// Starting a screenshot or a recording from the main window, and the actions
// of the settings menu and the banners.
import { errorLabels, texts } from "../../shared/texts";
import type { ShownWindow } from "../../shared/commands";

export interface CaptureDeps {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  // Resolves once the main window is off the screen.
  hideMain(): Promise<void>;
  openScreenshot(): Promise<void>;
  openRecording(): Promise<void>;
  openChooseWrap(): Promise<void>;
  showWindow(label: ShownWindow): Promise<void>;
  switchAutoStart(): Promise<void>;
  openUrl(url: string): Promise<void>;
  closeSettingsMenu(): void;
  logInfo(message: string): void;
  logError(label: string, error: unknown): void;
  setTimer(fn: () => void, ms: number): unknown;
  nextFrame(fn: () => void): void;
  platformName: string;
  sites: { product: string; ai: string; otherAi: string };
}

// How long the menu takes to close before a capture starts.
export const MENU_CLOSE_MS = 200;
export const screenshotDelayMs = (platformName: string) => (platformName === "windows" ? 180 : 10);

const KEY_HIDE_HOME = "hide_home_screenshot";
const KEY_SHOW_MAIN_AFTER = "fullscreen_closed_show_main_window";

const wait = (deps: CaptureDeps, ms: number) => new Promise<void>((r) => void deps.setTimer(r, ms));

export async function startScreenshot(deps: CaptureDeps): Promise<void> {
  deps.logInfo(texts.openingScreenshot);
  try {
    if ((await deps.get(KEY_HIDE_HOME)) !== false) {
      await deps.set(KEY_SHOW_MAIN_AFTER, true);
      await deps.hideMain();
    }
    await wait(deps, screenshotDelayMs(deps.platformName));
    await deps.openScreenshot();
  } catch (e) {
    deps.logError(errorLabels.openScreenshot, e);
  }
}

export async function startRecording(deps: CaptureDeps): Promise<void> {
  try {
    const ffmpegReady = (await deps.get("ffmpeg_installed")) === true;
    // While ffmpeg is not ready the core only warns: the window stays.
    if ((await deps.get(KEY_HIDE_HOME)) !== false && ffmpegReady) {
      await deps.set(KEY_SHOW_MAIN_AFTER, true);
      await deps.hideMain();
    }
    await deps.openRecording();
  } catch (e) {
    deps.logError(errorLabels.openRecording, e);
  }
}

export type SettingAction =
  | "screenshot"
  | "screen_recording"
  | "wrap_screenshot"
  | "shortcut"
  | "auto_start"
  | "save_setting"
  | "more_setting"
  | "tk_website"
  | "web_ai"
  | "find_ai"
  | "about_ai";

// Whether the settings menu closes when its row is clicked.
export const closesMenu: Record<SettingAction, boolean> = {
  screenshot: true,
  screen_recording: true,
  wrap_screenshot: true,
  shortcut: false,
  auto_start: false,
  save_setting: false,
  more_setting: false,
  tk_website: true,
  web_ai: true,
  find_ai: true,
  about_ai: true,
};

const quietly = (p: Promise<void>) => void p.catch(() => {});

export function handleSetting(deps: CaptureDeps, action: SettingAction): void {
  if (closesMenu[action]) deps.closeSettingsMenu();
  switch (action) {
    case "screenshot":
      deps.setTimer(() => deps.nextFrame(() => void startScreenshot(deps)), MENU_CLOSE_MS);
      return;
    case "screen_recording":
      deps.setTimer(() => deps.nextFrame(() => void startRecording(deps)), MENU_CLOSE_MS);
      return;
    case "wrap_screenshot":
      return quietly(deps.openChooseWrap());
    case "shortcut":
      return quietly(deps.showWindow("shortcut_window"));
    case "auto_start":
      return quietly(deps.switchAutoStart());
    case "save_setting":
      return quietly(deps.showWindow("save_window"));
    case "more_setting":
      return quietly(deps.showWindow("more_setting_window"));
    case "tk_website":
      return quietly(deps.openUrl(deps.sites.product));
    case "web_ai":
      return quietly(deps.openUrl(deps.sites.ai));
    case "find_ai":
      return quietly(deps.openUrl(deps.sites.otherAi));
    case "about_ai":
      return quietly(deps.showWindow("about_window"));
  }
}
