import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigationOrder } from "./groups";
import { GalleryService, REMOVALS_AT_ONCE, type GalleryDeps } from "./service";
import { pageUrlOf, versioned } from "./urls";

const DIR = "/home/u/.local/share/app";
const NOW = new Date("2024-03-10T09:00:00+08:00");
const DAY = 24 * 3600 * 1000;
const ms = (daysAgo: number) => NOW.getTime() - daysAgo * DAY;

// The local data folder in memory: file names and their thumbnail sizes.
function world(files: Record<string, [number, number] | string | "dir">) {
  const entries = new Map(Object.entries(files));
  const refuse = new Set<string>();
  const logged: Array<[string, unknown]> = [];
  const messages: string[] = [];
  const toasts: string[] = [];
  const confirms: string[] = [];
  const calls: Array<[string, ...unknown[]]> = [];
  // Thumbnails decoded, in order; removals under way at once, at most.
  const decoded: string[] = [];
  const removals = { now: 0, most: 0, count: 0 };
  // Held back until the test lets the page paint.
  const paint = { held: false, release: () => {} };
  let answer = true;
  const deps: GalleryDeps = {
    files: {
      readDir: async (p) => {
        if (!entries.has(p)) throw `cannot read ${p}`;
        return [...entries.keys()].filter((k) => k.startsWith(`${p}/`) && !k.slice(p.length + 1).includes("/")).map((k) => ({ name: k.slice(p.length + 1) }));
      },
      exists: async (p) => entries.has(p),
      remove: async (p, recursive) => {
        removals.count++;
        removals.most = Math.max(removals.most, ++removals.now);
        await new Promise((r) => setTimeout(r, 0));
        removals.now--;
        if (refuse.has(p)) throw `cannot remove ${p}: Permission denied`;
        if (!entries.has(p)) throw `cannot remove ${p}: no such file or folder`;
        for (const k of [...entries.keys()]) if (k === p || (recursive && k.startsWith(`${p}/`))) entries.delete(k);
      },
      readBase64: async (p) => {
        const v = entries.get(p);
        if (typeof v !== "string") throw `cannot read ${p}`;
        return v;
      },
    },
    localDataDir: async () => DIR,
    decodeImage: async (url) => {
      const path = decodeURIComponent(url.replace("asset://localhost/", "")).slice(DIR.length + 1);
      decoded.push(path.slice(T.length + 1));
      const v = entries.get(path);
      if (!Array.isArray(v)) throw `cannot decode ${url}`;
      return { width: v[0], height: v[1] };
    },
    showPreviewWindow: async (...a) => void calls.push(["show_preview_window", ...a]),
    openPath: async (p) => void calls.push(["open_path", p]),
    writeImage: async (b64) => void calls.push(["write_image", b64]),
    copyFileToClipboard: async (p) => void calls.push(["copy_file_to_clipboard", p]),
    toast: async (type, message) => void toasts.push(`${type} ${message}`),
    ensureCaptureFolders: async () => {
      for (const f of ["Screenshots", "Thumbnails", "Previews", "ScreenRecordings"]) if (!entries.has(f)) entries.set(f, "dir");
    },
    readSaveTime: async () => saveTime.value,
    message: {
      success: (t) => void messages.push(`success ${t}`),
      error: (t) => void messages.push(`error ${t}`),
      warning: (t) => void messages.push(`warning ${t}`),
    },
    confirm: async (title, content) => {
      confirms.push(`${title}|${content}`);
      return answer;
    },
    nextTile: async () => {},
    afterPaint: () => (paint.held ? new Promise<void>((r) => void (paint.release = r)) : Promise.resolve()),
    now: () => NOW,
    logError: (label, e) => void logged.push([label, e]),
  };
  const saveTime: { value: unknown } = { value: undefined };
  const gallery = new GalleryService(deps);
  const labels = () => gallery.gallery.map((g) => [g.label, g.data.map((i) => i.fileName)]);
  return {
    entries, refuse, logged, messages, toasts, confirms, calls, gallery, labels, saveTime, decoded, removals, paint,
    answer: (v: boolean) => void (answer = v),
    url: (p: string) => pageUrlOf(`${DIR}/${p}`),
    item: (name: string) => gallery.gallery.flatMap((g) => g.data).find((i) => i.fileName === name)!,
    picture: (name: string) => gallery.pictures.get(name),
    // Every tile on screen, and their pictures worked out.
    showAll: async () => {
      for (const i of navigationOrder(gallery.gallery)) gallery.showTile(i.fileName);
      await gallery.picturesDone();
    },
  };
}

const T = "Thumbnails";
const S = "Screenshots";
const R = "ScreenRecordings";
const folders = { [T]: "dir", [S]: "dir", [R]: "dir" } as const;

beforeEach(() => vi.stubEnv("TZ", "Asia/Shanghai"));
afterEach(() => vi.unstubAllEnvs());

describe("loading", () => {
  it("groups the thumbnails by day and picks each tile's picture", async () => {
    const w = world({
      ...folders,
      [`${T}/${ms(0)}.png`]: [228, 100], [`${S}/${ms(0)}.png`]: "a",
      [`${T}/${ms(0.01)}.png`]: [200, 100], [`${S}/${ms(0.01)}.png`]: "b",
      [`${T}/${ms(0.02)}.png`]: [228, 100],
      [`${T}/${ms(0.03)}_12s.png`]: [228, 100], [`${R}/${ms(0.03)}.mp4`]: "m",
      [`${T}/${ms(1)}_gif.png`]: [228, 176],
      [`${T}/notes.png`]: "not a picture",
    });
    await w.gallery.loadGallery();
    await w.showAll();
    expect(w.labels()).toEqual([
      ["最近", [`${ms(0)}.png`, `${ms(0.01)}.png`, `${ms(0.02)}.png`, `${ms(0.03)}_12s.png`]],
      ["昨天", [`${ms(1)}_gif.png`]],
      ["1970-01-01", ["notes.png"]],
    ]);
    // Wider than twice its height: the full picture; exactly twice: the thumbnail.
    expect(w.picture(`${ms(0)}.png`)).toBe(w.url(`${S}/${ms(0)}.png`));
    expect(w.picture(`${ms(0.01)}.png`)).toBe(w.url(`${T}/${ms(0.01)}.png`));
    // The full picture is missing: the placeholder stays.
    expect(w.picture(`${ms(0.02)}.png`)).toBe("");
    expect(w.picture(`${ms(0.03)}_12s.png`)).toBe(w.url(`${T}/${ms(0.03)}_12s.png`));
    expect(w.picture("notes.png")).toBe("");
    expect(w.logged.map(([l]) => l)).toEqual(["处理文件失败:"]);
  });

  it("works out the pictures of the tiles on screen only, newest first, each once", async () => {
    const w = world({ ...folders, ...Object.fromEntries([0, 1, 2, 3].map((d) => [`${T}/${ms(d)}.png`, [228, 176]])) });
    await w.gallery.loadGallery();
    expect(w.decoded).toEqual([]);
    // Two tiles come on screen together, the older one first.
    const leave = w.gallery.showTile(`${ms(2)}.png`);
    w.gallery.showTile(`${ms(1)}.png`);
    await w.gallery.picturesDone();
    expect(w.decoded).toEqual([`${ms(1)}.png`, `${ms(2)}.png`]);
    // Scrolled off and back on, beside one further down: only that one is new.
    leave();
    w.gallery.showTile(`${ms(2)}.png`);
    w.gallery.showTile(`${ms(3)}.png`);
    await w.gallery.picturesDone();
    expect(w.decoded).toEqual([`${ms(1)}.png`, `${ms(2)}.png`, `${ms(3)}.png`]);
    expect([0, 1, 2, 3].map((d) => w.picture(`${ms(d)}.png`) !== "")).toEqual([false, true, true, true]);
  });

  it("shows the empty gallery when the folder cannot be listed", async () => {
    const w = world({});
    await w.gallery.loadGallery();
    expect(w.gallery.gallery).toEqual([]);
    expect(w.logged[0][0]).toBe("读取截图失败:");
  });
});

describe("retention at start", () => {
  const files = () => ({
    ...folders,
    [`${T}/${ms(0)}.png`]: [228, 176], [`${S}/${ms(0)}.png`]: "a",
    [`${T}/${ms(10)}.png`]: [228, 176], [`${S}/${ms(10)}.png`]: "b",
    [`${T}/${ms(8)}_3s.png`]: [228, 176], [`${R}/${ms(8)}.mp4`]: "m",
    // Its capture was deleted from outside.
    [`${T}/${ms(9)}_gif.png`]: [228, 176],
  }) as Record<string, [number, number] | string>;

  it("7d removes the older captures and their thumbnails, a gone capture counting as removed", async () => {
    const w = world(files());
    w.saveTime.value = "7d";
    await w.gallery.loadGallery();
    await vi.waitFor(() => expect(w.entries.has(`${T}/${ms(9)}_gif.png`)).toBe(false));
    expect(w.labels()).toEqual([["最近", [`${ms(0)}.png`]]]);
    for (const gone of [`${T}/${ms(10)}.png`, `${S}/${ms(10)}.png`, `${T}/${ms(8)}_3s.png`, `${R}/${ms(8)}.mp4`]) expect(w.entries.has(gone)).toBe(false);
    expect(w.entries.has(`${S}/${ms(0)}.png`)).toBe(true);
    expect(w.logged).toEqual([]);
  });

  it("waits until the page has painted, then removes a few captures at a time", async () => {
    const old = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [[`${T}/${ms(10 + i)}.png`, [228, 176]], [`${S}/${ms(10 + i)}.png`, "x"]]).flat());
    const w = world({ ...folders, [`${T}/${ms(0)}.png`]: [228, 176], [`${S}/${ms(0)}.png`]: "a", ...old });
    w.saveTime.value = "7d";
    w.paint.held = true;
    await w.gallery.loadGallery();
    // The gallery shows what stays at once; no file goes before the paint.
    await vi.waitFor(() => expect(w.labels()).toEqual([["最近", [`${ms(0)}.png`]]]));
    await new Promise((r) => setTimeout(r, 20));
    expect(w.removals.count).toBe(0);
    w.paint.release();
    await vi.waitFor(() => expect([...w.entries.keys()].filter((k) => k.includes("/"))).toEqual([`${T}/${ms(0)}.png`, `${S}/${ms(0)}.png`]));
    expect(w.removals.most).toBeGreaterThan(1);
    expect(w.removals.most).toBeLessThanOrEqual(REMOVALS_AT_ONCE);
  });

  it.each([["permanent"], [""], ["1d"], [7], [undefined]])("save_time %j removes nothing", async (value) => {
    const w = world(files());
    const before = [...w.entries.keys()];
    w.saveTime.value = value;
    await w.gallery.loadGallery();
    await new Promise((r) => setTimeout(r, 10));
    expect([...w.entries.keys()]).toEqual(before);
    expect(w.gallery.gallery.flatMap((g) => g.data)).toHaveLength(4);
  });

  it("a capture that cannot be removed keeps its thumbnail and is reported", async () => {
    const w = world(files());
    w.refuse.add(`${S}/${ms(10)}.png`);
    await w.gallery.loadGallery();
    await w.gallery.applyRetention("7d");
    expect(w.entries.has(`${T}/${ms(10)}.png`)).toBe(true);
    expect(w.logged.map(([l]) => l)).toEqual(["删除图片失败:"]);
  });

  it("runs once, at the first saved file when the folder was empty", async () => {
    const w = world({ ...folders, [`${T}/${ms(0)}.png`]: [228, 176], [`${S}/${ms(0)}.png`]: "a" });
    w.entries.delete(`${T}/${ms(0)}.png`);
    await w.gallery.loadGallery();
    expect(w.gallery.gallery).toEqual([]);
    w.entries.set(`${T}/${ms(0)}.png`, [228, 176]);
    w.saveTime.value = "7d";
    w.entries.set(`${T}/${ms(8)}.png`, [228, 176]);
    await w.gallery.onFileSaved(`${ms(8)}.png`);
    expect(w.gallery.gallery).toEqual([]);
    expect(w.entries.has(`${T}/${ms(8)}.png`)).toBe(false);
    await w.gallery.onFileSaved(`${ms(0)}.png`);
    expect(w.labels()).toEqual([["最近", [`${ms(0)}.png`]]]);
    // Not again: an old capture saved later stays.
    w.entries.set(`${T}/${ms(9)}.png`, [228, 176]);
    await w.gallery.onFileSaved(`${ms(9)}.png`);
    expect(w.labels()).toEqual([["最近", [`${ms(9)}.png`, `${ms(0)}.png`]]]);
  });
});

describe("a saved file", () => {
  it("a new name goes first into 最近; one already listed reloads its picture", async () => {
    const w = world({ ...folders, [`${T}/${ms(1)}.png`]: [228, 176], [`${S}/${ms(1)}.png`]: "a", [`${T}/${ms(0)}.png`]: [228, 176] });
    w.entries.delete(`${T}/${ms(0)}.png`);
    await w.gallery.loadGallery();
    w.entries.set(`${T}/${ms(0)}.png`, [228, 176]);
    w.entries.set(`${S}/${ms(0)}.png`, "b");
    await w.gallery.onFileSaved(`${ms(0)}.png`);
    expect(w.labels()).toEqual([["最近", [`${ms(0)}.png`]], ["昨天", [`${ms(1)}.png`]]]);
    await w.gallery.onFileSaved(`${ms(1)}.png`);
    expect(w.picture(`${ms(1)}.png`)).toBe(versioned(w.url(`${S}/${ms(1)}.png`), NOW.getTime()));
    expect(w.labels()).toHaveLength(2);
  });

  it("reloading a tile whose file is gone keeps the placeholder", async () => {
    const w = world({ ...folders, [`${T}/${ms(1)}.png`]: [228, 176], [`${S}/${ms(1)}.png`]: "a" });
    await w.gallery.loadGallery();
    w.entries.delete(`${S}/${ms(1)}.png`);
    await w.gallery.onFileSaved(`${ms(1)}.png`);
    expect(w.picture(`${ms(1)}.png`)).toBe("");
  });
});

describe("deleting", () => {
  const files = () => ({
    ...folders,
    [`${T}/${ms(0)}_5s.png`]: [228, 176], [`${R}/${ms(0)}.mp4`]: "m",
    [`${T}/${ms(1)}.png`]: [228, 176], [`${S}/${ms(1)}.png`]: "a",
  }) as Record<string, [number, number] | string>;

  it("asks, removes both files and drops a day left empty", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    await w.gallery.deleteItem(w.item(`${ms(1)}.png`));
    expect(w.confirms).toEqual(["确认删除|确定要删除这张图片吗？"]);
    expect(w.labels()).toEqual([["最近", [`${ms(0)}_5s.png`]]]);
    expect(w.entries.has(`${S}/${ms(1)}.png`) || w.entries.has(`${T}/${ms(1)}.png`)).toBe(false);
    expect(w.messages).toEqual(["success 删除成功"]);
  });

  it("a recording asks about a video; a capture already gone still goes with its thumbnail", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    w.entries.delete(`${R}/${ms(0)}.mp4`);
    await w.gallery.deleteItem(w.item(`${ms(0)}_5s.png`));
    expect(w.confirms).toEqual(["确认删除|确定要删除这条视频吗？"]);
    expect(w.entries.has(`${T}/${ms(0)}_5s.png`)).toBe(false);
    expect(w.messages).toEqual(["success 删除成功"]);
  });

  it("a capture that cannot be removed stays, with 删除失败", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    w.refuse.add(`${S}/${ms(1)}.png`);
    await w.gallery.deleteItem(w.item(`${ms(1)}.png`));
    expect(w.messages).toEqual(["error 删除失败"]);
    expect(w.logged.map(([l]) => l)).toEqual(["删除文件失败:"]);
    expect(w.entries.has(`${T}/${ms(1)}.png`)).toBe(true);
    expect(w.labels()).toHaveLength(2);
  });

  it("取消 changes nothing", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    w.answer(false);
    await w.gallery.deleteItem(w.item(`${ms(1)}.png`));
    expect(w.entries.has(`${S}/${ms(1)}.png`)).toBe(true);
    expect(w.messages).toEqual([]);
  });
});

describe("clearing", () => {
  it("without Screenshots still ends with 清除成功 and an empty gallery", async () => {
    const w = world({ [T]: "dir", [R]: "dir", [`${T}/${ms(0)}.png`]: [228, 176], [`${R}/${ms(0)}.mp4`]: "m" });
    await w.gallery.loadGallery();
    await w.gallery.onSaveSetting("clear");
    expect(w.toasts).toEqual(["success 清除成功"]);
    expect(w.gallery.gallery).toEqual([]);
    expect(w.entries.has(`${R}/${ms(0)}.mp4`)).toBe(true);
    expect(["Screenshots", "Thumbnails"].every((f) => w.entries.has(f))).toBe(true);
  });

  it("a failing removal shows 清除失败 and keeps the gallery", async () => {
    const w = world({ ...folders, [`${T}/${ms(0)}.png`]: [228, 176], [`${S}/${ms(0)}.png`]: "a" });
    await w.gallery.loadGallery();
    w.refuse.add(S);
    await w.gallery.onSaveSetting("clear");
    expect(w.toasts).toEqual(["error 清除失败"]);
    expect(w.logged.map(([l]) => l)).toEqual(["图片清除失败"]);
    expect(w.labels()).toHaveLength(1);
  });
});

describe("opening, copying and stepping", () => {
  const files = () => ({
    ...folders,
    [`${T}/${ms(0)}.png`]: [228, 176], [`${S}/${ms(0)}.png`]: "iVBORw0KGgo=",
    [`${T}/${ms(0.1)}_7s.png`]: [228, 176], [`${R}/${ms(0.1)}.mp4`]: "m",
    [`${T}/${ms(0.2)}.png`]: [228, 176], [`${S}/${ms(0.2)}.png`]: "b",
    [`${T}/${ms(1)}_gif.png`]: [228, 176], [`${R}/${ms(1)}.gif`]: "g",
  }) as Record<string, [number, number] | string>;

  it("a picture opens in the preview window, a clip in its player", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    await w.gallery.openItem(w.item(`${ms(0)}.png`), "edit");
    await w.gallery.openItem(w.item(`${ms(1)}_gif.png`));
    expect(w.calls).toEqual([
      ["show_preview_window", w.url(`${S}/${ms(0)}.png`), `${ms(0)}.png`, "edit"],
      ["open_path", `${DIR}/${R}/${ms(1)}.gif`],
    ]);
  });

  it("a capture deleted outside shows the warning and leaves after a reload", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    w.entries.delete(`${S}/${ms(0.2)}.png`);
    await w.gallery.openItem(w.item(`${ms(0.2)}.png`));
    expect(w.messages).toEqual(["warning 该图片已损坏"]);
    expect(w.entries.has(`${T}/${ms(0.2)}.png`)).toBe(false);
    expect(w.gallery.gallery.flatMap((g) => g.data).map((i) => i.fileName)).not.toContain(`${ms(0.2)}.png`);
    expect(w.calls).toEqual([]);
  });

  it("copies a picture's bytes as they were read, a clip as a file", async () => {
    const w = world(files());
    await w.gallery.loadGallery();
    await w.gallery.copyItem(w.item(`${ms(0)}.png`));
    await w.gallery.copyItem(w.item(`${ms(0.1)}_7s.png`));
    expect(w.calls).toEqual([["write_image", "iVBORw0KGgo="], ["copy_file_to_clipboard", `${DIR}/${R}/${ms(0.1)}.mp4`]]);
    w.entries.delete(`${S}/${ms(0)}.png`);
    await w.gallery.copyItem(w.item(`${ms(0)}.png`));
    expect(w.messages).toEqual(["success 复制成功", "success 复制成功", "error 复制失败"]);
    expect(w.logged.map(([l]) => l)).toEqual(["复制失败:"]);
  });

  // In navigation order: picture 0, MP4 0.1, picture 0.2, GIF 1, picture 2.
  const stepping = () => ({ ...files(), [`${T}/${ms(2)}.png`]: [228, 176], [`${S}/${ms(2)}.png`]: "c" }) as Record<string, [number, number] | string>;
  const shownUrl = (from: string) => (from === "nowhere" ? "asset://localhost/%2Fnowhere.png" : versioned(pageUrlOf(`${DIR}/${S}/${ms(Number(from))}.png`), 5));
  it.each([
    ["next", "0", `${R}/${ms(0.1)}.mp4`],
    ["previous", "0.2", `${R}/${ms(0.1)}.mp4`],
    ["next", "0.2", `${R}/${ms(1)}.gif`],
    ["previous", "2", `${R}/${ms(1)}.gif`],
    ["next", "2", `${S}/${ms(0)}.png`],
    ["previous", "0", `${S}/${ms(2)}.png`],
    ["next", "nowhere", `${S}/${ms(0)}.png`],
    ["previous", "nowhere", `${S}/${ms(2)}.png`],
  ])("%s from the picture of day %s opens %s", async (op, from, opened) => {
    const w = world(stepping());
    await w.gallery.loadGallery();
    const shown = shownUrl(from);
    await w.gallery.onOtherImage(op, shown);
    // A recording goes to the system's player and nothing reaches the preview
    // window, which keeps its picture.
    expect(w.calls).toEqual(
      opened.endsWith(".png")
        ? [["show_preview_window", w.url(opened), opened.slice(S.length + 1), "preview"]]
        : [["open_path", `${DIR}/${opened}`]],
    );
  });

  it("with an empty gallery nothing opens", async () => {
    const w = world({ ...folders });
    await w.gallery.loadGallery();
    await w.gallery.onOtherImage("next", "asset://localhost/%2Fnowhere.png");
    expect(w.calls).toEqual([]);
    expect(w.logged).toEqual([]);
  });
});
