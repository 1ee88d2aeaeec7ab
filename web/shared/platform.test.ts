import { afterEach, describe, expect, it, vi } from "vitest";
import { createDoubleClickTime, createPlatform } from "./platform";
import { removeFakeCore } from "./testing/fakeCore";

afterEach(removeFakeCore);

const source = (platform: string, version: string, arch = "x86_64") => ({
  platform: () => platform,
  version: () => version,
  arch: () => arch,
});

describe("isLowMacOS", () => {
  it.each([
    ["macos", "12.7.4", true],
    ["macos", "13.0", false],
    ["macos", "10.15.7", true],
    ["macos", "11", true],
    ["macos", "14.5", false],
    ["macos", "", false],
    ["macos", "x.1", false],
    ["linux", "6.1.0", false],
    ["windows", "10.0.19045", false],
  ])("%s %s → %s", (platform, version, expected) => {
    expect(createPlatform(source(platform, version), 1).isLowMacOS()).toBe(expected);
  });
});

describe("platform branches", () => {
  it.each([
    // name, takes the macOS branch, windows, background class
    ["macos", true, false, "macos-bg"],
    ["linux", true, false, "macos-bg"],
    ["windows", false, true, "windows-bg"],
    ["", false, false, "macos-bg"],
  ])("%s", (name, mac, win, bg) => {
    const p = createPlatform(source(name, "1"), 2);
    expect([p.isMacOS(), p.isWindows(), p.backgroundClass()]).toEqual([mac, win, bg]);
    // The reported name stays the system's own.
    expect(p.platformName).toBe(name);
  });

  it("fixes the name and the pixel ratio when the module starts, and reads the rest at each call", async () => {
    window.__FW_META__ = {
      label: "main",
      os: { platform: "linux", os_type: "linux", family: "unix", version: "6.1.0", arch: "x86_64", exe_extension: "", locale: null },
      app: { name: "", version: "" },
    };
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    vi.resetModules();
    const p = await import("./platform");
    expect([p.platformName, p.devicePixelRatio, p.isMacOS(), p.isLowMacOS()]).toEqual(["linux", 2, true, false]);
    window.__FW_META__!.os.platform = "windows";
    window.__FW_META__!.os.version = "10.0";
    Object.defineProperty(window, "devicePixelRatio", { value: 3, configurable: true });
    expect([p.platformName, p.devicePixelRatio, p.backgroundClass()]).toEqual(["linux", 2, "macos-bg"]);
    expect([p.platform(), p.osVersion()]).toEqual(["windows", "10.0"]);
  });

  it.each([
    [10.5, 2, 21],
    [10.25, 2, 21],
    [10.2, 1.5, 15],
    [0, 2, 0],
  ])("region value %d at ratio %d → %d physical pixels", async (v, ratio, expected) => {
    const { toPhysical } = await import("./platform");
    expect(toPhysical(v, ratio)).toBe(expected);
  });
});

describe("the desktop's double-click time", () => {
  it.each([
    { answer: "250", read: () => Promise.resolve(250), want: 250 },
    { answer: "900", read: () => Promise.resolve(900), want: 900 },
    { answer: "0", read: () => Promise.resolve(0), want: 400 },
    { answer: 'the text "250"', read: () => Promise.resolve("250"), want: 400 },
    { answer: "null", read: () => Promise.resolve(null), want: 400 },
    { answer: "a failure", read: () => Promise.reject("the core bridge is not available in this page"), want: 400 },
  ])("an answer of $answer reads $want ms, asked for once", async ({ read, want }) => {
    const ask = vi.fn(read);
    const time = createDoubleClickTime(ask);
    expect(await time()).toBe(want);
    expect(await time()).toBe(want);
    expect(ask).toHaveBeenCalledTimes(1);
  });
});
