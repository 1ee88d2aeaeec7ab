import { createDecipheriv } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { encryptField, sendEvent, type AnalyticsDeps } from "./analytics";

const KEY = "k3y9ab7z";

// Decrypts with Node's own cipher: three-key EDE with the key taken thrice.
function decrypt(b64: string, key = KEY): string {
  const k = Buffer.from(key, "utf8");
  const d = createDecipheriv("des-ede3-cbc", Buffer.concat([k, k, k]), k);
  return Buffer.concat([d.update(Buffer.from(b64, "base64")), d.final()]).toString("utf8");
}

function deps(over: Partial<AnalyticsDeps> = {}) {
  const posts: Array<{ url: string; init: RequestInit }> = [];
  const d: AnalyticsDeps = {
    key: KEY,
    url: "http://127.0.0.1:9/util-servlet/clientservice",
    readDeviceId: async () => "0123456789abcdef0123456789abcdef",
    locale: async () => "zh-CN",
    version: async () => "1.1.1",
    userAgent: () => "linux/6.1.0/x86_64",
    now: () => 1700000000123,
    post: async (url, init) => void posts.push({ url, init }),
    verbose: false,
    ...over,
  };
  return { d, posts };
}

// The form body back to topic and message object (one decoding per layer).
function unpack(body: string) {
  const pairs = body.split("&").map((p) => p.split("="));
  expect(pairs.map(([k]) => k)).toEqual(["topic", "message"]);
  const topic = decodeURIComponent(pairs[0][1]);
  const message = JSON.parse(decodeURIComponent(pairs[1][1])) as Record<string, string>;
  return { topic, message };
}

describe("field cipher", () => {
  it.each(["", "1700000000123", "zh-CN", "VorrelAI_Tovik截图", "linux/6.1.0/x86_64", "null", "x".repeat(64)])(
    "%j decrypts back with a second implementation",
    (text) => {
      expect(decrypt(encryptField(text, KEY))).toBe(text);
    },
  );

  it("encrypts the empty text to one padding block", () => {
    expect(encryptField("", KEY)).toMatch(/^[A-Za-z0-9+/]{11}=$/);
  });
});

describe("trackEvent", () => {
  it("posts the fields in order, encrypted, with the content encoded twice", async () => {
    const { d, posts } = deps();
    await sendEvent({ event_name: "screenshot", content: { from: "copy" } }, d);
    expect(posts).toHaveLength(1);
    const { url, init } = posts[0];
    expect(url).toBe("http://127.0.0.1:9/util-servlet/clientservice");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/x-www-form-urlencoded" });
    const body = String(init.body);
    expect(body).toMatch(/^topic=ai&message=[A-Za-z0-9%._~-]+$/);
    // The already encoded content shows its percent signs encoded again.
    expect(body).toContain("%257B%2522model%2522%253A%2522ai%2522");
    const { topic, message } = unpack(body);
    expect(topic).toBe("ai");
    expect(Object.keys(message)).toEqual([
      "title",
      "platform_code",
      "insert_time",
      "userid",
      "deviceid",
      "host",
      "user_agent",
      "browser_language",
      "env",
      "event_name",
      "content",
    ]);
    const plain = Object.fromEntries(
      Object.entries(message).map(([k, v]) => [k, k === "content" ? decodeURIComponent(v) : decrypt(v)]),
    );
    expect(plain).toEqual({
      title: "VorrelAI_Tovik截图",
      platform_code: "ai_tovik",
      insert_time: "1700000000123",
      userid: "",
      deviceid: "0123456789abcdef0123456789abcdef",
      host: "",
      user_agent: "linux/6.1.0/x86_64",
      browser_language: "zh-CN",
      env: "prod",
      event_name: "screenshot",
      content: '{"model":"ai","appVersion":"1.1.1","from":"copy"}',
    });
    expect(message.userid).toMatch(/^.{11}=$/);
  });

  it("sends a preview record with model and version only, and the empty identifier before the first start", async () => {
    const { d, posts } = deps({ readDeviceId: async () => undefined, locale: async () => null });
    await sendEvent({ event_name: "preview" }, d);
    const { message } = unpack(String(posts[0].init.body));
    expect(message.content).toBe("%7B%22model%22%3A%22ai%22%2C%22appVersion%22%3A%221.1.1%22%7D");
    expect(decrypt(message.deviceid)).toBe("");
    expect(message.deviceid).toBe(message.userid);
    expect(decrypt(message.browser_language)).toBe("null");
  });

  it.each([
    ["no key", { key: "" }],
    ["the settings fail", { readDeviceId: () => Promise.reject("failed to parse store.json") }],
    ["the locale fails", { locale: () => Promise.reject("x") }],
    ["the version fails", { version: () => Promise.reject("x") }],
  ])("sends nothing and reports nothing when %s", async (_n, over) => {
    const { d, posts } = deps(over as Partial<AnalyticsDeps>);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await sendEvent({ event_name: "preview" }, d);
    expect(posts).toHaveLength(0);
    expect(log).not.toHaveBeenCalled();
    expect(err).not.toHaveBeenCalled();
  });

  it("writes a failed post to the log channel only", async () => {
    const { d } = deps({ post: () => Promise.reject(new TypeError("network down")) });
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(sendEvent({ event_name: "ai", content: { from: "explain" } }, d)).resolves.toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toHaveBeenCalledWith("埋点失败", expect.any(TypeError));
    expect(err).not.toHaveBeenCalled();
  });

  it("prints the plain record only in development builds", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await sendEvent({ event_name: "preview" }, deps().d);
    expect(log).not.toHaveBeenCalled();
    await sendEvent({ event_name: "preview" }, deps({ verbose: true }).d);
    expect(log.mock.calls.map((c) => c[0])).toEqual(["deviceId", "数据埋点"]);
    expect(log.mock.calls[1][1]).toMatchObject({ event_name: "preview", content: { model: "ai", appVersion: "1.1.1" } });
  });

  it("does not start the post before the caller goes on", async () => {
    const { d, posts } = deps();
    const pending = sendEvent({ event_name: "preview" }, d);
    expect(posts).toHaveLength(0);
    await pending;
    expect(posts).toHaveLength(1);
  });
});
