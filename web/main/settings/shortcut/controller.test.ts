import { describe, expect, it } from "vitest";
import { ShortcutController, type ShortcutDeps } from "./controller";
import { texts } from "../../../shared/texts";
import { DESKTOP_BINDS, desktopBoundCommand, KIND_INFO, type KeyInput, type Kind } from "./keys";

// A core over one registry of held combinations, as the real one keeps it:
// the page's test registration and the core's own shortcuts share it.
function fakeCore(stored: Record<string, unknown> = {}) {
  const data = new Map<string, unknown>(Object.entries(stored));
  const held = new Set<string>();
  const keyOf = (kind: Kind) => (kind === "screenshot" ? "shortcut_screenshot" : "shortcut_recording");
  const registerStored = () => {
    held.clear();
    for (const kind of ["screenshot", "recording"] as Kind[]) {
      const text = data.get(keyOf(kind));
      if (typeof text === "string" && text !== "") held.add(text);
    }
  };
  registerStored();
  const calls: string[] = [];
  const messages: string[] = [];
  const blurred: Kind[] = [];
  const holds: boolean[] = [];
  const sizes: number[] = [];
  const warnings: unknown[][] = [];
  const errors: string[] = [];
  let resizeFails = false;
  const deps: ShortcutDeps = {
    async get(key) {
      return data.get(key);
    },
    async set(key, value) {
      calls.push(`write ${key}=${JSON.stringify(value)}`);
      data.set(key, value);
    },
    async unregister(kind) {
      calls.push(`unregister ${kind}`);
      const text = data.get(keyOf(kind));
      if (typeof text === "string") held.delete(text);
    },
    sync(kind) {
      calls.push(`sync ${kind}`);
      registerStored();
    },
    async testRegister(text) {
      calls.push(`register ${text}`);
      if (held.has(text)) throw new Error(`${text} is already registered by this application`);
      held.add(text);
    },
    async setSize(size) {
      if (resizeFails) throw new Error("no window");
      sizes.push(size.height);
    },
    holdKeyboard: (hold) => holds.push(hold),
    blur: (kind) => blurred.push(kind),
    message: (kind, text) => messages.push(`${kind} ${text}`),
    warn: (...args) => warnings.push(args),
    error: (label) => errors.push(label),
  };
  return {
    deps,
    data,
    held,
    calls,
    messages,
    blurred,
    holds,
    sizes,
    warnings,
    errors,
    failResize: () => {
      resizeFails = true;
    },
  };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

// Key events as WebKitGTK sends them: Super is "OSLeft" and never sets
// `metaKey`; the other modifiers set their flag while down, on their own
// key-down too.
const CODES: Record<string, { code: string; key: string }> = {
  OS: { code: "OSLeft", key: "Meta" },
  Shift: { code: "ShiftLeft", key: "Shift" },
  Alt: { code: "AltLeft", key: "Alt" },
  Ctrl: { code: "ControlLeft", key: "Control" },
  Z: { code: "KeyZ", key: "Z" },
  A: { code: "KeyA", key: "a" },
  R: { code: "KeyR", key: "R" },
  Numpad1: { code: "Numpad1", key: "1" },
  Backspace: { code: "Backspace", key: "Backspace" },
  Escape: { code: "Escape", key: "Escape" },
};

// "OS↓ Shift↓ Z↓ Shift↑", "Alt↓ A:å↓" (a key with the character it types).
async function typeInto(c: ShortcutController, kind: Kind, sequence: string) {
  const down = new Set<string>();
  for (const step of sequence.split(" ")) {
    const press = step.endsWith("↓");
    const [name, typed] = step.slice(0, -1).split(":");
    const k = CODES[name];
    if (press) down.add(name);
    else down.delete(name);
    const e: KeyInput = {
      code: k.code,
      key: typed ?? k.key,
      ctrlKey: down.has("Ctrl"),
      altKey: down.has("Alt"),
      shiftKey: down.has("Shift"),
      metaKey: false,
    };
    await (press ? c.keyDown(kind, e) : c.keyUp(kind, e));
  }
  await settle();
}

const PRESETS = ["Cmd+Shift+Z", "Shift+Option+A", "Shift+Cmd+A", "Ctrl+Option+A"];
const STORED = { shortcut_screenshot: "Ctrl+Option+A", shortcut_recording: "Cmd+Shift+R" };

describe("keys typed into the screenshot field", () => {
  const commitOf = (text: string) => [
    "unregister screenshot",
    `write shortcut_screenshot="${text}"`,
    `register ${text}`,
    "unregister screenshot",
    "sync screenshot",
  ];
  const cleared = ['write shortcut_screenshot=""', "unregister screenshot", "sync screenshot"];
  const cases: Array<{
    keys: string;
    shown: string;
    stored: string;
    calls: string[];
    messages: string[];
    open: boolean;
  }> = [
    {
      keys: "OS↓ Shift↓ Z↓ Z↑ Shift↑ OS↑",
      shown: "Cmd+Shift+Z",
      stored: "Cmd+Shift+Z",
      calls: commitOf("Cmd+Shift+Z"),
      messages: ["success 设置成功"],
      open: false,
    },
    {
      keys: "Shift↓ OS↓ A↓ A↑ Shift↑",
      shown: "Shift+Cmd+A",
      stored: "Shift+Cmd+A",
      calls: commitOf("Shift+Cmd+A"),
      messages: ["success 设置成功"],
      open: false,
    },
    {
      keys: "OS↓ Shift↓ A↓ OS↑",
      shown: "Cmd+Shift+A",
      stored: "Cmd+Shift+A",
      calls: commitOf("Cmd+Shift+A"),
      messages: ["success 设置成功"],
      open: false,
    },
    {
      keys: "Alt↓ A:å↓ A:å↑ Alt↑",
      shown: "Option+A",
      stored: "Option+A",
      calls: commitOf("Option+A"),
      messages: ["success 设置成功"],
      open: false,
    },
    { keys: "OS↓ OS↑", shown: "", stored: "", calls: cleared, messages: [], open: false },
    { keys: "A↓ A↑", shown: "Ctrl+Option+A", stored: "Ctrl+Option+A", calls: [], messages: ["warning 该按键无法使用"], open: true },
    {
      keys: "OS↓ Numpad1↓ OS↑",
      shown: "",
      stored: "",
      calls: ["unregister screenshot", ...cleared],
      messages: ["warning 该快捷键不支持使用"],
      open: false,
    },
    {
      // The recording shortcut's combination: the registry refuses it.
      keys: "OS↓ Shift↓ R↓ Shift↑ OS↑",
      shown: "",
      stored: "",
      calls: ["unregister screenshot", 'write shortcut_screenshot="Cmd+Shift+R"', "register Cmd+Shift+R", ...cleared],
      messages: ["warning 该快捷键已被使用"],
      open: false,
    },
    { keys: "Backspace↓", shown: "", stored: "", calls: cleared, messages: [], open: false },
    { keys: "Escape↓ Escape↑", shown: "Ctrl+Option+A", stored: "Ctrl+Option+A", calls: [], messages: [], open: true },
  ];

  it.each(cases)("$keys", async ({ keys, shown, stored, calls, messages, open }) => {
    const core = fakeCore(STORED);
    const c = new ShortcutController(core.deps);
    await c.load();
    await c.focus("screenshot");
    await typeInto(c, "screenshot", keys);

    const view = c.store.getState();
    expect(view.screenshot.shown).toBe(shown);
    expect(core.data.get("shortcut_screenshot")).toBe(stored);
    expect(core.calls).toEqual(calls);
    expect(core.messages).toEqual(messages);
    expect(view.screenshot.open).toBe(open);
    expect(view.screenshot.pending).toBe("");
    expect(view.pressed).toEqual([]);
    // A preset is ticked only when the shown text is exactly it.
    expect(PRESETS.filter((p) => p === view.screenshot.shown)).toEqual(PRESETS.includes(shown) ? [shown] : []);
    // The focus leaves the field only after a combination was set.
    expect(core.blurred).toEqual(messages[0]?.startsWith("success") ? ["screenshot"] : []);
    // The recording shortcut is never touched.
    expect(core.data.get("shortcut_recording")).toBe("Cmd+Shift+R");
    expect(core.held.has("Cmd+Shift+R")).toBe(true);
  });

  it("shows the combination while it is typed, modifiers in press order", async () => {
    const c = new ShortcutController(fakeCore(STORED).deps);
    await c.focus("screenshot");
    const shown: string[] = [""];
    c.store.subscribe((s) => {
      if (shown[shown.length - 1] !== s.screenshot.shown) shown.push(s.screenshot.shown);
    });
    await typeInto(c, "screenshot", "OS↓ Shift↓ Z↓");
    expect(shown).toEqual(["", "Cmd+", "Cmd+Shift+", "Cmd+Shift+Z"]);
    expect(c.store.getState().pressed).toEqual(["Cmd", "Shift"]);
  });

  it("commits when the first modifier goes up, not when the key does", async () => {
    const core = fakeCore(STORED);
    const c = new ShortcutController(core.deps);
    await c.focus("screenshot");
    await typeInto(c, "screenshot", "Ctrl↓ Shift↓ Z↓ Z↑");
    expect(core.calls).toEqual([]);
    await typeInto(c, "screenshot", "Ctrl↑");
    expect(core.data.get("shortcut_screenshot")).toBe("Ctrl+Shift+Z");
    // The second modifier's release finds nothing pressed any more.
    await typeInto(c, "screenshot", "Shift↑");
    expect(core.calls.filter((x) => x.startsWith("register"))).toEqual(["register Ctrl+Shift+Z"]);
  });

  it("waits for the unregistering and the write, not for the test registration", async () => {
    const core = fakeCore(STORED);
    let answer: (() => void) | undefined;
    core.deps.testRegister = (text) => {
      core.calls.push(`register ${text}`);
      return new Promise<void>((r) => (answer = r));
    };
    const c = new ShortcutController(core.deps);
    await c.focus("screenshot");
    await typeInto(c, "screenshot", "OS↓ Shift↓ Z↓ Shift↑");
    expect(core.calls).toEqual(["unregister screenshot", 'write shortcut_screenshot="Cmd+Shift+Z"', "register Cmd+Shift+Z"]);
    // Pending is emptied at once; the list waits for the answer.
    expect(c.store.getState().screenshot.pending).toBe("");
    expect(c.store.getState().screenshot.open).toBe(true);
    answer!();
    await settle();
    expect(core.calls.slice(3)).toEqual(["unregister screenshot", "sync screenshot"]);
    expect(core.messages).toEqual(["success 设置成功"]);
  });
});

describe("a desktop that binds the keys itself", () => {
  // As the framework refuses every registration there: the program's command line.
  const refusal = `${DESKTOP_BINDS}'/opt/My Apps/tovik-screenshot'`;
  it.each([
    { kind: "screenshot" as Kind, keys: "OS↓ Shift↓ Z↓ Shift↑ OS↑", argument: "--screenshot" },
    { kind: "recording" as Kind, keys: "Ctrl↓ Alt↓ R↓ Alt↑ Ctrl↑", argument: "--record" },
  ])("$kind: the window says which command to bind, and holds no shortcut", async ({ kind, keys, argument }) => {
    const core = fakeCore(STORED);
    const shown: Array<[string, number | undefined]> = [];
    core.deps.testRegister = async (text) => {
      core.calls.push(`register ${text}`);
      throw refusal;
    };
    core.deps.message = (k, text, seconds) => shown.push([`${k} ${text}`, seconds]);
    const c = new ShortcutController(core.deps);
    await c.focus(kind);
    await typeInto(c, kind, keys);
    expect(shown).toHaveLength(1);
    expect(shown[0][0]).toBe(`warning ${texts.shortcutBoundByDesktop}'/opt/My Apps/tovik-screenshot' ${argument}`);
    expect(shown[0][1]).toBeGreaterThan(3);
    expect(c.store.getState()[kind].shown).toBe("");
    expect(core.data.get(KIND_INFO[kind].storeKey)).toBe("");
  });

  it.each([
    [`${DESKTOP_BINDS}'/usr/bin/tovik-screenshot'`, "screenshot", "'/usr/bin/tovik-screenshot' --screenshot"],
    [`${DESKTOP_BINDS}'/usr/bin/tovik-screenshot'`, "recording", "'/usr/bin/tovik-screenshot' --record"],
    [DESKTOP_BINDS, "screenshot", null],
    ["Shift+Cmd+Z is already held by another program", "screenshot", null],
    [new Error(`${DESKTOP_BINDS}'/x'`), "screenshot", null],
    [undefined, "screenshot", null],
  ] as Array<[unknown, Kind, string | null]>)("%s (%s) → %s", (error, kind, command) => {
    expect(desktopBoundCommand(kind, error)).toBe(command);
  });
});

describe("presets", () => {
  it("a preset another program holds warns and stores nothing; a free one is set", async () => {
    const core = fakeCore({ ...STORED, shortcut_conflicts: ["Cmd+Shift+Z"] });
    const c = new ShortcutController(core.deps);
    await c.load();
    await c.focus("screenshot");
    await c.choosePreset("screenshot", "Cmd+Shift+Z");
    expect(core.messages).toEqual(["warning 该快捷键与其他应用冲突"]);
    expect(core.calls).toEqual([]);
    expect(c.store.getState().screenshot.open).toBe(true);

    await c.choosePreset("screenshot", "Shift+Cmd+A");
    expect(core.calls).toEqual(['write shortcut_screenshot="Shift+Cmd+A"', "unregister screenshot", "sync screenshot"]);
    expect(core.messages[1]).toBe("success 设置成功");
    expect(c.store.getState().screenshot).toMatchObject({ shown: "Shift+Cmd+A", open: false });
  });
});

describe("the lists and the window's size", () => {
  it("one list, both lists, one click outside both", async () => {
    const core = fakeCore(STORED);
    const c = new ShortcutController(core.deps);
    await c.focus("screenshot");
    expect(core.sizes).toEqual([421]);
    expect(core.holds).toEqual([true]);

    // A click inside the open list leaves it open.
    await c.pageClicked((cls) => cls === "screenshot-preset-list");
    expect(c.store.getState().screenshot.open).toBe(true);

    // The other field takes the focus: both lists are open.
    c.blurred("screenshot");
    await c.focus("recording");
    expect(c.store.getState().screenshot.open && c.store.getState().recording.open).toBe(true);
    expect(core.sizes).toEqual([421, 421]);

    await c.pageClicked(() => false);
    expect(c.store.getState().screenshot.open || c.store.getState().recording.open).toBe(false);
    // The window shrinks once, when the last list closes.
    expect(core.sizes).toEqual([421, 421, 220]);
    expect(core.holds).toEqual([true, false, true, false]);
  });

  it("closing the list with modifiers down commits what was typed", async () => {
    const core = fakeCore(STORED);
    const c = new ShortcutController(core.deps);
    await c.focus("screenshot");
    await typeInto(c, "screenshot", "Ctrl↓ Alt↓ A↓");
    await c.pageClicked(() => false);
    await settle();
    expect(core.data.get("shortcut_screenshot")).toBe("Ctrl+Option+A");
    expect(core.calls.filter((x) => x.startsWith("register"))).toEqual(["register Ctrl+Option+A"]);
    expect(core.sizes.slice(0, 2)).toEqual([421, 220]);
    expect(c.store.getState().screenshot.open).toBe(false);
  });

  it("a failed resize is reported and the list opens and closes all the same", async () => {
    const core = fakeCore(STORED);
    core.failResize();
    const c = new ShortcutController(core.deps);
    await c.focus("recording");
    expect(c.store.getState().recording.open).toBe(true);
    await c.pageClicked(() => false);
    expect(c.store.getState().recording.open).toBe(false);
    expect(core.errors).toEqual(["Failed to resize window:", "Failed to resize window:"]);
  });

  it("the keyboard is held only while a focused field has its list", async () => {
    const core = fakeCore(STORED);
    const c = new ShortcutController(core.deps);
    await c.focus("screenshot");
    await typeInto(c, "screenshot", "OS↓ Shift↓ Z↓ Shift↑");
    // Set: the list closed, the field let go (the page's blur follows).
    expect(core.holds).toEqual([true, false]);
    c.blurred("screenshot");
    // Clicked again while still focused: the list opens and the keyboard is held.
    await c.focus("screenshot");
    await c.fieldClicked("screenshot");
    expect(core.sizes).toEqual([421, 220, 421]);
    c.blurred("screenshot");
    expect(core.holds).toEqual([true, false, true, false]);
  });
});

describe("loading", () => {
  it("shows the stored texts; absent or unreadable keys show nothing; refresh reads again", async () => {
    const core = fakeCore({ shortcut_recording: 42, shortcut_conflicts: ["Cmd+Shift+Z", 7] });
    const failing = { ...core.deps, get: (key: string) => (key === "recording_shortcut_conflicts" ? Promise.reject(new Error("x")) : core.deps.get(key)) };
    const c = new ShortcutController(failing);
    await c.load();
    expect(c.store.getState().screenshot).toMatchObject({ shown: "", conflicts: ["Cmd+Shift+Z"] });
    expect(c.store.getState().recording).toMatchObject({ shown: "", conflicts: [] });
    expect(core.errors).toEqual(["读取快捷键失败:"]);

    core.data.set("shortcut_screenshot", "Shift+Option+A");
    await c.load();
    expect(c.store.getState().screenshot.shown).toBe("Shift+Option+A");
  });
});
