import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closesMenu, handleSetting, startRecording, startScreenshot, type CaptureDeps, type SettingAction } from "./capture";
import { FIRST_READ_MS, SettingsSync } from "./settings";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function settingsWorld(stored: Record<string, unknown>) {
  const handlers = new Map<string, () => void>();
  const sync = new SettingsSync({
    get: async (key) => stored[key],
    listen: async (event, cb) => void handlers.set(event, cb),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    logError: () => {},
  });
  sync.start();
  return { sync, view: () => sync.store.getState(), fire: (e: string) => handlers.get(e)!(), stored };
}

describe("the settings the home page shows", () => {
  it("shows 点击截图/点击录屏 and the switch on for the first 2.5 s, then what is stored", async () => {
    const w = settingsWorld({ shortcut_screenshot: "Cmd+Shift+Z", shortcut_recording: "Cmd+Shift+R", auto_start: false });
    await vi.advanceTimersByTimeAsync(FIRST_READ_MS - 1);
    expect(w.view()).toMatchObject({ screenshotShortcut: "", recordingShortcut: "", autoStart: true });
    await vi.advanceTimersByTimeAsync(1);
    expect(w.view()).toMatchObject({ screenshotShortcut: "Cmd+Shift+Z", recordingShortcut: "Cmd+Shift+R", autoStart: false });
  });

  it("reads again on sync_setting; the switch ends as the core reports last", async () => {
    const w = settingsWorld({ auto_start: true });
    await vi.advanceTimersByTimeAsync(FIRST_READ_MS);
    w.stored.auto_start = false;
    w.stored.shortcut_screenshot = "";
    w.fire("sync_setting");
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view()).toMatchObject({ autoStart: false, screenshotShortcut: "" });
    w.stored.auto_start = true;
    w.fire("sync_setting");
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view().autoStart).toBe(true);
  });

  it("the conflict marker: read at start and again at 2.5 s, off for good on close_shortcut_conflict_tip", async () => {
    const w = settingsWorld({});
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view().conflictMarker).toBe(false);
    // The tray step wrote it after the page started.
    w.stored.show_shortcut_conflict_tip = true;
    await vi.advanceTimersByTimeAsync(FIRST_READ_MS);
    expect(w.view().conflictMarker).toBe(true);
    w.fire("close_shortcut_conflict_tip");
    expect(w.view().conflictMarker).toBe(false);
  });

  it("the recording new-dot: off until read, on while unused, off for good once used", async () => {
    const w = settingsWorld({});
    expect(w.view().recordingNewDot).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view().recordingNewDot).toBe(true);
    w.fire("used_screen_recording_event");
    expect(w.view().recordingNewDot).toBe(false);
  });
});

function captureWorld(stored: Record<string, unknown>, platformName = "linux") {
  const log: string[] = [];
  const deps: CaptureDeps = {
    get: async (key) => stored[key],
    set: async (key, value) => void log.push(`set ${key}=${value}`),
    hideMain: () => {
      log.push("hide asked");
      // The window system takes a moment to take the window off the screen.
      return new Promise((r) => setTimeout(() => (log.push("hidden"), r()), 30));
    },
    openScreenshot: async () => void log.push("open_screenshot_event"),
    openRecording: async () => void log.push("open_screen_recording_event"),
    openChooseWrap: async () => void log.push("open_choose_wrap_event"),
    showWindow: async (label) => void log.push(`show_window ${label}`),
    switchAutoStart: async () => void log.push("switch_auto_start"),
    openUrl: async (url) => void log.push(`open ${url}`),
    closeSettingsMenu: () => void log.push("menu closed"),
    logInfo: (m) => void log.push(`info ${m}`),
    logError: (label) => void log.push(`error ${label}`),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    nextFrame: (fn) => setTimeout(fn, 0),
    platformName,
    sites: { product: "https://p.test", ai: "https://ai.test", otherAi: "https://o.test" },
  };
  return { deps, log };
}

describe("starting captures", () => {
  it("a screenshot: the store write, the awaited hide, 10 ms, then the command", async () => {
    const { deps, log } = captureWorld({});
    void startScreenshot(deps);
    await vi.advanceTimersByTimeAsync(30);
    expect(log).toEqual(["info 打开截图窗口", "set fullscreen_closed_show_main_window=true", "hide asked", "hidden"]);
    await vi.advanceTimersByTimeAsync(9);
    expect(log).not.toContain("open_screenshot_event");
    await vi.advanceTimersByTimeAsync(1);
    expect(log.at(-1)).toBe("open_screenshot_event");
  });

  it("on Windows it waits 180 ms", async () => {
    const { deps, log } = captureWorld({ hide_home_screenshot: false }, "windows");
    void startScreenshot(deps);
    await vi.advanceTimersByTimeAsync(179);
    expect(log).not.toContain("open_screenshot_event");
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toContain("open_screenshot_event");
  });

  it.each([
    ["hide_home_screenshot false", { hide_home_screenshot: false, ffmpeg_installed: true }, false],
    ["ffmpeg not ready", { ffmpeg_installed: false }, false],
    ["ffmpeg ready", { ffmpeg_installed: true }, true],
  ])("a recording with %s hides main: %s", async (_name, stored, hides) => {
    const { deps, log } = captureWorld(stored);
    void startRecording(deps);
    await vi.advanceTimersByTimeAsync(30);
    expect(log.includes("hide asked")).toBe(hides);
    expect(log.some((l) => l.startsWith("set "))).toBe(hides);
    expect(log.at(-1)).toBe("open_screen_recording_event");
  });

  it("hide_home_screenshot false writes nothing and keeps main for a screenshot", async () => {
    const { deps, log } = captureWorld({ hide_home_screenshot: false });
    void startScreenshot(deps);
    await vi.advanceTimersByTimeAsync(10);
    expect(log).toEqual(["info 打开截图窗口", "open_screenshot_event"]);
  });

  it("a refused command is reported with its label", async () => {
    const { deps, log } = captureWorld({ hide_home_screenshot: false });
    deps.openScreenshot = async () => Promise.reject("no");
    deps.openRecording = async () => Promise.reject("no");
    void startScreenshot(deps);
    void startRecording(deps);
    await vi.advanceTimersByTimeAsync(10);
    expect(log.filter((l) => l.startsWith("error"))).toEqual(["error 打开录屏窗口失败:", "error 打开截图窗口失败:"]);
  });
});

describe("the settings menu's rows", () => {
  it.each<[SettingAction, string]>([
    ["wrap_screenshot", "open_choose_wrap_event"],
    ["shortcut", "show_window shortcut_window"],
    ["auto_start", "switch_auto_start"],
    ["save_setting", "show_window save_window"],
    ["more_setting", "show_window more_setting_window"],
    ["tk_website", "open https://p.test"],
    ["web_ai", "open https://ai.test"],
    ["find_ai", "open https://o.test"],
    ["about_ai", "show_window about_window"],
  ])("%s does %s", async (action, call) => {
    const { deps, log } = captureWorld({});
    handleSetting(deps, action);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(closesMenu[action] ? ["menu closed", call] : [call]);
  });

  it("a screenshot row closes the menu and starts 200 ms later, at the next frame", async () => {
    const { deps, log } = captureWorld({ hide_home_screenshot: false });
    handleSetting(deps, "screenshot");
    expect(log).toEqual(["menu closed"]);
    await vi.advanceTimersByTimeAsync(199);
    expect(log).toEqual(["menu closed"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).not.toContain("open_screenshot_event");
    await vi.advanceTimersByTimeAsync(11);
    expect(log).toEqual(["menu closed", "info 打开截图窗口", "open_screenshot_event"]);
  });

  it("two quick clicks on 开机自启动 send switch_auto_start twice", async () => {
    const { deps, log } = captureWorld({});
    handleSetting(deps, "auto_start");
    handleSetting(deps, "auto_start");
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["switch_auto_start", "switch_auto_start"]);
  });
});
