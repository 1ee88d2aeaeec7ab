// Start-up module of every page: imported first by each page script, so the
// page services are in place before the page's own code runs. Nothing here
// is awaited.
import "./global.css";
import { installErrorLogBridge } from "./log";
import { openSettings } from "./settings";
import { devicePixelRatio, platformName } from "./platform";

openSettings();
// Read once; fixed for the life of the page.
void platformName;
void devicePixelRatio;
installErrorLogBridge();

export { store } from "./settings";
export { platformName, devicePixelRatio, isLowMacOS, platform, backgroundClass } from "./platform";
export { logInfo } from "./log";
export { antdTheme, useSystemTheme } from "./theme";
