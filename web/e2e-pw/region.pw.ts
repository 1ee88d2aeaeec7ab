import { expect, test, type Page } from "@playwright/test";

// A quick drag on a busy page: the region runs from the press to the release
// whatever moves the page saw between them. Chromium hands a move sent in the
// same instant as the release to the page after the release; a move left out
// altogether gives it none.
const FROM = { x: 60, y: 60 };
const TO = { x: 250, y: 200 };
const REGION = { x: 60, y: 60, width: 190, height: 140 };

// The view's background, which takes the press that starts a region.
const BACKGROUND: Record<string, string> = { capture: ".screenshots-background", overlay: ".screen-recording-background" };

async function open(page: Page, view: string) {
  await page.goto(`/e2e-pw/page/region.html?view=${view}`);
  await page.locator(BACKGROUND[view]).waitFor();
  // The pointer rests on the press point for a frame, as a hand's does.
  await page.mouse.move(FROM.x, FROM.y);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const region = (page: Page) => page.evaluate(() => (window as unknown as { __region: () => unknown }).__region());

const gestures: Record<string, (page: Page) => Promise<unknown>> = {
  "a press, one move and a release in the same instant": (page) =>
    Promise.all([page.mouse.down(), page.mouse.move(TO.x, TO.y), page.mouse.up()]),
  "a press and a release elsewhere with no move between": async (page) => {
    const cdp = await page.context().newCDPSession(page);
    const at = { button: "left" as const, clickCount: 1 };
    await cdp.send("Input.dispatchMouseEvent", { type: "mousePressed", ...FROM, ...at, buttons: 1 });
    await cdp.send("Input.dispatchMouseEvent", { type: "mouseReleased", ...TO, ...at, buttons: 0 });
  },
};

for (const view of Object.keys(BACKGROUND)) {
  for (const [name, gesture] of Object.entries(gestures)) {
    test(`${view}: ${name} makes the region from the press to the release`, async ({ page }) => {
      await open(page, view);
      await gesture(page);
      await expect.poll(() => region(page)).toEqual(REGION);
      // Whatever the page sees after the release leaves the region as it is.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await region(page)).toEqual(REGION);
    });
  }
}
