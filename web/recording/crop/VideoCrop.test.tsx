import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, fail, installFakeCore, ok, removeFakeCore, type Call } from "../../shared/testing/fakeCore";
import { settleTimers } from "../../shared/testing/settle";
import { PageTheme } from "../../shared/PageTheme";
import { VideoCrop } from "./VideoCrop";
import { useVideoCrop } from "./state";

const FOLDER = "/home/u/.local/share/app/ScreenRecordings/1700000000000";
const TRACK = { left: 100, width: 400 };

let calls: Call[];
let coversFail: boolean;

beforeEach(() => {
  coversFail = false;
  calls = installFakeCore(({ cmd }) => {
    if (cmd === "plugin:event|listen") return ok(1);
    if (cmd === "plugin:fs|read_dir") {
      if (coversFail) return fail("no such folder");
      return ok(["cover_2.png", "cover_10.png", "cover_1.png"].map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })));
    }
    return ok(null);
  }).calls;
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16) as unknown as number);
  vi.stubGlobal("cancelAnimationFrame", (h: number) => clearTimeout(h));
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const tracked = this.classList.contains("video-crop-track");
    return { left: tracked ? TRACK.left : 0, width: tracked ? TRACK.width : 0, top: 0, height: 0, right: 0, bottom: 0, x: 0, y: 0, toJSON() {} } as DOMRect;
  });
  useVideoCrop.getState().reset();
  useVideoCrop.getState().setField("loading", true);
});

afterEach(() => {
  shown(true);
  cleanup();
  removeFakeCore();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = () => settleTimers(6);

// The web view tells the page that its window was hidden or shown again.
function shown(visible: boolean) {
  Object.defineProperty(document, "visibilityState", { value: visible ? "visible" : "hidden", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.replace(/\s/g, "") === text)!;

// The page with a recording whose file is `fileSeconds` long.
async function ready(fileSeconds: number, duration = 12) {
  const view = render(<PageTheme><VideoCrop /></PageTheme>);
  await settle();
  await act(async () => deliver("video_crop_reset", null));
  await act(async () => deliver("video_crop_data", { success: true, outputPath: FOLDER, format: "MP4", duration }));
  await settle();
  const video = view.container.querySelector("video")!;
  Object.defineProperty(video, "duration", { value: fileSeconds, configurable: true });
  await act(async () => video.dispatchEvent(new Event("loadedmetadata")));
  await settle();
  return view;
}

// Drags a handle (or presses the track) to a share of the track, in steps.
async function dragTo(el: Element, percent: number) {
  const x = TRACK.left + (TRACK.width * percent) / 100;
  fireEvent.mouseDown(el, { button: 0, clientX: x });
  await settle();
  fireEvent.mouseMove(window, { clientX: x });
  await act(async () => new Promise((r) => setTimeout(r, 40)));
  return {
    release: async () => {
      fireEvent.mouseUp(window, { clientX: x });
      await settle();
    },
  };
}

async function copy() {
  fireEvent.click(button("复制到剪贴板"));
  await settle();
  return sent("crop_video_event").at(-1)?.args;
}

describe("loading", () => {
  it("spins with both buttons disabled until a finished recording arrives, and after a failed one", async () => {
    const { container } = render(<PageTheme><VideoCrop /></PageTheme>);
    await settle();
    const spinning = () => container.querySelector(".t-screenshot-spin-spinning") !== null;
    expect(spinning()).toBe(true);
    await act(async () => deliver("video_crop_data", { success: false, outputPath: "", format: "", duration: 0 }));
    await settle();
    expect(spinning()).toBe(true);
    expect([button("复制到剪贴板").disabled, button("导出").disabled]).toEqual([true, true]);
    expect(container.querySelector("video")).toBeNull();
  });

  it("keeps copy and export off until the player knows the video's length", async () => {
    const view = render(<PageTheme><VideoCrop /></PageTheme>);
    await settle();
    await act(async () => deliver("video_crop_data", { success: true, outputPath: FOLDER, format: "MP4", duration: 12 }));
    await settle();
    expect([button("复制到剪贴板").disabled, button("导出").disabled]).toEqual([true, true]);
    fireEvent.click(button("复制到剪贴板"));
    await settle();
    expect(sent("crop_video_event")).toHaveLength(0);
    const video = view.container.querySelector("video")!;
    Object.defineProperty(video, "duration", { value: 11.87, configurable: true });
    await act(async () => video.dispatchEvent(new Event("loadedmetadata")));
    await settle();
    expect([button("复制到剪贴板").disabled, button("导出").disabled]).toEqual([false, false]);
    expect(await copy()).toMatchObject({ startTime: 0, endTime: 11.87 });
  });

  it("plays the folder's record.mp4 with its covers in name order", async () => {
    const { container } = await ready(11.87);
    expect(container.querySelector("video")!.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent(`${FOLDER}/record.mp4`)}`);
    expect(sent("plugin:fs|read_dir")[0]!.args.path).toBe(`${FOLDER}/covers`);
    const names = [...container.querySelectorAll(".video-crop-cover")].map((i) => decodeURIComponent(i.getAttribute("src")!).split("/").pop());
    expect(names).toEqual(["cover_1.png", "cover_10.png", "cover_2.png"]);
  });

  it("an unreadable covers folder is logged and leaves the strip empty", async () => {
    coversFail = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await ready(5);
    expect(error).toHaveBeenCalledWith("读取封面图失败:", "no such folder");
    expect(container.querySelectorAll(".video-crop-cover")).toHaveLength(0);
  });
});

describe("copy and export", () => {
  it("untouched handles send the file's length, not the payload's, unadjusted; the window hides first", async () => {
    await ready(11.87, 12);
    expect(useVideoCrop.getState().totalDuration).toBe(11.87);
    const args = await copy();
    expect(args).toEqual({ actionType: "copy", format: "MP4", startTime: 0, endTime: 11.87, outputPath: FOLDER, cropAdjusted: false });
    const hide = calls.findIndex((c) => c.cmd === "plugin:window|hide");
    expect(hide).toBeGreaterThan(-1);
    expect(hide).toBeLessThan(calls.findIndex((c) => c.cmd === "crop_video_event"));
  });

  it("a handle moved and brought back still sends an adjusted selection", async () => {
    const { container } = await ready(11.87);
    const start = container.querySelector(".video-crop-handle-start")!;
    await (await dragTo(start, 40)).release();
    await (await dragTo(start, 0)).release();
    expect(await copy()).toMatchObject({ startTime: 0, endTime: 11.87, cropAdjusted: true });
  });

  it("export sends the chosen stretch and a failure is logged", async () => {
    const { container } = await ready(10);
    await (await dragTo(container.querySelector(".video-crop-handle-end")!, 50)).release();
    calls.length = 0;
    const core = installFakeCore(({ cmd }) => (cmd === "crop_video_event" ? fail("视频处理失败: x") : ok(null)));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(button("导出"));
    await settle();
    expect(core.calls.find((c) => c.cmd === "crop_video_event")?.args).toMatchObject({ actionType: "export", startTime: 0, endTime: 5, cropAdjusted: true });
    expect(error).toHaveBeenCalledWith("导出失败:", "视频处理失败: x");
  });
});

describe("a hidden window", () => {
  it("lets the player, its decoder and its covers go, and loads them again when it shows", async () => {
    const { container } = await ready(12);
    const video = container.querySelector("video")!;
    const src = video.getAttribute("src");
    const load = vi.mocked(HTMLMediaElement.prototype.load);
    load.mockClear();
    await act(async () => shown(false));
    await settle();
    expect(container.querySelector("video")).toBeNull();
    expect(container.querySelectorAll(".video-crop-cover")).toHaveLength(0);
    // A removed element keeps its decoder until it is collected: it is emptied.
    expect(video.hasAttribute("src")).toBe(false);
    expect(load.mock.contexts).toContain(video);
    await act(async () => shown(true));
    await settle();
    expect(container.querySelector("video")!.getAttribute("src")).toBe(src);
    expect(container.querySelectorAll(".video-crop-cover")).toHaveLength(3);
  });

  it("a reset while hidden changes the page without transitions until two frames are drawn on the screen", async () => {
    const { container } = await ready(12);
    const still = () => container.querySelector(".video-crop")!.classList.contains("video-crop-still");
    // The first reset's stillness ends once two frames are drawn.
    await waitFor(() => expect(still()).toBe(false), { timeout: 5000 });
    await act(async () => shown(false));
    await act(async () => deliver("video_crop_reset", null));
    await settle();
    // Hidden, the page draws no frame: the buttons' change is not over yet.
    expect(button("导出").disabled).toBe(true);
    expect(still()).toBe(true);
    await act(async () => shown(true));
    expect(still()).toBe(true);
    // Two frames drawn.
    await waitFor(() => expect(still()).toBe(false), { timeout: 5000 });
    expect(button("导出").disabled).toBe(true);
  });

  it("a copy sends the stretch chosen though the player goes while the window hides", async () => {
    const { container } = await ready(10);
    await (await dragTo(container.querySelector(".video-crop-handle-end")!, 50)).release();
    const core = installFakeCore(({ cmd }) => {
      if (cmd === "plugin:window|hide") shown(false);
      return ok(null);
    });
    await act(async () => fireEvent.click(button("复制到剪贴板")));
    await settle();
    expect(container.querySelector("video")).toBeNull();
    expect(core.calls.find((c) => c.cmd === "crop_video_event")?.args).toMatchObject({ startTime: 0, endTime: 5, cropAdjusted: true });
  });
});

describe("the trim bar", () => {
  it("the start handle dragged onto the end stops 1 point short, carrying the playhead and its time", async () => {
    const { container } = await ready(13);
    const drag = await dragTo(container.querySelector(".video-crop-handle-start")!, 100);
    const handle = container.querySelector<HTMLElement>(".video-crop-handle-start")!;
    expect(handle.style.left).toBe("calc(99% - 11.88px)");
    expect(useVideoCrop.getState().currentTime).toBe(12.87);
    await drag.release();
    expect(await copy()).toMatchObject({ startTime: 12.87, endTime: 13 });
  });

  it("while dragging, the tooltip shows the time under the handle", async () => {
    const { container } = await ready(13);
    const drag = await dragTo(container.querySelector(".video-crop-handle-end")!, 25);
    expect(document.body.textContent).toContain("00:03:25");
    await drag.release();
    expect(useVideoCrop.getState().currentTime).toBe(3.25);
  });

  it("a press on the track outside the selection puts the playhead on the nearer end", async () => {
    const { container } = await ready(10);
    await (await dragTo(container.querySelector(".video-crop-handle-start")!, 30)).release();
    const press = await dragTo(container.querySelector(".video-crop-track")!, 5);
    expect(useVideoCrop.getState().currentTime).toBe(3);
    await press.release();
  });

  it("playing past the selection's end goes back to its start and stops", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { container } = await ready(10);
    await (await dragTo(container.querySelector(".video-crop-handle-end")!, 10)).release();
    useVideoCrop.getState().setField("currentTime", 0);
    fireEvent.click(container.querySelector(".video-crop-play")!);
    await settle();
    for (let i = 0; i < 120; i++) await act(async () => vi.advanceTimersByTime(10));
    expect(useVideoCrop.getState().currentTime).toBe(0);
    expect(container.querySelector(".video-crop-play")!.getAttribute("aria-label")).toBe("play");
  });
});
