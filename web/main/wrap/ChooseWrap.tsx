// The device-frame chooser (route "/chooseWrap", window "choose_wrap_window"):
// its own title bar with a close button, and the frames in three columns. A
// click on a frame's card hands the choice to the core.
import { useMemo } from "react";
import { chooseWrapEvent } from "../../shared/commands";
import { cursorPosition, getCurrentWindow, primaryMonitor } from "../../shared/fw/window";
import { IconFont } from "../../shared/icons/IconFont";
import { texts } from "../../shared/texts";
import { createChooser, type ChooseDeps } from "./choose";
import { previewAddress, WRAP_FRAMES, type WrapFrame } from "./frames";
import "./wrap.css";

export const pageChooseDeps = (): ChooseDeps => {
  const win = getCurrentWindow();
  return {
    cursorPosition,
    primaryScale: () => primaryMonitor().then((m) => m?.scaleFactor ?? null),
    hide: () => win.hide(),
    close: () => win.close(),
    chooseWrapEvent,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    logError: (label, e) => console.error(label, e),
  };
};

function FrameEntry({ frame, onChoose }: { frame: WrapFrame; onChoose: (f: WrapFrame) => void }) {
  return (
    <div className="wrap-entry">
      <div className="wrap-card" role="button" data-wrap={frame.wrap} onClick={() => onChoose(frame)}>
        <img className="wrap-preview" src={previewAddress(frame)} alt={frame.name} draggable={false} />
      </div>
      <div className="wrap-label">{frame.name}</div>
    </div>
  );
}

export function ChooseWrap({ deps }: { deps?: ChooseDeps } = {}) {
  const choose = useMemo(() => createChooser(deps ?? pageChooseDeps()), [deps]);
  return (
    <div data-route="/chooseWrap" className="framed-page choose-wrap">
      <div className="title-bar choose-wrap-title window-drag">
        <button
          type="button"
          className="title-bar-close choose-wrap-close window-no-drag"
          aria-label={texts.closeWindow}
          onClick={() => getCurrentWindow().close().catch((e) => console.error("关闭选择窗口失败:", e))}
        >
          <IconFont type="icon-CloseOutlined" />
        </button>
        <span className="choose-wrap-title-text">{texts.chooseModel}</span>
      </div>
      <div className="title-bar-divider choose-wrap-divider" />
      <div className="choose-wrap-body">
        <div className="choose-wrap-grid">
          {WRAP_FRAMES.map((f) => (
            <FrameEntry key={f.wrap} frame={f} onChoose={(x) => void choose(x)} />
          ))}
        </div>
      </div>
    </div>
  );
}
