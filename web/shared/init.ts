// Start-up module of every page: imported first by each page script, so the
// page services are in place before the page's own code runs. Nothing here
// is awaited.
import "./global.css";
import { installErrorLogBridge } from "./log";
import { openSettings } from "./settings";
// Reads platformName and devicePixelRatio once, when it is first imported.
import "./platform";

openSettings();
installErrorLogBridge();

export { store } from "./settings";
export { platformName, devicePixelRatio, isLowMacOS, platform, backgroundClass } from "./platform";
export { logInfo } from "./log";
export { antdTheme, useSystemTheme } from "./theme";
