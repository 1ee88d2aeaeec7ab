// The events the pages hear, under the names they travel by: one table, so a
// page cannot drift from the core (or from another page) on a name. Pages
// subscribe with `onEvent`, never with a name of their own.
import { emitTo, listen, type EventCallback, type UnlistenFn } from "./bridge";

export const EVENTS = {
  // The framework's: a settings file changed.
  storeChange: "store://change",
  // A capture panel's page.
  screenshotData: "screenshot_data",
  screenshotClear: "screenshot_clear",
  screenshotDrawn: "screenshot_drawn",
  // A recording overlay's page.
  screenRecordingData: "screen_recording_data",
  screenRecordingClear: "screen_recording_clear",
  screenRecordingDrawn: "screen_recording_drawn",
  // The recorder bar: a recording has started.
  startScreenRecording: "start_screen_recording_event",
  // The video-crop window.
  videoCropData: "video_crop_data",
  videoCropReset: "video_crop_reset",
  // A dialog panel's page.
  dialogData: "dialog_data",
  dialogClear: "dialog_clear",
  // A preview window's page.
  setPreviewData: "set_preview_data",
  // The phone-frame page: its picture.
  mobileWrapPath: "mobile_wrap_path",
  // The toast panel.
  toast: "toast",
  // The shortcut window: read the shortcuts again.
  refresh: "refresh",
  // The main window.
  fileSaved: "file_saved",
  setOtherImage: "set_other_image",
  syncSetting: "sync_setting",
  closeShortcutConflictTip: "close_shortcut_conflict_tip",
  usedScreenRecording: "used_screen_recording_event",
  // From the save window to the main window: a retention value or "clear".
  syncSaveSetting: "sync_save_setting",
} as const;

export type PageEvent = (typeof EVENTS)[keyof typeof EVENTS];

// Subscribes this page to an event; resolves once the core has taken the
// subscription, with the function that ends it.
export const onEvent = <T = unknown>(event: PageEvent, cb: EventCallback<T>): Promise<UnlistenFn> => listen<T>(event, cb);

// Sends an event to the page of the window with that label.
export const emitEventTo = (label: string, event: PageEvent, payload?: unknown): Promise<void> =>
  emitTo(label, event, payload);
