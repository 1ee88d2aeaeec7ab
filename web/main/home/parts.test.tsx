import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Banners, FloatButton, HomeContext, TopBar, type HomeActions } from "./parts";
import { SettingsSync } from "./settings";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

// The home page's banners, settings menu and capture menu with both menus
// open and the shortcuts as the store holds them.
function renderParts(stored: { screenshot: string; recording: string }) {
  const settings = new SettingsSync({
    get: async () => undefined,
    listen: async () => undefined,
    setTimer: () => undefined,
    logError: () => {},
  });
  settings.store.setState({
    screenshotShortcut: stored.screenshot,
    recordingShortcut: stored.recording,
    settingsMenuOpen: true,
    floatMenuOpen: true,
  });
  const actions: HomeActions = {
    settings,
    handleSetting: () => {},
    startScreenshot: () => {},
    startRecording: () => {},
    ownWindowButtons: false,
  };
  render(
    <HomeContext.Provider value={actions}>
      <TopBar />
      <Banners />
      <FloatButton />
    </HomeContext.Provider>,
  );
}

const texts = (selector: string) => [...new Set([...document.querySelectorAll(selector)].map((e) => e.textContent))];

describe("the shortcuts on the home page", () => {
  it("read by their Linux names on the banners, in the settings menu and in the capture menu", () => {
    renderParts({ screenshot: "Cmd+Shift+Z", recording: "Shift+Option+R" });
    expect(texts('[data-banner="screenshot"] .banner-chip')).toEqual(["Super+Shift+Z"]);
    expect(texts('[data-banner="screen_recording"] .banner-chip')).toEqual(["Shift+Alt+R"]);
    expect(texts(".setting-shortcut")).toEqual(["Super+Shift+Z", "Shift+Alt+R"]);
    expect(texts(".float-row-shortcut")).toEqual(["Shift+Alt+R", "Super+Shift+Z"]);
  });
});
