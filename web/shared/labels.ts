// Window labels, folder names and file names as the pages build and read
// them: one constant or function per form.

export const MAIN_WINDOW = "main";
export const TOAST_PANEL = "toast_panel";
export const CHOOSE_WRAP_WINDOW = "choose_wrap_window";
export const MOBILE_WRAP_WINDOW = "mobile_wrap_window";

const SCREENSHOT_PANEL_PREFIX = "screenshot_panel_";

// `screenshot_panel_<monitorId>`: the capture panel of one monitor.
export const screenshotPanelLabel = (monitorId: string): string => SCREENSHOT_PANEL_PREFIX + monitorId;

// The monitor id in a capture panel's label: the label without its prefix.
export const monitorIdOf = (label: string): string =>
  label.startsWith(SCREENSHOT_PANEL_PREFIX) ? label.slice(SCREENSHOT_PANEL_PREFIX.length) : label;

// `<dialog label>_isToped`: the settings key of a dialog panel's pin state.
export const dialogPinKey = (dialogLabel: string): string => `${dialogLabel}_isToped`;

// `screenshot_bg_<monitorId>.png`: a monitor's capture in the temporary folder.
export const screenshotBgFile = (monitorId: string): string => `screenshot_bg_${monitorId}.png`;

// The capture folders in the local data folder.
export const SCREENSHOTS_FOLDER = "Screenshots";
export const THUMBNAILS_FOLDER = "Thumbnails";
export const PREVIEWS_FOLDER = "Previews";
export const RECORDINGS_FOLDER = "ScreenRecordings";

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

// The name the save dialogs offer: "tk_", the local date and time as
// YYYYMMDDHHmmss, then ".png".
export function defaultSaveName(d: Date): string {
  return `tk_${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}.png`;
}

// The save dialog may hand back a name without the extension.
export const withPngExtension = (path: string): string => (/\.png$/i.test(path) ? path : `${path}.png`);

const inFolder = (localDataDir: string, folder: string, name: string) =>
  `${localDataDir.replace(/\/+$/, "")}/${folder}/${name}`;

// A saved capture: `Screenshots/<name>` in the local data folder.
export const capturePathFor = (localDataDir: string, name: string): string =>
  inFolder(localDataDir, SCREENSHOTS_FOLDER, name);

// The preview window's working copy of a capture: `Previews/<name>`.
export const workingCopyPathFor = (localDataDir: string, name: string): string =>
  inFolder(localDataDir, PREVIEWS_FOLDER, name);

// The name of a capture saved at `ms`: "<milliseconds>.png".
export const captureName = (ms: number): string => `${ms}.png`;

// The auto-save copy: `Screenshots/<milliseconds>.png` in the local data folder.
export const autoSavePathFor = (localDataDir: string, ms: number): string =>
  capturePathFor(localDataDir, captureName(ms));

// A device frame's preview picture: its picture's name with "_preview"
// before ".png".
export const wrapPreviewName = (wrap: string): string => wrap.replace(/\.png$/, "_preview.png");

// The address of a device-frame picture or preview on the static file server.
export const wrapperAddress = (base: string, fileName: string): string => `${base}/wrappers/${fileName}`;

const RECORDING_PANEL_PREFIX = "screen_recording_panel_";

// `screen_recording_panel_<monitorId>`: the recording overlay of one monitor.
export const recordingPanelLabel = (monitorId: string): string => RECORDING_PANEL_PREFIX + monitorId;

// The monitor id of a recording overlay's label as the number the recording
// commands take; NaN for a label of another form.
export function screenIdOf(label: string): number {
  if (!label.startsWith(RECORDING_PANEL_PREFIX)) return Number.NaN;
  const id = label.slice(RECORDING_PANEL_PREFIX.length);
  return /^\d+$/.test(id) ? Number(id) : Number.NaN;
}
