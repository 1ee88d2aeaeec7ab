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
