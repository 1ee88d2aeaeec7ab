import { createDecipheriv } from "node:crypto";
import { act, cleanup } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, ok, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { fakeFsPlugin } from "../shared/testing/fakeFs";
import { fakeStorePlugin } from "../shared/testing/fakeStore";

const KEY = "t0vik8ky";

function decrypt(b64: string): string {
  const k = Buffer.from(KEY);
  const d = createDecipheriv("des-ede3-cbc", Buffer.concat([k, k, k]), k);
  return Buffer.concat([d.update(Buffer.from(b64, "base64")), d.final()]).toString("utf8");
}

afterEach(async () => {
  const { unmountPage } = await import("../shared/mount");
  act(() => unmountPage());
  const { resetHomeForTests } = await import("./Home");
  resetHomeForTests();
  cleanup();
  removeFakeCore();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
  window.history.replaceState(null, "", "/");
});

// Loads the entry script the way a window does: its own label and path.
async function start(label: string, path: string) {
  window.__FW_META__ = {
    label,
    os: { platform: "linux", os_type: "linux", family: "unix", version: "6.1.0", arch: "x86_64", exe_extension: "", locale: "zh-CN" },
    app: { name: "TovikAI截图", version: "1.1.1" },
  };
  window.history.replaceState(null, "", path);
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.stubEnv("VITE_ANALYTICS_KEY", KEY);
  vi.stubEnv("VITE_ANALYTICS_HOST", "http://127.0.0.1:9");
  const posts: Array<{ url: string; body: string }> = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      posts.push({ url, body: String(init.body) });
      return new Response("ok");
    }),
  );
  const store = fakeStorePlugin();
  const fs = fakeFsPlugin({ ScreenRecordings: "dir", "ScreenRecordings/1": "dir", "ScreenRecordings/2.mp4": "file" });
  const answers: Record<string, unknown> = {
    "plugin:os|locale": "zh-CN",
    "plugin:app|version": "1.1.1",
  };
  const { calls } = installFakeCore((call: Call) => {
    if (call.cmd.startsWith("plugin:fs|")) return fs.respond(call);
    if (call.cmd.startsWith("plugin:store|") || call.cmd.startsWith("plugin:event|")) return store.respond(call);
    return ok(answers[call.cmd] ?? null);
  });
  vi.resetModules();
  await act(async () => {
    await import("./index");
  });
  // The kit's views arrive in a chunk of their own.
  for (let i = 0; i < 500 && !document.querySelector("#root")?.childElementCount; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
  }
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
  return { posts, fs, calls };
}

describe("index.html entry", { timeout: 30000 }, () => {
  it("sends one preview record and makes the folders, and in main removes the work folders", async () => {
    const { posts, fs } = await start("main", "/");
    expect(posts).toHaveLength(1);
    expect(posts[0].url).toBe("http://127.0.0.1:9/util-servlet/clientservice");
    const message = JSON.parse(decodeURIComponent(posts[0].body.split("&")[1].split("=")[1])) as Record<string, string>;
    expect(decrypt(message.event_name)).toBe("preview");
    // The reported system stays the real one.
    expect(decrypt(message.user_agent)).toBe("linux/6.1.0/x86_64");
    expect(["Screenshots", "Thumbnails", "Previews", "ScreenRecordings"].every((f) => fs.entries.has(f))).toBe(true);
    expect(fs.entries.has("ScreenRecordings/1")).toBe(false);
    expect(fs.entries.has("ScreenRecordings/2.mp4")).toBe(true);
    expect(document.querySelector("#root .layout")).not.toBeNull();
  });

  it("at a path no route matches shows an empty page, still sends the record and keeps work folders outside main", async () => {
    const { posts, fs, calls } = await start("choose_wrap_window", "/nowhere");
    expect(document.querySelector("#root .select-none")!.children).toHaveLength(0);
    expect(posts).toHaveLength(1);
    expect(fs.entries.has("ScreenRecordings/1")).toBe(true);
    expect(calls.some((c) => c.cmd === "plugin:fs|exists" && c.args.path === "Screenshots")).toBe(true);
    // The sprite went first into the body.
    await vi.waitFor(() => expect(document.body.firstElementChild!.tagName.toLowerCase()).toBe("svg"), { timeout: 5000 });
  });

  it.each([
    ["toast_panel", "/toast", '[data-route="/toast"]'],
    ["recorder_bar_panel", "/recorderBar", ".recorder-bar"],
  ])("in %s mounts its view bare, outside the kit's frame, and does the same start-up work", async (label, path, part) => {
    const { posts, fs } = await start(label, path);
    await vi.waitFor(() => expect(document.querySelector(`#root .bare-frame ${part}`)).not.toBeNull(), { timeout: 5000 });
    expect(document.querySelector("#root .t-screenshot-app")).toBeNull();
    expect(posts).toHaveLength(1);
    expect(["Screenshots", "Thumbnails", "Previews", "ScreenRecordings"].every((f) => fs.entries.has(f))).toBe(true);
    expect(fs.entries.has("ScreenRecordings/1")).toBe(true);
  });
});
