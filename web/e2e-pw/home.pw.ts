import { expect, test, type Page } from "@playwright/test";

// The home page in the main window's size, against a core whose thumbnail
// folder holds `count` captures, five hours apart.
async function openHome(page: Page, platform: string, count: number) {
  await page.addInitScript(
    ({ platform, count }) => {
      const now = Date.now();
      const names = Array.from({ length: count }, (_, i) => `${now - i * 5 * 3600 * 1000}.png`);
      const reply = (value: unknown) => JSON.stringify({ ok: true, value });
      const w = window as unknown as Record<string, unknown>;
      w.__FW_META__ = { os: { platform, os_type: platform, family: "", version: "", arch: "", exe_extension: "", locale: null } };
      w.webkit = {
        messageHandlers: {
          fw: {
            postMessage: async (text: string) => {
              const { cmd } = JSON.parse(text) as { cmd: string };
              if (cmd === "plugin:fs|read_dir") return reply(names.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })));
              if (cmd === "plugin:fs|exists") return reply(true);
              if (cmd === "plugin:path|resolve_directory") return reply("/d");
              return reply(null);
            },
          },
          fw_ready: { postMessage: () => {} },
        },
      };
    },
    { platform, count },
  );
  await page.goto("/");
  await expect(page.locator(".gallery-tile").first()).toBeVisible();
}

// Where the parts of the frame stand and what the layout and the document
// have to scroll.
const frame = (page: Page) =>
  page.evaluate(() => {
    const rect = (s: string) => {
      const r = document.querySelector(s)!.getBoundingClientRect();
      return [r.top, r.bottom, r.left, r.right];
    };
    const layout = document.querySelector(".layout")!;
    return {
      banners: rect(".banners"),
      heading: rect(".gallery-heading"),
      footer: rect(".home-footer"),
      // The layout's inner bottom edge: the footer's place.
      inner: layout.getBoundingClientRect().top + layout.clientTop + layout.clientHeight,
      layoutScroll: [layout.scrollTop, layout.scrollHeight - layout.clientHeight],
      documentScroll: document.scrollingElement!.scrollTop,
    };
  });

const atEnd = (page: Page) =>
  page.evaluate(() => {
    const b = document.querySelector(".gallery-body")!;
    return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 1;
  });

for (const platform of ["linux", "windows"]) {
  for (const count of [20, 3800]) {
    test(`${platform}, ${count} captures: the wheel past the gallery's end moves the gallery alone`, async ({ page }) => {
      await page.setViewportSize({ width: 400, height: 740 });
      await openHome(page, platform, count);
      const before = await frame(page);
      expect(before.footer[1]).toBe(before.inner);
      expect(before.layoutScroll).toEqual([0, 0]);
      await page.mouse.move(200, 420);
      await expect(async () => {
        await page.mouse.wheel(0, count * 60);
        expect(await atEnd(page)).toBe(true);
      }).toPass();
      // More turns at the end, each its own gesture.
      for (let i = 0; i < 5; i++) {
        await page.mouse.wheel(0, 300);
        await page.waitForTimeout(50);
      }
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await frame(page);
      expect(after).toEqual(before);
    });
  }
}
