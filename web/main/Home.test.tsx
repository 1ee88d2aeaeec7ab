import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deliver } from "../shared/testing/fakeCore";
import { MainApp } from "./App";
import { installHomeCore, resetHomePage } from "./homeFixture";

afterEach(resetHomePage);

const NOW = Date.now();

async function start(thumbnails: string[]) {
  const core = installHomeCore(thumbnails);
  window.history.replaceState(null, "", "/");
  const view = render(<MainApp />);
  // The home page's code arrives on its own, after the entry's.
  await waitFor(() => expect(view.container.querySelector('[data-route="/"]')).not.toBeNull());
  return { ...view, core, sent: () => core.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:store|") && !c.startsWith("plugin:event|") && !c.startsWith("plugin:fs|") && !c.startsWith("plugin:path|") && !c.startsWith("plugin:log|")) };
}

describe("the home page", () => {
  it("lists the days in order with their badges", async () => {
    const { container } = await start([`${NOW - 1000}_12s.png`, "notes.png", `${NOW}.png`, `${NOW - 2000}_gif.png`]);
    await waitFor(() => expect(container.querySelectorAll(".gallery-tile")).toHaveLength(4));
    const days = [...container.querySelectorAll(".gallery-group-label")].map((e) => e.textContent);
    expect(days).toEqual(["最近", "1970-01-01"]);
    const badges = [...container.querySelectorAll(".gallery-tile")].map((t) => t.querySelector(".gallery-badge")?.textContent ?? null);
    expect(badges).toEqual([null, "00:12", "GIF", null]);
    expect(container.textContent).toContain("你保存的图片都在这");
  });

  it("the settings menu's rows, their labels as they stand; the switch moves only on sync_setting", async () => {
    const { container, sent } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="settings"]')!);
    });
    const rows = [...document.querySelectorAll(".setting-row .setting-row-label")].map((e) => e.textContent);
    expect(rows).toEqual(["截图", "录屏", "带壳截图", " 快捷键设置", " 开机自启动", " 保存设置", "更多设置", "Tovik官网", "VorrelAI", "QuentaAI", "关于TovikAI截图"]);
    const sw = () => document.querySelector(".setting-switch")!.getAttribute("aria-checked");
    expect(sw()).toBe("true");
    await act(async () => {
      fireEvent.click(document.querySelector(".setting-switch")!);
      fireEvent.click(document.querySelector('[data-action="auto_start"]')!);
    });
    expect(sent()).toEqual(["switch_auto_start", "switch_auto_start"]);
    expect(sw()).toBe("true");
    // The core switched it off and says so.
    const rid = 1;
    await act(async () => {
      await window.webkit?.messageHandlers?.fw?.postMessage(JSON.stringify({ cmd: "plugin:store|set", args: { rid, key: "auto_start", value: false } }));
      deliver("sync_setting", null);
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(sw()).toBe("false");
    // Rows that keep the menu open leave it open.
    expect(document.querySelector(".setting-menu")).not.toBeNull();
  });

  it("the floating button hides main, then starts a screenshot", async () => {
    const { container, sent, core } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="float-button"]')!);
      await new Promise((r) => setTimeout(r, 50));
    });
    await waitFor(() => expect(sent()).toEqual(["plugin:window|hide", "open_screenshot_event"]));
    // The flag was written before the hide.
    const cmds = core.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf("plugin:store|set")).toBeLessThan(cmds.indexOf("plugin:window|hide"));
  });

  it("the window buttons minimise and hide main", async () => {
    const { container, sent } = await start([]);
    await act(async () => {
      fireEvent.click(container.querySelector('[data-control="minimize"]')!);
      fireEvent.click(container.querySelector('[data-control="hide"]')!);
    });
    expect(sent()).toEqual(["plugin:window|minimize", "plugin:window|hide"]);
  });
});
