// Build step: the component kit's styles for the main window's first view,
// written out ahead into a style sheet that index.html links before its own
// (see main/kitStyles.tsx for why and what the kit does with it).
import { createServer, type Plugin } from "vite";

const SAMPLER = "/main/kitStyles.tsx";

// Renders the sampler in Node, as the kit would in the page, and returns the
// kit's style sheet for it.
async function renderKitStyleSheet(root: string): Promise<string> {
  const server = await createServer({
    root,
    configFile: false,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  try {
    const sampler = (await server.ssrLoadModule(SAMPLER)) as { homeKitStyleSheet(): string };
    return sampler.homeKitStyleSheet();
  } finally {
    await server.close();
  }
}

export function kitStyleSheet(root: string): Plugin {
  return {
    name: "tovik-kit-style-sheet",
    apply: "build",
    async buildStart() {
      // The kit names its classes apart in a development build: the sheet has
      // to be made as the shipped pages run.
      if (process.env.NODE_ENV !== "production") this.error("the kit's style sheet is made for a production build only");
      const css = await renderKitStyleSheet(root);
      if (!css.includes("data-ant-cssinjs-cache-path")) this.error("the kit wrote no style record");
      this.emitFile({ type: "asset", name: "kit.css", source: css });
    },
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        if (!ctx.path.endsWith("/index.html")) return;
        const sheet = Object.values(ctx.bundle ?? {}).find((o) => o.type === "asset" && o.names?.includes("kit.css"));
        if (!sheet) throw new Error("the kit's style sheet was not emitted");
        // First in the head: the kit puts its styles before the page's own,
        // and the page's rules win over them by coming later.
        return [{ tag: "link", attrs: { rel: "stylesheet", crossorigin: true, href: `/${sheet.fileName}` }, injectTo: "head-prepend" }];
      },
    },
  };
}
