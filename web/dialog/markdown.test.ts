import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

const rendered = (text: string) => {
  const box = document.createElement("div");
  box.innerHTML = renderMarkdown(text);
  return box;
};

describe("answers as markdown", () => {
  it.each([
    ["<img src=x onerror=alert(1)>"],
    ["[a](http://x)"],
    ["![i](http://x/y.png)"],
    ["<https://x>"],
    ["see https://x.example/ now"],
  ])("%s stays literal text", (text) => {
    const box = rendered(text);
    expect(box.querySelector("a, img, script")).toBeNull();
    expect(box.textContent!.trim()).toBe(text);
  });

  it("renders the rest of markdown", () => {
    const box = rendered("# 标题\n\n- **一**\n- `二`\n\n```\ncode\n```");
    expect([...box.children].map((e) => e.tagName)).toEqual(["H1", "UL", "PRE"]);
    expect(box.querySelector("strong")!.textContent).toBe("一");
  });
});
