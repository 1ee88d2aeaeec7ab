// The capture toolbar: drawing tools, AI actions, QR codes and the device
// frame, then undo, save, cancel and confirm. It stands under the region (or
// above it when there is no room) and shows once the region has settled.
import { useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

import { useSystemTheme } from "../shared/theme";
import { texts } from "../shared/texts";
import { ActionButton, AnnotationToolbarButtons, BackgroundStore, ScreenStore } from "../editor";
import { isZero, movedEnough, toolbarPosition, type Point } from "./geometry";

const stop = (e: ReactMouseEvent) => e.stopPropagation();

export const WrapButton = () => <ActionButton title={texts.withWrap} icon="icon-CasingshotOutlined" action="withWrap" />;

export function CaptureToolbar() {
  const appearance = useSystemTheme();
  const bounds = ScreenStore((s) => s.bounds);
  const isMove = ScreenStore((s) => s.isMove);
  const bgWidth = BackgroundStore((s) => s.bgImageData.bgWidth);
  const bgHeight = BackgroundStore((s) => s.bgImageData.bgHeight);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<Point | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (isZero(bounds)) {
      setPos(null);
      return;
    }
    const next = toolbarPosition(bounds, el.offsetWidth, el.offsetHeight, bgWidth, bgHeight);
    setPos((p) => (movedEnough(p, next) ? next : p));
  }, [bounds, bgWidth, bgHeight]);

  const visible = pos !== null && !isMove && bounds.width !== 0;
  return (
    <div
      id="operation-btn"
      ref={ref}
      className={appearance === "dark" ? "screenshots-operations" : "screenshots-operations-light"}
      style={{
        transform: `translate(${pos?.x ?? 0}px, ${pos?.y ?? 0}px)`,
        visibility: visible ? "visible" : "hidden",
      }}
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <AnnotationToolbarButtons afterActions={<WrapButton />} />
    </div>
  );
}
