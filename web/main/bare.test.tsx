import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deliver, installFakeCore, ok, removeFakeCore } from "../shared/testing/fakeCore";
import { pageRendered, resetPageReady } from "../shared/ready";
import { bareViewFor } from "./bare";

// A bare view that reached for the component kit would fail to load.
vi.mock("antd", () => {
  throw new Error("a bare view loaded the component kit");
});

afterEach(() => {
  cleanup();
  removeFakeCore();
  resetPageReady();
});

function open(path: string) {
  const View = bareViewFor(path);
  if (!View) throw new Error(`${path} is not a bare view`);
  return render(<View />);
}

describe("bare views of the index entry", () => {
  it.each([
    ["/toast", '[data-route="/toast"]'],
    ["/TOAST", '[data-route="/toast"]'],
    ["/recorderBar", ".recorder-bar"],
    ["/recorderbar", ".recorder-bar"],
  ])("%s shows its view in the plain frame, without the kit", async (path, part) => {
    installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : null));
    const { container } = open(path);
    await waitFor(() => expect(container.querySelector(`.bare-frame.select-none ${part}`)).not.toBeNull());
    expect(container.querySelector(".t-screenshot-app")).toBeNull();
  });

  it.each(["/", "/index.html", "/shortcut", "/toast/extra", "/recorderBar/x", "/nothing"])(
    "%s is not a bare view",
    (path) => expect(bareViewFor(path)).toBeUndefined(),
  );

  it("the toast shows what the core sends, with its kind's icon", async () => {
    installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : null));
    const { container } = open("/toast");
    await waitFor(() => expect(container.querySelector('[data-route="/toast"]')).not.toBeNull());
    await act(async () => {});
    act(() => deliver("toast", { toastType: "success", message: "已复制到剪贴板" }));
    const bubble = container.querySelector(".toast-bubble")!;
    expect(bubble.textContent).toBe("已复制到剪贴板");
    expect(bubble.querySelector('.anticon-check-circle[data-kind="success"]')).not.toBeNull();
  });

  it("the recorder bar's stop button is a plain button, off until the first second", async () => {
    installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : null));
    const { container } = open("/recorderBar");
    const stop = await waitFor(() => {
      const b = container.querySelector<HTMLButtonElement>("button.recorder-bar-stop");
      expect(b).not.toBeNull();
      return b!;
    });
    expect(stop.textContent).toBe("结束录制");
    expect(stop.disabled).toBe(true);
    expect(stop.querySelector(".recorder-bar-stop-icon svg use")?.getAttribute("href")).toBe("#icon-ScreenrecordingOutlined");
  });

  // The view is still being fetched when the page's first render is done: the
  // core must not be told the page is ready before the view listens.
  it.each([
    ["/toast", "toast"],
    ["/recorderBar", "start_screen_recording_event"],
  ])("%s says it is ready once it listens to %s", async (path, event) => {
    const core = installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : null));
    open(path);
    pageRendered();
    await waitFor(() => expect(core.readySignals).toHaveLength(1));
    expect(core.readySignals[0]).toContain(event);
  });
});
