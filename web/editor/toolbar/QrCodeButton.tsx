// The QR-code button of the capture toolbar: asks the core for the codes in
// the settled region, then opens a code, the QR dialog or one arrow per code.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { IconFont } from "../../shared/icons/IconFont";
import { devicePixelRatio, isMacOS, toPhysical } from "../../shared/platform";
import { openDialogEvent, screenshotQrCodeEvent } from "../../shared/commands";
import { monitorIdOf } from "../../shared/labels";
import { store } from "../../shared/settings";
import { texts } from "../../shared/texts";
import { openUrl } from "../../shared/fw/opener";
import { useBackgroundStore, useScreenStore, useScreenshotEventStore } from "../stores";
import type { QrCodeData, ScreenshotEventName } from "../types";
import { arrowPosition, qrArrowAction, qrButtonAction, toPagePixels, type QrAction } from "./logic";
import { ToolbarButton } from "./primitives";

// Carries out a QR decision; answers whether the arrows are to be toggled.
async function perform(action: QrAction, monitorId: string): Promise<boolean> {
  const raise = (e: ScreenshotEventName) => useScreenshotEventStore.getState().triggerScreenshotEvent(e);
  switch (action.kind) {
    case "open":
      try {
        await openUrl(action.url);
      } catch (e) {
        console.error("打开链接失败:", e);
      }
      raise(action.event);
      return false;
    case "dialog":
      if (action.codes.length > 0) {
        try {
          await openDialogEvent({
            actionType: "qrcode",
            base64Data: "",
            windowId: monitorId,
            qrcodeList: JSON.stringify(action.codes),
          });
        } catch (e) {
          console.error("打开二维码窗口失败:", e);
        }
      }
      raise(action.event);
      return false;
    case "toggleArrows":
      return true;
    default:
      return false;
  }
}

export function QrCodeButton() {
  const bounds = useScreenStore((s) => s.bounds);
  const isMove = useScreenStore((s) => s.isMove);
  const operation = useScreenStore((s) => s.operation);
  const label = useBackgroundStore((s) => s.bgImageData.bgLabel);
  const [codes, setCodes] = useState<QrCodeData[]>([]);
  const [arrows, setArrows] = useState(false);
  const openSetting = useRef(true);
  const request = useRef(0);

  const { x, y, width, height } = bounds;
  useEffect(() => {
    // Any change of the region makes earlier answers stale.
    const mine = ++request.current;
    if (isMove || width === 0) return;
    const ratio = devicePixelRatio;
    const monitorId = monitorIdOf(label);
    screenshotQrCodeEvent({
      monitorId,
      x: toPhysical(x, ratio),
      y: toPhysical(y, ratio),
      width: toPhysical(width, ratio),
      height: toPhysical(height, ratio),
    })
      .then((list) => {
        // An answer for an older region is dropped.
        if (mine !== request.current) return;
        setCodes(toPagePixels(Array.isArray(list) ? list : [], ratio));
        setArrows(false);
      })
      .catch((e) => {
        if (mine !== request.current) return;
        console.error("二维码识别失败:", e);
        setCodes([]);
      });
    store
      .get<boolean>("open_qrcode_url")
      .then((v) => {
        openSetting.current = v !== false;
      })
      .catch(() => {
        openSetting.current = true;
      });
  }, [x, y, width, height, isMove, label]);

  useEffect(() => {
    if (operation === "leafer") setArrows(false);
  }, [operation]);

  if (codes.length === 0) return null;
  const monitorId = monitorIdOf(label);
  return (
    <>
      <ToolbarButton
        title={texts.qrCode}
        icon="icon-QRcoderecognitionOutlined"
        checked={arrows}
        onClick={() => {
          void perform(qrButtonAction(openSetting.current, codes), monitorId).then((toggle) => {
            if (toggle) setArrows((a) => !a);
          });
        }}
      />
      {arrows
        ? createPortal(
            <div className="qrcode-arrows" style={{ position: "fixed", left: 0, top: 0, zIndex: 200 }}>
              {codes.map((code, i) => {
                const pos = arrowPosition(bounds, code, isMacOS());
                return (
                  <div
                    key={i}
                    className="button-qrcode"
                    style={{ position: "fixed", left: pos.left, top: pos.top }}
                    onClick={() => void perform(qrArrowAction(openSetting.current, code), monitorId)}
                  >
                    <IconFont type="icon-ArrowRightOutlined" style={{ color: "#fff", fontSize: 22 }} />
                  </div>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
