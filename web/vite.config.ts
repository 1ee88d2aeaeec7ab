import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "tailwindcss";
import tailwindConfig from "./tailwind.config";
import { kitStyleSheet } from "./build/kitStyleSheet";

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

// React and the page services (shared/, but for the component kit's frame and
// notice) are one chunk, "init", that every page loads first: fewer files for
// a page to fetch while the core is still building its windows. The rest
// follows the pages: Rollup puts each module in a chunk shared by exactly the
// pages (and lazy routes) that import it, so a small window loads the few kit
// components its page uses and not the components, editor or gallery only
// other pages need. "init" imports nothing of the kit, so the chunks never
// import each other.
const sharedDir = resolve(root, "shared").replace(/\\/g, "/") + "/";
const KIT_FRAME = /\/shared\/(PageTheme|errorNotice)\.tsx?$/;
function chunkFor(id: string): string | undefined {
  const path = id.replace(/\\/g, "/");
  if (path.startsWith(sharedDir) && !KIT_FRAME.test(path) && !/\.test\.tsx?$/.test(path)) return "init";
  if (/\/node_modules\/(react|react-dom|scheduler)\//.test(path)) return "init";
  return undefined;
}

// The display font the pages ship comes from the system's font package
// (fonts-smiley-sans), not from this tree.
const SYSTEM_FONTS = "/usr/share/fonts/truetype";

export default defineConfig({
  base: "/",
  plugins: [react(), kitStyleSheet(root)],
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
        manualChunks: chunkFor,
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
    setupFiles: ["shared/testing/setup.ts"],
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
