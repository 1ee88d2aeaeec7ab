import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The kit animates its popups only where the engine has animation events, as
// the real web view has and jsdom has not: given them, the menu's closing
// goes the way it goes in the main window.
vi.hoisted(() => {
  const w = globalThis as Record<string, unknown>;
  w.AnimationEvent ??= class extends Event {};
  w.TransitionEvent ??= class extends Event {};
});

import { closesMenu, handleSetting, type CaptureDeps, type SettingAction } from "./capture";
import { HomeContext, TopBar, type HomeActions } from "./parts";
import { SettingsSync } from "./settings";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

// The top bar with its menu open and the real action routine behind it.
function renderOpenMenu() {
  const settings = new SettingsSync({ get: async () => undefined, listen: async () => undefined, setTimer: () => undefined, logError: () => {} });
  settings.store.setState({ settingsMenuOpen: true });
  const never = () => new Promise<void>(() => {});
  const deps: CaptureDeps = {
    get: async () => undefined,
    set: async () => {},
    hideMain: never,
    openScreenshot: never,
    openRecording: never,
    openChooseWrap: never,
    showWindow: never,
    switchAutoStart: never,
    openUrl: never,
    closeSettingsMenu: () => settings.setSettingsMenuOpen(false),
    logInfo: () => {},
    logError: () => {},
    setTimer: () => undefined,
    nextFrame: () => {},
    platformName: "linux",
    sites: { product: "https://p.test", ai: "https://ai.test", otherAi: "https://o.test" },
  };
  const actions: HomeActions = {
    settings,
    handleSetting: (a) => handleSetting(deps, a),
    startScreenshot: () => {},
    startRecording: () => {},
    ownWindowButtons: true,
  };
  render(
    <HomeContext.Provider value={actions}>
      <TopBar />
    </HomeContext.Provider>,
  );
}

const popover = () => document.querySelector(".setting-popover");
const shown = () => {
  const p = popover();
  return p !== null && !/-popover-hidden\b/.test(p.className);
};

describe("the settings menu after a click on a row", () => {
  it.each(Object.entries(closesMenu) as [SettingAction, boolean][])(
    "%s: closed afterwards: %s, though the page draws no frame while the window it opens comes up",
    async (action, closes) => {
      renderOpenMenu();
      await waitFor(() => expect(document.querySelector(`[data-action="${action}"]`)).not.toBeNull());
      // Settled: no opening step left.
      await waitFor(() => expect(popover()?.className).not.toMatch(/-appear/));
      // The window that opens takes the screen: the main window's page gets
      // no animation frame for as long as that lasts.
      vi.stubGlobal("requestAnimationFrame", () => 0);
      act(() => void fireEvent.click(document.querySelector(`[data-action="${action}"]`)!));
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(shown()).toBe(!closes);
    },
  );
});
