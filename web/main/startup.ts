// Work every page of the index.html entry does once it is shown.
import { currentLabel } from "../shared/bridge";
import { BaseDirectory, exists, mkdir, readDir, remove } from "../shared/fw/fs";
import { setWebviewPosition } from "../shared/fw/window";
import { MAIN_WINDOW, PREVIEWS_FOLDER, RECORDINGS_FOLDER, SCREENSHOTS_FOLDER, THUMBNAILS_FOLDER } from "../shared/labels";

export const CAPTURE_FOLDERS = [SCREENSHOTS_FOLDER, THUMBNAILS_FOLDER, PREVIEWS_FOLDER, RECORDINGS_FOLDER] as const;

const local = { baseDir: BaseDirectory.AppLocalData };

// Creates each capture folder of the local data folder that is missing, in
// order. Also used by the gallery. Rejects with the first failure.
export async function ensureCaptureFolders(): Promise<void> {
  for (const name of CAPTURE_FOLDERS) {
    if (!(await exists(name, local))) await mkdir(name, { ...local, recursive: true });
  }
}

// Removes the work folders that recordings left in "ScreenRecordings"; the
// finished clips directly in it stay. The removals run side by side and a
// failure is ignored.
export async function removeRecordingWorkFolders(): Promise<void> {
  if (!(await exists(RECORDINGS_FOLDER, local))) return;
  const entries = await readDir(RECORDINGS_FOLDER, local);
  for (const entry of entries) {
    if (!entry.isDirectory) continue;
    remove(`${RECORDINGS_FOLDER}/${entry.name}`, { ...local, recursive: true }).catch(() => {});
  }
}

// Only the main window's page, built once at application start, cleans up:
// the device-frame chooser starts its page again on every use, possibly
// while a recording (or the trim window's recording) uses its work folder.
export const cleansUp = (label: string): boolean => label === MAIN_WINDOW;

export function runStartupSteps(label: string = currentLabel()): void {
  ensureCaptureFolders().catch(() => {});
  if (cleansUp(label)) removeRecordingWorkFolders().catch(() => {});
  setTimeout(() => setWebviewPosition({ x: 0, y: 0 }), 1000);
}
