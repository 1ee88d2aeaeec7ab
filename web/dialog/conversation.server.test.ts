// The conversation against the loopback AI service, object storage and
// static file server: the real signed client, the storage kit's browser
// build over the page's XHR, and the stream reader on answers cut at
// awkward places.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { answerRecords, startLoopbackParties } from "../../tests/remote/loopback.mjs";
import { client, configureClient, resetClient } from "../shared/client";
import { ConversationController, TRANSLATE_TARGET_KEY, type ConversationState } from "./conversation";
import type { DialogPayload } from "./model";
import { uploadImage } from "./upload";

type Parties = Awaited<ReturnType<typeof startLoopbackParties>>;

// A 1 × 1 PNG.
const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const PNG_URL = `data:image/png;base64,${PNG_BASE64}`;
const WEBSITE = "https://www.example";

let parties: Parties;
const shown: string[] = [];

beforeAll(async () => {
  parties = await startLoopbackParties();
  resetClient();
  configureClient({ baseUrl: parties.apiBase, readDeviceId: async () => "0123456789abcdef0123456789abcdef", showError: (t) => shown.push(t) });
});

afterAll(async () => {
  resetClient();
  await parties.close();
});

afterEach(() => {
  // Every request the page made carried a sign the service could recompute.
  expect(parties.seen.refused).toEqual([]);
  parties.reset();
  shown.length = 0;
});

async function waitFor<T>(what: string, fn: () => T | undefined | false, timeout = 5000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

function setup(stored: Record<string, unknown> = {}) {
  const settings = new Map(Object.entries(stored));
  const opened: string[] = [];
  const meta = { title: "", chatDone: false };
  const controller = new ConversationController({
    client,
    store: {
      get: async (k) => settings.get(k) as never,
      set: async (k, v) => void settings.set(k, v),
    },
    upload: (dataUrl) =>
      uploadImage(dataUrl, {
        client,
        showError: (t) => shown.push(t),
        storage: { bucketHost: parties.hosts.oss, staticHost: parties.hosts.static, endpoint: parties.urls.oss },
      }),
    showError: (t) => shown.push(t),
    openUrl: async (u) => void opened.push(u),
    websiteUrl: WEBSITE,
    setTitle: (t) => (meta.title = t),
    setChatDone: (d) => (meta.chatDone = d),
  });
  const state = () => controller.state.getState();
  const answers: string[] = [];
  controller.state.subscribe((s: ConversationState) => answers.push(s.chatData.answer));
  return { controller, settings, opened, meta, state, answers };
}

const payload = (actionType: string): DialogPayload => ({ actionType, base64Data: PNG_URL, label: "dialog_panel_1", qrcodeList: "[]" });
const done = (s: () => ConversationState) => waitFor("the answer to complete", () => s().chatData.done);

describe("a translation from upload to answer", () => {
  it("uploads the picture signed, asks with the stored default language and streams the answer", async () => {
    const { controller, settings, state, meta } = setup();
    await controller.receive(payload("translate"));
    await done(state);
    const { sts, puts, chats } = parties.seen;
    expect(sts).toHaveLength(1);
    expect(puts).toHaveLength(1);
    expect(puts[0]).toMatchObject({ method: "PUT", key: "screenshot/upload1.png", accepted: true });
    expect(puts[0].headers["content-type"]).toBe("image/png");
    expect(Buffer.compare(puts[0].bytes, Buffer.from(PNG_BASE64, "base64"))).toBe(0);
    expect(chats).toHaveLength(1);
    const fileUrl = `${parties.urls.static}/screenshot/upload1.png`;
    expect(chats[0].json).toEqual({ stream: true, botCode: "AI_IMG_TRANSLATE", files: [{ type: "image", fileUrl }], question: "翻译为中文（简体）" });
    // The service can read the picture where it was told to.
    expect(Buffer.from(await (await fetch(fileUrl)).arrayBuffer()).equals(Buffer.from(PNG_BASE64, "base64"))).toBe(true);
    expect(settings.get(TRANSLATE_TARGET_KEY)).toBe("中文（简体）");
    expect(state().chatData).toEqual({ title: "翻译", type: "translate", answer: "这是翻译为中文（简体）的结果：你好，世界", done: true, loading: false });
    expect(state().followUps).toEqual(["这段话出自哪里？", "A&B#C"]);
    expect(state().conversation).toEqual({ id: "c1", botCode: "AI_IMG_TRANSLATE" });
    expect(meta).toEqual({ title: "翻译", chatDone: true });
    expect(shown).toEqual([]);
  });

  it("asks again in the new language mid-stream, without a second upload, and shows nothing of the first answer", async () => {
    const { controller, settings, state, answers } = setup();
    parties.behaviour.holdAfter = 5;
    void controller.receive(payload("translate"));
    await waitFor("the first answer under way", () => parties.seen.chats[0]?.held);
    // Held after the answer's pieces, before its end.
    await waitFor("the first answer shown", () => state().chatData.answer === "这是翻译为中文（简体）的结果：你好，世界");
    expect(state().chatData.done).toBe(false);
    parties.behaviour.holdAfter = null;
    const changed = controller.changeTargetLanguage("英文");
    // At once an empty answer waits for the new one.
    expect(state().chatData).toMatchObject({ answer: "", loading: true });
    answers.length = 0;
    await changed;
    await done(state);
    await waitFor("the first stream aborted", () => parties.seen.chats[0].aborted);
    const { sts, puts, chats } = parties.seen;
    expect([sts.length, puts.length, chats.length]).toEqual([1, 1, 2]);
    expect(chats[1].json.question).toBe("翻译为英文");
    expect(chats[1].json.files).toEqual(chats[0].json.files);
    expect(state().chatData.answer).toBe("这是翻译为英文的结果：你好，世界");
    expect(answers.filter((a) => a.includes("中文"))).toEqual([]);
    expect(settings.get(TRANSLATE_TARGET_KEY)).toBe("英文");
  });

  it("lets a replaced action never take its successor's abort handle", async () => {
    const { controller, state } = setup();
    parties.behaviour.holdAfter = 5;
    void controller.receive(payload("translate"));
    await waitFor("the first answer held", () => parties.seen.chats[0]?.held);
    void controller.changeTargetLanguage("法语");
    await waitFor("the first aborted, the second held", () => parties.seen.chats[0].aborted && parties.seen.chats[1]?.held);
    // The first action has wound down by now; clearing must still reach the second.
    await new Promise((r) => setTimeout(r, 50));
    await controller.clear();
    await waitFor("the second aborted", () => parties.seen.chats[1].aborted);
    expect(state().chatData.answer).toBe("");
  });

  it("regenerates with the uploaded picture", async () => {
    const { controller, state } = setup({ [TRANSLATE_TARGET_KEY]: "日语" });
    await controller.receive(payload("explain"));
    await done(state);
    await controller.startAction();
    await done(state);
    const { sts, puts, chats } = parties.seen;
    expect([sts.length, puts.length, chats.length]).toEqual([1, 1, 2]);
    expect(chats[1].json).toEqual(chats[0].json);
    expect(chats[0].json).not.toHaveProperty("question");
  });

  it("sends no chat request when cleared during the upload", async () => {
    const { controller, state } = setup();
    parties.behaviour.putDelay = 300;
    const started = controller.receive(payload("extract"));
    await waitFor("the upload under way", () => parties.seen.puts.length === 1);
    await controller.clear();
    await started;
    await new Promise((r) => setTimeout(r, 150));
    expect(parties.seen.puts[0].accepted).toBe(true);
    expect(parties.seen.chats).toEqual([]);
    expect(state().chatData).toEqual({ title: "", type: "", answer: "", done: false, loading: true });
  });
});

describe("failures", () => {
  it.each([
    ["credentials refused", () => (parties.behaviour.sts = "fail"), ["图片上传失败"], 0],
    ["the storage refuses the bytes", () => (parties.behaviour.put = "refuse"), ["图片上传失败"], 1],
    ["the credential request answered 500", () => (parties.behaviour.sts = 500), ["请求异常，请稍后再试"], 0],
  ])("%s: no chat request", async (_name, arrange, messages, putCount) => {
    arrange();
    const reported = vi.spyOn(console, "error").mockImplementation(() => {});
    const { controller, state } = setup();
    await controller.receive(payload("explain"));
    expect(shown).toEqual(messages);
    expect(parties.seen.puts).toHaveLength(putCount);
    expect(parties.seen.chats).toEqual([]);
    expect(state().chatData.loading).toBe(true);
    // Nothing of the credentials or the signed request reaches the log.
    const logged = JSON.stringify(reported.mock.calls);
    for (const word of ["STS.loopback", "OSS ", "Signature", "securityToken", "x-oss-security-token"]) expect(logged).not.toContain(word);
  });

  it.each([
    ["a chat answered 201", () => (parties.behaviour.chatStatus = 201), "请求异常，请稍后再试"],
    ["a chat answered without a body", () => (parties.behaviour.chat = () => ({ records: [], empty: true })), "请求失败"],
  ])("%s", async (_name, arrange, message) => {
    arrange();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { controller, state } = setup();
    await controller.receive(payload("translate"));
    expect(parties.seen.chats).toHaveLength(1);
    expect(shown).toEqual([message]);
    expect(state().chatData).toMatchObject({ loading: true, done: false });
  });

  it("keeps what arrived when the stream breaks its format, and is not done", async () => {
    parties.behaviour.chat = () => ({ records: ['event:conversation.message.delta\ndata:{"type":"answer","content":"半"}\n\n\n', "event:conversation.chat.completed\ndata:{}\n\n"] });
    const { controller, state, meta } = setup();
    await controller.receive(payload("explain"));
    expect(state().chatData).toMatchObject({ answer: "半", done: false, loading: false });
    expect(meta.chatDone).toBe(false);
  });

  it("refuses a request whose sign does not match", async () => {
    const r = await fetch(`${parties.apiBase}/fileApi/v1/sts`, { headers: { timestamp: "1700000000", nonce: "A".repeat(21), sign: "0".repeat(32), appName: "tovik-screenshot" } });
    expect(r.status).toBe(401);
    parties.seen.refused.length = 0;
  });
});

describe("sharing", () => {
  it("opens the share link with every value encoded", async () => {
    parties.behaviour.chat = () => ({ records: answerRecords({ pieces: ["答"], conversationId: "c1" }) });
    parties.behaviour.share = () => ({ success: true, data: { shareId: "s9" } });
    const { controller, state, opened } = setup();
    await controller.receive(payload("reply"));
    await done(state);
    await controller.shareConversation("A&B#C");
    await controller.shareConversation();
    expect(parties.seen.shares.map((s) => s.json)).toEqual([{ conversationId: "c1" }, { conversationId: "c1" }]);
    expect(opened).toEqual([`${WEBSITE}/chat/local_c1?shareId=s9&q=A%26B%23C`, `${WEBSITE}/chat/local_c1?shareId=s9`]);
  });

  it("opens nothing when the share is not granted", async () => {
    parties.behaviour.share = () => ({ success: false, data: null });
    const { controller, opened } = setup();
    await controller.shareConversation("q");
    expect(parties.seen.shares.map((s) => s.json)).toEqual([{ conversationId: "" }]);
    expect(opened).toEqual([]);
  });
});
