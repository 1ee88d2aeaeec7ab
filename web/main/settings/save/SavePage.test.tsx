import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsHandle } from "../../../shared/settings";
import { installFakeCore, ok, removeFakeCore, type Call } from "../../../shared/testing/fakeCore";
import { settleJobs } from "../../../shared/testing/settle";
import { fakeStorePlugin } from "../../../shared/testing/fakeStore";
import { MorePage } from "../more/MorePage";
import { SavePage } from "./SavePage";

// The calls that make the save page's effects, in the order they left.
const EFFECTS = new Set(["plugin:dialog|confirm", "plugin:event|emit_to", "plugin:store|set"]);

let calls: Call[];
let data: Map<string, unknown>;
let answers: boolean[];

function core(stored: Record<string, unknown>) {
  const plugin = fakeStorePlugin();
  data = new Map(Object.entries(stored));
  plugin.files.set("store.json", { rid: 1, data });
  answers = [];
  calls = installFakeCore((call) => {
    if (call.cmd === "plugin:dialog|confirm") return ok(answers.shift() ?? false);
    if (call.cmd === "plugin:event|emit_to") return ok(null);
    return plugin.respond(call);
  }).calls;
}

const effects = () =>
  calls
    .filter((c) => EFFECTS.has(c.cmd))
    .map(({ cmd, args }) => {
      if (cmd === "plugin:dialog|confirm") return ["confirm", args.title, args.message, args.kind, args.okLabel, args.cancelLabel];
      if (cmd === "plugin:event|emit_to") return ["emit", args.target, args.event, args.payload];
      return ["set", args.key, args.value];
    });

const settle = () => settleJobs(10);

async function mount(stored: Record<string, unknown>) {
  core(stored);
  const view = render(<SavePage />);
  await settle();
  calls.length = 0;
  return view;
}

const ticked = (c: HTMLElement) =>
  [...c.querySelectorAll<HTMLInputElement>(".save-retention input")].filter((i) => i.checked).map((i) => i.value);

beforeEach(resetSettingsHandle);
afterEach(() => {
  cleanup();
  removeFakeCore();
});

const LABEL = { permanent: "永久", "30d": "30天", "7d": "7天" } as const;
type V = keyof typeof LABEL;

describe("save window: retention", () => {
  // from, to, the user's answer when asked; "asked" when the change keeps
  // captures for a shorter time.
  const cases: Array<[V, V, boolean]> = [];
  for (const from of ["permanent", "30d", "7d"] as V[])
    for (const to of ["permanent", "30d", "7d"] as V[])
      if (from !== to) for (const answer of [true, false]) cases.push([from, to, answer]);

  it.each(cases)("%s → %s, answered %s", async (from, to, answer) => {
    const { getByLabelText, container } = await mount({ save_time: from, copy_auto_save: true });
    expect(ticked(container)).toEqual([from]);
    answers.push(answer);
    fireEvent.click(getByLabelText(LABEL[to]));
    await settle();
    const shorter = ["permanent", "30d", "7d"].indexOf(to) > ["permanent", "30d", "7d"].indexOf(from);
    const question = [
      "confirm",
      `修改图片保留时间为${LABEL[to]}`,
      `超过${LABEL[to]}的截图将永久删除，你不能撤销此操作`,
      "warning",
      "确定",
      "取消",
    ];
    const change = [
      ["emit", "main", "sync_save_setting", to],
      ["set", "save_time", to],
    ];
    const changes = !shorter || answer;
    expect(effects()).toEqual([...(shorter ? [question] : []), ...(changes ? change : [])]);
    expect(ticked(container)).toEqual([changes ? to : from]);
    expect(data.get("save_time")).toBe(changes ? to : from);
  });

  it("clicking the ticked box keeps it ticked and writes nothing", async () => {
    const { getByLabelText, container } = await mount({ save_time: "30d" });
    fireEvent.click(getByLabelText("30天"));
    await settle();
    expect(effects()).toEqual([]);
    expect(ticked(container)).toEqual(["30d"]);
  });

  it.each([
    ["absent", {}],
    ["empty", { save_time: "" }],
    ["outside the table", { save_time: "1d" }],
    ["of another kind", { save_time: 7 }],
  ])("a stored retention %s shows 永久 and writes nothing", async (_name, stored) => {
    const { container } = await mount(stored);
    expect(ticked(container)).toEqual(["permanent"]);
    expect(effects()).toEqual([]);
  });
});

describe("save window: clear and switch", () => {
  it.each([true, false])("清除所有图片 answered %s only asks and tells the main window", async (answer) => {
    const { getByText } = await mount({ save_time: "7d", copy_auto_save: false });
    answers.push(answer);
    fireEvent.click(getByText("清除所有图片"));
    await settle();
    expect(effects()).toEqual([
      ["confirm", "提示", "确定要清除所有图片？", "warning", "确定", "取消"],
      ...(answer ? [["emit", "main", "sync_save_setting", "clear"]] : []),
    ]);
    expect(data.get("save_time")).toBe("7d");
    expect(data.get("copy_auto_save")).toBe(false);
  });

  it("the auto-save switch writes at once, without asking", async () => {
    const { getByRole } = await mount({ copy_auto_save: true });
    const sw = getByRole("switch");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sw);
    await settle();
    expect(effects()).toEqual([["set", "copy_auto_save", false]]);
    expect(sw.getAttribute("aria-checked")).toBe("false");
  });

  it("a fresh store shows auto-save on and 永久; the more-setting page both switches on", async () => {
    const { getByRole, container } = await mount({});
    expect(getByRole("switch").getAttribute("aria-checked")).toBe("true");
    expect(ticked(container)).toEqual(["permanent"]);
    cleanup();
    core({});
    const more = render(<MorePage />);
    await settle();
    expect(more.getAllByRole("switch").map((s) => s.getAttribute("aria-checked"))).toEqual(["true", "true"]);
  });
});

describe("more-setting window", () => {
  it("shows the stored switches and writes each change at once", async () => {
    core({ hide_home_screenshot: false, open_qrcode_url: true });
    const { getAllByRole, getByText } = render(<MorePage />);
    await settle();
    expect(getByText("截图及录屏隐藏主界面：")).not.toBeNull();
    const [hide, qr] = getAllByRole("switch");
    expect([hide, qr].map((s) => s.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    calls.length = 0;
    fireEvent.click(hide);
    fireEvent.click(qr);
    await settle();
    expect(effects()).toEqual([
      ["set", "hide_home_screenshot", true],
      ["set", "open_qrcode_url", false],
    ]);
    expect([data.get("hide_home_screenshot"), data.get("open_qrcode_url")]).toEqual([true, false]);
  });
});
