import { afterEach, describe, expect, it, vi } from "vitest";
import { removeFakeCore } from "./testing/fakeCore";

afterEach(removeFakeCore);

async function platformWith(platform: string, version: string) {
  window.__FW_META__ = {
    label: "main",
    os: { platform, os_type: "", family: "unix", version, arch: "x86_64", exe_extension: "", locale: null },
    app: { name: "", version: "" },
  };
  vi.resetModules();
  return import("./platform");
}

describe("isLowMacOS", () => {
  it.each([
    ["macos", "12.7.4", true],
    ["macos", "13.0", false],
    ["macos", "10.15.7", true],
    ["macos", "11", true],
    ["macos", "", false],
    ["linux", "6.1.0", false],
    ["windows", "10.0.19045", false],
  ])("%s %s → %s", async (platform, version, expected) => {
    const p = await platformWith(platform, version);
    expect(p.isLowMacOS()).toBe(expected);
  });

  it("fixes the platform name when the module starts", async () => {
    const p = await platformWith("windows", "10");
    expect(p.platformName).toBe("windows");
    expect(p.backgroundClass()).toBe("windows-bg");
    window.__FW_META__!.os.platform = "macos";
    expect(p.platformName).toBe("windows");
    expect(p.platform()).toBe("macos");
  });
});
