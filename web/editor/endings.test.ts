import { describe, expect, it } from "vitest";
import { chooseSavePath, exportCompositeOrEmpty, exportMaskOrEmpty, type EndingDeps } from "./endings";

// A page whose every call answers `value`, or throws where `fails`.
function page(fails: boolean, value: string | null) {
  const logged: string[] = [];
  const answer = async <T>(v: T): Promise<T> => {
    if (fails) throw new Error("gone");
    return v;
  };
  const deps: EndingDeps = {
    exportMask: () => answer(value ?? ""),
    exportComposite: () => answer(value ?? ""),
    saveDialog: () => answer(value),
    now: () => new Date(2025, 0, 2, 3, 4, 5),
    logError: (message) => logged.push(message),
  };
  return { deps, logged };
}

describe("the shared steps of an ending", () => {
  const steps: Array<[string, (d: EndingDeps) => Promise<string | null>, string | null, string]> = [
    ["the drawings", exportMaskOrEmpty, "", "导出标注失败:"],
    ["the picture with its drawings", exportCompositeOrEmpty, "", "导出标注图片失败:"],
    ["the save dialog", chooseSavePath, null, "保存对话框打开失败:"],
  ];

  it.each(steps)("%s: a failure is logged and answers the empty value", async (_, step, empty, text) => {
    const p = page(true, "data:x");
    await expect(step(p.deps)).resolves.toBe(empty);
    expect(p.logged).toEqual([text]);
  });

  it.each(steps)("%s: what the page gives is passed on, nothing logged", async (_, step) => {
    const p = page(false, "data:x");
    await expect(step(p.deps)).resolves.toBe("data:x");
    expect(p.logged).toEqual([]);
  });

  it("a closed save dialog is no failure", async () => {
    const p = page(false, null);
    await expect(chooseSavePath(p.deps)).resolves.toBeNull();
    expect(p.logged).toEqual([]);
  });
});
