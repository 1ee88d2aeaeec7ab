// The endings of an edit in the preview window: 确定 writes it over the saved
// capture, 保存 to a file of the user's choice and as a new capture, the AI
// actions hand it to the dialog panel, 取消 drops it. What the page and the
// core provide comes in through `PreviewDeps`, so the steps can be checked
// without a page.
import type * as commands from "../shared/commands";
import { captureName, capturePathFor, withPngExtension, workingCopyPathFor } from "../shared/labels";
import type { ScreenshotEventName } from "../editor";
import { AI_ACTIONS, chooseSavePath, exportCompositeOrEmpty, exportMaskOrEmpty, type EndingDeps } from "../editor/endings";

// The core commands the endings call.
export type PreviewCore = Pick<typeof commands, "editImageSaveEvent" | "openDialogEvent">;

export interface PreviewDeps extends EndingDeps {
  core: PreviewCore;
  // The current picture's file name and the primary monitor's id.
  imageName(): string;
  monitorId(): string;
  localDataDir(): Promise<string>;
  closeMessages(): void;
  // Clears the action being carried out.
  clearEvent(): void;
  // Raises the editor's clear signal (lowered again 100 ms later).
  raiseClear(): void;
  // The editor is on the page and will answer a clear with its Destroy signal.
  editorMounted(): boolean;
  // Back to preview mode.
  toPreview(): void;
  // Shows the capture file at `path` as saved just now; `name` makes it the
  // current picture.
  showSaved(path: string, name?: string): void;
  track(eventName: string, content: Record<string, unknown>): void;
}

export class PreviewActions {
  constructor(private readonly deps: PreviewDeps) {}

  // Carries out one action name raised by the toolbar or the editor.
  run(action: ScreenshotEventName): Promise<void> {
    switch (action) {
      case "copy":
        return this.copy();
      case "saveAs":
        return this.saveAs();
      case "cancel":
      case "cancelWithStopInactivation":
        this.cancel();
        return Promise.resolve();
      case "destroy":
        this.deps.toPreview();
        return Promise.resolve();
      default: {
        const kind = AI_ACTIONS[action];
        return kind ? this.ai(kind) : Promise.resolve();
      }
    }
  }

  // The cancel sequence: the editor tears itself down and its Destroy signal
  // brings the window back to preview mode. With no editor on the page (its
  // working copy not made yet, or never) nothing would answer, so the window
  // goes back at once.
  cancel(): void {
    const d = this.deps;
    d.closeMessages();
    d.clearEvent();
    const answers = d.editorMounted();
    d.raiseClear();
    if (!answers) d.toPreview();
  }

  // 确定: the edit over the saved capture.
  async copy(): Promise<void> {
    const d = this.deps;
    d.track("screenshot", { from: "copy" });
    const name = d.imageName();
    let dir: string;
    try {
      dir = await d.localDataDir();
    } catch (e) {
      d.logError("handlecopy error", e);
      this.cancel();
      return;
    }
    const previewFilePath = workingCopyPathFor(dir, name);
    const screenshotFilePath = capturePathFor(dir, name);
    const maskData = await exportMaskOrEmpty(this.deps);
    this.cancel();
    try {
      await d.core.editImageSaveEvent({
        previewFilePath,
        screenshotFilePath,
        maskData,
        actionType: "save",
        filePath: "",
        saveAsAutoSave: false,
      });
    } catch (e) {
      d.logError("保存编辑失败:", e);
      return;
    }
    d.showSaved(screenshotFilePath);
  }

  // 保存: the edit to a file of the user's choice and as a new capture, which
  // becomes the current picture.
  async saveAs(): Promise<void> {
    const d = this.deps;
    d.track("screenshot", { from: "saveAs" });
    const chosen = await chooseSavePath(d);
    if (!chosen) {
      this.cancel();
      return;
    }
    const name = d.imageName();
    const newName = captureName(d.now().getTime());
    let dir: string;
    try {
      dir = await d.localDataDir();
    } catch (e) {
      d.logError("handleSaveAs error", e);
      this.cancel();
      return;
    }
    const screenshotFilePath = capturePathFor(dir, newName);
    const maskData = await exportMaskOrEmpty(this.deps);
    this.cancel();
    try {
      await d.core.editImageSaveEvent({
        previewFilePath: workingCopyPathFor(dir, name),
        screenshotFilePath,
        maskData,
        actionType: "saveAs",
        filePath: withPngExtension(chosen),
        saveAsAutoSave: true,
      });
    } catch (e) {
      d.logError("另存编辑失败:", e);
      return;
    }
    d.showSaved(screenshotFilePath, newName);
  }

  // The AI actions: the picture with its drawings goes to the dialog panel.
  async ai(actionType: string): Promise<void> {
    const d = this.deps;
    d.track("ai", { from: actionType });
    const data = await exportCompositeOrEmpty(d);
    try {
      await d.core.openDialogEvent({ actionType, base64Data: data, windowId: d.monitorId(), qrcodeList: "[]" });
    } catch (e) {
      d.logError("打开对话框失败:", e);
    }
    this.cancel();
  }
}
