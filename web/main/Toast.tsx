// The toast bubble of the panel "toast_panel": shows the last toast the core
// sent and hides the panel 2,500 ms after it.
import { CheckCircleFilled, CloseCircleFilled, ExclamationCircleFilled, InfoCircleFilled } from "@ant-design/icons";
import { useEffect, useState, type ReactNode } from "react";
import { listen } from "../shared/bridge";
import { hidePanel } from "../shared/commands";
import { TOAST_PANEL } from "../shared/labels";
import { getCurrentWindow } from "../shared/fw/window";

export interface ToastPayload {
  toastType: string;
  message: string;
}

export const TOAST_HIDE_MS = 2500;

const iconStyle = (color: string) => ({ color, fontSize: 15, marginRight: 6 });

const ICONS: Record<string, ReactNode> = {
  success: <CheckCircleFilled data-kind="success" style={iconStyle("#00B551")} />,
  error: <CloseCircleFilled data-kind="error" style={iconStyle("#FF4343")} />,
  warning: <ExclamationCircleFilled data-kind="warning" style={iconStyle("#EE9F00")} />,
  info: <InfoCircleFilled data-kind="info" style={iconStyle("#1B77FF")} />,
};

const EMPTY: ToastPayload = { toastType: "success", message: "" };

// The hide timer and the panel's hide requests. A toast that arrives while
// a hide request is still unanswered may be shown by the core before that
// hide is carried out; once the answer is in, the panel is shown again for
// it, so a hide on its way never takes a newer toast with it.
export function createToastController(show: (t: ToastPayload) => void, hideMs = TOAST_HIDE_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let hidesInFlight = 0;
  let reshowAfterHide = false;

  const hide = () => {
    timer = undefined;
    hidesInFlight++;
    const answered = hidePanel(TOAST_PANEL);
    show(EMPTY);
    answered
      .catch(() => {})
      .finally(() => {
        hidesInFlight--;
        if (hidesInFlight === 0 && reshowAfterHide) {
          reshowAfterHide = false;
          // Only while a toast is still up (its own timer not yet run out).
          if (timer !== undefined) getCurrentWindow().show().catch(() => {});
        }
      });
  };

  return {
    receive(payload: ToastPayload) {
      if (timer !== undefined) clearTimeout(timer);
      show({ toastType: String(payload?.toastType ?? ""), message: String(payload?.message ?? "") });
      if (hidesInFlight > 0) reshowAfterHide = true;
      timer = setTimeout(hide, hideMs);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

export function Toast() {
  const [toast, setToast] = useState<ToastPayload>(EMPTY);

  useEffect(() => {
    const controller = createToastController(setToast);
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<ToastPayload>("toast", ({ payload }) => controller.receive(payload))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.error("监听提示失败:", e));
    return () => {
      gone = true;
      controller.dispose();
      unlisten?.();
    };
  }, []);

  if (!toast.message) return <div data-route="/toast" />;
  return (
    <div data-route="/toast" className="toast-box">
      <div className="toast-bubble" role="status">
        {ICONS[toast.toastType] ?? null}
        <span className="toast-text">{toast.message}</span>
      </div>
    </div>
  );
}
