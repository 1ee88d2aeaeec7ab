// The phone-frame panel (route "/MobileWrap", panel "mobile_wrap_window"):
// the frame picture over the screen, dragged to the part of the screen to
// show in it, and "截图" at its centre. Escape puts it away.
import { Button } from "antd";
import { useEffect } from "react";
import { EVENTS, onEvent } from "../../shared/events";
import { hidePanel, mobileWrapScreenshotEvent } from "../../shared/commands";
import { MOBILE_WRAP_WINDOW } from "../../shared/labels";
import { texts } from "../../shared/texts";
import { CAPTURE_DELAY_MS, readWrapImageData, useMobileWrapStore } from "./mobileWrap";
import "./wrap.css";

function capture() {
  const { wrapName, hideButton } = useMobileWrapStore.getState();
  hideButton();
  setTimeout(() => {
    mobileWrapScreenshotEvent(wrapName).catch((e) => console.error("手机带壳截图失败:", e));
  }, CAPTURE_DELAY_MS);
}

function cancel() {
  hidePanel(MOBILE_WRAP_WINDOW).catch((e) => console.error("隐藏手机模型窗口失败:", e));
  useMobileWrapStore.getState().clear();
}

export function MobileWrap() {
  const src = useMobileWrapStore((s) => s.src);
  const wrapName = useMobileWrapStore((s) => s.wrapName);
  const showButton = useMobileWrapStore((s) => s.showButton);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    onEvent<unknown>(EVENTS.mobileWrapPath, ({ payload }) => {
      const data = readWrapImageData(payload);
      if (data) useMobileWrapStore.getState().setFrame(data);
    })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.error("监听手机模型失败:", e));
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancel();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      gone = true;
      unlisten?.();
      document.removeEventListener("keydown", onKey);
    };
  }, []);

  return (
    <div data-route="/MobileWrap" className="mobile-wrap">
      {src && (
        <img className="mobile-wrap-frame window-drag" src={src} alt={wrapName} draggable={false} />
      )}
      {showButton && (
        <Button type="primary" tabIndex={-1} autoInsertSpace={false} className="mobile-wrap-capture" onClick={capture}>
          {texts.capture}
        </Button>
      )}
    </div>
  );
}
