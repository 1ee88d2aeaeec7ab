// @vitest-environment node
import { createHash } from "node:crypto";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { client, configureClient } from "./client";

// A stand-in AI service on the loopback interface. It recomputes the sign
// from the raw bytes it received and refuses a request whose sign differs.
let server: Server;
let base = "";
const seen: Array<{ path: string; headerNames: string[]; body: string }> = [];
const shown: string[] = [];

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const raw = await readBody(req);
    const url = req.url ?? "";
    const q = url.indexOf("?");
    const payload = req.method === "GET" ? Buffer.from(q < 0 ? "" : url.slice(q + 1)) : raw;
    const h = (n: string) => String(req.headers[n] ?? "");
    const expected = createHash("md5")
      .update(Buffer.concat([Buffer.from(h("timestamp")), payload, Buffer.from(h("nonce"))]))
      .digest("hex")
      .toUpperCase();
    seen.push({
      path: url,
      headerNames: req.rawHeaders.filter((_, i) => i % 2 === 0),
      body: raw.toString("utf8"),
    });
    if (h("sign") !== expected || !/^\d{10}$/.test(h("timestamp")) || h("appname") !== "tovik-screenshot") {
      res.writeHead(403, { "Content-Type": "application/json" }).end('{"msg":"bad sign"}');
      return;
    }
    if (url.startsWith("/ai-brisko-screenshot/created")) {
      res.writeHead(201, { "Content-Type": "application/json" }).end('{"msg":"created"}');
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ code: 0, echo: raw.toString("utf8") }));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/ai-brisko-screenshot`;
  configureClient({ baseUrl: base, readDeviceId: async () => "0123456789abcdef0123456789abcdef", showError: (t) => shown.push(t) });
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

describe("signed client against a loopback service", () => {
  it("is accepted for the credential request and a JSON body with Chinese text", async () => {
    const sts = await client.get<{ code: number }>("/fileApi/v1/sts");
    expect(sts.data.code).toBe(0);
    expect(sts.response.status).toBe(200);
    const body = { conversationId: "abc", question: "翻译：你好" };
    const chat = await client.post<{ echo: string }>("/chatApi/v1/chat", { body });
    expect(chat.data.echo).toBe('{"conversationId":"abc","question":"翻译：你好"}');
    const last = seen.at(-1)!;
    expect(last.path).toBe("/ai-brisko-screenshot/chatApi/v1/chat");
    // The five signing headers arrive in the order they were set.
    const names = last.headerNames.map((n) => n.toLowerCase()).filter((n) => ["deviceid", "appname", "timestamp", "nonce", "sign"].includes(n));
    expect(names).toEqual(["deviceid", "appname", "timestamp", "nonce", "sign"]);
    expect(shown).toEqual([]);
  });

  it("is accepted with a query", async () => {
    const r = await client.get<{ code: number }>("/fileApi/v1/sts", { query: { a: [1, 2], s: "中 文" } });
    expect(r.data.code).toBe(0);
    expect(seen.at(-1)!.path).toBe("/ai-brisko-screenshot/fileApi/v1/sts?a=1&a=2&s=%E4%B8%AD%20%E6%96%87");
  });

  it("gives the caller 'error' and shows the message on a 201", async () => {
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(client.post("/created", { body: { conversationId: "abc" } })).rejects.toBe("error");
    expect(shown).toEqual(["请求异常，请稍后再试"]);
    expect(reported).toHaveBeenCalledTimes(1);
    reported.mockRestore();
  });

  it("passes a network failure on without a message", async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    client.setConfig({ baseUrl: `http://127.0.0.1:${port}` });
    try {
      await expect(client.get("/x")).rejects.toBeInstanceOf(TypeError);
    } finally {
      client.setConfig({ baseUrl: base });
    }
    expect(shown).toHaveLength(1);
  });
});
