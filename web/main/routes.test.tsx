import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeCore, ok, removeFakeCore } from "../shared/testing/fakeCore";
import { MainApp } from "./App";
import { resetHomeForTests } from "./Home";

afterEach(() => {
  cleanup();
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
    }, { timeout: 10000 });
    for (const part of [".top-bar", ".home-drag-strip", ".banners", ".gallery-heading", ".gallery-body", ".float-button", ".home-footer"])
      expect(home.querySelector(part), part).not.toBeNull();
    await waitFor(() => expect(screen.getByText("截图保存的图片会展示在这里")).toBeTruthy());
    resetHomeForTests();
  });
});
