// Hosts a view of the index entry the way its window draws it, bare or inside
// the component kit's frame, for the browser tests that compare the two.
// Not a page of the product: the Vite dev server serves it to Playwright only.
// ?view=toast|recorderBar&frame=bare|kit[&seconds=N]
import { App as KitApp, Button } from "antd";
import { createRoot } from "react-dom/client";
import "../../shared/global.css";
import "../../main/index.css";
import { PageTheme } from "../../shared/PageTheme";
import { IconFont } from "../../shared/icons/IconFont";
import { loadIconSprite } from "../../shared/icons/sprite";
import { texts } from "../../shared/texts";
import { useSystemTheme } from "../../shared/theme";
import { bareViewFor } from "../../main/bare";
import { Toast } from "../../main/Toast";
import { useRecorderBar } from "../../recording/bar/state";
import "../../recording/bar/bar.css";

const params = new URLSearchParams(location.search);
const view = params.get("view") ?? "toast";
const frame = params.get("frame") ?? "bare";

// Every call is answered with 1 (a listener id); events come through __FW_EVENT__.
(window as unknown as { webkit: unknown }).webkit = {
  messageHandlers: { fw: { postMessage: async () => JSON.stringify({ ok: true, value: 1 }) } },
};
loadIconSprite();
const seconds = Number(params.get("seconds") ?? 0);
useRecorderBar.setState({ duration: seconds, durationFormat: `00:0${seconds}` });

// The kit's frame of the index entry's views, as the entry's App draws it.
function KitFrame({ children }: { children: React.ReactNode }) {
  const tokens = (appearance: "light" | "dark") => ({
    colorTextBase: appearance === "dark" ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)",
  });
  return (
    <PageTheme tokens={tokens}>
      <KitApp>
        <div className="select-none">{children}</div>
      </KitApp>
    </PageTheme>
  );
}

// The recorder bar as it was drawn with the kit's danger button.
function KitRecorderBar() {
  const appearance = useSystemTheme();
  const { duration, durationFormat, maxDurationFormat } = useRecorderBar();
  return (
    <div className={`recorder-bar${appearance === "dark" ? " dark" : ""}`}>
      <div className="recorder-bar-time">
        {durationFormat}/{maxDurationFormat}
      </div>
      <div className="recorder-bar-divider" />
      <div className="recorder-bar-pause" role="button">
        <IconFont type="icon-PauseOutlined" style={{ fontSize: 20 }} />
      </div>
      <Button
        type="primary"
        danger
        className="kit-stop"
        tabIndex={-1}
        disabled={duration === 0}
        icon={<IconFont type="icon-ScreenrecordingOutlined" style={{ fontSize: 16 }} />}
      >
        {texts.stopRecording}
      </Button>
    </div>
  );
}

const style = document.createElement("style");
style.textContent = ".kit-stop.t-screenshot-btn { height: 28px; padding: 0 12px; border-radius: 8px; box-shadow: none; }";
document.head.appendChild(style);

const Bare = bareViewFor(`/${view}`)!;
const node =
  frame === "bare" ? <Bare /> : <KitFrame>{view === "toast" ? <Toast /> : <KitRecorderBar />}</KitFrame>;
createRoot(document.getElementById("root")!).render(node);
