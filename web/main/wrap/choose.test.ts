import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChooseWrapArgs } from "../../shared/commands";
import { createChooser, toLogical, type ChooseDeps } from "./choose";
import { WRAP_FRAMES, previewAddress } from "./frames";

const frame = (name: string) => WRAP_FRAMES.find((f) => f.name === name)!;

// Deps that note every step in order; the hide answers when the test says.
function fakeDeps({ cursor = { x: 1001, y: 601 }, scale = 2 as number | null, fail = false } = {}) {
  const log: string[] = [];
  let releaseHide!: () => void;
  const deps: ChooseDeps = {
    cursorPosition: async () => cursor,
    primaryScale: async () => scale,
    hide: () => {
      log.push("hide");
      return new Promise<void>((r) => (releaseHide = () => (log.push("hidden"), r())));
    },
    close: async () => void log.push("close"),
    chooseWrapEvent: async (args: ChooseWrapArgs) => {
      log.push(`choose ${JSON.stringify(args)}`);
      if (fail) throw "模型图片下载失败";
    },
    setTimer: (fn, ms) => setTimeout(fn, ms),
    logError: (label) => void log.push(`error ${label}`),
  };
  return { deps, log, releaseHide: () => releaseHide() };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("choosing a frame", () => {
  it("hides the chooser, waits 50 ms once it is gone, frames the monitor and closes", async () => {
    const { deps, log, releaseHide } = fakeDeps();
    const done = createChooser(deps)(frame('MacBook Pro 14"'));
    await settle();
    expect(log).toEqual(["hide"]);
    await vi.advanceTimersByTimeAsync(500);
    expect(log).toEqual(["hide"]) ;
    releaseHide();
    await vi.advanceTimersByTimeAsync(49);
    expect(log).toEqual(["hide", "hidden"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual([
      "hide",
      "hidden",
      `choose ${JSON.stringify({ wrapName: "MacBookPro14.png", isMobile: false, cursorX: 500, cursorY: 300 })}`,
      "close",
    ]);
    expect(await done).toBe(true);
  });

  it("asks for a phone frame without a wait", async () => {
    const { deps, log, releaseHide } = fakeDeps({ cursor: { x: 10, y: 20 }, scale: 1 });
    const done = createChooser(deps)(frame("iPhone 16 ProMax"));
    await settle();
    releaseHide();
    await settle();
    expect(log).toEqual([
      "hide",
      "hidden",
      `choose ${JSON.stringify({ wrapName: "iPhone16ProMax.png", isMobile: true, cursorX: 10, cursorY: 20 })}`,
      "close",
    ]);
    await done;
  });

  it("stays hidden and open when the core answers a failure", async () => {
    const { deps, log, releaseHide } = fakeDeps({ fail: true });
    const done = createChooser(deps)(frame("Dell"));
    await settle();
    releaseHide();
    await vi.advanceTimersByTimeAsync(50);
    expect(await done).toBe(false);
    expect(log.at(-1)).toBe("error 选择模型失败:");
    expect(log).not.toContain("close");
  });

  it("ignores a second click while a choice runs", async () => {
    const { deps, log, releaseHide } = fakeDeps();
    const choose = createChooser(deps);
    const first = choose(frame("XDR"));
    expect(await choose(frame("Lenovo"))).toBe(false);
    await settle();
    releaseHide();
    await vi.advanceTimersByTimeAsync(50);
    await first;
    expect(log.filter((l) => l.startsWith("choose"))).toHaveLength(1);
  });

  it.each([
    [1001, 2, 500],
    [601, 2, 300],
    [-1, 2, -1],
    [0, 2, 0],
    [2999, 1.5, 1999],
    [37, null, 37],
    [37, 0, 37],
  ])("physical %d at scale %s is the point %d", (v, scale, want) => {
    expect(toLogical(v, scale)).toBe(want);
  });
});

describe("the frame list", () => {
  it("offers the 15 frames, the inch sign a straight double quote, phones and tablets marked", () => {
    expect(WRAP_FRAMES).toHaveLength(15);
    expect(WRAP_FRAMES.map((f) => f.name).slice(0, 7)).toEqual([
      'MacBook Pro 13"', 'MacBook Pro 14"', 'MacBook Pro 15"', 'MacBook Pro 16"', 'iMac 24"', 'iMac 27"', "XDR",
    ]);
    expect(WRAP_FRAMES.filter((f) => f.isMobile).map((f) => f.wrap)).toEqual([
      "iPhone13ProMax.png", "iPhone16ProMax.png", "ipadPro11.png", "ipadPro13.png",
    ]);
    expect(frame("华为MateBook").preview).toBe("HWMateBook_preview.png");
    expect(previewAddress(frame("Dell XPS"), "https://s/va-dorozirodi/static")).toBe(
      "https://s/va-dorozirodi/static/wrappers/DellXPS_preview.png",
    );
  });
});
