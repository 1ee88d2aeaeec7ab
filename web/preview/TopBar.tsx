// The preview window's top bar: its own window buttons at the traffic-light
// place, then (in preview mode) the zoom slider and the view buttons. The bar
// moves the window; its controls do not.
import { Button } from "antd";
import { handleWindowAction } from "../shared/commands";
import { getCurrentWindow } from "../shared/fw/window";
import { IconFont } from "../shared/icons/IconFont";
import { texts } from "../shared/texts";
import { ZoomSlider } from "./ZoomSlider";
import { usePreviewPageStore } from "./stores";
import type { ViewRequest } from "./view";

type Entry = { request: ViewRequest; title: string; icon: string } | "divider";

const VIEW_BUTTONS: Entry[] = [
  { request: "enlarge", title: texts.enlarge, icon: "icon-EnlargeOutlined" },
  { request: "reduce", title: texts.reduce, icon: "icon-CutdownOutlined" },
  { request: "originalSize", title: texts.originalSize, icon: "icon-OriginalsizeOutlined" },
  { request: "windowSize", title: texts.windowSize, icon: "icon-AdapttoscreenOutlined" },
  "divider",
  { request: "horizontalFlip", title: texts.horizontalFlip, icon: "icon-HorizontallyflipOutlined" },
  { request: "verticalFlip", title: texts.verticalFlip, icon: "icon-VerticalflipOutlined" },
  { request: "rotateCounterclockwise", title: texts.rotateCounterclockwise, icon: "icon-AnticlockwiseOutlined" },
  { request: "rotateClockwise", title: texts.rotateClockwise, icon: "icon-ClockwiseOutlined" },
  "divider",
  { request: "previous", title: texts.previousImage, icon: "icon-LeftOutlined" },
  { request: "next", title: texts.nextImage, icon: "icon-RightOutlined" },
];

export interface TopBarProps {
  // Carries out a view button (the page knows the picture and the area).
  onView(request: ViewRequest): void;
}

function WindowButtons() {
  const win = getCurrentWindow();
  const act = (action: "minimize" | "maximize") => () =>
    void handleWindowAction(action).catch((e) => console.error("窗口操作失败:", e));
  return (
    <div className="preview-window-buttons window-no-drag">
      <button type="button" className="preview-window-button" data-control="close" aria-label={texts.closeWindow}
        onClick={() => void win.close().catch((e) => console.error("关闭窗口失败:", e))}>
        <IconFont type="icon-CloseOutlined" />
      </button>
      <button type="button" className="preview-window-button" data-control="minimize" aria-label={texts.minimize}
        onClick={act("minimize")}>
        <IconFont type="icon-WindowMinimize" />
      </button>
      <button type="button" className="preview-window-button" data-control="maximize" aria-label={texts.maximizeWindow}
        onClick={act("maximize")}>
        <IconFont type="icon-WindowZoom" />
      </button>
    </div>
  );
}

export function TopBar({ onView }: TopBarProps) {
  const mode = usePreviewPageStore((s) => s.mode);
  return (
    <div className="preview-top-bar set_mac window-drag">
      <WindowButtons />
      {mode === "preview" && (
        <>
          <ZoomSlider />
          <div className="preview-view-buttons window-no-drag">
            {VIEW_BUTTONS.map((b, i) =>
              b === "divider" ? (
                <span key={`divider-${i}`} className="preview-divider" />
              ) : (
                <Button key={b.request} type="text" className="preview-view-button" data-control={b.request}
                  aria-label={b.title} icon={<IconFont type={b.icon} />} onClick={() => onView(b.request)} />
              ),
            )}
          </div>
        </>
      )}
    </div>
  );
}
