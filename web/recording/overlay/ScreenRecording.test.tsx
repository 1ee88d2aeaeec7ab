import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A display of pixel ratio 2, set before the page services read it.
vi.hoisted(() => {
  Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
});

import { deliver, fail, installFakeCore, ok, removeFakeCore, type Call } from "../../shared/testing/fakeCore";
import { settleJobs } from "../../shared/testing/settle";
import { ScreenRecording } from "./ScreenRecording";
import { useRecordingOptions, useRecordingOverlay } from "./state";

const DATA = { label: "screen_recording_panel_7", width: 1440, height: 900 };

let calls: Call[];
let startFails: boolean;
let startTimeFails: boolean;

beforeEach(() => {
  startFails = false;
  startTimeFails = false;
  calls = installFakeCore(({ cmd }) => {
    if (cmd === "plugin:event|listen") return ok(1);
    if (cmd === "start_screen_recording_event") return startFails ? fail("找不到对应的显示器") : ok(null);
    if (cmd === "set_recording_start_time_event") return startTimeFails ? fail("没有正在进行的录制") : ok(null);
    return ok(null);
  }).calls;
  useRecordingOverlay.getState().reset();
  useRecordingOptions.getState().reset();
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.useRealTimers();
});

// Lets the fake core's answers and React's updates settle, timers included.
const settle = () => settleJobs(5);
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

async function mountInUse() {
  const view = render(<ScreenRecording />);
  await settle();
  await act(async () => deliver("screen_recording_data", DATA));
  await settle();
  return view;
}

async function drag(target: Element, from: [number, number], to: [number, number]) {
  fireEvent.mouseDown(target, { button: 0, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(window, { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(window, { button: 0, clientX: to[0], clientY: to[1] });
  await settle();
}

const background = (c: HTMLElement) => c.querySelector(".screen-recording-background")!;
const startButton = () => [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("开始录制"))!;
const dialAction = (text: string) => [...document.querySelectorAll(".recording-countdown-action")].find((e) => e.textContent === text)!;

async function editing() {
  const view = await mountInUse();
  await drag(background(view.container), [100, 100], [740, 460]);
  return view;
}

describe("start-up and showing", () => {
  it("asks for its events before reporting itself loaded, and shows nothing until used", async () => {
    const { container } = render(<ScreenRecording />);
    await settle();
    const loaded = calls.findIndex((c) => c.cmd === "screen_recording_panel_loaded_event");
    for (const ev of ["screen_recording_data", "screen_recording_clear"]) {
      const at = calls.findIndex((c) => c.cmd === "plugin:event|listen" && c.args.event === ev);
      expect(at, ev).toBeGreaterThan(-1);
      expect(at).toBeLessThan(loaded);
    }
    expect(container.querySelector(".screen-recording")).toBeNull();
  });

  it("takes the monitor's size from the payload and accepts the pointer again", async () => {
    const { container } = await mountInUse();
    const root = container.querySelector<HTMLElement>(".screen-recording")!;
    expect([root.style.width, root.style.height]).toEqual(["1440px", "900px"]);
    expect(sent("plugin:window|set_ignore_cursor_events").map((c) => c.args)).toEqual([{ value: false }]);
  });

  it.each([
    { label: "", width: 1, height: 1 },
    { label: "screen_recording_panel_7", width: 0, height: 900 },
  ])("ignores a payload with a missing field: %o", async (payload) => {
    const { container } = render(<ScreenRecording />);
    await settle();
    await act(async () => deliver("screen_recording_data", payload));
    expect(container.querySelector(".screen-recording")).toBeNull();
  });
});

describe("the region", () => {
  it("reads in points and is sent in physical pixels; the first region is reported once", async () => {
    const { container } = await editing();
    expect(container.querySelector(".recording-size-label")?.textContent).toBe("640*360");
    expect(sent("drawn_screen_recording_event")).toHaveLength(1);
    await drag(container.querySelector(".recording-area-mask")!, [200, 200], [210, 200]);
    expect(sent("drawn_screen_recording_event")).toHaveLength(1);
    fireEvent.click(startButton());
    await settle();
    expect(sent("start_screen_recording_event").map((c) => c.args)).toEqual([
      { screenId: 7, x: 220, y: 200, width: 1280, height: 720, clarity: "1080P", format: "MP4" },
    ]);
  });

  it("a press and release without a move draws nothing and turns the pointer into an arrow", async () => {
    const { container } = await mountInUse();
    fireEvent.mouseDown(background(container), { button: 0, clientX: 50, clientY: 50 });
    fireEvent.mouseUp(window, { button: 0, clientX: 50, clientY: 50 });
    await settle();
    expect(useRecordingOverlay.getState().bounds).toBeNull();
    expect(useRecordingOverlay.getState().cursor).toBe("default");
    await drag(background(container), [10, 10], [20, 20]);
    expect(useRecordingOverlay.getState().bounds).toEqual({ x: 10, y: 10, width: 50, height: 50 });
  });

  it("another overlay's region blocks drawing here", async () => {
    const { container } = await mountInUse();
    await act(async () => deliver("screen_recording_drawn", null));
    await drag(background(container), [10, 10], [300, 300]);
    expect(useRecordingOverlay.getState().bounds).toBeNull();
  });
});

describe("count-down", () => {
  it.each([
    { skipAfter: 0, seconds: 0 },
    { skipAfter: 1, seconds: 1 },
    { skipAfter: 2, seconds: 2 },
    { skipAfter: null, seconds: 3 },
  ])("skipping after $skipAfter ticks sends $seconds seconds", async ({ skipAfter, seconds }) => {
    vi.useFakeTimers();
    await editing();
    fireEvent.click(startButton());
    await settle();
    await act(async () => vi.advanceTimersByTime(1000 * (skipAfter ?? 3)));
    if (skipAfter !== null) {
      expect(document.querySelector(".recording-countdown-count")?.textContent).toBe(String(3 - skipAfter));
      fireEvent.click(dialAction("跳过"));
    }
    await settle();
    expect(sent("set_recording_start_time_event").map((c) => c.args)).toEqual([
      { seconds, screenId: 7, x: 200, y: 200, width: 1280, height: 720 },
    ]);
    expect(useRecordingOverlay.getState()).toMatchObject({ isRecording: true, showCountdown: false });
    // The timer is gone: nothing more is sent.
    await act(async () => vi.advanceTimersByTime(5000));
    expect(sent("set_recording_start_time_event")).toHaveLength(1);
  });

  it("Escape and a right click do nothing while counting", async () => {
    vi.useFakeTimers();
    const { container } = await editing();
    fireEvent.click(startButton());
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.contextMenu(container.querySelector(".screen-recording")!);
    await settle();
    expect(sent("hide_fullscreen_panel")).toHaveLength(0);
    expect(useRecordingOverlay.getState().showCountdown).toBe(true);
  });

  it("取消 keeps the region, clarity and format, and a new start works", async () => {
    vi.useFakeTimers();
    await editing();
    useRecordingOptions.getState().setField("clarity", "720P");
    useRecordingOptions.getState().setField("format", "GIF");
    fireEvent.click(startButton());
    await settle();
    fireEvent.click(dialAction("取消"));
    await settle();
    expect(sent("cancel_screen_recording_event")).toHaveLength(1);
    expect(useRecordingOverlay.getState()).toMatchObject({
      bounds: { x: 100, y: 100, width: 640, height: 360 },
      showCountdown: false,
      isRecording: false,
    });
    await act(async () => vi.advanceTimersByTime(5000));
    expect(sent("set_recording_start_time_event")).toHaveLength(0);
    fireEvent.click(startButton());
    await settle();
    expect(sent("start_screen_recording_event").map((c) => [c.args.clarity, c.args.format])).toEqual([
      ["720P", "GIF"],
      ["720P", "GIF"],
    ]);
  });

  it("a failed start shows its message, empties the page and keeps the options", async () => {
    startFails = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await editing();
    useRecordingOptions.getState().setField("format", "GIF");
    fireEvent.click(startButton());
    await settle();
    expect(document.body.textContent).toContain("启动录制失败");
    expect(error).toHaveBeenCalledWith("录制失败: ", "找不到对应的显示器");
    expect(useRecordingOverlay.getState().width).toBe(0);
    expect(useRecordingOptions.getState().format).toBe("GIF");
    expect(sent("hide_fullscreen_panel")).toHaveLength(0);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(sent("hide_fullscreen_panel").map((c) => c.args)).toEqual([{ panelType: "screen_recording", flag: "" }]);
  });

  it("a refused start time leaves the overlays", async () => {
    startTimeFails = true;
    await editing();
    fireEvent.click(startButton());
    await settle();
    fireEvent.click(dialAction("跳过"));
    await settle();
    expect(sent("hide_fullscreen_panel")).toHaveLength(1);
    expect(useRecordingOverlay.getState().width).toBe(0);
  });
});

describe("quitting", () => {
  it("Escape while editing hides every overlay and resets the options", async () => {
    await editing();
    useRecordingOptions.getState().setAspectRatio("4:3");
    useRecordingOptions.getState().setField("clarity", "480P");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(sent("hide_fullscreen_panel").map((c) => c.args)).toEqual([{ panelType: "screen_recording", flag: "" }]);
    expect(useRecordingOptions.getState()).toMatchObject({ proportion: "自定义", aspectRatio: null, clarity: "1080P", format: "MP4" });
  });

  it("screen_recording_clear ends a recording's overlay", async () => {
    vi.useFakeTimers();
    const { container } = await editing();
    fireEvent.click(startButton());
    await act(async () => vi.advanceTimersByTime(3000));
    await act(async () => deliver("screen_recording_clear", null));
    await settle();
    expect(container.querySelector(".screen-recording")).toBeNull();
    expect(sent("hide_fullscreen_panel")).toHaveLength(1);
  });
});
