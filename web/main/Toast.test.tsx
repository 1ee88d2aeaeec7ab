import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliver, installFakeCore, ok, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { Toast } from "./Toast";

let calls: Call[];
// Answers of hide_panel that the test releases by hand.
let pendingHides: Array<() => void>;

beforeEach(() => {
  vi.useFakeTimers();
  pendingHides = [];
  calls = installFakeCore(({ cmd }) =>
    cmd === "hide_panel" ? new Promise((r) => pendingHides.push(() => r(ok(null)))) : ok(cmd === "plugin:event|listen" ? 1 : null),
  ).calls;
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.useRealTimers();
});

async function mount() {
  const view = render(<Toast />);
  await act(async () => {});
  expect(calls[0]).toEqual({ cmd: "plugin:event|listen", args: { event: "toast" } });
  return view;
}

const toast = (toastType: string, message: string) => act(() => deliver("toast", { toastType, message }));
const hides = () => calls.filter((c) => c.cmd === "hide_panel");
const bubble = (c: HTMLElement) => c.querySelector(".toast-bubble");
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("toast page", () => {
  it("shows the success icon and the text, then hides the panel 2,500 ms later", async () => {
    const { container } = await mount();
    expect(bubble(container)).toBeNull();
    await toast("success", "已复制到剪贴板");
    expect(bubble(container)!.textContent).toBe("已复制到剪贴板");
    const icon = bubble(container)!.querySelector('[data-kind="success"]') as HTMLElement;
    expect(icon.getAttribute("aria-label")).toBe("check-circle");
    expect(icon.style.color).toBe("rgb(0, 181, 81)");
    await advance(2499);
    expect(hides()).toHaveLength(0);
    await advance(1);
    expect(hides()).toEqual([{ cmd: "hide_panel", args: { label: "toast_panel" } }]);
    // Nothing is drawn until the next toast.
    expect(bubble(container)).toBeNull();
  });

  it("replaces a shown toast at once and restarts the timer", async () => {
    const { container } = await mount();
    await toast("success", "已保存");
    await advance(1000);
    await toast("error", "保存失败");
    expect(bubble(container)!.textContent).toBe("保存失败");
    expect(bubble(container)!.querySelector('[data-kind="error"]')).not.toBeNull();
    await advance(2499);
    expect(hides()).toHaveLength(0);
    await advance(1);
    // 2,500 ms after the second, 3,500 ms after the first; only once.
    expect(hides()).toHaveLength(1);
    await advance(10000);
    expect(hides()).toHaveLength(1);
  });

  it.each([
    ["success", "check-circle", "rgb(0, 181, 81)"],
    ["error", "close-circle", "rgb(255, 67, 67)"],
    ["warning", "exclamation-circle", "rgb(238, 159, 0)"],
    ["info", "info-circle", "rgb(27, 119, 255)"],
  ])("draws the %s icon", async (kind, label, color) => {
    const { container } = await mount();
    await toast(kind, "m");
    const icon = bubble(container)!.querySelector(`[data-kind="${kind}"]`) as HTMLElement;
    expect(icon.getAttribute("aria-label")).toBe(label);
    expect([icon.style.color, icon.style.fontSize, icon.style.marginRight]).toEqual([color, "15px", "6px"]);
  });

  it("shows a toast of another kind without an icon", async () => {
    const { container } = await mount();
    await toast("notice", "仅文字");
    expect(bubble(container)!.textContent).toBe("仅文字");
    expect(bubble(container)!.querySelector(".anticon")).toBeNull();
  });

  it("draws nothing for an empty message but still hides the panel", async () => {
    const { container } = await mount();
    await toast("success", "");
    expect(bubble(container)).toBeNull();
    await advance(2500);
    expect(hides()).toHaveLength(1);
  });

  it("keeps a toast that arrives while a hide is on its way", async () => {
    const { container } = await mount();
    await toast("success", "已复制到剪贴板");
    await advance(2500);
    expect(hides()).toHaveLength(1);
    // The newer toast comes before the core has answered the hide.
    await toast("success", "已保存");
    expect(bubble(container)!.textContent).toBe("已保存");
    await act(async () => pendingHides.shift()!());
    // The panel is shown again for it; the old hide did not blank it.
    expect(calls.filter((c) => c.cmd === "plugin:window|show")).toHaveLength(1);
    expect(bubble(container)!.textContent).toBe("已保存");
    await advance(2500);
    expect(hides()).toHaveLength(2);
    expect(bubble(container)).toBeNull();
  });

  it("does not show the panel again when no toast came during the hide", async () => {
    await mount();
    await toast("info", "a");
    await advance(2500);
    await act(async () => pendingHides.shift()!());
    await toast("info", "b");
    expect(calls.filter((c) => c.cmd === "plugin:window|show")).toHaveLength(0);
  });

  it("stops listening when the page is torn down", async () => {
    const { unmount } = await mount();
    await toast("info", "a");
    unmount();
    await act(async () => {});
    expect(calls.some((c) => c.cmd === "plugin:event|unlisten")).toBe(true);
    await advance(5000);
    expect(hides()).toHaveLength(0);
  });
});
