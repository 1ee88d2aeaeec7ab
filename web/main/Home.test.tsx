import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deliver } from "../shared/testing/fakeCore";
import { MainApp } from "./App";
import { badgeText, type GalleryItem } from "./gallery/names";
import { installHomeCore, resetHomePage } from "./homeFixture";

// Every tile works out its badge once each time it renders: the calls count
// the tiles' renders, by file.
vi.mock("./gallery/names", async (importOriginal) => {
  const real = await importOriginal<typeof import("./gallery/names")>();
  return { ...real, badgeText: vi.fn(real.badgeText) };
});

afterEach(resetHomePage);

const NOW = Date.now();

async function start(thumbnails: string[]) {
  const core = installHomeCore(thumbnails);
  window.history.replaceState(null, "", "/");
  const view = render(<MainApp />);
  // The home page's code arrives on its own, after the entry's.
  await waitFor(() => expect(view.container.querySelector('[data-route="/"]')).not.toBeNull());
  return { ...view, core, sent: () => core.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:store|") && !c.startsWith("plugin:event|") && !c.startsWith("plugin:fs|") && !c.startsWith("plugin:path|") && !c.startsWith("plugin:log|")) };
}

describe("the home page", () => {
  it("lists the days in order with their badges", async () => {
    const { container } = await start([`${NOW - 1000}_12s.png`, "notes.png", `${NOW}.png`, `${NOW - 2000}_gif.png`]);
    await waitFor(() => expect(container.querySelectorAll(".gallery-tile")).toHaveLength(4));
    const days = [...container.querySelectorAll(".gallery-group-label")].map((e) => e.textContent);
    expect(days).toEqual(["最近", "1970-01-01"]);
    const badges = [...container.querySelectorAll(".gallery-tile")].map((t) => t.querySelector(".gallery-badge")?.textContent ?? null);
    expect(badges).toEqual([null, "00:12", "GIF", null]);
    expect(container.textContent).toContain("你保存的图片都在这");
  });

  it("the settings menu's rows, their labels as they stand; the switch moves only on sync_setting", async () => {
    const { container, sent } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="settings"]')!);
    });
    const rows = [...document.querySelectorAll(".setting-row .setting-row-label")].map((e) => e.textContent);
    expect(rows).toEqual(["截图", "录屏", "带壳截图", " 快捷键设置", " 开机自启动", " 保存设置", "更多设置", "Tovik官网", "VorrelAI", "QuentaAI", "关于TovikAI截图"]);
    const sw = () => document.querySelector(".setting-switch")!.getAttribute("aria-checked");
    expect(sw()).toBe("true");
    await act(async () => {
      fireEvent.click(document.querySelector(".setting-switch")!);
      fireEvent.click(document.querySelector('[data-action="auto_start"]')!);
    });
    expect(sent()).toEqual(["switch_auto_start", "switch_auto_start"]);
    expect(sw()).toBe("true");
    // The core switched it off and says so.
    const rid = 1;
    await act(async () => {
      await window.webkit?.messageHandlers?.fw?.postMessage(JSON.stringify({ cmd: "plugin:store|set", args: { rid, key: "auto_start", value: false } }));
      deliver("sync_setting", null);
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(sw()).toBe("false");
    // Rows that keep the menu open leave it open.
    expect(document.querySelector(".setting-menu")).not.toBeNull();
  });

  it("the floating button hides main, then starts a screenshot", async () => {
    const { container, sent, core } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="float-button"]')!);
      await new Promise((r) => setTimeout(r, 50));
    });
    await waitFor(() => expect(sent()).toEqual(["plugin:window|hide", "open_screenshot_event"]));
    // The flag was written before the hide.
    const cmds = core.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf("plugin:store|set")).toBeLessThan(cmds.indexOf("plugin:window|hide"));
  });

  it("the window buttons minimise and hide main", async () => {
    const { container, sent } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="minimize"]')!);
      fireEvent.click(container.querySelector('[data-control="hide"]')!);
    });
    expect(sent()).toEqual(["plugin:window|minimize", "plugin:window|hide"]);
  });
});

describe("a gallery of 1,000 captures", () => {
  const DAY = 24 * 3600 * 1000;
  // Ten a day over a hundred days, newest first.
  const thumbnails = Array.from({ length: 1000 }, (_, i) => `${NOW - Math.floor(i / 10) * DAY - (i % 10) * 60000}.png`);
  const rendersByTile = () => {
    const n = new Map<string, number>();
    for (const [item] of vi.mocked(badgeText).mock.calls as Array<[GalleryItem]>) n.set(item.fileName, (n.get(item.fileName) ?? 0) + 1);
    return n;
  };
  const shown = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>(".gallery-lazy")];
  // The tiles rendered now all show their pictures, `first` among them.
  const screenDone = (container: HTMLElement, first: string) => {
    const tiles = shown(container);
    expect(tiles.map((t) => t.dataset.file)).toContain(first);
    expect(tiles.filter((t) => !t.querySelector("img")).map((t) => t.dataset.file)).toEqual([]);
  };

  it("renders only the tiles near the screen, each a few times however many pictures load", async () => {
    vi.mocked(badgeText).mockClear();
    const { container } = await start(thumbnails);
    // The first four rows' pictures are in.
    await waitFor(() => expect(thumbnails.slice(0, 12).filter((n) => !container.querySelector(`[data-file="${n}"] img`))).toEqual([]));
    const first = rendersByTile();
    // One screenful (495 px of 96-px rows, three tiles a row) and 100 px
    // beyond it: some 24 tiles at most.
    const screenful = 30;
    expect(first.size).toBeGreaterThanOrEqual(12);
    expect(first.size).toBeLessThanOrEqual(screenful);
    expect(Math.max(...first.values())).toBeLessThanOrEqual(3);
    await waitFor(() => screenDone(container, thumbnails[0]));

    // Scrolled to the middle of the year: the tiles there come, those left behind go.
    const body = container.querySelector<HTMLElement>(".gallery-body")!;
    const middle = thumbnails[500];
    await act(async () => {
      body.scrollTop = 50 * (28 + 3 * 96 + 104);
      body.dispatchEvent(new Event("scroll"));
    });
    await waitFor(() => screenDone(container, middle));
    expect(shown(container).map((t) => t.dataset.file)).not.toContain(thumbnails[0]);
    const after = rendersByTile();
    expect(after.size).toBeLessThanOrEqual(2 * screenful);
    expect(Math.max(...after.values())).toBeLessThanOrEqual(3);
  });
});
