import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { resetSettingsHandle } from "../../../shared/settings";
import { deliver, fail, installFakeCore, ok, removeFakeCore, type Call } from "../../../shared/testing/fakeCore";
import { fakeStorePlugin } from "../../../shared/testing/fakeStore";
import { ShortcutPage } from "./ShortcutPage";

afterEach(() => {
  cleanup();
  removeFakeCore();
  resetSettingsHandle();
});

// The core behind the page: the store plugin, the shortcut commands and a
// registry that already holds the recording shortcut.
function mountPage() {
  const plugin = fakeStorePlugin();
  const held = new Set(["Cmd+Shift+R"]);
  const core = installFakeCore((call: Call) => {
    if (call.cmd.startsWith("plugin:store|") || call.cmd.startsWith("plugin:event|")) return plugin.respond(call);
    if (call.cmd === "plugin:global-shortcut|register") {
      const text = String(call.args.shortcut);
      if (held.has(text)) return fail(`${text} is already registered by this application`);
      held.add(text);
    }
    return ok(null);
  });
  const data = () => plugin.files.get("store.json")!.data;
  const view = render(<ShortcutPage />);
  return { ...view, core, data };
}

const field = (c: HTMLElement, kind: string) => c.querySelector<HTMLInputElement>(`[data-kind="${kind}"] input`)!;
const commands = (calls: Call[]) =>
  calls
    .map((c) => (c.cmd === "plugin:window|set_size" ? `set_size ${(c.args.value as { height: number }).height}` : c.cmd === "hold_shortcut_keyboard" ? `hold ${c.args.hold}` : c.cmd))
    .filter((c) => !c.startsWith("plugin:store|") && !c.startsWith("plugin:event|") && !c.startsWith("plugin:log|"));

describe("the shortcut window", () => {
  it("records Super+Shift+Z as WebKitGTK sends it in the stored form, shows every shortcut by its Linux names, ticks the preset and shows the conflicts", async () => {
    const page = mountPage();
    await waitFor(() => expect(page.data).not.toThrow());
    page.data().set("shortcut_screenshot", "Ctrl+Option+A");
    page.data().set("shortcut_conflicts", ["Shift+Option+A"]);
    act(() => deliver("refresh", null));
    await waitFor(() => expect(field(page.container, "screenshot").value).toBe("Ctrl+Alt+A"));

    const input = field(page.container, "screenshot");
    page.core.calls.length = 0;
    await act(async () => void fireEvent.focus(input));
    const list = await waitFor(() => page.container.querySelector(".screenshot-preset-list")!);
    const presets = [...list.querySelectorAll(".shortcut-preset-text")].map((e) => e.textContent);
    expect(presets).toEqual(["Super+Shift+Z", "Shift+Alt+A", "Shift+Super+A", "Ctrl+Alt+A"]);
    expect(list.querySelector('[data-preset="Shift+Option+A"] .shortcut-conflict-tag')?.textContent).toBe("与其他应用冲突");
    expect(list.querySelector('[data-preset="Ctrl+Option+A"]')!.classList.contains("shortcut-preset-chosen")).toBe(true);

    const key = (type: "keyDown" | "keyUp", code: string, shiftKey: boolean) =>
      act(async () => void fireEvent[type](input, { code, key: code, shiftKey, metaKey: false }));
    await key("keyDown", "OSLeft", false);
    expect(input.value).toBe("Super+");
    await key("keyDown", "ShiftLeft", true);
    await key("keyDown", "KeyZ", true);
    expect(input.value).toBe("Super+Shift+Z");
    await key("keyUp", "KeyZ", true);
    await key("keyUp", "ShiftLeft", false);
    await waitFor(() => expect(page.container.querySelector(".screenshot-preset-list")).toBeNull());

    expect(page.data().get("shortcut_screenshot")).toBe("Cmd+Shift+Z");
    expect(commands(page.core.calls)).toEqual([
      "hold true",
      "set_size 421",
      "unregister_screenshot_shortcut",
      "plugin:global-shortcut|register",
      "unregister_screenshot_shortcut",
      "sync_screenshot_shortcut_event",
      "hold false",
      "set_size 220",
    ]);
    await waitFor(() => expect(document.body.textContent).toContain("设置成功"));
    expect(document.activeElement).not.toBe(input);

    // Opened again, the list ticks the new text's preset.
    await act(async () => void fireEvent.focus(input));
    const again = await waitFor(() => page.container.querySelector(".screenshot-preset-list")!);
    const chosen = [...again.querySelectorAll(".shortcut-preset-chosen")].map((e) => e.getAttribute("data-preset"));
    expect(chosen).toEqual(["Cmd+Shift+Z"]);
    expect(again.querySelector(".shortcut-preset-chosen use")!.getAttribute("href")).toBe("#icon-CheckOutlined");
  });

  it("the recording chord in the screenshot field is refused and clears the field", async () => {
    const page = mountPage();
    await waitFor(() => expect(page.data).not.toThrow());
    const input = field(page.container, "screenshot");
    await act(async () => void fireEvent.focus(input));
    for (const [type, code, shiftKey] of [
      ["keyDown", "OSLeft", false],
      ["keyDown", "ShiftLeft", true],
      ["keyDown", "KeyR", true],
      ["keyUp", "ShiftLeft", false],
    ] as const) {
      await act(async () => void fireEvent[type](input, { code, key: code, shiftKey }));
    }
    await waitFor(() => expect(document.body.textContent).toContain("该快捷键已被使用"));
    await waitFor(() => expect(page.data().get("shortcut_screenshot")).toBe(""));
    expect(input.value).toBe("");
  });
});
