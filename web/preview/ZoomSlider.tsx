// The zoom slider of the top bar: a 120 px track whose left half covers
// 0 … 1 and right half 1 … 8, a click area around it, and the zoom in percent.
import { useRef, type MouseEvent as ReactMouseEvent } from "react";
import { usePreviewViewStore } from "./stores";
import { sliderPercent, zoomAtFraction, zoomLabel } from "./view";

// Slider drags change the zoom only by more than this.
const DRAG_STEP = 0.01;

export function ZoomSlider() {
  const scale = usePreviewViewStore((s) => s.scale);
  const track = useRef<HTMLDivElement>(null);

  const zoomAt = (clientX: number) => {
    const el = track.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return zoomAtFraction(r.width > 0 ? (clientX - r.left) / r.width : 0);
  };
  const onClick = (e: ReactMouseEvent) => {
    const z = zoomAt(e.clientX);
    if (z !== null) usePreviewViewStore.getState().setView({ scale: z });
  };
  const onThumbDown = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const move = (ev: MouseEvent) => {
      const z = zoomAt(ev.clientX);
      if (z !== null && Math.abs(z - usePreviewViewStore.getState().scale) > DRAG_STEP)
        usePreviewViewStore.getState().setView({ scale: z });
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const at = `${sliderPercent(scale)}%`;
  return (
    <div className="preview-slider window-no-drag" data-control="zoom-slider">
      <div className="preview-slider-hit" onClick={onClick}>
        <div className="preview-slider-track" ref={track}>
          <div className="preview-slider-fill" style={{ width: at }} />
          <div className="preview-slider-thumb" style={{ left: at }} onMouseDown={onThumbDown} />
        </div>
      </div>
      <span className="preview-slider-label" data-zoom-label>
        {zoomLabel(scale)}
      </span>
    </div>
  );
}
