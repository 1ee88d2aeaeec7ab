import { describe, expect, it } from "vitest";
import { arrowPosition, popoverTop, qrArrowAction, qrButtonAction, toPagePixels, webUrl } from "./logic";
import type { QrCodeData } from "../types";

const url: QrCodeData = { x: 0, y: 0, width: 40, height: 40, content: "https://example.com/a", codeType: "url" };
const text: QrCodeData = { x: 50, y: 0, width: 40, height: 40, content: "hello", codeType: "text" };
const badUrl: QrCodeData = { x: 0, y: 0, width: 40, height: 40, content: "httpfoo bar", codeType: "url" };
const jsUrl: QrCodeData = { ...url, content: "http:" };

describe("sub-panel placement", () => {
  it.each([
    [100, 800, 47],
    [718, 800, 47],
    [719, 800, -48],
    [790, 800, -48],
  ])("toolbar bottom %i in a window of %i: top %i", (bottom, inner, top) => {
    expect(popoverTop(bottom, inner)).toBe(top);
  });
});

describe("QR-code button", () => {
  it.each([
    ["no codes", true, [], { kind: "none" }],
    ["setting off, one url", false, [url], { kind: "dialog", codes: [url], event: "cancelWithStopInactivation" }],
    ["setting off, two codes", false, [url, text], { kind: "dialog", codes: [url, text], event: "cancelWithStopInactivation" }],
    ["setting on, one url", true, [url], { kind: "open", url: "https://example.com/a", event: "cancel" }],
    ["setting on, one text", true, [text], { kind: "dialog", codes: [text], event: "cancelWithStopInactivation" }],
    ["setting on, a url that is no web address", true, [badUrl], { kind: "dialog", codes: [badUrl], event: "cancelWithStopInactivation" }],
    ["setting on, two codes", true, [url, text], { kind: "toggleArrows" }],
  ])("%s", (_n, open, codes, want) => {
    expect(qrButtonAction(open as boolean, codes as QrCodeData[])).toEqual(want);
  });

  it.each([
    [true, url, "open"],
    [false, url, "dialog"],
    [true, text, "dialog"],
  ])("arrow with setting %s on %j", (open, code, kind) => {
    expect(qrArrowAction(open, code).kind).toBe(kind);
  });

  it("opens only http and https addresses", () => {
    expect(webUrl("https://a.b/c")).toBe("https://a.b/c");
    expect(webUrl("http://a.b")).toBe("http://a.b/");
    expect(webUrl("httpfoo")).toBeNull();
    expect(webUrl("javascript:alert(1)")).toBeNull();
    expect(webUrl(jsUrl.content)).toBeNull();
    expect(webUrl("file:///etc/passwd")).toBeNull();
  });

  it("divides the answer by the ratio and centres the arrows", () => {
    const [c] = toPagePixels([{ ...url, x: 20, y: 10, width: 60, height: 40 }], 2);
    expect(c).toMatchObject({ x: 10, y: 5, width: 30, height: 20 });
    expect(arrowPosition({ x: 100, y: 200 }, c, false)).toEqual({ left: 105, top: 195 });
    expect(arrowPosition({ x: 100, y: 200 }, c, true)).toEqual({ left: 105, top: 196 });
  });
});
