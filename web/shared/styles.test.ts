// @vitest-environment node
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import { describe, expect, it } from "vitest";
import config from "../tailwind.config";

async function css(classes: string): Promise<string> {
  const out = await postcss([tailwindcss({ ...config, content: [{ raw: `<div class="${classes}"></div>` }] })]).process(
    "@tailwind utilities;",
    { from: undefined },
  );
  return out.css.replace(/\s+/g, " ");
}

describe("utility classes", () => {
  it.each([
    ["mt-12", "margin-top: 12px"],
    ["w-30", "width: 30px"],
    ["h-500", "height: 500px"],
    ["gap-6", "gap: 6px"],
    ["top-1", "top: 1px"],
    ["rounded-8", "border-radius: 8px"],
    ["text-14", "font-size: 14px"],
    ["text-12/[20px]", "font-size: 12px; line-height: 20px"],
    ["w-[280px]", "width: 280px"],
    ["!mt-4", "margin-top: 4px !important"],
    ["text-black/45", "color: rgb(0 0 0 / 0.45)"],
    ["bg-primary", "background-color: rgb(27 119 255"],
    ["border-border-dark", "border-color: #ffffff0f"],
  ])("%s is on the pixel scale", async (cls, rule) => {
    expect(await css(cls)).toContain(rule);
  });

  it("applies dark: under the system's dark appearance", async () => {
    expect(await css("dark:bg-background-dark")).toMatch(/@media \(prefers-color-scheme: dark\) \{ \.dark\\:bg-background-dark \{[^}]*rgb\(37 37 43/);
  });
});
