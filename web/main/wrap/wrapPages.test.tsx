import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, installFakeCore, ok, removeFakeCore, type Call } from "../../shared/testing/fakeCore";
import type { ChooseDeps } from "./choose";
import { ChooseWrap } from "./ChooseWrap";
import { MobileWrap } from "./MobileWrap";
import { useMobileWrapStore } from "./mobileWrap";

let calls: Call[];

beforeEach(() => {
  vi.useFakeTimers();
  calls = installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : null)).calls;
  useMobileWrapStore.getState().clear();
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.useRealTimers();
});

describe("chooser page", () => {
  function mount() {
    const chosen: string[] = [];
    const deps: ChooseDeps = {
      cursorPosition: async () => ({ x: 0, y: 0 }),
      primaryScale: async () => 1,
      hide: async () => {},
      close: async () => {},
      chooseWrapEvent: async (a) => void chosen.push(a.wrapName),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      logError: () => {},
    };
    return { ...render(<ChooseWrap deps={deps} />), chosen };
  }

  it("lists every frame with its preview, and only the card chooses", async () => {
    const { container, getByAltText, getByText, chosen } = mount();
    expect(container.querySelectorAll(".wrap-card")).toHaveLength(15);
    expect(getByText("点击选择模型")).not.toBeNull();
    fireEvent.click(getByText('MacBook Pro 14"'));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(chosen).toEqual([]);
    fireEvent.click(getByAltText('MacBook Pro 14"'));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(chosen).toEqual(["MacBookPro14.png"]);
  });

  it("closes its window with its close button", async () => {
    const { getByLabelText } = mount();
    fireEvent.click(getByLabelText("关闭"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(calls.map((c) => c.cmd)).toContain("plugin:window|close");
  });
});

describe("phone-frame page", () => {
  async function mount() {
    const view = render(<MobileWrap />);
    await act(async () => {});
    expect(calls).toContainEqual({ cmd: "plugin:event|listen", args: { event: "mobile_wrap_path" } });
    return view;
  }
  const frameImg = (c: HTMLElement) => c.querySelector("img.mobile-wrap-frame") as HTMLImageElement | null;
  const button = (c: HTMLElement) => c.querySelector("button.mobile-wrap-capture") as HTMLButtonElement | null;
  const show = (payload: unknown) => act(() => deliver("mobile_wrap_path", payload));

  it("shows the frame picture from its path and the capture button, out of the focus order", async () => {
    const { container } = await mount();
    expect(frameImg(container)).toBeNull();
    await show({ wrapName: "iPhone16ProMax.png", wrapPath: "/home/u/.local/share/x/Wrappers/iPhone16ProMax.png" });
    expect(frameImg(container)!.getAttribute("src")).toBe(
      `asset://localhost/${encodeURIComponent("/home/u/.local/share/x/Wrappers/iPhone16ProMax.png")}`,
    );
    expect(button(container)!.textContent).toBe("截图");
    expect(button(container)!.tabIndex).toBe(-1);
  });

  it("hides the button at once and asks for the capture 50 ms later, without waiting", async () => {
    const { container } = await mount();
    await show({ wrapName: "ipadPro11.png", wrapPath: "/w/ipadPro11.png" });
    fireEvent.click(button(container)!);
    expect(button(container)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(49));
    expect(calls.filter((c) => c.cmd === "mobile_wrap_screenshot_event")).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls.filter((c) => c.cmd === "mobile_wrap_screenshot_event")).toEqual([
      { cmd: "mobile_wrap_screenshot_event", args: { wrapName: "ipadPro11.png" } },
    ]);
    expect(frameImg(container)).not.toBeNull();
  });

  it("puts the panel away on Escape, forgets the frame, and shows the next one", async () => {
    const { container } = await mount();
    await show({ wrapName: "iPhone13ProMax.png", wrapPath: "/w/iPhone13ProMax.png" });
    act(() => void fireEvent.keyDown(document, { key: "Escape" }));
    expect(calls).toContainEqual({ cmd: "hide_panel", args: { label: "mobile_wrap_window" } });
    expect(frameImg(container)).toBeNull();
    expect(useMobileWrapStore.getState().wrapName).toBe("");
    await show({ wrapName: "iPhone16ProMax.png", wrapPath: "/w/iPhone16ProMax.png" });
    expect(frameImg(container)!.alt).toBe("iPhone16ProMax.png");
    expect(button(container)).not.toBeNull();
  });

  it.each([null, {}, "x", { wrapName: "x.png" }, { wrapName: 3, wrapPath: "/w" }])(
    "a payload %j changes nothing",
    async (payload) => {
      const { container } = await mount();
      await show({ wrapName: "Dell.png", wrapPath: "/w/Dell.png" });
      await show(payload);
      expect(frameImg(container)!.alt).toBe("Dell.png");
    },
  );
});
