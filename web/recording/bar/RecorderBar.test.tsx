import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, fail, installFakeCore, ok, removeFakeCore, type Call } from "../../shared/testing/fakeCore";
import { installWindowDrag } from "../../shared/fw/dragRegion";
import { RecorderBar } from "./RecorderBar";
import { useRecorderBar } from "./state";

let calls: Call[];
let answers: Record<string, () => string>;

beforeEach(() => {
  vi.useFakeTimers();
  answers = {};
  calls = installFakeCore((call) => (answers[call.cmd] ?? (() => ok(null)))()).calls;
  useRecorderBar.getState().reset();
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  useRecorderBar.getState().reset();
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const seconds = (n: number) => act(async () => vi.advanceTimersByTime(n * 1000));
const time = (c: HTMLElement) => c.querySelector(".recorder-bar-time")!.textContent;
const stopButton = (c: HTMLElement) => c.querySelector<HTMLButtonElement>(".recorder-bar-stop")!;
const pauseButton = (c: HTMLElement) => c.querySelector(".recorder-bar-pause")!;
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;

async function started(format: string) {
  const view = render(<RecorderBar />);
  await flush();
  await act(async () => deliver("start_screen_recording_event", { format }));
  return view;
}

describe("time keeping", () => {
  it("a GIF shows its 10-second limit and is stopped on the eleventh tick", async () => {
    const { container } = await started("GIF");
    expect(time(container)).toBe("00:00/00:10");
    expect(stopButton(container).disabled).toBe(true);
    await seconds(1);
    expect(stopButton(container).disabled).toBe(false);
    await seconds(9);
    expect(time(container)).toBe("00:10/00:10");
    expect(sent("stop_screen_recording_event")).toBe(0);
    await seconds(1);
    await flush();
    expect(sent("stop_screen_recording_event")).toBe(1);
    expect(time(container)).toBe("00:00/10:00");
    // Reset before the stop: no timer is left.
    await seconds(5);
    expect(time(container)).toBe("00:00/10:00");
  });

  it("an MP4 counts recording time only: a paused minute does not count", async () => {
    const { container } = await started("MP4");
    await seconds(300);
    fireEvent.click(pauseButton(container));
    await flush();
    await seconds(60);
    expect(time(container)).toBe("05:00/10:00");
    fireEvent.click(pauseButton(container));
    await flush();
    await seconds(300);
    expect(time(container)).toBe("10:00/10:00");
    expect(sent("stop_screen_recording_event")).toBe(0);
    await seconds(1);
    await flush();
    expect(sent("stop_screen_recording_event")).toBe(1);
  });

  it("paused at 00:07 and resumed shows 00:07 until a full second later", async () => {
    const { container } = await started("MP4");
    await seconds(7.6);
    fireEvent.click(pauseButton(container));
    await flush();
    expect(useRecorderBar.getState().isPause).toBe(true);
    await seconds(2.9);
    fireEvent.click(pauseButton(container));
    await flush();
    await act(async () => vi.advanceTimersByTime(999));
    expect(time(container)).toBe("00:07/10:00");
    await act(async () => vi.advanceTimersByTime(1));
    expect(time(container)).toBe("00:08/10:00");
  });

  it("a second start restarts from 00:00 with the new limit", async () => {
    const { container } = await started("MP4");
    await seconds(4);
    await act(async () => deliver("start_screen_recording_event", { format: "GIF" }));
    expect(time(container)).toBe("00:00/00:10");
    await seconds(1);
    // One timer only: one second is one tick.
    expect(time(container)).toBe("00:01/00:10");
  });
});

describe("failures", () => {
  it("a failed pause is logged and the bar keeps ticking", async () => {
    answers.pause_screen_recording_event = () => fail("没有正在进行的录制");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await started("MP4");
    await seconds(2);
    fireEvent.click(pauseButton(container));
    await flush();
    expect(error).toHaveBeenCalledWith("暂停录制失败: ", "没有正在进行的录制");
    expect(useRecorderBar.getState().isPause).toBe(false);
    await seconds(1);
    expect(time(container)).toBe("00:03/10:00");
  });

  it("pause changes nothing until the core has answered", async () => {
    let answer!: () => void;
    const core = installFakeCore(
      (call) =>
        new Promise<string>((resolve) => {
          if (call.cmd === "pause_screen_recording_event") answer = () => resolve(ok(null));
          else resolve(ok(null));
        }),
    );
    calls = core.calls;
    const { container } = await started("MP4");
    fireEvent.click(pauseButton(container));
    await seconds(2);
    expect(time(container)).toBe("00:02/10:00");
    await act(async () => answer());
    await flush();
    await seconds(2);
    expect(time(container)).toBe("00:02/10:00");
    expect(useRecorderBar.getState().isPause).toBe(true);
  });

  it("a failed stop is logged and leaves the bar reset", async () => {
    answers.stop_screen_recording_event = () => fail("没有正在进行的录制");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await started("MP4");
    await seconds(3);
    fireEvent.click(stopButton(container));
    await flush();
    expect(error).toHaveBeenCalledWith("结束录制失败: ", "没有正在进行的录制");
    expect(time(container)).toBe("00:00/10:00");
    expect(stopButton(container).disabled).toBe(true);
  });
});

describe("the row", () => {
  it("is the drag region; a double press asks to toggle maximise, a single one to drag", async () => {
    installWindowDrag();
    const { container } = await started("MP4");
    const row = container.querySelector(".recorder-bar")!;
    fireEvent.mouseDown(row, { button: 0, detail: 1 });
    fireEvent.mouseDown(row, { button: 0, detail: 2 });
    // Not from the elements inside it.
    fireEvent.mouseDown(container.querySelector(".recorder-bar-time")!, { button: 0, detail: 1 });
    await flush();
    expect(calls.filter((c) => c.cmd.startsWith("plugin:window|")).map((c) => c.cmd)).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|internal_toggle_maximize",
    ]);
  });
});
