import { describe, expect, it } from "vitest";
import { CaptureActions, type ActionDeps, type ScreenshotAction } from "./actions";
import type { Rect } from "./geometry";

// A page and core that write down every step in order. Timers run when the
// test says so; the editor answers a clear only when asked to.
function fakePage(opts: {
  editor?: boolean;
  editorAnswers?: boolean;
  autoSave?: boolean | "fails";
  dialog?: string | null | "fails";
  region?: Rect;
  mask?: string;
  composite?: string;
  fail?: string[];
} = {}) {
  const steps: string[] = [];
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  let editor = opts.editor ?? false;
  let actions!: CaptureActions;
  const call = async (cmd: string, args?: object): Promise<null> => {
    steps.push(cmd);
    calls.push({ cmd, args: args as Record<string, unknown> | undefined });
    if (opts.fail?.includes(cmd)) throw "not available in this build yet";
    return null;
  };
  const deps: ActionDeps = {
    core: {
      screenshotCropEvent: (args) => call("screenshot_crop_event", args),
      hideFullscreenPanel: (args) => call("hide_fullscreen_panel", args),
      cropImageEvent: (region) => call("crop_image_event", region).then(() => "QUJD"),
      openDialogEvent: (args) => call("open_dialog_event", args),
      openChooseWrapEvent: () => call("open_choose_wrap_event"),
    },
    monitorId: () => "2",
    region: () => opts.region ?? { x: 10.25, y: 20.75, width: 100.5, height: 50.25 },
    ratio: 2,
    editorActive: () => editor,
    editorMounted: () => editor,
    raiseClear: () => {
      steps.push("raiseClear");
      if (opts.editorAnswers !== false) {
        queueMicrotask(() => {
          editor = false;
          void actions.run("destroy");
        });
      }
    },
    closeMessages: () => steps.push("closeMessages"),
    setCanDraw: () => {},
    clearPage: () => steps.push("clearPage"),
    exportMask: async () => {
      steps.push("exportMask");
      return editor ? (opts.mask ?? "data:image/png;base64,TUFTSw==") : "";
    },
    exportComposite: async () => {
      steps.push("exportComposite");
      return editor ? (opts.composite ?? "data:image/png;base64,Q09NUA==") : "";
    },
    saveDialog: async (o) => {
      steps.push(`saveDialog ${o.defaultPath} ${JSON.stringify(o.filters)}`);
      if (opts.dialog === "fails") throw "dialog broke";
      return opts.dialog === undefined ? "/home/u/shot" : opts.dialog;
    },
    copyAutoSave: async () => {
      if (opts.autoSave === "fails") throw "store unavailable";
      return opts.autoSave ?? false;
    },
    localDataDir: async () => "/home/u/.local/share/app/",
    now: () => new Date(2025, 0, 2, 3, 4, 5, 0),
    track: (name, content) => steps.push(`track ${name} ${JSON.stringify(content)}`),
    logError: (m) => steps.push(`log ${m}`),
    setTimer: (fn, ms) => {
      const t = { fn, ms, live: true };
      timers.push(t);
      return t;
    },
    clearTimer: (h) => {
      (h as { live: boolean }).live = false;
    },
  };
  actions = new CaptureActions(deps);
  const flushTimers = async () => {
    for (let i = 0; i < 10; i++) {
      await new Promise((r) => setTimeout(r, 0));
      const t = timers.find((x) => x.live);
      if (!t) continue;
      t.live = false;
      t.fn();
    }
  };
  return { steps, calls, actions, flushTimers };
}

const cropCall = (calls: Array<{ cmd: string; args?: Record<string, unknown> }>) =>
  calls.find((c) => c.cmd === "screenshot_crop_event")?.args;
const hides = (calls: Array<{ cmd: string; args?: Record<string, unknown> }>) =>
  calls.filter((c) => c.cmd === "hide_fullscreen_panel").map((c) => c.args);

describe("order of the steps of each ending", () => {
  const cases: Array<{ name: string; action: ScreenshotAction; page: Parameters<typeof fakePage>[0]; want: string[] }> = [
    {
      name: "copy without the editor hides before the crop",
      action: "copy",
      page: {},
      want: ['track screenshot {"from":"copy"}', "exportMask", "closeMessages", "clearPage", "hide_fullscreen_panel", "screenshot_crop_event"],
    },
    {
      name: "copy with the editor waits for it to close before hiding",
      action: "copy",
      page: { editor: true },
      want: ['track screenshot {"from":"copy"}', "exportMask", "closeMessages", "raiseClear", "screenshot_crop_event", "clearPage", "hide_fullscreen_panel"],
    },
    {
      name: "save as asks for the file first",
      action: "saveAs",
      page: {},
      want: [
        'track screenshot {"from":"saveAs"}',
        'saveDialog tk_20250102030405.png [{"name":"Image","extensions":["png"]}]',
        "exportMask",
        "closeMessages",
        "clearPage",
        "hide_fullscreen_panel",
        "screenshot_crop_event",
      ],
    },
    {
      name: "a dismissed save dialog ends the capture without a file",
      action: "saveAs",
      page: { dialog: null, editor: true },
      want: ['track screenshot {"from":"saveAs"}', expect.stringMatching(/^saveDialog/) as unknown as string, "closeMessages", "raiseClear", "clearPage", "hide_fullscreen_panel"],
    },
    {
      name: "AI without the editor sends the core's crop",
      action: "aiExplain",
      page: {},
      want: ['track ai {"from":"explain"}', "exportComposite", "crop_image_event", "open_dialog_event", "closeMessages", "clearPage", "hide_fullscreen_panel"],
    },
    {
      name: "AI with the editor sends the picture with the drawings",
      action: "aiTranslate",
      page: { editor: true },
      want: ['track ai {"from":"translate"}', "exportComposite", "open_dialog_event", "closeMessages", "raiseClear", "clearPage", "hide_fullscreen_panel"],
    },
    {
      name: "the device frame ends the capture, then opens the chooser",
      action: "withWrap",
      page: {},
      want: ["closeMessages", "clearPage", "hide_fullscreen_panel", "open_choose_wrap_event"],
    },
    {
      name: "cancel with the editor closes it first",
      action: "cancel",
      page: { editor: true },
      want: ["closeMessages", "raiseClear", "clearPage", "hide_fullscreen_panel"],
    },
  ];
  it.each(cases)("$name", async ({ action, page, want }) => {
    const p = fakePage(page);
    const run = p.actions.run(action);
    await p.flushTimers();
    await run;
    expect(p.steps).toEqual(want);
  });
});

describe("what the core is sent", () => {
  it("copy: the region in physical pixels, no mask and no auto-save path by default", async () => {
    const p = fakePage();
    await p.actions.run("copy");
    expect(cropCall(p.calls)).toEqual({
      monitorId: "2", x: 21, y: 42, width: 201, height: 101,
      maskData: "", actionType: "copy", filePath: "", autoSavePath: "",
    });
    expect(hides(p.calls)).toEqual([{ panelType: "screenshot", flag: "" }]);
  });

  it("copy with auto-save on: the absolute Screenshots path with the milliseconds; the editor's mask", async () => {
    const p = fakePage({ autoSave: true, editor: true });
    await p.actions.run("copy");
    const ms = new Date(2025, 0, 2, 3, 4, 5, 0).getTime();
    expect(cropCall(p.calls)).toMatchObject({
      maskData: "data:image/png;base64,TUFTSw==",
      autoSavePath: `/home/u/.local/share/app/Screenshots/${ms}.png`,
    });
  });

  it("save as appends .png when the dialog drops it", async () => {
    const p = fakePage({ dialog: "/home/u/shot" });
    await p.actions.run("saveAs");
    expect(cropCall(p.calls)).toMatchObject({ actionType: "saveAs", filePath: "/home/u/shot.png" });
  });

  it("AI actions: the crop as a data URL, and the dialog keeps the main window away", async () => {
    const p = fakePage();
    await p.actions.run("aiExtract");
    expect(p.calls.find((c) => c.cmd === "open_dialog_event")?.args).toEqual({
      actionType: "extract", base64Data: "data:image/png;base64,QUJD", windowId: "2", qrcodeList: "[]",
    });
    expect(hides(p.calls)).toEqual([{ panelType: "screenshot", flag: "stop_inactivation" }]);
  });

  it("the stop-inactivation flag goes with one hide only", async () => {
    const p = fakePage();
    await p.actions.run("cancelWithStopInactivation");
    await p.actions.run("cancel");
    expect(hides(p.calls).map((h) => h!.flag)).toEqual(["stop_inactivation", ""]);
  });
});

describe("no ending leaves the panels up", () => {
  it.each([
    { name: "the editor never answers the clear", page: { editor: true, editorAnswers: false }, action: "copy" as const },
    { name: "the dialog command is not available", page: { fail: ["open_dialog_event"] }, action: "aiExplain" as const },
    { name: "the crop for the AI dialog fails", page: { fail: ["crop_image_event"] }, action: "aiExtract" as const },
    { name: "the chooser command is not available", page: { fail: ["open_choose_wrap_event"] }, action: "withWrap" as const },
    { name: "the crop command fails", page: { fail: ["screenshot_crop_event"] }, action: "copy" as const },
    { name: "the auto-save setting cannot be read", page: { autoSave: "fails" as const }, action: "copy" as const },
    { name: "the save dialog fails", page: { dialog: "fails" as const }, action: "saveAs" as const },
  ])("$name", async ({ page, action }) => {
    const p = fakePage(page);
    const run = p.actions.run(action);
    await p.flushTimers();
    await run;
    expect(hides(p.calls)).toHaveLength(1);
    expect(hides(p.calls)[0]!.flag).toBe("");
  });

  it("the editor's late answer after the fallback hides nothing more", async () => {
    const p = fakePage({ editor: true, editorAnswers: false });
    const run = p.actions.run("cancel");
    await p.flushTimers();
    await run;
    await p.actions.run("destroy");
    expect(hides(p.calls)).toHaveLength(1);
  });
});

describe("nothing to copy", () => {
  it.each([
    { name: "no region", region: { x: 0, y: 0, width: 0, height: 0 } },
    { name: "a region of zero height", region: { x: 10, y: 10, width: 100, height: 0 } },
  ])("$name: the capture stays shown", async ({ region }) => {
    const p = fakePage({ region });
    await p.actions.run("copy");
    expect(p.calls).toEqual([]);
  });
});
