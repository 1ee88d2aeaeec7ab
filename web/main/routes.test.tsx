import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { act } from "@testing-library/react";
import { installFakeCore, ok, removeFakeCore } from "../shared/testing/fakeCore";
import { useEffect } from "react";
import { listen } from "../shared/bridge";
import { MainApp } from "./App";
import { lazyView } from "./lazyView";
import { resetHomeForTests } from "./Home";
import { pageRendered, resetPageReady } from "../shared/ready";

afterEach(() => {
  cleanup();
  resetPageReady();
  removeFakeCore();
  window.history.replaceState(null, "", "/");
});

function open(path: string) {
  window.history.replaceState(null, "", path);
  return render(<MainApp />);
}

const routed = (c: HTMLElement) => c.querySelector("[data-route]")?.getAttribute("data-route") ?? null;

describe("index.html router", () => {
  it.each([
    ["/shortcut", "/shortcut"],
    ["/save", "/save"],
    ["/moreSetting", "/moreSetting"],
    ["/MORESETTING", "/moreSetting"],
    ["/about", "/about"],
    ["/chooseWrap", "/chooseWrap"],
    ["/choosewrap", "/chooseWrap"],
    ["/MobileWrap", "/MobileWrap"],
    ["/mobileWrap", "/MobileWrap"],
    ["/mobilewrap", "/MobileWrap"],
    ["/about?x=1", "/about"],
  ])("%s shows %s without the main layout", async (path, route) => {
    installFakeCore(() => ok("1.1.1"));
    const { container } = open(path);
    // A view's code may arrive on its own.
    await waitFor(() => expect(routed(container)).toBe(route));
    expect(container.querySelector(".layout")).toBeNull();
  });

  it.each(["/nothing", "/toast/extra", "/settings"])("%s shows nothing inside the theme", (path) => {
    installFakeCore(() => ok("1.1.1"));
    const { container } = open(path);
    const frame = container.querySelector(".select-none");
    expect(frame).not.toBeNull();
    expect(frame!.children).toHaveLength(0);
  });

  it.each(["/", "/index.html"])("%s shows home in the main layout", async (path) => {
    resetHomeForTests();
    installFakeCore(({ cmd }) => (cmd === "plugin:fs|read_dir" ? ok([]) : cmd === "plugin:store|get" ? ok([null, false]) : ok(null)));
    const { container } = open(path);
    // Inside the kit's provider with the product's class prefix.
    expect(container.querySelector(".t-screenshot-app .select-none")).not.toBeNull();
    const layout = container.querySelector(".layout.macos-bg");
    expect(layout).not.toBeNull();
    // The home page's code arrives on its own.
    const home = await waitFor(() => {
      const found = layout!.querySelector('[data-route="/"]');
      expect(found).not.toBeNull();
      return found!;
    });
    for (const part of [".top-bar", ".home-drag-strip", ".banners", ".gallery-heading", ".gallery-body", ".float-button", ".home-footer"])
      expect(home.querySelector(part), part).not.toBeNull();
    await waitFor(() => expect(screen.getByText("截图保存的图片会展示在这里")).toBeTruthy());
    resetHomeForTests();
  });
});

describe("the ready signal of index.html's views", () => {
  function Listening() {
    useEffect(() => void listen("late_event", () => {}), []);
    return <p data-view="late" />;
  }

  it("waits for a view that is still being fetched and its listeners", async () => {
    const core = installFakeCore(() => ok(1));
    let arrive: (m: { View: typeof Listening }) => void = () => {};
    const view = lazyView(() => new Promise<{ View: typeof Listening }>((r) => (arrive = r)), (m) => m.View);
    const { container } = render(<>{view}</>);
    pageRendered();
    expect(core.readySignals).toEqual([]);
    await act(async () => arrive({ View: Listening }));
    await waitFor(() => expect(container.querySelector('[data-view="late"]')).not.toBeNull());
    expect(core.readySignals).toEqual([["late_event"]]);
  });

  it.each([
    ["/MobileWrap", "mobile_wrap_path"],
    ["/shortcut", "refresh"],
  ])("%s says it is ready once it listens to %s", async (path, event) => {
    const core = installFakeCore(({ cmd }) => ok(cmd === "plugin:event|listen" ? 1 : cmd === "plugin:store|get" ? [null, false] : null));
    open(path);
    pageRendered();
    await waitFor(() => expect(core.readySignals).toHaveLength(1));
    expect(core.readySignals[0]).toContain(event);
  });
});
