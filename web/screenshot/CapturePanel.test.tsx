import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, fail, installFakeCore, ok, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { settleTimers } from "../shared/testing/settle";

vi.mock("../shared/analytics", () => ({ trackEvent: vi.fn() }));

import { BackgroundStore, CanvasEventKind, CanvasEventStore, ScreenStore } from "../editor";
import { screenshotBgFile, screenshotPanelLabel } from "../shared/labels";
import { CapturePanel } from "./CapturePanel";
import { reportPainted } from "./useCaptureSession";
import { EARLY_PRESS_MS } from "./useRegionDrag";

const DATA = { fileName: screenshotBgFile("7"), label: screenshotPanelLabel("7"), width: 1440, height: 900 };

let calls: Call[];
let folderFails: boolean;

beforeEach(() => {
  folderFails = false;
  calls = installFakeCore(({ cmd, args }) => {
    if (cmd === "plugin:event|listen") return ok(1);
    if (cmd === "plugin:path|resolve_directory" && args.directory === "Temp")
      return folderFails ? fail("no temporary folder") : ok("/tmp/tovik/");
    if (cmd === "plugin:store|load") return ok(1);
    if (cmd === "plugin:store|get") return ok([false, true]);
    if (cmd === "screenshot_qr_code_event") return ok([]);
    return ok(null);
  }).calls;
  BackgroundStore.getState().clearBgImageData();
  BackgroundStore.getState().setImage(null);
  ScreenStore.setState({ bounds: { x: 0, y: 0, width: 0, height: 0 }, isMove: true, canDraw: true, operation: undefined });
});

afterEach(() => {
  cleanup();
  removeFakeCore();
});

const settle = () => settleTimers(5);
const cmds = () => calls.map((c) => c.cmd);
const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;

async function mountWithCapture() {
  const view = render(<CapturePanel />);
  await settle();
  await act(async () => deliver("screenshot_data", DATA));
  await settle();
  return view;
}

// A left drag on the capture, in page pixels (the view sits at 0, 0 here).
async function drag(target: Element, from: [number, number], to: [number, number]) {
  fireEvent.mouseDown(target, { button: 0, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(window, { clientX: (from[0] + to[0]) / 2, clientY: (from[1] + to[1]) / 2 });
  fireEvent.mouseMove(window, { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(window, { button: 0, clientX: to[0], clientY: to[1] });
  await settle();
}

const background = (c: HTMLElement) => c.querySelector(".screenshots-background")!;

describe("start-up and the capture picture", () => {
  it("reports itself loaded only after subscribing to the capture events", async () => {
    render(<CapturePanel />);
    await settle();
    const loaded = cmds().indexOf("screenshot_panel_loaded_event");
    const listened = calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => [c.args.event, calls.indexOf(c)]);
    expect(loaded).toBeGreaterThan(-1);
    for (const ev of ["screenshot_data", "screenshot_clear"]) {
      const at = listened.find(([e]) => e === ev);
      expect(at, ev).toBeDefined();
      expect(at![1] as number).toBeLessThan(loaded);
    }
  });

  it("shows the capture file of the temporary folder through the asset protocol, a new address each capture", async () => {
    const { container } = await mountWithCapture();
    const file = encodeURIComponent("/tmp/tovik/screenshot_bg_7.png");
    const img = () => container.querySelector<HTMLImageElement>(".screenshots-background-image")!;
    expect(img().getAttribute("src")).toBe(`asset://localhost/${file}?capture=1`);
    expect(img().crossOrigin).toBe("anonymous");
    const view = container.querySelector<HTMLElement>(".screenshots")!;
    expect([view.style.width, view.style.height]).toEqual(["1440px", "900px"]);
    // The editor gets the picture once it has loaded, not before.
    expect(BackgroundStore.getState().image).toBeNull();
    fireEvent.load(img());
    expect(BackgroundStore.getState().image).toBe(img());
    // The file is replaced under the same name: the next capture is no cached picture.
    await act(async () => deliver("screenshot_data", DATA));
    await settle();
    expect(img().getAttribute("src")).toBe(`asset://localhost/${file}?capture=2`);
    expect(BackgroundStore.getState().image).toBeNull();
    expect(calls.filter((c) => c.cmd === "plugin:path|resolve_directory")).toHaveLength(1);
  });

  it.each([
    ["the temporary folder is not known", async () => { folderFails = true; return mountWithCapture(); }],
    ["the picture does not load", async () => {
      const view = await mountWithCapture();
      fireEvent.error(view.container.querySelector(".screenshots-background-image")!);
      await settle();
      return view;
    }],
  ])("%s: the capture ends instead of covering the screen", async (_what, mount) => {
    const { container } = await mount();
    expect(calls.filter((c) => c.cmd === "hide_fullscreen_panel").map((c) => c.args)).toEqual([{ panelType: "screenshot", flag: "" }]);
    expect(container.querySelector(".screenshots")).toBeNull();
  });
});

describe("the report that the picture is on screen", () => {
  it("goes to the core once the loaded picture has been through two frames", async () => {
    const { container } = await mountWithCapture();
    const img = container.querySelector<HTMLImageElement>(".screenshots-background-image")!;
    expect(img.getAttribute("decoding")).toBe("sync");
    expect(count("screenshot_painted_event")).toBe(0);
    fireEvent.load(img);
    await act(async () => {
      for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    await settle();
    expect(count("screenshot_painted_event")).toBe(1);
  });

  // Frames are stepped by hand: `step` lets the next one through.
  const frames = () => {
    const waiting: Array<() => void> = [];
    return {
      frame: () => new Promise<void>((r) => waiting.push(r)),
      step: async () => {
        waiting.shift()?.();
        for (let i = 0; i < 3; i++) await Promise.resolve();
      },
    };
  };
  const SRC = "asset://localhost/x.png?capture=1";
  const picture = (decode?: () => Promise<void>) => {
    const img = document.createElement("img");
    img.setAttribute("src", SRC);
    if (decode) Object.defineProperty(img, "decode", { value: decode });
    return img;
  };

  it.each([
    ["painted as it is", () => {}, 1],
    ["replaced by the next capture before its frames", () => BackgroundStore.getState().setBgImageData({ bgImageUrl: "asset://localhost/x.png?capture=2" }), 0],
    ["dropped by the end of the capture", () => BackgroundStore.getState().clearBgImageData(), 0],
  ])("%s", async (_what, between, reports) => {
    BackgroundStore.getState().setBgImageData({ bgImageUrl: SRC });
    const f = frames();
    const report = vi.fn();
    const done = reportPainted(picture(), { frame: f.frame, report });
    await f.step();
    between();
    await f.step();
    await done;
    expect(report).toHaveBeenCalledTimes(reports);
  });

  it("waits for the decoder, and a picture it cannot decode is still reported", async () => {
    BackgroundStore.getState().setBgImageData({ bgImageUrl: SRC });
    for (const fails of [false, true]) {
      let decoded!: () => void;
      let broken!: (e: Error) => void;
      const f = frames();
      const report = vi.fn();
      const done = reportPainted(
        picture(() => new Promise<void>((ok, no) => { decoded = ok; broken = no; })),
        { frame: f.frame, report },
      );
      await f.step();
      await f.step();
      expect(report).not.toHaveBeenCalled();
      if (fails) broken(new Error("EncodingError"));
      else decoded();
      for (let i = 0; i < 5; i++) await Promise.resolve();
      await f.step();
      await f.step();
      await done;
      expect(report).toHaveBeenCalledTimes(1);
    }
  });
});

describe("drawing the region", () => {
  it("a click without movement leaves no region and reports nothing", async () => {
    const { container } = await mountWithCapture();
    fireEvent.mouseDown(background(container), { button: 0, clientX: 50, clientY: 50 });
    fireEvent.mouseUp(window, { button: 0, clientX: 50, clientY: 50 });
    await settle();
    expect(ScreenStore.getState().bounds.width).toBe(0);
    expect(count("drawn_screenshot_event")).toBe(0);
  });

  it("a drag from bottom-right to top-left makes the region, reported once", async () => {
    const { container } = await mountWithCapture();
    await drag(background(container), [300, 250], [100, 50]);
    expect(ScreenStore.getState().bounds).toEqual({ x: 100, y: 50, width: 200, height: 200 });
    expect(container.querySelectorAll("[class*='screenshots-canvas-point-']")).toHaveLength(8);
    expect(container.querySelector(".screenshots-size-label")?.textContent).toBe("200*200");
    // Moving it afterwards is no new report.
    await drag(container.querySelector(".screenshots-canvas-mask")!, [150, 100], [170, 120]);
    expect(ScreenStore.getState().bounds).toEqual({ x: 120, y: 70, width: 200, height: 200 });
    expect(count("drawn_screenshot_event")).toBe(1);
  });

  it("after another monitor reported a region, this one takes none but still cancels", async () => {
    const { container } = await mountWithCapture();
    await act(async () => deliver("screenshot_drawn", null));
    await drag(background(container), [10, 10], [100, 100]);
    expect(ScreenStore.getState().bounds.width).toBe(0);
    expect(container.querySelector<HTMLElement>(".screenshots")!.style.cursor).toBe("default");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(count("hide_fullscreen_panel")).toBe(1);
  });

  // The core's still picture is up before the page has rendered its panel: a
  // drag made on it then counts once the panel is there.
  it.each([
    { name: "released before the panel rendered", upBefore: true, late: 0, region: true },
    { name: "still held when the panel rendered", upBefore: false, late: 0, region: true },
    { name: "pressed longer ago than an early press is kept", upBefore: true, late: EARLY_PRESS_MS + 1, region: false },
  ])("a drag on the still picture, $name", async ({ upBefore, late, region }) => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    const view = render(<CapturePanel />);
    await settle();
    fireEvent.mouseDown(window, { button: 0, clientX: 300, clientY: 250 });
    fireEvent.mouseMove(window, { clientX: 200, clientY: 150 });
    if (upBefore) {
      fireEvent.mouseMove(window, { clientX: 100, clientY: 50 });
      fireEvent.mouseUp(window, { button: 0, clientX: 100, clientY: 50 });
    }
    now.mockReturnValue(1_000_000 + late);
    await act(async () => deliver("screenshot_data", DATA));
    await settle();
    if (!upBefore) {
      fireEvent.mouseMove(window, { clientX: 100, clientY: 50 });
      fireEvent.mouseUp(window, { button: 0, clientX: 100, clientY: 50 });
      await settle();
    }
    expect(ScreenStore.getState().bounds).toEqual(region ? { x: 100, y: 50, width: 200, height: 200 } : { x: 0, y: 0, width: 0, height: 0 });
    expect(count("drawn_screenshot_event")).toBe(region ? 1 : 0);
    // The panel takes its own presses from then on, and no early one is left.
    if (!region) {
      await drag(background(view.container), [10, 10], [60, 40]);
      expect(ScreenStore.getState().bounds).toEqual({ x: 10, y: 10, width: 50, height: 30 });
    }
  });

  it("the panel that reported ignores the core's echo", async () => {
    const { container } = await mountWithCapture();
    await drag(background(container), [10, 10], [100, 100]);
    await act(async () => deliver("screenshot_drawn", null));
    expect(ScreenStore.getState().canDraw).toBe(true);
  });
});

describe("endings", () => {
  it("a double click on the region hides the panels, then crops in physical pixels", async () => {
    const { container } = await mountWithCapture();
    await drag(background(container), [10.25, 20.75], [110.75, 71]);
    fireEvent.doubleClick(container.querySelector(".screenshots-canvas-mask")!, { button: 0 });
    await settle();
    const hide = cmds().indexOf("hide_fullscreen_panel");
    const crop = calls.findIndex((c) => c.cmd === "screenshot_crop_event");
    expect(hide).toBeGreaterThan(-1);
    expect(crop).toBeGreaterThan(hide);
    expect(calls[crop]!.args).toEqual({
      monitorId: "7", x: 10, y: 21, width: 101, height: 50,
      maskData: "", actionType: "copy", filePath: "", autoSavePath: "",
    });
    expect(container.querySelector(".screenshots")).toBeNull();
  });

  it("a right click cancels, and the next capture starts from a clear page", async () => {
    const { container } = await mountWithCapture();
    await drag(background(container), [10, 10], [100, 100]);
    fireEvent.contextMenu(container.querySelector(".screenshots")!);
    await settle();
    expect(count("hide_fullscreen_panel")).toBe(1);
    expect(count("screenshot_crop_event")).toBe(0);
    expect(container.querySelector(".screenshots")).toBeNull();

    await act(async () => deliver("screenshot_data", DATA));
    await settle();
    expect(ScreenStore.getState()).toMatchObject({ bounds: { x: 0, y: 0, width: 0, height: 0 }, canDraw: true, cursor: "crosshair" });
    await drag(background(container), [20, 20], [60, 40]);
    expect(ScreenStore.getState().bounds).toEqual({ x: 20, y: 20, width: 40, height: 20 });
    // A new capture reports its first region again.
    expect(count("drawn_screenshot_event")).toBe(2);
  });

  it("a capture ended on another monitor drops this panel's editor without hiding anything itself", async () => {
    const { container } = await mountWithCapture();
    await drag(background(container), [10, 10], [100, 100]);
    await act(async () => ScreenStore.getState().setOperation("leafer"));
    await act(async () => deliver("screenshot_clear", null));
    await settle();
    expect(ScreenStore.getState().operation).toBeUndefined();
    // The editor's late Destroy must not end the next capture.
    await act(async () => CanvasEventStore.getState().triggerLeaferEvent(CanvasEventKind.Destroy));
    await settle();
    expect(count("hide_fullscreen_panel")).toBe(0);
    expect(container.querySelector(".screenshots")).toBeNull();
  });

  it.each([
    ["Escape on this monitor", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the end of the capture on another monitor", () => deliver("screenshot_clear", null)],
  ])("the picture element lets its picture go at %s", async (_, end) => {
    const { container } = await mountWithCapture();
    const img = container.querySelector<HTMLImageElement>(".screenshots-background-image")!;
    expect(img.getAttribute("src")).toContain("screenshot_bg_7.png");
    await act(async () => end());
    await settle();
    expect(img.isConnected).toBe(false);
    // A removed element that still names its picture keeps it decoded.
    expect(img.hasAttribute("src")).toBe(false);
    expect(BackgroundStore.getState().image).toBeNull();
  });
});
