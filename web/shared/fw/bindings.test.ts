import { afterEach, describe, expect, it } from "vitest";
import { fail, installFakeCore, ok, removeFakeCore } from "../testing/fakeCore";
import { clipboard, convertFileSrc, cursorPosition, dialog, fs, getCurrentWindow, globalShortcut, opener, path, primaryMonitor, setWebviewPosition } from "./index";

afterEach(removeFakeCore);

const L = "AppLocalData" as const;

// What each binding sends; the wire names the core reads.
const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["exists", () => fs.exists("Screenshots", { baseDir: L }), "plugin:fs|exists", { path: "Screenshots", options: { baseDir: L } }],
  ["mkdir", () => fs.mkdir("A/B", { baseDir: L, recursive: true }), "plugin:fs|mkdir", { path: "A/B", options: { baseDir: L, recursive: true } }],
  ["readDir", () => fs.readDir("ScreenRecordings", { baseDir: L }), "plugin:fs|read_dir", { path: "ScreenRecordings", options: { baseDir: L } }],
  ["readTextFile", () => fs.readTextFile("/t/a.txt"), "plugin:fs|read_text_file", { path: "/t/a.txt", options: {} }],
  ["writeFile", () => fs.writeFile("a.png", new Uint8Array([137, 80, 0, 255]), { baseDir: "Temp" }), "plugin:fs|write_file", { path: "a.png", data: [137, 80, 0, 255], options: { baseDir: "Temp" } }],
  ["writeTextFile", () => fs.writeTextFile("log.txt", "中", { baseDir: "AppData", append: true }), "plugin:fs|write_text_file", { path: "log.txt", data: "中", options: { baseDir: "AppData", append: true } }],
  ["remove", () => fs.remove("ScreenRecordings/1", { baseDir: L, recursive: true }), "plugin:fs|remove", { path: "ScreenRecordings/1", options: { baseDir: L, recursive: true } }],
  ["rename", () => fs.rename("/a", "/b"), "plugin:fs|rename", { oldPath: "/a", newPath: "/b", options: {} }],
  ["copyFile", () => fs.copyFile("/a", "/b"), "plugin:fs|copy_file", { fromPath: "/a", toPath: "/b", options: {} }],
  ["stat", () => fs.stat("/a"), "plugin:fs|stat", { path: "/a", options: {} }],
  ["appLocalDataDir", () => path.appLocalDataDir(), "plugin:path|resolve_directory", { directory: "AppLocalData" }],
  ["tempDir", () => path.tempDir(), "plugin:path|resolve_directory", { directory: "Temp" }],
  ["join", () => path.join("/a", "b", "c.png"), "plugin:path|join", { paths: ["/a", "b", "c.png"] }],
  ["basename", () => path.basename("/a/b.png"), "plugin:path|basename", { path: "/a/b.png" }],
  ["isAbsolute", () => path.isAbsolute("a"), "plugin:path|is_absolute", { path: "a" }],
  ["ask", () => dialog.ask("确定删除？", { title: "提示", kind: "warning", okLabel: "删除", cancelLabel: "取消" }), "plugin:dialog|ask", { message: "确定删除？", title: "提示", kind: "warning", okLabel: "删除", cancelLabel: "取消" }],
  ["message", () => dialog.message("完成", "提示"), "plugin:dialog|message", { message: "完成", title: "提示" }],
  ["save", () => dialog.save({ defaultPath: "tk_20240101120000.png", filters: [{ name: "Image", extensions: ["png"] }] }), "plugin:dialog|save", { options: { defaultPath: "tk_20240101120000.png", filters: [{ name: "Image", extensions: ["png"] }] } }],
  ["open", () => dialog.open({ directory: true, multiple: false }), "plugin:dialog|open", { options: { directory: true, multiple: false } }],
  ["window show", () => getCurrentWindow().show(), "plugin:window|show", {}],
  ["window setSize", () => getCurrentWindow().setSize({ width: 420, height: 600 }), "plugin:window|set_size", { value: { width: 420, height: 600 } }],
  ["window click-through", () => getCurrentWindow().setIgnoreCursorEvents(true), "plugin:window|set_ignore_cursor_events", { value: true }],
  ["window startDragging", () => getCurrentWindow().startDragging(), "plugin:window|start_dragging", {}],
  ["cursorPosition", () => cursorPosition(), "plugin:window|cursor_position", {}],
  ["primaryMonitor", () => primaryMonitor(), "plugin:window|primary_monitor", {}],
  ["openUrl", () => opener.openUrl("https://example.test/"), "plugin:opener|open_url", { url: "https://example.test/" }],
  ["revealItemInDir", () => opener.revealItemInDir("/a/b.png"), "plugin:opener|reveal_item_in_dir", { path: "/a/b.png" }],
  ["writeImage bytes", () => clipboard.writeImage(new Uint8Array([137, 80, 78, 71, 0, 255])), "plugin:clipboard-manager|write_image", { image: "iVBORwD/" }],
  ["writeImage Base64", () => clipboard.writeImage("iVBORwD/"), "plugin:clipboard-manager|write_image", { image: "iVBORwD/" }],
  ["register", () => globalShortcut.register("Ctrl+Shift+Z"), "plugin:global-shortcut|register", { shortcut: "Ctrl+Shift+Z" }],
  ["unregisterAll", () => globalShortcut.unregisterAll(), "plugin:global-shortcut|unregister_all", {}],
];

describe("framework bindings", () => {
  it.each(cases)("%s", async (_name, call, cmd, args) => {
    const core = installFakeCore(() => ok(null));
    await call();
    expect(core.calls).toEqual([{ cmd, args }]);
  });

  it.each([
    ["Base64 text", { base64: "AIABAv8=" }, [0, 128, 1, 2, 255]],
    ["an empty file", { base64: "" }, []],
    ["a list of numbers", [0, 128, 255], [0, 128, 255]],
  ])("reads a file sent as %s", async (_name, sent, want) => {
    installFakeCore(() => ok(sent));
    const bytes = await fs.readFile("a.bin", { baseDir: "Temp" });
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual(want);
  });

  it("passes the core's refusal on", async () => {
    installFakeCore(() => fail("forbidden path: /home/u/Desktop"));
    await expect(fs.readDir("/home/u/Desktop")).rejects.toBe("forbidden path: /home/u/Desktop");
    await expect(dialog.save()).rejects.toBe("forbidden path: /home/u/Desktop");
  });

  it("moves the web view without waiting", () => {
    const core = installFakeCore(() => new Promise(() => {}));
    setWebviewPosition({ x: 0, y: 0 });
    expect(core.calls).toEqual([{ cmd: "plugin:webview|set_webview_position", args: { value: { x: 0, y: 0 } } }]);
  });

  it.each([
    ["/home/u/.local/share/app/Screenshots/1.png", "asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fapp%2FScreenshots%2F1.png"],
    ["/tmp/a b#?.png", "asset://localhost/%2Ftmp%2Fa%20b%23%3F.png"],
  ])("asset address of %s", (p, url) => {
    expect(convertFileSrc(p)).toBe(url);
  });
});
