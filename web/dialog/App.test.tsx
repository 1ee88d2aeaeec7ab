import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, installFakeCore, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { settleTimers } from "../shared/testing/settle";
import { fakeStorePlugin } from "../shared/testing/fakeStore";

vi.mock("lottie-web/build/player/lottie_light", () => ({
  default: { loadAnimation: vi.fn(() => ({ destroy: vi.fn() })) },
}));

import { resetSettingsHandle } from "../shared/settings";
import { App } from "./App";
import { ConversationController } from "./conversation";
import { useDialogMetaData } from "./metaStore";
import type { DialogPayload } from "./model";

const LABEL = "dialog_panel_7";
let calls: Call[];
let storeFiles: ReturnType<typeof fakeStorePlugin>["files"];
let resize: (() => void) | undefined;

class FakeResizeObserver {
  constructor(cb: () => void) {
    resize = cb;
  }
  observe() {}
  disconnect() {}
}

beforeEach(() => {
  const storePlugin = fakeStorePlugin();
  storeFiles = storePlugin.files;
  calls = installFakeCore((call) => {
    if (call.cmd.startsWith("plugin:store|") || call.cmd.startsWith("plugin:event|")) return storePlugin.respond(call);
    return JSON.stringify({ ok: true, value: null });
  }).calls;
  resetSettingsHandle();
  useDialogMetaData.getState().clear();
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = () => settleTimers(8);

// The settings file as the core holds it.
function stored(): Map<string, unknown> {
  if (!storeFiles.has("store.json")) storeFiles.set("store.json", { rid: 1, data: new Map() });
  return storeFiles.get("store.json")!.data;
}

// A controller whose upload never finishes: the view's state is set by hand.
function controllerStub() {
  const controller = new ConversationController({
    client: {} as never,
    store: { get: async () => "英文" as never, set: async () => {} },
    upload: () => new Promise(() => {}),
    showError: () => {},
    openUrl: async () => {},
    websiteUrl: "https://www.example",
    setTitle: (t) => useDialogMetaData.getState().setTitle(t),
    setChatDone: (d) => useDialogMetaData.getState().setChatDone(d),
  });
  return controller;
}

async function mount(controller = controllerStub()) {
  const view = render(<App controller={controller} />);
  await settle();
  return { ...view, controller };
}

const ai = (actionType: string): DialogPayload => ({ actionType, base64Data: "data:image/png;base64,AA==", label: LABEL, qrcodeList: "[]" });
const qr = (codes: Array<{ content: string; codeType: string }>): DialogPayload => ({
  actionType: "qrcode",
  base64Data: "",
  label: LABEL,
  qrcodeList: JSON.stringify(codes.map((c) => ({ x: 1, y: 2, width: 3, height: 4, ...c }))),
});

async function send(payload: DialogPayload) {
  await act(async () => deliver("dialog_data", payload));
  await settle();
}

const sizes = () => calls.filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args.value);
const byCmd = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function contentHeight(container: HTMLElement, height: number, scrollHeight = height) {
  const area = container.querySelector(".dialog-content") as HTMLElement;
  area.getBoundingClientRect = () => ({ height }) as DOMRect;
  Object.defineProperty(area, "scrollHeight", { configurable: true, value: scrollHeight });
  Object.defineProperty(area, "clientHeight", { configurable: true, value: height });
  act(() => resize?.());
  return area;
}

describe("payloads and the window", () => {
  it("grows the window with its content up to 599 and then scrolls; the next payload starts at 420 × 240", async () => {
    const { container } = await mount();
    await send(qr([{ content: "a", codeType: "text" }, { content: "b", codeType: "text" }]));
    expect(sizes()).toEqual([{ width: 420, height: 240 }]);
    contentHeight(container, 150);
    expect(sizes()).toHaveLength(1);
    contentHeight(container, 300);
    expect(sizes().at(-1)).toEqual({ width: 420, height: 381 });
    expect(container.querySelector(".container-loading-arrow")).toBeNull();
    // 700 px of content in a 518-px area.
    const area = contentHeight(container, 518, 700);
    expect(sizes().at(-1)).toEqual({ width: 420, height: 599 });
    // The QR list never completes an answer: the ring turns.
    expect(container.querySelector(".container-loading-arrow .loading-border")).not.toBeNull();
    // Scrolled to the bottom: the button goes.
    Object.defineProperty(area, "scrollTop", { configurable: true, value: 182 });
    fireEvent.scroll(area);
    expect(container.querySelector(".container-loading-arrow")).toBeNull();
    Object.defineProperty(area, "scrollTop", { configurable: true, value: 100 });
    fireEvent.scroll(area);
    expect(container.querySelector(".container-loading-arrow")).not.toBeNull();
    // Shrinking within a payload keeps the size.
    contentHeight(container, 120);
    expect(sizes().at(-1)).toEqual({ width: 420, height: 599 });
    await send(qr([{ content: "c", codeType: "text" }]));
    expect(sizes().at(-1)).toEqual({ width: 420, height: 240 });
    expect(container.querySelector(".container-loading-arrow")).toBeNull();
  });

  it("hands every payload over afresh, so the same one restarts the answer", async () => {
    const controller = controllerStub();
    const receive = vi.spyOn(controller, "receive");
    const clear = vi.spyOn(controller, "clear");
    await mount(controller);
    const p = ai("explain");
    await send(p);
    await send(p);
    expect(receive).toHaveBeenCalledTimes(2);
    expect(receive.mock.calls[0][0]).toEqual(p);
    expect(receive.mock.calls[0][0]).not.toBe(receive.mock.calls[1][0]);
    // Each payload was preceded by a reset.
    expect(clear).toHaveBeenCalledTimes(2);
    expect(useDialogMetaData.getState().title).toBe("解释");
  });

  it("empties the view on dialog_clear and keeps the pin state", async () => {
    const { container, controller } = await mount();
    await send(ai("translate"));
    expect(container.querySelector(".chat")).not.toBeNull();
    const clear = vi.spyOn(controller, "clear");
    await act(async () => deliver("dialog_clear", null));
    await settle();
    expect(clear).toHaveBeenCalled();
    expect(container.querySelector(".dialog-content")!.children).toHaveLength(0);
    expect(useDialogMetaData.getState()).toMatchObject({ title: "", chatDone: false });
  });
});

describe("pin", () => {
  const pinIcon = (c: HTMLElement) => c.querySelector(".dialog-pin use")!.getAttribute("href");

  it("does nothing without a payload, and writes <label>_isToped with one", async () => {
    const { container } = await mount();
    fireEvent.click(container.querySelector(".dialog-pin")!);
    await settle();
    expect(byCmd("plugin:store|set")).toEqual([]);
    await send(qr([{ content: "a", codeType: "text" }]));
    expect(pinIcon(container)).toBe("#icon-PushpinOutlined");
    fireEvent.click(container.querySelector(".dialog-pin")!);
    await settle();
    expect(stored().get(`${LABEL}_isToped`)).toBe(true);
    expect(pinIcon(container)).toBe("#icon-PushpinFilled");
    fireEvent.click(container.querySelector(".dialog-pin")!);
    await settle();
    expect(stored().get(`${LABEL}_isToped`)).toBe(false);
  });

  it("loads the stored pin state with each payload", async () => {
    const { container } = await mount();
    stored().set(`${LABEL}_isToped`, true);
    await send(qr([{ content: "a", codeType: "text" }]));
    expect(pinIcon(container)).toBe("#icon-PushpinFilled");
  });
});

describe("QR list", () => {
  it("shows the caption, opens a web address and hides the dialog, copies a text", async () => {
    const { container, getByText } = await mount();
    await send(qr([{ content: "https://a.example/x?y=1", codeType: "url" }, { content: "你好", codeType: "text" }]));
    expect(useDialogMetaData.getState().title).toBe("二维码识别");
    expect(container.querySelector(".qrcode-caption")!.textContent).toBe("识别到2个二维码（1个链接，1个文本）");
    fireEvent.click(getByText("https://a.example/x?y=1"));
    await settle();
    expect(byCmd("plugin:opener|open_url")).toEqual([{ url: "https://a.example/x?y=1" }]);
    expect(byCmd("hide_dialog_window")).toEqual([{ label: LABEL }]);

    const copyButtons = [...container.querySelectorAll("button")].filter((b) => b.textContent === "复制");
    expect(copyButtons).toHaveLength(2);
    vi.useFakeTimers();
    fireEvent.click(copyButtons[1]);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("你好");
    await act(async () => {});
    expect(copyButtons[1].querySelector("use")!.getAttribute("href")).toBe("#icon-CheckOutlined");
    await act(async () => vi.advanceTimersByTime(1999));
    expect(copyButtons[1].querySelector("use")!.getAttribute("href")).toBe("#icon-CheckOutlined");
    await act(async () => vi.advanceTimersByTime(1));
    expect(copyButtons[1].querySelector("use")!.getAttribute("href")).toBe("#icon-CopyOutlined");
  });

  it("does not open a 'url' code that is no web address, and closes all the same", async () => {
    const { getByText } = await mount();
    await send(qr([{ content: "httpjavascript:alert(1)", codeType: "url" }]));
    fireEvent.click(getByText("httpjavascript:alert(1)"));
    await settle();
    expect(byCmd("plugin:opener|open_url")).toEqual([]);
    expect(byCmd("hide_dialog_window")).toEqual([{ label: LABEL }]);
  });
});

describe("answer view", () => {
  async function answered(actionType = "explain") {
    const view = await mount();
    await send(ai(actionType));
    return view;
  }

  it("shows the language row for a translation only", async () => {
    const { container, controller } = await answered("translate");
    expect(container.querySelector(".language-row")!.textContent).toContain("自动识别");
    expect(container.querySelector(".select-language")!.textContent).toBe("English");
    const change = vi.spyOn(controller, "changeTargetLanguage").mockResolvedValue();
    fireEvent.mouseDown(container.querySelector('.select-language [class$="-select-selector"]')!);
    await settle();
    fireEvent.click(document.querySelector('.select-language-popup [title="日本語"]')!);
    expect(change).toHaveBeenCalledWith("日语");
    await send(ai("extract"));
    expect(container.querySelector(".language-row")).toBeNull();
  });

  it("offers the footer, the questions and the web site once the answer is complete", async () => {
    const { container, controller, getByText } = await answered();
    const s = controller.state;
    expect(container.querySelector(".bubble-loading")).not.toBeNull();
    act(() => s.setState({ chatData: { ...s.getState().chatData, answer: "**答**<b>x</b>", loading: false } }));
    expect(container.querySelector(".bubble-loading")).toBeNull();
    expect(container.querySelector(".markdown-body strong")!.textContent).toBe("答");
    expect(container.querySelector(".markdown-body b")).toBeNull();
    expect(container.querySelector(".answer-footer")).toBeNull();
    act(() => s.setState({ followUpLoading: true }));
    expect(container.querySelectorAll(".bubble-loading")).toHaveLength(1);

    act(() => s.setState({ chatData: { ...s.getState().chatData, done: true }, followUps: ["为什么？"], followUpLoading: false }));
    const start = vi.spyOn(controller, "startAction").mockResolvedValue();
    const share = vi.spyOn(controller, "shareConversation").mockResolvedValue();
    fireEvent.click(getByText("重新生成"));
    expect(start).toHaveBeenCalledTimes(1);
    fireEvent.click(getByText("为什么？"));
    expect(share).toHaveBeenLastCalledWith("为什么？");
    fireEvent.click(getByText("去网页问VorrelAI"));
    expect(share).toHaveBeenLastCalledWith();
    fireEvent.click(container.querySelector(".answer-footer button")!);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("**答**<b>x</b>");
    // A failure that brought no text: nothing to copy.
    act(() => s.setState({ chatData: { ...s.getState().chatData, answer: "" } }));
    fireEvent.click(container.querySelector(".answer-footer button")!);
    expect(navigator.clipboard.writeText).toHaveBeenCalledTimes(1);
  });
});
