// Hosts the capture panel or the recording overlay over the whole page for
// the browser tests of the region drag; window.__region() reads the region.
// Not a page of the product: the Vite dev server serves it to Playwright only.
// ?view=capture|overlay
import { createRoot } from "react-dom/client";
import "../../shared/global.css";
import "../../screenshot/screenshot.css";
import "../../recording/overlay/overlay.css";
import { BackgroundStore, ScreenStore } from "../../editor";
import { CapturePanel } from "../../screenshot/CapturePanel";
import { ScreenRecording } from "../../recording/overlay/ScreenRecording";
import { useRecordingOverlay } from "../../recording/overlay/state";

const view = new URLSearchParams(location.search).get("view") ?? "capture";
const W = innerWidth;
const H = innerHeight;

// Every call is answered with nothing; events come through __FW_EVENT__.
(window as unknown as { webkit: unknown }).webkit = {
  messageHandlers: {
    fw: { postMessage: async () => JSON.stringify({ ok: true, value: null }) },
    fw_ready: { postMessage: () => {} },
  },
};

// A grey picture of the page's size.
async function picture(): Promise<string> {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const g = c.getContext("2d")!;
  g.fillStyle = "#888";
  g.fillRect(0, 0, W, H);
  const blob = await new Promise<Blob | null>((r) => c.toBlob(r, "image/png"));
  return URL.createObjectURL(blob!);
}

const w = window as unknown as { __region: () => unknown };
const root = createRoot(document.getElementById("root")!);
if (view === "capture") {
  w.__region = () => ScreenStore.getState().bounds;
  root.render(<CapturePanel />);
  void picture().then((url) => {
    BackgroundStore.getState().setBgImageData({ bgImageUrl: url, bgWidth: W, bgHeight: H, bgLabel: "screenshot_panel_1" });
  });
} else {
  w.__region = () => useRecordingOverlay.getState().bounds;
  root.render(<ScreenRecording />);
  // The monitor's size, told until the page has subscribed and taken it.
  const deliver = () => {
    const fire = (window as unknown as { __FW_EVENT__?: (n: string, p: string) => void }).__FW_EVENT__;
    fire?.("screen_recording_data", JSON.stringify({ label: "screen_recording_panel_1", width: W, height: H }));
    if (useRecordingOverlay.getState().width === 0) setTimeout(deliver, 20);
  };
  setTimeout(deliver, 0);
}
