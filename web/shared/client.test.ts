import { afterEach, describe, expect, it, vi } from "vitest";
import { computeSign, makeNonce, signedPayload, signingStep, statusStep } from "./client";
import { createClient, queryText, requestUrl } from "./http";

const TS = "1700000000";
const NONCE = "V1StGXR8_Z5jdHi6B-myT";
const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

afterEach(() => vi.restoreAllMocks());

// A client whose fetch records the request and answers with `answer`.
function recordingClient(answer: () => Response, readDeviceId: () => Promise<unknown> = async () => "d".repeat(32)) {
  const sent: Request[] = [];
  const client = createClient({
    baseUrl: "https://ai.example.test/ai-brisko-screenshot",
    fetch: async (input) => {
      sent.push(input as Request);
      return answer();
    },
  });
  let n = 0;
  client.interceptors.request.use(
    signingStep({ readDeviceId, now: () => 1700000000999, nonce: () => (n++ === 0 ? NONCE : "A".repeat(21)) }),
  );
  return { client, sent };
}

const json = (v: unknown, status = 200) =>
  new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });

describe("request sign", () => {
  it.each([
    ["GET of /fileApi/v1/sts", "GET", "/fileApi/v1/sts", undefined, "E33FCDF4553D4A2837DF7F8FBAE38DD0"],
    ["POST of {conversationId}", "POST", "/chatApi/v1/chat", { conversationId: "abc" }, "E1835F3F46590AF282D85777284CEA0D"],
  ])("%s gives the fixed sign and headers", async (_n, method, path, body, sign) => {
    const { client, sent } = recordingClient(() => json({ ok: 1 }));
    const { data } = await client.request(method, path, { body });
    expect(data).toEqual({ ok: 1 });
    const h = sent[0].headers;
    expect([h.get("deviceId"), h.get("appName"), h.get("timestamp"), h.get("nonce"), h.get("sign")]).toEqual([
      "d".repeat(32),
      "tovik-screenshot",
      TS,
      NONCE,
      sign,
    ]);
    expect(sent[0].url).toBe(`https://ai.example.test/ai-brisko-screenshot${path}`);
    if (body) {
      expect(await sent[0].text()).toBe('{"conversationId":"abc"}');
      expect(h.get("Content-Type")).toBe("application/json");
    } else {
      expect(h.has("Content-Type")).toBe(false);
    }
  });

  it("hashes Chinese text over the UTF-8 bytes that are sent", async () => {
    const { client, sent } = recordingClient(() => json({}));
    const body = { question: "翻译成英文", conversationId: "c1" };
    await client.post("/chatApi/v1/chat", { body });
    const text = '{"question":"翻译成英文","conversationId":"c1"}';
    expect(Buffer.from(await sent[0].arrayBuffer()).equals(Buffer.from(text, "utf8"))).toBe(true);
    // Independent digest of the same bytes.
    const { createHash } = await import("node:crypto");
    const expected = createHash("md5").update(Buffer.from(TS + text + NONCE, "utf8")).digest("hex").toUpperCase();
    expect(sent[0].headers.get("sign")).toBe(expected);
  });

  it("gives the same body sent twice in one second two signs", async () => {
    const { client, sent } = recordingClient(() => json({}));
    await client.post("/x", { body: { conversationId: "abc" } });
    await client.post("/x", { body: { conversationId: "abc" } });
    expect(sent[0].headers.get("timestamp")).toBe(sent[1].headers.get("timestamp"));
    expect(sent[0].headers.get("sign")).not.toBe(sent[1].headers.get("sign"));
  });

  it.each([
    ["GET", "https://h/p?a=1&a=2", undefined, "a=1&a=2"],
    ["GET", "https://h/p", undefined, ""],
    ["GET", "https://h/p?x=%E4%B8%AD?y", undefined, "x=%E4%B8%AD?y"],
    ["POST", "https://h/p?q=1", '{"a":1}', '{"a":1}'],
    ["POST", "https://h/p", undefined, ""],
    ["PUT", "https://h/p?q=1", '{"a":1}', ""],
  ])("%s %s signs %j", (method, url, body, payload) => {
    expect(signedPayload(method, url, body)).toBe(payload);
  });

  it("signs the query of a list as sent", async () => {
    const { client, sent } = recordingClient(() => json({}));
    await client.get("/fileApi/v1/sts", { query: { a: [1, 2] } });
    expect(sent[0].url).toMatch(/\?a=1&a=2$/);
    expect(sent[0].headers.get("sign")).toBe(computeSign(TS, "a=1&a=2", NONCE));
  });

  it("sends an empty identifier until the core has written one, then keeps it", async () => {
    const stored: Array<unknown> = [undefined, "", "f".repeat(32), "changed"];
    const read = vi.fn(async () => stored.shift());
    const { client, sent } = recordingClient(() => json({}), read);
    for (let i = 0; i < 4; i++) await client.get("/x");
    expect(sent.map((r) => r.headers.get("deviceId"))).toEqual(["", "", "f".repeat(32), "f".repeat(32)]);
    expect(read).toHaveBeenCalledTimes(3);
  });

  it("does not send a request whose identifier cannot be read", async () => {
    const { client, sent } = recordingClient(
      () => json({}),
      async () => Promise.reject("failed to parse store.json"),
    );
    await expect(client.get("/x")).rejects.toBe("failed to parse store.json");
    expect(sent).toHaveLength(0);
  });
});

describe("nonce", () => {
  it("maps the low six bits of each random byte onto the URL-safe alphabet", () => {
    const bytes = [...NONCE].map((c, i) => ALPHABET.indexOf(c) | ((i % 4) << 6));
    expect(makeNonce((b) => (b.set(bytes), b))).toBe(NONCE);
  });

  it("draws 21 characters from the system's random source", () => {
    const n = makeNonce();
    expect(n).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(makeNonce()).not.toBe(n);
  });
});

describe("query and URL", () => {
  it.each([
    [{ a: [1, 2] }, "a=1&a=2"],
    [{ n: { k: "v w" } }, "n[k]=v%20w"],
    [{ a: undefined, b: null, c: "中" }, "c=%E4%B8%AD"],
  ])("%j → %s", (q, text) => {
    expect(queryText(q)).toBe(text);
  });

  it.each([
    ["https://h/base/", "p", undefined, "https://h/base/p"],
    ["https://h/base", "/p", {}, "https://h/base/p"],
    ["https://h/base", "/p", { a: 1 }, "https://h/base/p?a=1"],
  ])("%s + %s", (base, path, q, url) => {
    expect(requestUrl(base, path, q)).toBe(url);
  });
});

describe("answers", () => {
  it.each([
    [() => new Response(null, { status: 204 }), {}],
    [() => new Response("", { status: 200, headers: { "Content-Length": "0", "Content-Type": "application/json" } }), {}],
    [() => new Response('{"a":1}', { headers: { "Content-Type": "application/problem+json" } }), { a: 1 }],
    [() => new Response("hi", { headers: { "Content-Type": "text/plain; charset=utf-8" } }), "hi"],
  ])("parses by content type (%#)", async (answer, data) => {
    const { client } = recordingClient(answer);
    expect((await client.get("/x")).data).toEqual(data);
  });

  it("hands out the body stream unread", async () => {
    const { client } = recordingClient(() => new Response("data: 1\n\n", { headers: { "Content-Type": "text/event-stream" } }));
    const { data, response } = await client.post<ReadableStream>("/chatApi/v1/chat", { body: {}, parseAs: "stream" });
    expect(response.bodyUsed).toBe(false);
    expect(await new Response(data).text()).toBe("data: 1\n\n");
  });

  it("fails a body that does not parse as its type says", async () => {
    const { client } = recordingClient(() => new Response("{", { headers: { "Content-Type": "application/json" } }));
    await expect(client.get("/x")).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([201, 204, 302, 404, 500])("status %d fails with 'error' and shows the message", async (status) => {
    const shown: string[] = [];
    const { client } = recordingClient(() => new Response(status === 204 ? null : "{}", { status }));
    client.interceptors.response.use(statusStep((t) => shown.push(t)));
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(client.get("/fileApi/v1/sts")).rejects.toBe("error");
    expect(shown).toEqual(["请求异常，请稍后再试"]);
    expect(reported.mock.calls[0][0]).toBe(`请求异常: ${status} GET /ai-brisko-screenshot/fileApi/v1/sts`);
  });
});
