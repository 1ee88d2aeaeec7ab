import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, ok, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { fakeFsPlugin } from "../shared/testing/fakeFs";
import { ensureCaptureFolders, removeRecordingWorkFolders, runStartupSteps } from "./startup";

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function core(initial: Record<string, "dir" | "file"> = {}) {
  const fs = fakeFsPlugin(initial);
  const installed = installFakeCore((call: Call) => (call.cmd.startsWith("plugin:fs|") ? fs.respond(call) : ok(null)));
  return { fs, calls: installed.calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  removeFakeCore();
  vi.useRealTimers();
});

const leftovers = {
  ScreenRecordings: "dir",
  "ScreenRecordings/1700000000000.mp4": "file",
  "ScreenRecordings/1700000000001.gif": "file",
  "ScreenRecordings/1700000005000": "dir",
  "ScreenRecordings/1700000005000/segment_0.mp4": "file",
  "ScreenRecordings/1700000005000/cover": "dir",
  "ScreenRecordings/1700000005000/cover/0.png": "file",
  "ScreenRecordings/1700000009000": "dir",
} as const;

describe("capture folders", () => {
  it("creates the four folders in order on a first start, recursively", async () => {
    const { fs, calls } = core();
    await ensureCaptureFolders();
    expect([...fs.entries.keys()]).toEqual(["Screenshots", "Thumbnails", "Previews", "ScreenRecordings"]);
    expect(calls.filter((c) => c.cmd === "plugin:fs|mkdir").map((c) => c.args)).toEqual(
      ["Screenshots", "Thumbnails", "Previews", "ScreenRecordings"].map((path) => ({
        path,
        options: { baseDir: "AppLocalData", recursive: true },
      })),
    );
  });

  it("creates only the missing ones", async () => {
    const { calls } = core({ Screenshots: "dir", Previews: "dir" });
    await ensureCaptureFolders();
    expect(calls.filter((c) => c.cmd === "plugin:fs|mkdir").map((c) => c.args.path)).toEqual(["Thumbnails", "ScreenRecordings"]);
  });
});

describe("recording work folders", () => {
  it("removes every folder in ScreenRecordings with its contents and keeps the clips", async () => {
    const { fs } = core({ ...leftovers });
    await removeRecordingWorkFolders();
    await flush();
    expect([...fs.entries.keys()]).toEqual([
      "ScreenRecordings",
      "ScreenRecordings/1700000000000.mp4",
      "ScreenRecordings/1700000000001.gif",
    ]);
  });

  it("goes on past a removal that fails", async () => {
    const { fs } = core({ ...leftovers });
    fs.refuse.add("remove ScreenRecordings/1700000005000");
    await removeRecordingWorkFolders();
    await flush();
    expect(fs.entries.has("ScreenRecordings/1700000005000")).toBe(true);
    expect(fs.entries.has("ScreenRecordings/1700000009000")).toBe(false);
  });

  it("does nothing without the folder", async () => {
    const { calls } = core();
    await removeRecordingWorkFolders();
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:fs|exists"]);
  });
});

describe("start-up steps", () => {
  it.each([
    ["main", false],
    ["choose_wrap_window", true],
    ["toast_panel", true],
    ["", true],
  ])("in the window %j work folders survive: %s", async (label, survive) => {
    const { fs } = core({ ...leftovers });
    runStartupSteps(label);
    await flush();
    expect(fs.entries.has("ScreenRecordings/1700000005000/segment_0.mp4")).toBe(survive);
    expect(fs.entries.has("ScreenRecordings/1700000000000.mp4")).toBe(true);
    expect(["Screenshots", "Thumbnails", "Previews"].every((f) => fs.entries.has(f))).toBe(true);
  });

  it("reports nothing when the folders cannot be made, and moves the web view after 1,000 ms", async () => {
    const { fs, calls } = core();
    fs.refuse.add("mkdir Screenshots");
    const errors = vi.spyOn(console, "error");
    runStartupSteps("main");
    await flush();
    expect(errors).not.toHaveBeenCalled();
    vi.advanceTimersByTime(999);
    expect(calls.some((c) => c.cmd === "plugin:webview|set_webview_position")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(calls.filter((c) => c.cmd === "plugin:webview|set_webview_position")).toEqual([
      { cmd: "plugin:webview|set_webview_position", args: { value: { x: 0, y: 0 } } },
    ]);
  });
});
