// The home page of the main window: top bar and settings menu, drag strip,
// banners, the gallery of saved captures, the floating capture button and
// the footer.
import { App as KitApp } from "antd";
import { useEffect, useMemo } from "react";
import { EVENTS, onEvent } from "../shared/events";
import {
  copyFileToClipboard,
  openChooseWrapEvent,
  openScreenRecordingEvent,
  openScreenshotEvent,
  showPreviewWindow,
  showToastWindow,
  showWindow,
  switchAutoStart,
} from "../shared/commands";
import { OTHER_AI_WEBSITE_URL, PRODUCT_WEBSITE_URL, WEBSITE_URL } from "../shared/config";
import { BaseDirectory, exists, readDir, readFileBase64, remove } from "../shared/fw/fs";
import { openPath, openUrl } from "../shared/fw/opener";
import { appLocalDataDir } from "../shared/fw/path";
import { writeImage } from "../shared/fw/clipboard";
import { getCurrentWindow } from "../shared/fw/window";
import { logInfo } from "../shared/log";
import { platformName } from "../shared/platform";
import { store } from "../shared/settings";
import { texts } from "../shared/texts";
import { GalleryBody, GalleryContext, GalleryHeading } from "./gallery/Gallery";
import { GalleryService, type GalleryDeps } from "./gallery/service";
import { makeTileYield } from "./gallery/tiles";
import { handleSetting, startRecording, startScreenshot, type CaptureDeps } from "./home/capture";
import { Banners, FloatButton, Footer, HomeContext, TopBar, type HomeActions } from "./home/parts";
import { SettingsSync } from "./home/settings";
import { ensureCaptureFolders } from "./startup";

const local = { baseDir: BaseDirectory.AppLocalData };
const logError = (label: string, error: unknown) => console.error(label, error);

// What the kit's application context gives once the page is shown.
interface KitUi {
  message: GalleryDeps["message"];
  confirm(title: string, content: string): Promise<boolean>;
}

function decodeImage(url: string): Promise<{ width: number; height: number }> {
  const img = new Image();
  img.src = url;
  return img.decode().then(() => ({ width: img.naturalWidth, height: img.naturalHeight }));
}

// The page's services, made once: the page starts once per run and lives as
// long as the application.
function makeHome(ui: { current: KitUi | null }) {
  const gallery = new GalleryService({
    files: {
      readDir: (p) => readDir(p, local),
      exists: (p) => exists(p, local),
      remove: (p, recursive) => remove(p, { ...local, recursive: recursive ?? false }),
      readBase64: (p) => readFileBase64(p, local),
    },
    localDataDir: appLocalDataDir,
    decodeImage,
    showPreviewWindow,
    openPath,
    writeImage,
    copyFileToClipboard,
    toast: (type, message) => showToastWindow(type, message, "primary"),
    ensureCaptureFolders,
    readSaveTime: () => store.get("save_time"),
    message: {
      success: (t) => ui.current?.message.success(t),
      error: (t) => ui.current?.message.error(t),
      warning: (t) => ui.current?.message.warning(t),
    },
    confirm: (title, content) => ui.current?.confirm(title, content) ?? Promise.resolve(false),
    nextTile: makeTileYield(window as never),
    // After the next frame has been drawn.
    afterPaint: () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))),
    now: () => new Date(),
    logError,
  });
  const settings = new SettingsSync({
    get: (key) => store.get(key),
    listen: (event, cb) => onEvent(event, () => cb()),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    logError,
  });
  const deps: CaptureDeps = {
    get: (key) => store.get(key),
    set: (key, value) => store.set(key, value),
    hideMain: () => getCurrentWindow().hide(),
    openScreenshot: openScreenshotEvent,
    openRecording: openScreenRecordingEvent,
    openChooseWrap: () => openChooseWrapEvent().then(() => undefined),
    showWindow,
    switchAutoStart,
    openUrl,
    closeSettingsMenu: () => settings.setSettingsMenuOpen(false),
    logInfo,
    logError,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    nextFrame: (fn) => requestAnimationFrame(() => fn()),
    platformName,
    sites: { product: PRODUCT_WEBSITE_URL, ai: WEBSITE_URL, otherAi: OTHER_AI_WEBSITE_URL },
  };
  const actions: HomeActions = {
    settings,
    handleSetting: (action) => handleSetting(deps, action),
    startScreenshot: () => void startScreenshot(deps),
    startRecording: () => void startRecording(deps),
    // main has no window-manager frame: the bar carries the window buttons.
    ownWindowButtons: platformName !== "macos",
  };
  const start = () => {
    void onEvent<string>(EVENTS.fileSaved, ({ payload }) => void gallery.onFileSaved(String(payload))).catch(() => {});
    void onEvent<{ opType: string; imageUrl: string }>(EVENTS.setOtherImage, ({ payload }) =>
      void gallery.onOtherImage(String(payload?.opType ?? ""), String(payload?.imageUrl ?? "")),
    ).catch(() => {});
    void onEvent<unknown>(EVENTS.syncSaveSetting, ({ payload }) => void gallery.onSaveSetting(payload)).catch(() => {});
    settings.start();
    void ensureCaptureFolders()
      .catch(() => {})
      .then(() => gallery.loadGallery());
  };
  return { gallery, actions, start };
}

type HomeParts = ReturnType<typeof makeHome>;
let home: HomeParts | undefined;
const ui: { current: KitUi | null } = { current: null };

// For tests: a fresh page.
export function resetHomeForTests(): void {
  home = undefined;
  ui.current = null;
}

export function Home() {
  const kit = KitApp.useApp();
  const parts = useMemo(() => {
    if (!home) {
      home = makeHome(ui);
      home.start();
    }
    return home;
  }, []);
  useEffect(() => {
    ui.current = {
      message: kit.message,
      confirm: (title, content) =>
        new Promise<boolean>((resolve) =>
          kit.modal.confirm({
            title,
            content,
            okText: texts.confirm,
            cancelText: texts.cancel,
            onOk: () => resolve(true),
            onCancel: () => resolve(false),
          }),
        ),
    };
  }, [kit]);
  useEffect(() => {
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);
  return (
    <HomeContext.Provider value={parts.actions}>
      <GalleryContext.Provider value={parts.gallery}>
        <div data-route="/" className="home">
          <TopBar />
          <div className="home-drag-strip window-drag" />
          <Banners />
          <GalleryHeading />
          <GalleryBody />
          <FloatButton />
          <Footer />
        </div>
      </GalleryContext.Provider>
    </HomeContext.Provider>
  );
}
