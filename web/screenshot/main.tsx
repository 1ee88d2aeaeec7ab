// Script of screenshot.html: the capture panel of one monitor. It shows the
// frozen picture the core wrote for this monitor; Escape leaves the capture.
import { useEffect, useState } from "react";

import "../shared/init";
import { invoke, listen, notify } from "../shared/bridge";
import { convertFileSrc } from "../shared/fw/asset";
import { join, tempDir } from "../shared/fw/path";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";

interface ScreenshotPayload {
  fileName: string;
  label: string;
  width: number;
  height: number;
}

interface Frozen {
  src: string;
  width: number;
  height: number;
}

function CapturePanel() {
  const [frozen, setFrozen] = useState<Frozen | null>(null);

  useEffect(() => {
    let alive = true;
    const unlisten: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => (alive ? unlisten.push(u) : u())).catch((e) => console.error("截图页面监听失败:", e));

    keep(
      listen<ScreenshotPayload>("screenshot_data", async ({ payload }) => {
        const path = await join(await tempDir(), payload.fileName);
        // The file keeps its name from capture to capture: the query makes each
        // capture a new address, so an earlier picture is never shown from cache.
        const src = `${convertFileSrc(path)}?v=${Date.now()}`;
        if (alive) setFrozen({ src, width: payload.width, height: payload.height });
      }),
    );
    keep(listen("screenshot_clear", () => alive && setFrozen(null)));
    // After the listens: the core takes calls in order, so the subscriptions
    // stand before it may capture for this page.
    notify("screenshot_panel_loaded_event");

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      invoke("hide_fullscreen_panel", { panelType: "screenshot", flag: "" }).catch((err) =>
        console.error("关闭截图面板失败:", err),
      );
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      unlisten.forEach((u) => u());
    };
  }, []);

  // The panel reaches one point above its monitor, so the picture starts one
  // point down to lie exactly over what it froze.
  return (
    <div data-page="screenshot" style={{ position: "fixed", inset: 0, overflow: "hidden", cursor: "crosshair" }}>
      {frozen && (
        <img
          data-frozen
          src={frozen.src}
          alt=""
          draggable={false}
          style={{ position: "absolute", left: 0, top: 1, width: frozen.width, height: frozen.height }}
        />
      )}
    </div>
  );
}

mountPage(
  <PageTheme>
    <CapturePanel />
  </PageTheme>,
);
