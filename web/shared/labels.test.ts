import { describe, expect, it } from "vitest";
import {
  autoSavePathFor,
  defaultSaveName,
  monitorIdOf,
  recordingPanelLabel,
  screenIdOf,
  screenshotBgFile,
  screenshotPanelLabel,
  withPngExtension,
} from "./labels";

describe("labels", () => {
  it("takes the monitor id out of the capture panel's label it was put in", () => {
    expect(screenshotPanelLabel("7")).toBe("screenshot_panel_7");
    expect(monitorIdOf(screenshotPanelLabel("12345"))).toBe("12345");
    expect(monitorIdOf("12345")).toBe("12345");
    expect(screenshotBgFile("7")).toBe("screenshot_bg_7.png");
  });

  it.each([
    { label: recordingPanelLabel("724"), want: 724 },
    { label: "screenshot_panel_724", want: Number.NaN },
    { label: "screen_recording_panel_", want: Number.NaN },
    { label: "screen_recording_panel_7x", want: Number.NaN },
  ])("the recording overlay $label is screen $want", ({ label, want }) => expect(screenIdOf(label)).toBe(want));
});

describe("names and paths", () => {
  it.each([
    { path: "/a/b", want: "/a/b.png" },
    { path: "/a/b.png", want: "/a/b.png" },
    { path: "/a/b.PNG", want: "/a/b.PNG" },
    { path: "/a/b.jpg", want: "/a/b.jpg.png" },
  ])("$path → $want", ({ path, want }) => expect(withPngExtension(path)).toBe(want));

  it("default name pads every field", () => {
    expect(defaultSaveName(new Date(2026, 11, 31, 23, 59, 9))).toBe("tk_20261231235909.png");
  });

  it("auto-save path has no doubled slash", () => {
    expect(autoSavePathFor("/d/", 1765000000000)).toBe("/d/Screenshots/1765000000000.png");
    expect(autoSavePathFor("/d", 1765000000000)).toBe("/d/Screenshots/1765000000000.png");
  });
});
