// The capture panel's endings: copy, save as, the AI actions, the device-frame
// chooser and cancel. Each ends in the finish step, which hides every capture
// panel. What the page and the core provide comes in through `ActionDeps`, so
// the order of the steps can be checked without a page.
import type * as commands from "../shared/commands";
import type { HideFlag } from "../shared/commands";
import { autoSavePathFor, withPngExtension } from "../shared/labels";
import type { ScreenshotEventName } from "../editor";
import { AI_ACTIONS, chooseSavePath, exportCompositeOrEmpty, exportMaskOrEmpty } from "../editor/endings";
import { isCopyable, toPhysicalRect, type Rect } from "./geometry";

// The endings are the editor's screenshot events.
export type ScreenshotAction = ScreenshotEventName;

// The core commands the endings call.
export type CaptureCore = Pick<
  typeof commands,
  "screenshotCropEvent" | "hideFullscreenPanel" | "cropImageEvent" | "openDialogEvent" | "openChooseWrapEvent"
>;

export interface ActionDeps {
  core: CaptureCore;
  // The monitor id of this panel ("" while no capture is shown).
  monitorId(): string;
  region(): Rect;
  ratio: number;
  // The annotation editor is active or being opened (`operation` "leafer").
  editorActive(): boolean;
  // The editor is on the page and will answer a clear with its Destroy signal.
  editorMounted(): boolean;
  // Asks the editor to tear itself down.
  raiseClear(): void;
  closeMessages(): void;
  setCanDraw(v: boolean): void;
  // Empties the page: the capture picture, the region state, the editor flag.
  clearPage(): void;
  exportMask(): Promise<string>;
  exportComposite(): Promise<string>;
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  copyAutoSave(): Promise<boolean>;
  localDataDir(): Promise<string>;
  now(): Date;
  track(eventName: string, content: Record<string, unknown>): void;
  logError(message: string, error?: unknown): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// How long an ending waits for the editor to report that it has closed before
// hiding the panels anyway.
export const EDITOR_TEARDOWN_MS = 1500;
// The device-frame chooser opens this long after the capture has ended.
export const WRAP_DELAY_MS = 100;

const delay = (deps: ActionDeps, ms: number) => new Promise<void>((r) => deps.setTimer(r, ms));

export class CaptureActions {
  private hideFlag: HideFlag = "";
  // Set while an ending waits for the editor's Destroy signal.
  private teardown: { timer: unknown; done: Promise<void>; resolve: () => void } | null = null;

  constructor(private readonly deps: ActionDeps) {}

  // Carries out one action name raised by the toolbar, the editor or the page.
  run(action: ScreenshotAction): Promise<void> {
    switch (action) {
      case "copy":
        return this.copy();
      case "saveAs":
        return this.saveAs();
      case "cancel":
        return this.cancel();
      case "cancelWithStopInactivation":
        this.hideFlag = "stop_inactivation";
        return this.cancel();
      case "withWrap":
        return this.withWrap();
      case "destroy":
        return this.editorClosed();
      default: {
        const kind = AI_ACTIONS[action];
        return kind ? this.ai(kind) : Promise.resolve();
      }
    }
  }

  // The cancel sequence. Resolves once the finish step has run.
  cancel(): Promise<void> {
    const d = this.deps;
    d.closeMessages();
    d.setCanDraw(true);
    if (this.teardown) return this.teardown.done;
    if (d.editorActive() && d.editorMounted()) {
      let resolve!: () => void;
      const done = new Promise<void>((r) => (resolve = r));
      // The editor answers with Destroy; should that never come, the panels
      // are hidden all the same.
      const timer = d.setTimer(() => {
        if (this.teardown?.done !== done) return;
        d.logError("编辑器未响应关闭，直接结束截图");
        void this.editorClosed();
      }, EDITOR_TEARDOWN_MS);
      this.teardown = { timer, done, resolve };
      d.raiseClear();
      return done;
    }
    // No editor on the page (never opened, or its picture could not be had):
    // nothing is there to answer a clear.
    return this.finish();
  }

  // "destroy": the editor has closed. Only an ending waits for it; a stray
  // signal after the panels were hidden must not hide a newer capture.
  private async editorClosed(): Promise<void> {
    const t = this.teardown;
    if (!t) return;
    this.teardown = null;
    this.deps.clearTimer(t.timer);
    await this.finish();
    t.resolve();
  }

  // The finish step.
  private async finish(): Promise<void> {
    const flag = this.hideFlag;
    this.hideFlag = "";
    this.deps.clearPage();
    try {
      await this.deps.core.hideFullscreenPanel({ panelType: "screenshot", flag });
    } catch (e) {
      this.deps.logError("关闭截图面板失败:", e);
    }
  }

  private async autoSavePath(): Promise<string> {
    if (!(await this.deps.copyAutoSave())) return "";
    return autoSavePathFor(await this.deps.localDataDir(), this.deps.now().getTime());
  }

  // What the crop command needs, taken before the page is cleared.
  private cropArgs(region: Rect) {
    return { monitorId: this.deps.monitorId(), ...toPhysicalRect(region, this.deps.ratio) };
  }

  private async crop(region: Rect, mask: string, actionType: "copy" | "saveAs", filePath: string, autoSavePath: string) {
    const args = { ...this.cropArgs(region), maskData: mask, actionType, filePath, autoSavePath };
    const ending = this.cancel();
    try {
      await this.deps.core.screenshotCropEvent(args);
    } catch (e) {
      this.deps.logError("截图处理失败:", e);
    }
    await ending;
  }

  async copy(): Promise<void> {
    const d = this.deps;
    d.track("screenshot", { from: "copy" });
    let autoSavePath: string;
    try {
      autoSavePath = await this.autoSavePath();
    } catch (e) {
      d.logError("handlecopy error", e);
      return this.cancel();
    }
    const region = d.region();
    if (!isCopyable(region)) return;
    const mask = await exportMaskOrEmpty(this.deps);
    await this.crop(region, mask, "copy", "", autoSavePath);
  }

  async saveAs(): Promise<void> {
    const d = this.deps;
    d.track("screenshot", { from: "saveAs" });
    const region = d.region();
    if (!isCopyable(region)) return;
    const chosen = await chooseSavePath(d);
    if (!chosen) return this.cancel();
    let autoSavePath: string;
    try {
      autoSavePath = await this.autoSavePath();
    } catch (e) {
      // The capture stays up: the user may save again or leave with Escape.
      d.logError("handleSaveAs error", e);
      return;
    }
    const mask = await exportMaskOrEmpty(this.deps);
    await this.crop(region, mask, "saveAs", withPngExtension(chosen), autoSavePath);
  }

  async ai(actionType: string): Promise<void> {
    const d = this.deps;
    d.track("ai", { from: actionType });
    const region = d.region();
    const windowId = d.monitorId();
    let opened = false;
    try {
      let data = await exportCompositeOrEmpty(d);
      if (!data) {
        const answer = await d.core.cropImageEvent(this.cropArgs(region));
        data = `data:image/png;base64,${typeof answer === "string" ? answer : ""}`;
      }
      await d.core.openDialogEvent({ actionType, base64Data: data, windowId, qrcodeList: "[]" });
      opened = true;
    } catch (e) {
      d.logError("打开对话框失败:", e);
    }
    // Only a dialog that opened follows the capture; otherwise the main window
    // comes back as after any other ending.
    if (opened) this.hideFlag = "stop_inactivation";
    await this.cancel();
  }

  async withWrap(): Promise<void> {
    const d = this.deps;
    await this.cancel();
    await delay(d, WRAP_DELAY_MS);
    try {
      await d.core.openChooseWrapEvent();
    } catch (e) {
      d.logError("打开选壳窗口失败:", e);
    }
  }

  // For a new capture: drop a pending ending of the previous one.
  reset(): void {
    if (this.teardown) {
      this.deps.clearTimer(this.teardown.timer);
      this.teardown.resolve();
      this.teardown = null;
    }
    this.hideFlag = "";
  }
}
