// The steps an edit's endings share on every page that hosts the editor:
// which events are AI actions, taking the drawings off the editor, and asking
// where a picture is to be saved. Each step logs its own failure and answers
// with an empty value, so an ending goes on without what it could not have.
import { defaultSaveName } from "../shared/labels";
import { texts } from "../shared/texts";
import type { ScreenshotEventName } from "./types";

// The AI action each editor event stands for.
export const AI_ACTIONS: Partial<Record<ScreenshotEventName, string>> = {
  aiExtract: "extract",
  aiTranslate: "translate",
  aiExplain: "explain",
};

export interface SaveDialogOptions {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

// What the shared steps need of the page.
export interface EndingDeps {
  exportMask(): Promise<string>;
  exportComposite(): Promise<string>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  now(): Date;
  logError(message: string, error?: unknown): void;
}

// The drawings alone, as the core lays them over the picture ("" when the
// editor cannot give them).
export async function exportMaskOrEmpty(deps: Pick<EndingDeps, "exportMask" | "logError">): Promise<string> {
  try {
    return await deps.exportMask();
  } catch (e) {
    deps.logError("导出标注失败:", e);
    return "";
  }
}

// The picture with its drawings ("" when the editor cannot give it).
export async function exportCompositeOrEmpty(deps: Pick<EndingDeps, "exportComposite" | "logError">): Promise<string> {
  try {
    return await deps.exportComposite();
  } catch (e) {
    deps.logError("导出标注图片失败:", e);
    return "";
  }
}

// The file the user picks for a PNG, or null when they close the dialog or it
// cannot be opened.
export async function chooseSavePath(deps: Pick<EndingDeps, "saveDialog" | "now" | "logError">): Promise<string | null> {
  try {
    return await deps.saveDialog({
      defaultPath: defaultSaveName(deps.now()),
      filters: [{ name: texts.imageFilter, extensions: ["png"] }],
    });
  } catch (e) {
    deps.logError("保存对话框打开失败:", e);
    return null;
  }
}
