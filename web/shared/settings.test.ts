import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openSettings, resetSettingsHandle, store } from "./settings";
import { fail, installFakeCore, removeFakeCore } from "./testing/fakeCore";
import { fakeStorePlugin } from "./testing/fakeStore";

beforeEach(resetSettingsHandle);
afterEach(removeFakeCore);

describe("settings helper", () => {
  it("answers a call made before the opening at start-up has finished", async () => {
    const plugin = fakeStorePlugin();
    installFakeCore(plugin.respond);
    plugin.files.set("store.json", { rid: 9, data: new Map([["deviceId", "abc"]]) });
    openSettings();
    expect(await store.get("deviceId")).toBe("abc");
    expect(await store.get("missing")).toBeUndefined();
  });

  it("opens the file again after a failed opening", async () => {
    const plugin = fakeStorePlugin();
    let refuse = true;
    const core = installFakeCore((call) => (refuse && call.cmd === "plugin:store|load" ? fail("no data folder") : plugin.respond(call)));
    openSettings();
    await expect(store.get("k")).rejects.toBe("no data folder");
    refuse = false;
    await store.set("k", 1);
    expect(await store.get("k")).toBe(1);
    // Opened once more and then kept.
    expect(core.calls.filter((c) => c.cmd === "plugin:store|load")).toHaveLength(3);
    expect(core.calls.at(-1)?.args).toEqual({ rid: 1, key: "k" });
  });
});
