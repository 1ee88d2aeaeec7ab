import { afterEach, describe, expect, it } from "vitest";
import { currentLabel, emit, emitTo, invoke, listen } from "./bridge";
import { deliver, fail, installFakeCore, ok, removeFakeCore } from "./testing/fakeCore";

afterEach(removeFakeCore);

describe("invoke", () => {
  it("sends the command and its arguments as JSON text", async () => {
    const core = installFakeCore(() => ok(null));
    await invoke("plugin:store|get", { rid: 3, key: "k" });
    expect(core.postMessage).toHaveBeenCalledWith(JSON.stringify({ cmd: "plugin:store|get", args: { rid: 3, key: "k" } }));
    await invoke("plugin:app|version");
    expect(core.calls[1]).toEqual({ cmd: "plugin:app|version", args: {} });
  });

  it.each([
    { name: "a string value", reply: ok("1.1.1"), value: "1.1.1" },
    { name: "null", reply: ok(null), value: null },
    { name: "a structured value", reply: ok([{ a: 1 }, true]), value: [{ a: 1 }, true] },
    { name: "a false value", reply: ok(false), value: false },
  ])("resolves with $name", async ({ reply, value }) => {
    installFakeCore(() => reply);
    await expect(invoke("x")).resolves.toEqual(value);
  });

  it.each([
    { name: "an error string", reply: fail("command nope not found"), error: "command nope not found" },
    { name: "a structured error", reply: fail({ code: 2 }), error: { code: 2 } },
    { name: "a null error", reply: fail(null), error: null },
  ])("rejects with $name as the core sent it", async ({ reply, error }) => {
    installFakeCore(() => reply);
    await expect(invoke("nope")).rejects.toEqual(error);
  });

  it.each([
    { name: "text that is not JSON", reply: "{ok:true", message: /^cmd1: malformed reply from the core \(not JSON/ },
    { name: "a non-text reply", reply: { ok: true, value: 1 }, message: /expected JSON text, got object/ },
    { name: "no reply at all", reply: undefined, message: /expected JSON text, got undefined/ },
    { name: "JSON without ok", reply: JSON.stringify({ value: 1 }), message: /no "ok" field/ },
    { name: "a JSON array", reply: "[1]", message: /no "ok" field/ },
    { name: "ok without value", reply: JSON.stringify({ ok: true }), message: /no "value" field/ },
    { name: "failure without error", reply: JSON.stringify({ ok: false }), message: /no "error" field/ },
  ])("rejects with a clear message on $name", async ({ reply, message }) => {
    installFakeCore(() => reply);
    const err = await invoke("cmd1").then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(typeof err).toBe("string");
    expect(err).toMatch(message);
  });

  it("rejects when the message cannot be delivered", async () => {
    installFakeCore(() => {
      throw new Error("view gone");
    });
    await expect(invoke("cmd2")).rejects.toMatch(/^cmd2: the message could not be delivered \(Error: view gone\)/);
  });

  it("rejects outside the application, where no bridge exists", async () => {
    await expect(invoke("cmd3")).rejects.toMatch(/^cmd3: the core bridge is not available/);
  });
});

describe("events", () => {
  it("delivers events to listeners until they unlisten", async () => {
    const core = installFakeCore(({ cmd }) => (cmd === "plugin:event|listen" ? ok(7) : ok(null)));
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>("tick", (e) => seen.push(e));
    expect(core.calls[0]).toEqual({ cmd: "plugin:event|listen", args: { event: "tick" } });

    deliver("tick", { n: 1 });
    deliver("other", { n: 2 });
    expect(seen).toEqual([{ event: "tick", payload: { n: 1 } }]);

    unlisten();
    unlisten();
    deliver("tick", { n: 3 });
    expect(seen).toHaveLength(1);
    await Promise.resolve();
    expect(core.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "tick", eventId: 7 } },
    ]);
    expect(window.__FW_LISTENERS__?.has("tick")).toBe(false);
  });

  it("uses the framework's listener map when it exists", async () => {
    const map = new Map<string, Set<FwEventCallback>>();
    window.__FW_LISTENERS__ = map;
    installFakeCore(() => ok(1));
    const seen: unknown[] = [];
    await listen("e", (e) => seen.push(e.payload));
    expect(map.get("e")?.size).toBe(1);
    map.get("e")?.forEach((cb) => cb({ event: "e", payload: 5 }));
    expect(seen).toEqual([5]);
  });

  it("removes the callback again when the core refuses the subscription", async () => {
    installFakeCore(() => fail("not allowed"));
    await expect(listen("e", () => {})).rejects.toBe("not allowed");
    expect(window.__FW_LISTENERS__?.has("e")).toBe(false);
  });

  it("emits to every page or to one window", async () => {
    const core = installFakeCore(() => ok(null));
    await emit("sync_save_setting", { a: 1 });
    await emitTo("main", "set_other_image");
    expect(core.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "sync_save_setting", payload: { a: 1 } } },
      { cmd: "plugin:event|emit_to", args: { target: "main", event: "set_other_image", payload: null } },
    ]);
  });

  it("reads the window label from the page's meta data", () => {
    expect(currentLabel()).toBe("");
    window.__FW_META__ = {
      label: "toast_panel",
      os: { platform: "macos", os_type: "", family: "", version: "", arch: "", exe_extension: "", locale: null },
      app: { name: "", version: "" },
    };
    expect(currentLabel()).toBe("toast_panel");
  });
});
