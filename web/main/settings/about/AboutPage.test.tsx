import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fail, installFakeCore, ok, removeFakeCore } from "../../../shared/testing/fakeCore";
import { AboutPage } from "./AboutPage";
import logoText from "./logo.svg?raw";

afterEach(() => {
  cleanup();
  removeFakeCore();
});

const versionLine = (c: HTMLElement) => c.querySelector(".about-version")!.textContent;

describe("about window", () => {
  it("shows 版本号 alone until the version answers, then the version right after it", async () => {
    let answer: (v: string) => void = () => {};
    installFakeCore(({ cmd }) => (cmd === "plugin:app|version" ? new Promise((r) => (answer = (v) => r(ok(v)))) : ok(null)));
    const { container, getByText } = render(<AboutPage />);
    await act(async () => {});
    expect(versionLine(container)).toBe("版本号");
    await act(async () => answer("1.1.1"));
    expect(versionLine(container)).toBe("版本号1.1.1");
    expect(getByText("关于TovikAI截图")).not.toBeNull();
    expect(getByText("版权所有 © 2026 Tovik")).not.toBeNull();
    expect(getByText("保留所有权利")).not.toBeNull();
  });

  it("keeps 版本号 alone when the query fails", async () => {
    installFakeCore(() => fail("no version"));
    const { container } = render(<AboutPage />);
    await act(async () => {});
    expect(versionLine(container)).toBe("版本号");
  });

  it("draws the logo: the rounded square with its diagonal gradient and a white mark", () => {
    const doc = new DOMParser().parseFromString(logoText, "image/svg+xml");
    const svg = doc.documentElement;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["72", "72"]);
    const square = doc.querySelector("rect")!;
    expect(["x", "y", "width", "height", "rx"].map((a) => square.getAttribute(a))).toEqual(["7.03", "7.03", "57.94", "57.94", "12.9"]);
    const gradient = doc.getElementById(square.getAttribute("fill")!.replace(/^url\(#(.*)\)$/, "$1"))!;
    expect(["x1", "y1", "x2", "y2"].map((a) => gradient.getAttribute(a))).toEqual(["0", "0", "1", "1"]);
    expect([...gradient.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color"))).toEqual(["#0E5BFF", "#05E4FF"]);
    expect(doc.querySelector("g")!.getAttribute("stroke")).toBe("#FFFFFF");
  });
});
