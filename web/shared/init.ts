// Start-up module of every page: imported first by each page script, so the
// page services are in place before the page's own code runs. Nothing here
// is awaited.
import "./global.css";
import { configureClient } from "./client";
import { loadIconSprite } from "./icons/sprite";
import { installErrorLogBridge } from "./log";
import { installWindowDrag } from "./fw/dragRegion";
import { openSettings } from "./settings";
// Reads platformName and devicePixelRatio once, when it is first imported.
import "./platform";

loadIconSprite();
openSettings();
installErrorLogBridge();
installWindowDrag();
configureClient({
  showError: (text) => void import("./errorNotice").then(({ showErrorNotice }) => showErrorNotice(text)),
});

export { store } from "./settings";
export { platformName, devicePixelRatio, isLowMacOS, isMacOS, isWindows, platform, backgroundClass } from "./platform";
export { logInfo } from "./log";
export { antdTheme, useSystemTheme } from "./theme";
export { client } from "./client";
export { IconFont } from "./icons/IconFont";
export * from "./config";
