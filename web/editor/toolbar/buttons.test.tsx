import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { installFakeCore, ok, type Call } from "../../shared/testing/fakeCore";
import { fakeStorePlugin } from "../../shared/testing/fakeStore";
import { resetSettingsHandle } from "../../shared/settings";
import { useBrushStore, useBackgroundStore, useHistoryStore, useScreenStore, useScreenshotEventStore, useToolStore } from "../stores";
import { HistoryKind, ShapeKind, ToolKind, type QrCodeData } from "../types";
import { DrawingToolButtons, NumberPicker, QrCodeButton, SizePicker, ToolButton, ToolbarButton, UndoButton } from "./index";

vi.mock("../../shared/platform", async (orig) => ({ ...(await orig<typeof import("../../shared/platform")>()), devicePixelRatio: 2 }));

beforeEach(() => {
  useScreenStore.setState({ operation: undefined, cursor: "crosshair", isMove: true, bounds: { x: 0, y: 0, width: 0, height: 0 } });
  useToolStore.setState({ toolBarState: ToolKind.Select });
  useBrushStore.setState({ size: 0, color: "#F22B24", serialNumber: 1, showNumber: 0, currentSerialId: "" });
  useHistoryStore.getState().clearHistory();
  useScreenshotEventStore.getState().resetEvent();
  resetSettingsHandle();
});
afterEach(cleanup);

describe("ToolbarButton", () => {
  it("ignores clicks while disabled and marks its state in its classes", () => {
    const onClick = vi.fn();
    const { container, rerender } = render(<ToolbarButton title="撤销" icon="icon-UndoOutlined" disabled onClick={onClick} />);
    const el = container.querySelector(".screenshots-button")!;
    expect(el.getAttribute("title")).toBe("撤销");
    expect(el.className).toContain("screenshots-button-disabled");
    fireEvent.click(el);
    expect(onClick).not.toHaveBeenCalled();
    rerender(<ToolbarButton title="撤销" icon="icon-UndoOutlined" checked onClick={onClick} />);
    fireEvent.click(container.querySelector(".screenshots-button")!);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".screenshots-button")!.className).toContain("screenshots-button-checked");
  });

  it("the undo button follows the history", () => {
    const { container } = render(<UndoButton />);
    expect(container.querySelector(".screenshots-button")!.className).toContain("disabled");
    act(() =>
      useHistoryStore.getState().addHistory({
        type: HistoryKind.Add,
        oldCmp: { type: ShapeKind.Rect, id: "a", name: "", locked: false, opacity: 1, editable: true },
      }),
    );
    expect(container.querySelector(".screenshots-button")!.className).not.toContain("disabled");
  });
});

describe("tool buttons", () => {
  it("the first tool opens the editor; the text tool sets the text cursor; the button is then on", () => {
    const { container } = render(
      <div id="operation-btn">
        <ToolButton tool={ToolKind.Rect} />
        <ToolButton tool={ToolKind.Text} />
      </div>,
    );
    const [rect, text] = container.querySelectorAll(".screenshots-button");
    fireEvent.click(text);
    expect(useScreenStore.getState()).toMatchObject({ operation: "leafer", cursor: "text" });
    expect(useToolStore.getState().toolBarState).toBe(ToolKind.Text);
    fireEvent.click(rect);
    expect(useToolStore.getState().toolBarState).toBe(ToolKind.Rect);
    expect(container.querySelectorAll(".screenshots-button-checked")).toHaveLength(1);
    expect(document.getElementById("screenshots-option")).not.toBeNull();
  });

  it("the registry makes the eight tool buttons in the toolbar's order", () => {
    const { container } = render(<DrawingToolButtons />);
    const titles = [...container.querySelectorAll(".screenshots-button")].map((b) => b.getAttribute("title"));
    expect(titles).toEqual(["矩形", "椭圆", "箭头", "画笔", "马赛克", "文字", "高亮", "序号"]);
  });
});

describe("pickers", () => {
  it("a pick of the size already set passes through nothing, so it counts again", async () => {
    vi.useFakeTimers();
    try {
      const seen: Array<number | null> = [];
      const un = useBrushStore.subscribe((s, p) => {
        if (s.size !== p.size) seen.push(s.size);
      });
      const { container } = render(<SizePicker />);
      fireEvent.click(container.querySelector("[data-size='0']")!);
      await act(async () => void vi.advanceTimersByTime(1));
      fireEvent.click(container.querySelector("[data-size='2']")!);
      await act(async () => void vi.advanceTimersByTime(1));
      un();
      expect(seen).toEqual([null, 0, null, 2]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["150", 99],
    ["", 1],
    ["0", 1],
    ["7", 7],
  ])("typing %j into the number field sets the next number to %i", (typed, next) => {
    const { container } = render(<NumberPicker />);
    fireEvent.change(container.querySelector("input")!, { target: { value: typed } });
    expect(useBrushStore.getState().serialNumber).toBe(next);
  });

  it("renumbering a pressed marker past the next number moves the next number on", () => {
    useBrushStore.setState({ serialNumber: 4, showNumber: 2, currentSerialId: "serialNumberCircle&k" });
    const { container } = render(<NumberPicker />);
    expect((container.querySelector("input") as HTMLInputElement).value).toBe("2");
    fireEvent.change(container.querySelector("input")!, { target: { value: "10" } });
    expect(useBrushStore.getState()).toMatchObject({ serialNumber: 11, showNumber: 10 });
  });
});

describe("QrCodeButton", () => {
  const code = (content: string, codeType = "url"): QrCodeData => ({ x: 20, y: 40, width: 60, height: 80, content, codeType });

  function core(answers: Array<() => Promise<unknown>>) {
    const store = fakeStorePlugin();
    const opened: string[] = [];
    const qr: Call[] = [];
    const dialogs: Call[] = [];
    installFakeCore(async (call) => {
      if (call.cmd === "screenshot_qr_code_event") {
        qr.push(call);
        return ok(await answers.shift()!());
      }
      if (call.cmd === "plugin:opener|open_url") {
        opened.push(String(call.args.url));
        return ok(null);
      }
      if (call.cmd === "open_dialog_event") {
        dialogs.push(call);
        return ok(null);
      }
      return store.respond(call);
    });
    return { qr, opened, dialogs };
  }

  const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 10))));

  it("asks for the region in physical pixels and opens a single web address", async () => {
    const c = core([async () => [code("https://example.com/")]]);
    useBackgroundStore.getState().setBgImageData({ bgLabel: "screenshot_panel_7" });
    const { container } = render(<QrCodeButton />);
    act(() => useScreenStore.setState({ isMove: false, bounds: { x: 10.25, y: 5, width: 100.5, height: 50 } }));
    await settle();
    expect(c.qr[0].args).toEqual({ monitorId: "7", x: 21, y: 10, width: 201, height: 100 });
    fireEvent.click(container.querySelector(".screenshots-button")!);
    await settle();
    expect(c.opened).toEqual(["https://example.com/"]);
    expect(useScreenshotEventStore.getState().screenshotEvent).toBe("cancel");
  });

  it("drops an answer for an older region", async () => {
    let releaseFirst!: (v: unknown) => void;
    core([() => new Promise((r) => (releaseFirst = r)), async () => []]);
    const { container } = render(<QrCodeButton />);
    act(() => useScreenStore.setState({ isMove: false, bounds: { x: 0, y: 0, width: 100, height: 100 } }));
    await settle();
    act(() => useScreenStore.setState({ bounds: { x: 0, y: 0, width: 120, height: 100 } }));
    await settle();
    releaseFirst([code("https://old.example/")]);
    await settle();
    expect(container.querySelector(".screenshots-button")).toBeNull();
  });

  it("shows one arrow per code centred on it, and hides them on a second click", async () => {
    core([async () => [code("https://a.example/"), code("hello", "text")]]);
    const { container } = render(<QrCodeButton />);
    act(() => useScreenStore.setState({ isMove: false, bounds: { x: 100, y: 100, width: 300, height: 300 } }));
    await settle();
    fireEvent.click(container.querySelector(".screenshots-button")!);
    await settle();
    const arrows = document.querySelectorAll<HTMLElement>(".button-qrcode");
    expect(arrows).toHaveLength(2);
    // Code box 20,40 60×80 physical = 10,20 30×40 points: centre 125,140.
    expect([arrows[0].style.left, arrows[0].style.top]).toEqual(["105px", "120px"]);
    fireEvent.click(container.querySelector(".screenshots-button")!);
    await settle();
    expect(document.querySelectorAll(".button-qrcode")).toHaveLength(0);
  });

  it("opens the dialog with every code when opening addresses is off", async () => {
    const c = core([async () => [code("https://a.example/")]]);
    const { store } = await import("../../shared/settings");
    await store.set("open_qrcode_url", false);
    const { container } = render(<QrCodeButton />);
    act(() => useBackgroundStore.getState().setBgImageData({ bgLabel: "screenshot_panel_3" }));
    act(() => useScreenStore.setState({ isMove: false, bounds: { x: 0, y: 0, width: 300, height: 300 } }));
    await settle();
    fireEvent.click(container.querySelector(".screenshots-button")!);
    await settle();
    expect(c.opened).toEqual([]);
    expect(c.dialogs[0].args).toMatchObject({ actionType: "qrcode", base64Data: "", windowId: "3" });
    expect(JSON.parse(String(c.dialogs[0].args.qrcodeList))).toEqual([{ ...code("https://a.example/"), x: 10, y: 20, width: 30, height: 40 }]);
    expect(useScreenshotEventStore.getState().screenshotEvent).toBe("cancelWithStopInactivation");
  });
});
