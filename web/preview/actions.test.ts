import { describe, expect, it } from "vitest";
import { PreviewActions, type PreviewDeps } from "./actions";

const L = "/home/u/.local/share/app";
const NOW = new Date(2025, 0, 2, 3, 4, 5, 6);

// A page and core that write down every step in order; the editor answers a
// clear with its Destroy signal when it is on the page.
function fakePage(opts: { editor?: boolean; dialog?: string | null; fail?: string[]; noDataDir?: boolean } = {}) {
  const steps: string[] = [];
  const calls: Array<{ cmd: string; args: unknown }> = [];
  let actions!: PreviewActions;
  const call = async (cmd: string, args: unknown): Promise<null> => {
    steps.push(cmd);
    calls.push({ cmd, args });
    if (opts.fail?.includes(cmd)) throw "图片保存失败";
    return null;
  };
  const editor = opts.editor ?? true;
  const deps: PreviewDeps = {
    core: {
      editImageSaveEvent: (args) => call("edit_image_save_event", args),
      openDialogEvent: (args) => call("open_dialog_event", args),
    },
    imageName: () => "1765000000000.png",
    monitorId: () => "7",
    localDataDir: async () => {
      if (opts.noDataDir) throw "no folder";
      return `${L}/`;
    },
    exportMask: async () => {
      steps.push("exportMask");
      return editor ? "data:image/png;base64,TUFTSw==" : "";
    },
    exportComposite: async () => {
      steps.push("exportComposite");
      return editor ? "data:image/png;base64,Q09NUA==" : "";
    },
    saveDialog: async (o) => {
      steps.push(`saveDialog ${o.defaultPath} ${JSON.stringify(o.filters)}`);
      return opts.dialog === undefined ? "/home/u/out" : opts.dialog;
    },
    closeMessages: () => steps.push("closeMessages"),
    clearEvent: () => steps.push("clearEvent"),
    raiseClear: () => {
      steps.push("raiseClear");
      if (editor) queueMicrotask(() => void actions.run("destroy"));
    },
    editorMounted: () => editor,
    toPreview: () => steps.push("toPreview"),
    showSaved: (path, name) => steps.push(`showSaved ${path}${name ? ` as ${name}` : ""}`),
    now: () => NOW,
    track: (name, content) => steps.push(`track ${name} ${JSON.stringify(content)}`),
    logError: (m) => steps.push(`log ${m}`),
  };
  actions = new PreviewActions(deps);
  return { actions, steps, calls };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const cancelled = ["closeMessages", "clearEvent", "raiseClear"];

describe("the endings of an edit", () => {
  it("确定 writes the edit over the capture and shows it", async () => {
    const p = fakePage();
    await p.actions.run("copy");
    await settle();
    expect(p.calls).toEqual([
      {
        cmd: "edit_image_save_event",
        args: {
          previewFilePath: `${L}/Previews/1765000000000.png`,
          screenshotFilePath: `${L}/Screenshots/1765000000000.png`,
          maskData: "data:image/png;base64,TUFTSw==",
          actionType: "save",
          filePath: "",
          saveAsAutoSave: false,
        },
      },
    ]);
    // The mask is taken before the editor is torn down, the command sent after.
    expect(p.steps).toEqual([
      'track screenshot {"from":"copy"}',
      "exportMask",
      ...cancelled,
      "edit_image_save_event",
      "toPreview",
      `showSaved ${L}/Screenshots/1765000000000.png`,
    ]);
  });

  it("保存 writes the chosen file and a new capture, which becomes the picture shown", async () => {
    const p = fakePage({ dialog: "/home/u/out" });
    await p.actions.run("saveAs");
    await settle();
    const ms = NOW.getTime();
    expect(p.calls[0].args).toEqual({
      previewFilePath: `${L}/Previews/1765000000000.png`,
      screenshotFilePath: `${L}/Screenshots/${ms}.png`,
      maskData: "data:image/png;base64,TUFTSw==",
      actionType: "saveAs",
      filePath: "/home/u/out.png",
      saveAsAutoSave: true,
    });
    expect(p.steps[1]).toBe('saveDialog tk_20250102030405.png [{"name":"Image","extensions":["png"]}]');
    expect(p.steps).toContain(`showSaved ${L}/Screenshots/${ms}.png as ${ms}.png`);
  });

  it.each([
    { what: "a dismissed save dialog", action: "saveAs" as const, opts: { dialog: null } },
    { what: "a local data folder that cannot be found", action: "copy" as const, opts: { noDataDir: true } },
  ])("$what drops the edit and writes nothing", async ({ action, opts }) => {
    const p = fakePage(opts);
    await p.actions.run(action);
    await settle();
    expect(p.calls).toEqual([]);
    expect(p.steps.slice(-4)).toEqual([...cancelled, "toPreview"]);
  });

  it("a save the core refuses shows nothing new", async () => {
    const p = fakePage({ fail: ["edit_image_save_event"] });
    await p.actions.run("copy");
    await settle();
    expect(p.steps.some((s) => s.startsWith("showSaved"))).toBe(false);
    expect(p.steps).toContain("toPreview");
  });

  it.each([
    { action: "aiExtract" as const, kind: "extract" },
    { action: "aiTranslate" as const, kind: "translate" },
    { action: "aiExplain" as const, kind: "explain" },
  ])("$action hands the picture with its drawings to the dialog", async ({ action, kind }) => {
    const p = fakePage();
    await p.actions.run(action);
    await settle();
    expect(p.calls).toEqual([
      {
        cmd: "open_dialog_event",
        args: { actionType: kind, base64Data: "data:image/png;base64,Q09NUA==", windowId: "7", qrcodeList: "[]" },
      },
    ]);
    expect(p.steps).toEqual([`track ai {"from":"${kind}"}`, "exportComposite", "open_dialog_event", ...cancelled, "toPreview"]);
  });

  it("取消 without an editor on the page goes back to preview at once", async () => {
    const p = fakePage({ editor: false });
    await p.actions.run("cancel");
    expect(p.steps).toEqual([...cancelled, "toPreview"]);
  });
});
