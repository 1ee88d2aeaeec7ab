// Browser tests of the annotation editor in Debian's Chromium; Playwright
// never downloads a browser of its own here.
import { availableParallelism } from "node:os";
import { defineConfig } from "@playwright/test";

// Another port through TOVIK_PW_PORT when 5199 is taken.
const PORT = Number(process.env.TOVIK_PW_PORT ?? 5199);

export default defineConfig({
  testDir: "e2e-pw",
  testMatch: "*.pw.ts",
  // Kept under node_modules, which git ignores.
  outputDir: "node_modules/.cache/playwright-results",
  // Generous limits: on a loaded two-core machine the dev server's first
  // transform of a page and the browser's start take seconds.
  timeout: 60_000,
  expect: { timeout: 20_000 },
  fullyParallel: true,
  // No more browsers than the cores this run may use.
  workers: Math.max(1, Math.min(3, availableParallelism())),
  reporter: "list",
  use: {
    baseURL: `http://127.0.0.1:${PORT}`,
    deviceScaleFactor: 2,
    viewport: { width: 500, height: 320 },
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      args: ["--no-sandbox"],
    },
  },
  webServer: {
    command: `npx vite --host 127.0.0.1 --port ${PORT} --strictPort`,
    url: `http://127.0.0.1:${PORT}/e2e-pw/page/editor.html`,
    reuseExistingServer: false,
    timeout: 60_000,
  },
});
