// Utility classes on a pixel scale: the number in a spacing, size, gap,
// inset, radius, text-size or line-height class is pixels ("mt-12",
// "rounded-8", "text-14"). Only the classes the pages use are generated.
import { resolve } from "node:path";
import type { Config } from "tailwindcss";

const root = import.meta.dirname;

const pixels = (max: number) => {
  const out: Record<string, string> = {};
  for (let n = 0; n <= max; n++) out[String(n)] = `${n}px`;
  out.px = "1px";
  return out;
};

const percents = () => {
  const out: Record<string, string> = {};
  for (let n = 0; n <= 100; n++) out[String(n)] = String(n / 100);
  return out;
};

export default {
  content: [
    resolve(root, "*.html"),
    resolve(root, "{shared,main,screenshot,preview,dialog,recording,scrollScreen,editor}/**/*.{ts,tsx}"),
  ],
  // The shared style sheet has its own reset; the component kit brings its own.
  corePlugins: { preflight: false },
  darkMode: "media",
  theme: {
    spacing: pixels(1200),
    borderRadius: { ...pixels(100), none: "0", DEFAULT: "4px", full: "9999px" },
    fontSize: pixels(100),
    lineHeight: { ...pixels(100), none: "1", normal: "normal" },
    opacity: percents(),
    extend: {
      colors: {
        primary: "#1B77FF",
        "background-light": "#f7f7f7",
        "background-dark": "#25252B",
        "border-light": "#0000000f",
        "border-dark": "#ffffff0f",
      },
    },
  },
} satisfies Config;
