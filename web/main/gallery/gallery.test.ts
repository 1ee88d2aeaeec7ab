import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dayLabel, groupByDay, navigationOrder, neighbourIndex } from "./groups";
import { damagedText, deleteQuestion, itemFromThumbnailName, showsFullImage, sortThumbnailNames, timestampOfName } from "./names";
import { cutoff, expires, retentionDays } from "./retention";
import { columnsFor, galleryRows, rowsNear } from "./rows";
import { makeTileYield, FRAME_MS, IDLE_TIMEOUT_MS } from "./tiles";
import { pathOfPageUrl, pageUrlOf, versioned } from "./urls";

describe("thumbnail names", () => {
  it.each([
    ["1700000000000_12s.png", 1700000000000, "mp4", "ScreenRecordings/1700000000000.mp4", "00:12"],
    ["1700000000000_75s.png", 1700000000000, "mp4", "ScreenRecordings/1700000000000.mp4", "01:15"],
    ["1700000000000_gif.png", 1700000000000, "gif", "ScreenRecordings/1700000000000.gif", undefined],
    ["1700000000000.png", 1700000000000, "png", "Screenshots/1700000000000.png", undefined],
    ["notes.png", 0, "png", "Screenshots/notes.png", undefined],
    ["170000000000.png", 0, "png", "Screenshots/170000000000.png", undefined],
    ["1700000000000.a.png", 0, "png", "Screenshots/1700000000000.a.png", undefined],
  ])("%s", (name, date, fileType, path, durationFormat) => {
    expect(timestampOfName(name)).toBe(date);
    const item = itemFromThumbnailName(name);
    expect(item).toMatchObject({ date, fileType, path, thumbnailPath: `Thumbnails/${name}`, fileName: name });
    expect(item.durationFormat).toBe(durationFormat);
  });

  it("sorts newest first, unnamed ones last in listing order", () => {
    expect(sortThumbnailNames(["notes.png", "1600000000000.png", "b.png", "1700000000000_gif.png", "1650000000000_3s.png"])).toEqual([
      "1700000000000_gif.png",
      "1650000000000_3s.png",
      "1600000000000.png",
      "notes.png",
      "b.png",
    ]);
  });

  it.each([
    ["png", "确定要删除这张图片吗？", "该图片已损坏"],
    ["gif", "确定要删除这张图片吗？", "该图片已损坏"],
    ["mp4", "确定要删除这条视频吗？", "该视频已损坏"],
  ] as const)("delete and damaged texts of a %s item", (type, question, damaged) => {
    expect(deleteQuestion(type)).toBe(question);
    expect(damagedText(type)).toBe(damaged);
  });

  it.each([
    ["png", 228, 100, true],
    ["png", 200, 100, false],
    ["png", 100, 228, true],
    ["png", 228, 176, false],
    ["gif", 228, 100, false],
    ["mp4", 228, 100, false],
  ] as const)("a %s thumbnail of %dx%d shows the full picture: %s", (type, w, h, full) => {
    expect(showsFullImage(type, w, h)).toBe(full);
  });
});

describe("day groups at a fixed zone and clock", () => {
  beforeEach(() => vi.stubEnv("TZ", "Asia/Shanghai"));
  afterEach(() => vi.unstubAllEnvs());
  const at = (s: string) => new Date(s).getTime();

  it.each([
    ["today, just after midnight", "2024-03-10T00:00:01+08:00", "2024-03-10T09:00:00+08:00", "最近"],
    ["yesterday, a second before midnight", "2024-03-09T23:59:59+08:00", "2024-03-10T00:00:05+08:00", "昨天"],
    ["yesterday across a month", "2024-02-29T12:00:00+08:00", "2024-03-01T08:00:00+08:00", "昨天"],
    ["two days ago", "2024-03-08T23:59:59+08:00", "2024-03-10T00:00:05+08:00", "2024-03-08"],
    ["the epoch", "1970-01-01T00:00:00Z", "2024-03-10T09:00:00+08:00", "1970-01-01"],
  ])("%s", (_name, time, now, label) => {
    expect(dayLabel(at(time), new Date(now))).toBe(label);
  });

  it("groups in order of their newest item, items newest first", () => {
    const now = new Date("2024-03-10T09:00:00+08:00");
    const names = ["notes.png", `${at("2024-03-09T10:00:00+08:00")}.png`, `${at("2024-03-10T08:00:00+08:00")}_12s.png`, `${at("2024-03-10T07:00:00+08:00")}_gif.png`, `${at("2024-02-28T10:00:00+08:00")}.png`];
    const groups = groupByDay(names.map(itemFromThumbnailName), now);
    expect(groups.map((g) => [g.label, g.data.map((i) => i.fileType)])).toEqual([
      ["最近", ["mp4", "gif"]],
      ["昨天", ["png"]],
      ["2024-02-28", ["png"]],
      ["1970-01-01", ["png"]],
    ]);
    expect(navigationOrder(groups).map((i) => i.fileName)).toEqual([names[2], names[3], names[1], names[4], names[0]]);
  });
});

describe("the body's rows", () => {
  it.each([
    [400, 3],
    // Three tiles and their two gaps need 358 px inside the 16-px padding.
    [390, 3],
    [389, 2],
    [522, 4],
    [100, 1],
    [0, 1],
  ])("a body %d px wide holds %d tiles a row", (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it("each day's label, then its tiles by rows; a row's size holds the gap below it", () => {
    const day = (label: string, n: number) => ({ label, day: 0, data: Array.from({ length: n }, (_, i) => itemFromThumbnailName(`${label}${i}.png`)) });
    const rows = galleryRows([day("a", 4), day("b", 3), day("c", 1)], 3);
    expect(rows.map((r) => [r.kind === "day" ? r.label : r.items.map((i) => i.fileName).join(" "), r.size])).toEqual([
      ["a", 28],
      ["a0.png a1.png a2.png", 96],
      ["a3.png", 104],
      ["b", 28],
      ["b0.png b1.png b2.png", 104],
      ["c", 28],
      ["c0.png", 88],
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });

  // Rows 0-5 of 28, 96, 104, 28, 96, 88 px from 16 px down: tops 16, 44, 140, 244, 272, 368.
  const tops = [16, 44, 140, 244, 272, 368];
  const sizes = [28, 96, 104, 28, 96, 88];
  it.each([
    ["the top, rows 0-2 on screen", 0, 2, 0, 200, [0, 1, 2, 3, 4]],
    ["scrolled to 250, rows 3-5: row 1 ends 110 px above", 3, 5, 250, 450, [2, 3, 4, 5]],
    ["no margin", 3, 5, 250, 450, [3, 4, 5]],
  ])("%s", (name, first, last, top, bottom, want) => {
    const margin = name === "no margin" ? 0 : 100;
    expect(rowsNear(first, last, (i) => tops[i], (i) => tops[i] + sizes[i], tops.length, top, bottom, margin)).toEqual(want);
  });
});

describe("retention", () => {
  afterEach(() => vi.unstubAllEnvs());

  it.each([["30d", 30], ["7d", 7], ["permanent", undefined], ["", undefined], ["1d", undefined], ["7", undefined], [7, undefined], [null, undefined], [undefined, undefined]])(
    "save_time %j keeps %s days",
    (value, days) => {
      expect(retentionDays(value)).toBe(days);
    },
  );

  it("7d: an item at the cut-off leaves, one a millisecond later stays", () => {
    vi.stubEnv("TZ", "Asia/Shanghai");
    const now = new Date("2024-03-10T09:00:00+08:00");
    const cut = cutoff(now, 7);
    expect(cut).toBe(new Date("2024-03-03T09:00:00+08:00").getTime());
    expect(expires(itemFromThumbnailName(`${cut}.png`), cut)).toBe(true);
    expect(expires(itemFromThumbnailName(`${cut + 1}.png`), cut)).toBe(false);
    expect(expires(itemFromThumbnailName("notes.png"), cut)).toBe(true);
  });

  it("counts calendar days across a daylight-saving change (Europe/Berlin)", () => {
    vi.stubEnv("TZ", "Europe/Berlin");
    // Summer time began on 31 March 2024: 7 calendar days span 167 hours.
    const now = new Date("2024-04-03T12:00:00+02:00");
    expect(cutoff(now, 7)).toBe(new Date("2024-03-27T12:00:00+01:00").getTime());
    expect(now.getTime() - cutoff(now, 7)).toBe(167 * 3600 * 1000);
  });
});

describe("previous and next in navigation order", () => {
  it.each([
    [4, 3, "next", 0],
    [4, 0, "previous", 3],
    [4, 1, "next", 2],
    [4, 2, "previous", 1],
    [4, -1, "next", 0],
    [4, -1, "previous", 3],
    [1, 0, "next", 0],
    [0, -1, "next", undefined],
    [4, 1, "sideways", undefined],
  ])("%d items, at %d, %s → %s", (count, at, op, want) => {
    expect(neighbourIndex(count, at, op)).toBe(want);
  });
});

describe("page URLs", () => {
  it.each([
    ["/home/u/.local/share/app/Screenshots/1.png"],
    ["/tmp/a b#?%.png"],
    ["/home/用户/截图.png"],
  ])("%s comes back from its URL, with or without ?v=", (path) => {
    const url = pageUrlOf(path);
    expect(pathOfPageUrl(url)).toBe(path);
    expect(pathOfPageUrl(versioned(url, 1700000000000))).toBe(path);
  });

  it.each(["https://x/a.png", "asset://localhost/%E0%A4%A", ""])("%s names no local file", (url) => {
    expect(pathOfPageUrl(url)).toBeUndefined();
  });
});

describe("the tile loader's pause", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits for the next idle period, at most 500 ms, where the web view has idle callbacks", async () => {
    const idle = vi.fn((cb: () => void, _o?: { timeout: number }) => setTimeout(cb, 50));
    const pause = makeTileYield({ requestIdleCallback: idle, setTimeout: (cb, ms) => setTimeout(cb, ms) });
    let done = false;
    void pause().then(() => (done = true));
    expect(idle).toHaveBeenCalledWith(expect.any(Function), { timeout: IDLE_TIMEOUT_MS });
    await vi.advanceTimersByTimeAsync(49);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it("waits a frame's time where it has none (WebKitGTK)", async () => {
    const later = vi.fn((cb: () => void, ms: number) => setTimeout(cb, ms));
    const pause = makeTileYield({ setTimeout: later });
    let done = false;
    void pause().then(() => (done = true));
    expect(later).toHaveBeenCalledWith(expect.any(Function), FRAME_MS);
    expect(FRAME_MS).toBeCloseTo(16.667, 3);
    await vi.advanceTimersByTimeAsync(17);
    expect(done).toBe(true);
  });
});
