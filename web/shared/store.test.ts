import { afterEach, describe, expect, it, vi } from "vitest";
import { load } from "./store";
import { fail, installFakeCore, ok, removeFakeCore } from "./testing/fakeCore";
import { fakeStorePlugin } from "./testing/fakeStore";

afterEach(removeFakeCore);

describe("Store", () => {
  it("opens the file with its options and keeps the resource id", async () => {
    const core = installFakeCore(() => ok(42));
    const s = await load("store.json", { autoSave: true });
    expect(s.rid).toBe(42);
    expect(core.calls[0]).toEqual({ cmd: "plugin:store|load", args: { path: "store.json", options: { autoSave: true } } });
    await s.keys();
    expect(core.calls[1]).toEqual({ cmd: "plugin:store|keys", args: { rid: 42 } });
  });

  it("tells an absent key from a stored null and a stored false", async () => {
    installFakeCore(fakeStorePlugin().respond);
    const s = await load("store.json");
    await s.set("nothing", null);
    await s.set("off", false);
    expect(await s.get("absent")).toBeUndefined();
    expect(await s.get("nothing")).toBeNull();
    expect(await s.get("off")).toBe(false);
    expect(await s.has("absent")).toBe(false);
    expect(await s.has("nothing")).toBe(true);
  });

  it("reaches the same object through every handle of one file", async () => {
    installFakeCore(fakeStorePlugin().respond);
    const a = await load("store.json");
    const b = await load("store.json");
    await a.set("save_time", "permanent");
    expect(await b.get("save_time")).toBe("permanent");
    expect(await b.delete("save_time")).toBe(true);
    expect(await a.delete("save_time")).toBe(false);
    await a.set("x", { n: [1, 2] });
    expect(await b.entries()).toEqual([["x", { n: [1, 2] }]]);
    expect(await b.length()).toBe(1);
  });

  it("passes the plugin's error on", async () => {
    installFakeCore(({ cmd }) => (cmd === "plugin:store|load" ? ok(1) : fail("failed to parse store.json")));
    const s = await load("store.json");
    await expect(s.get("k")).rejects.toBe("failed to parse store.json");
  });

  it("reports changes of one key of this file only", async () => {
    const plugin = fakeStorePlugin();
    installFakeCore(plugin.respond);
    const settings = await load("store.json");
    const other = await load("other.json");
    const cb = vi.fn();
    const unlisten = await settings.onKeyChange("copy_auto_save", cb);

    await settings.set("copy_auto_save", false);
    await settings.set("unrelated", 1);
    await other.set("copy_auto_save", true);
    await settings.delete("copy_auto_save");
    await Promise.resolve();
    expect(cb.mock.calls).toEqual([[false], [undefined]]);

    unlisten();
    await settings.set("copy_auto_save", true);
    await Promise.resolve();
    expect(cb).toHaveBeenCalledTimes(2);
  });
});
