import { describe, expect, it } from "vitest";
import { applyAnswerEvent, chatRequestBody, initialAnswerState, shareLink, STREAM_EVENTS, type AnswerState } from "./model";
import { parseQrList, qrCaption } from "./qrcode";
import { windowSizeFor } from "./layout";

const streaming = (): AnswerState => ({
  ...initialAnswerState(),
  chatData: { title: "翻译", type: "translate", answer: "你", done: false, loading: false },
});

describe("the five stream events", () => {
  it.each<[string, AnswerState, string | undefined, unknown, Partial<AnswerState> | "unchanged"]>([
    ["an answer piece is appended", streaming(), STREAM_EVENTS.delta, { type: "answer", content: "好" },
      { chatData: { title: "翻译", type: "translate", answer: "你好", done: false, loading: false }, chatDone: false }],
    ["the first piece ends the loading", initialAnswerState(), STREAM_EVENTS.delta, { type: "answer", content: "A" },
      { chatData: { title: "", type: "", answer: "A", done: false, loading: false } }],
    ["a delta of another type changes nothing", streaming(), STREAM_EVENTS.delta, { type: "reasoning", content: "x" }, "unchanged"],
    ["a follow-up question is added", streaming(), STREAM_EVENTS.completed, { type: "follow_up", content: "为什么？" }, { followUps: ["为什么？"] }],
    ["a completed message of another type changes nothing", streaming(), STREAM_EVENTS.completed, { type: "answer", content: "你" }, "unchanged"],
    ["follow-ups on their way", streaming(), STREAM_EVENTS.followUpLoading, {}, { followUpLoading: true }],
    ["completed", { ...streaming(), followUpLoading: true }, STREAM_EVENTS.chatCompleted, { conversation_id: "c1" },
      { conversation: { id: "c1", botCode: "" }, followUpLoading: false, chatDone: true,
        chatData: { title: "翻译", type: "translate", answer: "你", done: true, loading: false } }],
    ["failed replaces the answer", { ...streaming(), followUpLoading: true }, STREAM_EVENTS.chatFailed, { conversation_id: "c2", content: "服务繁忙" },
      { conversation: { id: "c2", botCode: "" }, followUpLoading: false, chatDone: true,
        chatData: { title: "翻译", type: "translate", answer: "服务繁忙", done: true, loading: false } }],
    ["another event name", streaming(), "conversation.chat.created", { conversation_id: "c3" }, "unchanged"],
    ["no event name", streaming(), undefined, { type: "answer", content: "x" }, "unchanged"],
    ["data that is no object", streaming(), STREAM_EVENTS.delta, "answer", "unchanged"],
  ])("%s", (_name, before, event, data, expected) => {
    const after = applyAnswerEvent(before, event, data);
    if (expected === "unchanged") expect(after).toBe(before);
    else expect(after).toEqual({ ...before, ...expected });
  });
});

describe("requests and links", () => {
  it.each([
    ["translate", "AI_IMG_TRANSLATE", "英文", { question: "翻译为英文" }],
    ["explain", "AI_IMG_SUMMARY", "英文", {}],
  ])("the chat body of %s", (actionType, botCode, target, extra) => {
    expect(JSON.stringify(chatRequestBody(actionType, botCode, "https://s/x.png", target))).toBe(
      JSON.stringify({ stream: true, botCode, files: [{ type: "image", fileUrl: "https://s/x.png" }], ...extra }),
    );
  });

  it.each([
    ["c1", "s9", "A&B#C", "https://www.example/chat/local_c1?shareId=s9&q=A%26B%23C"],
    ["c1", "s9", "", "https://www.example/chat/local_c1?shareId=s9"],
    ["a&b#c/d", "s 9", "为什么？", "https://www.example/chat/local_a%26b%23c%2Fd?shareId=s%209&q=%E4%B8%BA%E4%BB%80%E4%B9%88%EF%BC%9F"],
    ["", "s9", "", "https://www.example/chat/local_?shareId=s9"],
  ])("share link of %j, %j, %j", (id, shareId, q, link) => {
    expect(shareLink("https://www.example/", id, shareId, q)).toBe(link);
  });
});

const code = (codeType: string, content = codeType === "url" ? "https://a.example/" : "hello") => ({ x: 0, y: 0, width: 1, height: 1, content, codeType });

describe("QR captions", () => {
  it.each([
    [[code("url"), code("url")], "识别到2个二维码（2个链接，）"],
    [[code("text"), code("text"), code("text")], "识别到3个二维码（，3个文本）"],
    [[code("url"), code("text")], "识别到2个二维码（1个链接，1个文本）"],
    [[code("url")], undefined],
    [[], undefined],
  ])("%#", (codes, caption) => {
    expect(qrCaption(parseQrList(JSON.stringify(codes)))).toBe(caption);
  });
});

describe("window size by content height", () => {
  it.each([
    [100, undefined],
    [159, undefined],
    [160, { width: 420, height: 241 }],
    [300, { width: 420, height: 381 }],
    [518, { width: 420, height: 599 }],
    [700, { width: 420, height: 599 }],
  ])("content %d", (h, size) => {
    expect(windowSizeFor(h)).toEqual(size);
  });
});
