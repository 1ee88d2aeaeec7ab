import { expect, test, type Page } from "@playwright/test";

interface Decoded {
  width: number;
  height: number;
  data: number[];
}

// Decodes a PNG data URL in the page into raw RGBA pixels.
async function decode(page: Page, url: string): Promise<Decoded> {
  return page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d")!;
    g.drawImage(img, 0, 0);
    return { width: c.width, height: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, url);
}

const px = (d: Decoded, x: number, y: number) => d.data.slice((y * d.width + x) * 4, (y * d.width + x) * 4 + 4);

type Api = {
  setTool: (t: string) => void;
  exportMask: () => Promise<string>;
  exportComposite: () => Promise<string>;
  historyLength: () => number;
  clear: () => void;
  signals: () => string[];
  attr: (id: string, key: string) => unknown;
  dimChildren: () => number;
  highlightIds: () => string[];
  pickColor: (c: string) => void;
  mounted: () => boolean;
  boundKeys: () => number;
  markers: () => Array<{ number: string; labelX: number; labelVisible: boolean }>;
  shapeIds: () => string[];
};
// Runs fn in the page with the test page's hooks.
const api = <T>(page: Page, fn: (a: Api) => T | Promise<T>) =>
  page.evaluate(`(${fn.toString()})(window.__editorTest)`) as Promise<T>;

async function open(page: Page, query = "") {
  await page.goto(`/e2e-pw/page/editor.html${query}`);
  await expect(page.locator("#box")).toHaveAttribute("data-ready", "1");
  // The pictures are loaded by the canvas kit asynchronously.
  await page.waitForTimeout(300);
}

// Box origin on the page (see the test page's style).
const OX = 20;
const OY = 30;

// A press as a hand makes it: the pointer comes to the spot and rests there
// for a frame before the button goes down. The canvas kit finds what is under
// the pointer on its moves, so a press sent in the same instant as the move
// can miss a shape that is plainly there.
async function press(page: Page, x: number, y: number) {
  await page.mouse.move(OX + x, OY + y);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.down();
  await page.mouse.up();
}

// A click that selects the shape `id`, once the editor shows it selected.
async function select(page: Page, x: number, y: number, id: string) {
  await press(page, x, y);
  await expect.poll(() => page.evaluate("window.__editorTest.selectedIds()")).toEqual([id]);
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(OX + from[0], OY + from[1]);
  await page.mouse.down();
  const steps = 5;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(OX + from[0] + ((to[0] - from[0]) * i) / steps, OY + from[1] + ((to[1] - from[1]) * i) / steps);
  }
  await page.mouse.up();
}

test("a rectangle exports a mask of the region's physical size, transparent but for its outline", async ({ page }) => {
  await open(page);
  await api(page, (a) => a.setTool("Rect"));
  await drag(page, [10, 10], [60, 40]);
  const mask = await api(page, (a) => a.exportMask());
  expect(mask.startsWith("data:image/png;base64,")).toBe(true);
  const d = await decode(page, mask);
  expect([d.width, d.height]).toEqual([202, 100]);
  expect(px(d, 0, 0)[3]).toBe(0);
  expect(px(d, 150, 80)[3]).toBe(0);
  // The top edge at y = 10 points, 3 points wide: rows 17 … 22 at ratio 2.
  expect(px(d, 70, 20)).toEqual([242, 43, 36, 255]);
});

test("nothing drawn exports the empty text", async ({ page }) => {
  await open(page);
  expect(await api(page, (a) => a.exportMask())).toBe("");
});

test("a mosaic stroke makes the mask opaque and equal to the composite", async ({ page }) => {
  await open(page);
  await api(page, (a) => a.setTool("Mosaic"));
  await drag(page, [20, 25], [80, 25]);
  const composite = await decode(page, await api(page, (a) => a.exportComposite()));
  const mask = await decode(page, await api(page, (a) => a.exportMask()));
  expect([mask.width, mask.height]).toEqual([202, 100]);
  for (const [x, y] of [[0, 0], [201, 0], [0, 99], [201, 99]]) expect(px(mask, x, y)[3]).toBe(255);
  expect(mask.data).toEqual(composite.data);
  // The stroke shows the pixelated copy: a whole 10-pixel block in one colour.
  const block = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((i) => px(mask, 80 + i, 50).join());
  expect(new Set(block).size).toBe(1);
});

test("Backspace deletes the selected rectangle, undo brings it back, a second undo removes it", async ({ page }) => {
  await open(page);
  const undoBtn = page.locator(".screenshots-button[title='撤销']");
  await expect(undoBtn).toHaveClass(/screenshots-button-disabled/);
  await api(page, (a) => a.setTool("Rect"));
  await drag(page, [10, 10], [60, 40]);
  const ids = await api(page, (a) => a.shapeIds());
  expect(ids).toHaveLength(1);
  // A press on the outline selects the rectangle.
  await select(page, 35, 10, ids[0]);
  await page.keyboard.press("Backspace");
  expect(await api(page, (a) => a.shapeIds())).toEqual([]);
  await expect(undoBtn).not.toHaveClass(/screenshots-button-disabled/);
  await undoBtn.click();
  expect(await api(page, (a) => a.shapeIds())).toEqual(ids);
  await undoBtn.click();
  expect(await api(page, (a) => a.shapeIds())).toEqual([]);
  await expect(undoBtn).toHaveClass(/screenshots-button-disabled/);
  expect(await api(page, (a) => a.historyLength())).toBe(0);
});

test("markers number on and never reuse a number; the label moves left near the right edge", async ({ page }) => {
  await open(page, "?w=400&h=200");
  await api(page, (a) => a.setTool("SerialNumber"));
  // Each marker opens its label for typing (a moment after the press, when
  // its text is selected); the next press only leaves it.
  const typing = () => page.evaluate("window.__editorTest.selectedIds()") as Promise<string[]>;
  const place = async (x: number, y: number) => {
    const before = await typing();
    await page.mouse.click(OX + x, OY + y);
    await expect
      .poll(async () => (await typing()).some((id) => id.startsWith("serialNumberText&") && !before.includes(id)))
      .toBe(true);
    await page.mouse.click(OX + 5, OY + 190);
    // An empty label disappears once the user leaves it.
    await expect.poll(async () => (await api(page, (a) => a.markers())).at(-1)?.labelVisible).toBe(false);
  };
  for (const [x, y] of [[50, 50], [100, 100], [150, 150]]) await place(x, y);
  expect((await api(page, (a) => a.markers())).map((m) => m.number)).toEqual(["1", "2", "3"]);
  // An empty label disappears once the user leaves it.
  expect((await api(page, (a) => a.markers())).map((m) => m.labelVisible)).toEqual([false, false, false]);
  // Marker 2: select its circle (pressed as a hand presses, see press()), delete it.
  await press(page, 100, 100);
  await page.keyboard.press("Backspace");
  expect((await api(page, (a) => a.markers())).map((m) => m.number)).toEqual(["1", "3"]);
  // Its label was shown by the press on its circle; with the marker gone the
  // next press places a marker where it is made.
  await place(300, 20);
  await place(345, 100);
  const ms = await api(page, (a) => a.markers());
  expect(ms.map((m) => m.number)).toEqual(["1", "3", "4", "5"]);
  expect(ms[2].labelX).toBe(332);
  expect(ms[3].labelX).toBe(301);
});

test("closing the editor releases Backspace", async ({ page }) => {
  await open(page);
  expect(await api(page, (a) => a.boundKeys())).toBeGreaterThan(0);
  await api(page, (a) => a.clear());
  await expect.poll(() => api(page, (a) => a.mounted())).toBe(false);
  expect(await api(page, (a) => a.boundKeys())).toBe(0);
  expect(await api(page, (a) => a.historyLength())).toBe(0);
});

test("two highlights share one dim layer, and undoing both removes it", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("HighLight"));
  await drag(page, [10, 10], [50, 40]);
  await drag(page, [100, 10], [150, 60]);
  expect(await api(page, (a) => a.shapeIds())).toEqual(["hight"]);
  expect(await api(page, (a) => a.dimChildren())).toBe(3);
  await page.locator(".screenshots-button[title='撤销']").click();
  expect(await api(page, (a) => a.dimChildren())).toBe(2);
  await page.locator(".screenshots-button[title='撤销']").click();
  expect(await api(page, (a) => a.shapeIds())).toEqual([]);
});

test("a colour pick on the selected rectangle is undone back to its old colour", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Rect"));
  await drag(page, [10, 10], [60, 40]);
  const [id] = await api(page, (a) => a.shapeIds());
  await select(page, 35, 10, id);
  await page.evaluate(`window.__editorTest.pickColor("#027FFF")`);
  await expect.poll(() => page.evaluate(`window.__editorTest.attr(${JSON.stringify(id)}, "stroke")`)).toBe("#027FFF");
  await page.locator(".screenshots-button[title='撤销']").click();
  expect(await page.evaluate(`window.__editorTest.attr(${JSON.stringify(id)}, "stroke")`)).toBe("#F22B24");
  expect(await api(page, (a) => a.historyLength())).toBe(1);
});

test("Backspace while typing in a text edits the text and keeps the shape", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Text"));
  await page.mouse.click(OX + 40, OY + 40);
  await expect(page.locator(".leafer-text-editor")).toBeVisible();
  await page.keyboard.type("abc");
  await page.keyboard.press("Backspace");
  const ids = await api(page, (a) => a.shapeIds());
  expect(ids).toHaveLength(1);
  await expect.poll(() => page.evaluate(`window.__editorTest.attr(${JSON.stringify(ids[0])}, "text")`)).toBe("ab");
});

test("dragging a selected rectangle by its inside records a move that undo takes back", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Rect"));
  await drag(page, [10, 10], [60, 40]);
  const [id] = await api(page, (a) => a.shapeIds());
  const at = (key: string) => page.evaluate(`window.__editorTest.attr(${JSON.stringify(id)}, ${JSON.stringify(key)})`);
  // Selected by its outline, then dragged by its inside.
  await select(page, 22, 10, id);
  await drag(page, [35, 25], [75, 45]);
  await expect.poll(async () => [await at("x"), await at("y")]).toEqual([50, 30]);
  expect(await api(page, (a) => a.historyLength())).toBe(2);
  await page.locator(".screenshots-button[title='撤销']").click();
  expect([await at("x"), await at("y")]).toEqual([10, 10]);
});

test("a double click on empty canvas finishes with the arrow tool but not with the text tool", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Arrow"));
  await page.mouse.dblclick(OX + 100, OY + 50);
  await expect.poll(() => api(page, (a) => a.signals())).toEqual(["pointDoubleTap"]);
  await api(page, (a) => a.setTool("Text"));
  await page.mouse.dblclick(OX + 150, OY + 80);
  await page.waitForTimeout(200);
  expect(await api(page, (a) => a.signals())).toEqual(["pointDoubleTap"]);
});

test("a double click at the desktop's pace finishes: 600 ms between the clicks where the desktop's double-click time is 900 ms", async ({ page }) => {
  await open(page, "?w=200&h=100&dct=900");
  await api(page, (a) => a.setTool("Arrow"));
  // The first click, then the second press 600 ms after its release.
  await press(page, 100, 50);
  await page.waitForTimeout(600);
  await page.mouse.down();
  await page.mouse.up();
  await expect.poll(() => api(page, (a) => a.signals())).toEqual(["pointDoubleTap"]);
});

test("two quick clicks apart are no double click; two on one spot are", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Arrow"));
  await press(page, 40, 40);
  await press(page, 150, 80);
  // The kit would have signalled at the second release.
  await page.waitForTimeout(600);
  expect(await api(page, (a) => a.signals())).toEqual([]);
  await page.mouse.dblclick(OX + 100, OY + 50);
  await expect.poll(() => api(page, (a) => a.signals())).toEqual(["pointDoubleTap"]);
});

test("resizing a selected rectangle by its corner handle records a resize that undo takes back", async ({ page }) => {
  await open(page, "?w=200&h=100");
  await api(page, (a) => a.setTool("Rect"));
  await drag(page, [10, 10], [60, 40]);
  const [id] = await api(page, (a) => a.shapeIds());
  const size = async () => [
    await page.evaluate(`window.__editorTest.attr(${JSON.stringify(id)}, "width")`),
    await page.evaluate(`window.__editorTest.attr(${JSON.stringify(id)}, "height")`),
  ];
  await select(page, 22, 10, id);
  await drag(page, [60, 40], [80, 50]);
  await expect.poll(size).toEqual([70, 40]);
  expect(await api(page, (a) => a.historyLength())).toBe(2);
  await page.locator(".screenshots-button[title='撤销']").click();
  expect(await size()).toEqual([50, 30]);
});

// A highlight's black 15-px outline is what it is hit by; undo gives it back
// its place and size and keeps that outline.
const highlightEdits: Array<{ name: string; gesture: [[number, number], [number, number]]; moved: Record<"x" | "y" | "width" | "height", number> }> = [
  { name: "a move", gesture: [[35, 25], [55, 45]], moved: { x: 30, y: 30, width: 50, height: 30 } },
  { name: "a resize", gesture: [[60, 40], [80, 50]], moved: { x: 10, y: 10, width: 70, height: 40 } },
];
for (const { name, gesture, moved } of highlightEdits) {
  test(`undoing ${name} of a highlight restores its box and keeps its outline`, async ({ page }) => {
    await open(page, "?w=200&h=100");
    await api(page, (a) => a.setTool("HighLight"));
    await drag(page, [10, 10], [60, 40]);
    const [id] = await api(page, (a) => a.highlightIds());
    const look = () =>
      page.evaluate(`(() => { const t = window.__editorTest, id = ${JSON.stringify(id)};
        return ["x", "y", "width", "height", "stroke", "strokeWidth"].map((k) => t.attr(id, k)); })()`);
    const outline = ["black", 15];
    expect(await look()).toEqual([10, 10, 50, 30, ...outline]);
    // With the highlight tool the inside is hit: a press selects it.
    await select(page, 35, 25, id);
    await drag(page, gesture[0], gesture[1]);
    await expect.poll(look).toEqual([moved.x, moved.y, moved.width, moved.height, ...outline]);
    expect(await api(page, (a) => a.historyLength())).toBe(2);
    await page.locator(".screenshots-button[title='撤销']").click();
    expect(await look()).toEqual([10, 10, 50, 30, ...outline]);
  });
}
