import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installWindowDrag } from "../../../shared/fw/dragRegion";
import { installFakeCore, ok, removeFakeCore, type Call } from "../../../shared/testing/fakeCore";
import { drawsOwnClose, SettingsFrame } from "./SettingsFrame";

let calls: Call[];
const windowCalls = () => calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"));

beforeEach(() => {
  calls = installFakeCore(() => ok(null)).calls;
  installWindowDrag();
});

afterEach(() => {
  cleanup();
  removeFakeCore();
});

function mount(props: { showClose?: boolean } = {}) {
  const onPage = vi.fn();
  const view = render(
    <SettingsFrame title="保存设置" route="/save" onClick={onPage} {...props}>
      <div className="body-line">自动保存：</div>
    </SettingsFrame>,
  );
  return { ...view, onPage };
}

describe("settings frame", () => {
  it("moves the window from its title bar only", async () => {
    const { container, getByText, getByLabelText } = mount();
    const presses: Array<[Element, string[]]> = [
      [container.querySelector(".settings-frame-title")!, ["plugin:window|start_dragging"]],
      [getByText("保存设置"), ["plugin:window|start_dragging"]],
      [getByLabelText("关闭"), []],
      [getByText("自动保存："), []],
      [container.querySelector(".settings-frame-divider")!, []],
    ];
    for (const [element, expected] of presses) {
      calls.length = 0;
      fireEvent.mouseDown(element, { button: 0, detail: 1 });
      await act(async () => {});
      expect(windowCalls()).toEqual(expected);
    }
  });

  it("hides its window with the close button; clicks on the title bar do not reach the page", async () => {
    const { container, getByLabelText, getByText, onPage } = mount();
    expect(container.querySelector(".settings-frame")!.classList.contains("macos-bg")).toBe(true);
    expect(getByLabelText("关闭").querySelector("use")!.getAttribute("href")).toBe("#icon-CloseOutlined");
    fireEvent.click(getByLabelText("关闭"));
    fireEvent.click(getByText("保存设置"));
    await act(async () => {});
    expect(windowCalls()).toEqual(["plugin:window|hide"]);
    expect(windowCalls()).not.toContain("plugin:window|close");
    expect(onPage).not.toHaveBeenCalled();
    fireEvent.click(getByText("自动保存："));
    expect(onPage).toHaveBeenCalledTimes(1);
  });

  it("draws its own close button except where the system draws window buttons", () => {
    expect([["macos"], ["linux"], ["windows"], [""]].map(([n]) => drawsOwnClose(n))).toEqual([false, true, true, true]);
    const { queryByLabelText } = mount({ showClose: false });
    expect(queryByLabelText("关闭")).toBeNull();
  });
});
