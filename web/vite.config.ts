import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "tailwindcss";
import tailwindConfig from "./tailwind.config";

const root = import.meta.dirname;

// One entry per page document; the key names the entry's script chunk.
const pages = {
  index: "index.html",
  screenshot: "screenshot.html",
  screenRecording: "screenRecording.html",
  preview: "preview.html",
  dialog: "dialog.html",
  videoCrop: "videoCrop.html",
  scrollScreen: "scrollScreenshot.html",
};

// Chunks follow the pages: Rollup puts each module in a chunk shared by
// exactly the pages (and lazy routes) that import it, so a small window loads
// React, the page services and the few kit components every page uses, and
// not the components, editor or gallery only other pages need. The start-up
// module still runs first: every page script imports it before anything else.

// The display font the pages ship comes from the system's font package
// (fonts-smiley-sans), not from this tree.
const SYSTEM_FONTS = "/usr/share/fonts/truetype";

export default defineConfig({
  base: "/",
  plugins: [react()],
  resolve: {
    alias: { "@system-fonts": SYSTEM_FONTS },
  },
  css: {
    postcss: { plugins: [tailwindcss(tailwindConfig)] },
  },
  build: {
    target: "safari16",
    outDir: "dist",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: Object.fromEntries(
        Object.entries(pages).map(([name, file]) => [name, resolve(root, file)]),
      ),
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
    // Pages rendered whole with the component kit take seconds on a busy
    // two-core machine; the default 5 s cut them off there.
    testTimeout: 30000,
    // The chat kit imports the component kit's ES modules by path, which
    // Node's own loader does not resolve. Vite loads the chat kit and points
    // those imports at the CommonJS build, the one the tests load as "antd".
    server: { deps: { inline: ["@ant-design/x"] } },
    alias: [
      { find: /^@ant-design\/x$/, replacement: resolve(root, "node_modules/@ant-design/x/es/index.js") },
      { find: /^antd\/es\//, replacement: "antd/lib/" },
    ],
  },
});
