import { expect, test, type Page } from "@playwright/test";

// The toast and the recorder bar are drawn without the component kit; in a
// real engine they look exactly as they did inside the kit's frame.
async function shot(page: Page, query: string, selector: string, toast?: { toastType: string; message: string }) {
  await page.goto(`/e2e-pw/page/bare.html?${query}`);
  const el = page.locator(selector);
  if (toast) {
    await page.waitForFunction(() => typeof (window as unknown as { __FW_EVENT__?: unknown }).__FW_EVENT__ === "function");
    await page.evaluate((t) => (window as unknown as { __FW_EVENT__: (n: string, p: string) => void }).__FW_EVENT__("toast", JSON.stringify(t)), toast);
  }
  await expect(el).toBeVisible();
  // The icon sprite is in place before the picture is taken.
  await page.waitForFunction(() => document.querySelector("[data-icon-sprite]") !== null);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return el.screenshot({ animations: "disabled" });
}

for (const scheme of ["light", "dark"] as const) {
  test.describe(`${scheme} appearance`, () => {
    test.use({ colorScheme: scheme, viewport: { width: 300, height: 80 } });

    for (const seconds of [0, 3]) {
      test(`the recorder bar at ${seconds} s matches the kit's drawing`, async ({ page }) => {
        const kit = await shot(page, `view=recorderBar&frame=kit&seconds=${seconds}`, ".recorder-bar");
        const bare = await shot(page, `view=recorderBar&frame=bare&seconds=${seconds}`, ".recorder-bar");
        expect(bare.equals(kit)).toBe(true);
      });
    }

    for (const toastType of ["success", "error", "warning", "info"]) {
      test(`a ${toastType} toast matches the kit's drawing`, async ({ page }) => {
        const toast = { toastType, message: "已复制到剪贴板" };
        const kit = await shot(page, "view=toast&frame=kit", ".toast-bubble", toast);
        const bare = await shot(page, "view=toast&frame=bare", ".toast-bubble", toast);
        expect(bare.equals(kit)).toBe(true);
      });
    }
  });
}
