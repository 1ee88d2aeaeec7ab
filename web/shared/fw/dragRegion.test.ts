import { afterEach, describe, expect, it } from "vitest";
import { installFakeCore, ok, removeFakeCore } from "../testing/fakeCore";
import { installWindowDrag } from "./dragRegion";

afterEach(removeFakeCore);

// One page with both marks: a settings-style title bar with a close button
// and a text inside it, a bar marked on its own area with a control inside,
// an element carrying both marks, and plain body text.
function page(): Document {
  const doc = document.implementation.createHTMLDocument("drag");
  doc.body.innerHTML = `
    <div class="title window-drag">
      <button class="close window-no-drag"><span class="icon"></span></button>
      <span class="text">标题</span>
    </div>
    <div class="bar" data-drag-region><div class="time">00:01</div></div>
    <div class="both window-drag" data-drag-region><i class="inner"></i></div>
    <div class="body">正文</div>`;
  return doc;
}

function press(doc: Document, selector: string, init: MouseEventInit) {
  const e = new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init });
  doc.querySelector(selector)!.dispatchEvent(e);
  return e.defaultPrevented;
}

describe("window drag areas", () => {
  const cases: Array<[string, string, MouseEventInit, string[]]> = [
    ["the class area itself", ".title", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["inside the class area", ".text", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["an exempt control", ".close", { button: 0, detail: 1 }, []],
    ["inside an exempt control", ".icon", { button: 0, detail: 1 }, []],
    ["a second press in the class area", ".title", { button: 0, detail: 2 }, []],
    ["the secondary button", ".title", { button: 2, detail: 1 }, []],
    ["the attribute area itself", ".bar", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["a double press on the attribute area", ".bar", { button: 0, detail: 2 }, ["plugin:window|internal_toggle_maximize"]],
    ["inside the attribute area", ".time", { button: 0, detail: 1 }, []],
    ["an element with both marks", ".both", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["inside an element with both marks", ".inner", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["the body", ".body", { button: 0, detail: 1 }, []],
  ];
  it.each(cases)("a press on %s", async (_name, selector, init, expected) => {
    const { calls } = installFakeCore(() => ok(null));
    const doc = page();
    installWindowDrag(doc);
    // Installing again adds no second listener.
    installWindowDrag(doc);
    const prevented = press(doc, selector, init);
    await Promise.resolve();
    expect(calls.map((c) => c.cmd)).toEqual(expected);
    // The press that moves the window selects nothing.
    expect(prevented).toBe(expected.length > 0);
  });
});
