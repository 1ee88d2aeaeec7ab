import { afterEach, describe, expect, it, vi } from "vitest";
import { error, info, installErrorLogBridge, logInfo, parseFrame } from "./log";
import { fail, installFakeCore, ok, removeFakeCore } from "./testing/fakeCore";

afterEach(removeFakeCore);

const flush = () => new Promise((r) => setTimeout(r, 0));

function fakeConsole() {
  const printed: unknown[][] = [];
  const target = { error: (...args: unknown[]) => printed.push(args) } as unknown as Console;
  return { target, printed };
}

describe("error-log bridge", () => {
  it("sends a text label to the core at the Error level and still prints everything", async () => {
    const core = installFakeCore(() => ok(null));
    const { target, printed } = fakeConsole();
    installErrorLogBridge(target);
    const err = new Error("denied");
    function copyImage() {
      target.error("复制失败:", err);
    }
    copyImage();
    expect(printed).toEqual([["复制失败:", err]]);
    await flush();
    expect(core.calls).toHaveLength(1);
    expect(core.calls[0].cmd).toBe("plugin:log|log");
    expect(core.calls[0].args).toMatchObject({ level: 5, message: "复制失败:" });
    expect(String(core.calls[0].args.location)).toMatch(/^copyImage@.*log\.test\.ts:\d+:\d+$/);
  });

  it.each([
    { name: "an error object", args: [new Error("x")] },
    { name: "a response object", args: [{ status: 500 }] },
    { name: "nothing", args: [] },
    { name: "a number", args: [404, "not found"] },
  ])("prints but does not log a report whose first argument is $name", async ({ args }) => {
    const core = installFakeCore(() => ok(null));
    const { target, printed } = fakeConsole();
    installErrorLogBridge(target);
    target.error(...args);
    await flush();
    expect(printed).toEqual([args]);
    expect(core.calls).toHaveLength(0);
  });

  it("drops a refused record without another report", async () => {
    const core = installFakeCore(() => fail("message must be a string"));
    const { target, printed } = fakeConsole();
    installErrorLogBridge(target);
    target.error("a");
    await flush();
    expect(core.calls).toHaveLength(1);
    expect(printed).toEqual([["a"]]);
  });

  it("installs once per console", async () => {
    const core = installFakeCore(() => ok(null));
    const { target } = fakeConsole();
    installErrorLogBridge(target);
    installErrorLogBridge(target);
    target.error("once");
    await flush();
    expect(core.calls).toHaveLength(1);
  });
});

describe("log records", () => {
  it("sends the level, the message and the caller's location", async () => {
    const core = installFakeCore(() => ok(null));
    function startCapture() {
      logInfo("打开截图窗口");
    }
    startCapture();
    await info("i");
    await error("e");
    expect(core.calls.map((c) => [c.args.level, c.args.message])).toEqual([
      [3, "打开截图窗口"],
      [3, "i"],
      [5, "e"],
    ]);
    expect(String(core.calls[0].args.location)).toMatch(/^startCapture@/);
  });

  it("logInfo never fails its caller", async () => {
    installFakeCore(() => fail("refused"));
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    logInfo("x");
    await flush();
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("parseFrame", () => {
  it.each([
    ["copyImage@tovik://localhost/assets/screenshot-AbCd1234.js:1:2345", "copyImage@tovik://localhost/assets/screenshot-AbCd1234.js:1:2345"],
    ["@tovik://localhost/assets/init-AbCd1234.js:3:9", "@tovik://localhost/assets/init-AbCd1234.js:3:9"],
    ["    at copyImage (file:///w/a.ts:10:5)", "copyImage@file:///w/a.ts:10:5"],
    ["    at file:///w/a.ts:10:5", "@file:///w/a.ts:10:5"],
    ["    at async Promise.all (index 0)", undefined],
    ["Error", undefined],
    ["global code", undefined],
  ])("%s", (line, expected) => {
    expect(parseFrame(line)).toBe(expected);
  });
});
