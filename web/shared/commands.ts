// Typed wrappers of the core commands the pages call. Pages call these,
// never `invoke` with a command name of their own.
import { invoke, notify } from "./bridge";

// A region of one monitor's capture in physical pixels.
export interface MonitorRegion {
  monitorId: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

// One code found by the core in the region: box in pixels within the region.
export interface QrCodeData {
  x: number;
  y: number;
  width: number;
  height: number;
  content: string;
  codeType: "url" | "text" | string;
}

export type HideFlag = "" | "stop_inactivation";

export interface ScreenshotCropArgs extends MonitorRegion {
  maskData: string;
  actionType: "copy" | "saveAs";
  filePath: string;
  autoSavePath: string;
}

export interface OpenDialogArgs {
  actionType: string;
  base64Data: string;
  windowId: string;
  qrcodeList: string;
}

// The capture page has subscribed to its events.
export const screenshotPanelLoadedEvent = (): void => notify("screenshot_panel_loaded_event");

// The capture page has painted its picture: the core takes away the still
// picture it showed over the page until then.
export const screenshotPaintedEvent = (): void => notify("screenshot_painted_event");

// The first region of a capture is drawn on this monitor.
export const drawnScreenshotEvent = (): void => notify("drawn_screenshot_event");

// The region as the Base64 text of a PNG; empty when the core could not crop.
export const cropImageEvent = (region: MonitorRegion) => invoke<string>("crop_image_event", { ...region });

export const screenshotQrCodeEvent = (region: MonitorRegion) =>
  invoke<QrCodeData[] | null>("screenshot_qr_code_event", { ...region });

export const screenshotCropEvent = (args: ScreenshotCropArgs) => invoke<null>("screenshot_crop_event", { ...args });

export const hideFullscreenPanel = (args: { panelType: "screenshot" | "screen_recording"; flag: HideFlag }) =>
  invoke<null>("hide_fullscreen_panel", { ...args });

export const hidePanel = (label: string) => invoke<null>("hide_panel", { label });

export const openDialogEvent = (args: OpenDialogArgs) => invoke<null>("open_dialog_event", { ...args });

export const openChooseWrapEvent = () => invoke<null>("open_choose_wrap_event");

// Hides a dialog panel and clears its page, unless the panel is pinned.
export const hideDialogWindow = (label: string) => invoke<null>("hide_dialog_window", { label });
// The main window's commands.
export type ToastType = "success" | "error" | "warning" | "info";
export type PreviewMode = "preview" | "edit";
// The windows the main window asks the core to show.
export type ShownWindow = "shortcut_window" | "save_window" | "more_setting_window" | "about_window";

const nothing = (p: Promise<unknown>) => p.then(() => undefined);

export const openScreenshotEvent = () => nothing(invoke("open_screenshot_event"));
export const openScreenRecordingEvent = () => nothing(invoke("open_screen_recording_event"));
export const switchAutoStart = () => nothing(invoke("switch_auto_start"));
export const showWindow = (label: ShownWindow) => nothing(invoke("show_window", { label }));
export const showToastWindow = (toastType: ToastType, message: string, monitorId: string) =>
  nothing(invoke("show_toast_window", { toastType, message, monitorId }));
export const showPreviewWindow = (imgUrl: string, imageName: string, mode: PreviewMode) =>
  nothing(invoke("show_preview_window", { imgUrl, imageName, mode }));
// Puts the file itself on the clipboard (absolute path).
export const copyFileToClipboard = (path: string) => nothing(invoke("copy_file_to_clipboard", { path }));

// ---- the preview window ----------------------------------------------------

export interface EditImageSaveArgs {
  previewFilePath: string;
  screenshotFilePath: string;
  maskData: string;
  actionType: "save" | "saveAs";
  filePath: string;
  saveAsAutoSave: boolean;
}

// Asks the gallery for the picture before or after the one shown.
export const showOtherImage = (opType: "previous" | "next", imageUrl: string) =>
  invoke<null>("show_other_image", { opType, imageUrl });

// The working copy `Previews/<newFileName>` of a capture, laid by the
// operations; answers its path.
export const previewEditImageEvent = (filePath: string, newFileName: string, operations: string[]) =>
  invoke<string>("preview_edit_image_event", { filePath, newFileName, operations });

export const editImageSaveEvent = (args: EditImageSaveArgs) => invoke<null>("edit_image_save_event", { ...args });

// Minimises or maximises (restores) the calling window.
export const handleWindowAction = (action: "minimize" | "maximize") => invoke<null>("handle_window_action", { action });

export interface ChooseWrapArgs {
  // The frame picture's file name.
  wrapName: string;
  isMobile: boolean;
  // The pointer in logical points of the desktop.
  cursorX: number;
  cursorY: number;
}

// Fetches the frame picture when missing, then frames the monitor under the
// point (or opens the phone-frame panel over it). Fails with a text.
export const chooseWrapEvent = (args: ChooseWrapArgs) => invoke<null>("choose_wrap_event", { ...args });

// Captures what lies under the phone-frame panel into its frame.
export const mobileWrapScreenshotEvent = (wrapName: string) =>
  invoke<null>("mobile_wrap_screenshot_event", { wrapName });

// ---- recording ----

// A region of one monitor's capture in physical pixels, the monitor named by
// its number as the recording commands take it.
export interface ScreenRegion {
  screenId: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Clarity = "1080P" | "720P" | "480P";
export type RecordingFormat = "MP4" | "GIF";

// The recording overlay has subscribed to its events.
export const screenRecordingPanelLoadedEvent = (): void => notify("screen_recording_panel_loaded_event");

// The first region of a recording is drawn on this monitor.
export const drawnScreenRecordingEvent = (): void => notify("drawn_screen_recording_event");

export const startScreenRecordingEvent = (region: ScreenRegion, clarity: Clarity, format: RecordingFormat) =>
  invoke<null>("start_screen_recording_event", { ...region, clarity, format });

export const setRecordingStartTimeEvent = (seconds: number, region: ScreenRegion) =>
  invoke<null>("set_recording_start_time_event", { seconds, ...region });

export const cancelScreenRecordingEvent = (): void => notify("cancel_screen_recording_event");

export const pauseScreenRecordingEvent = () => invoke<null>("pause_screen_recording_event");
export const resumeScreenRecordingEvent = () => invoke<null>("resume_screen_recording_event");
export const stopScreenRecordingEvent = () => invoke<null>("stop_screen_recording_event");

export interface CropVideoArgs {
  actionType: "copy" | "export";
  format: string;
  startTime: number;
  endTime: number;
  outputPath: string;
  cropAdjusted: boolean;
}

export const cropVideoEvent = (args: CropVideoArgs) => invoke<null>("crop_video_event", { ...args });

// ---- the shortcut settings window ----

export type ShortcutKind = "screenshot" | "recording";

const UNREGISTER: Record<ShortcutKind, string> = {
  screenshot: "unregister_screenshot_shortcut",
  recording: "unregister_recording_shortcut",
};
const SYNC: Record<ShortcutKind, string> = {
  screenshot: "sync_screenshot_shortcut_event",
  recording: "sync_recording_shortcut_event",
};
// Frees the combination the store holds for that kind.
export const unregisterShortcut = (kind: ShortcutKind) => nothing(invoke(UNREGISTER[kind]));

// Registers both kinds again from the store and updates the tray's key of
// that kind; nobody waits for it.
export const syncShortcutEvent = (kind: ShortcutKind): void => notify(SYNC[kind]);

// While a shortcut field records keys, the window holds the keyboard: every
// key reaches the field, the combinations held as global shortcuts too.
export const holdShortcutKeyboard = (hold: boolean): void => notify("hold_shortcut_keyboard", { hold });
