// The sub-panels of the tool buttons and the pickers they hold: size,
// colour, marker number, highlight frame and opacity.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { IconFont } from "../../shared/icons/IconFont";
import { texts } from "../../shared/texts";
import { useSystemTheme } from "../../shared/theme";
import { clampSerial, renumber, shownSerial } from "../marker";
import { COLORS, SIZES } from "../records";
import { useBrushStore } from "../stores";
import { renumberMarker } from "../tools/serialNumber";
import type { PanelKind } from "../tools/tool";
import type { HighLightStroke } from "../types";
import { Divider } from "./primitives";

type PanelType = "thickness" | "font" | "mosaic" | "serialNumber";

// A pick passes through nothing first, so choosing the value already set
// counts as a new pick.
function pick<T>(set: (v: T | null) => void, v: T) {
  set(null);
  setTimeout(() => set(v), 0);
}

export function SizePicker({ type = "thickness" }: { type?: PanelType }) {
  const dark = useSystemTheme() === "dark";
  const size = useBrushStore((s) => s.size);
  const setBrushSize = useBrushStore((s) => s.setBrushSize);
  const off = dark ? "rgb(255 255 255 / 0.25)" : "rgba(0, 0, 0, 0.12)";
  return (
    <div className="screenshots-size">
      {SIZES.map((row, i) => {
        const colour = size === i ? "#1B77FF" : off;
        return (
          <div
            key={i}
            className="screenshots-size-item"
            data-size={i}
            style={{ height: 16, display: "flex", alignItems: "center", cursor: "pointer" }}
            onClick={() => pick(setBrushSize, i)}
          >
            {type === "font" ? (
              <IconFont type="icon-TextOutlined" style={{ fontSize: row.letter, color: colour }} />
            ) : (
              <span
                style={{
                  display: "inline-block",
                  width: row.dot,
                  height: row.dot,
                  borderRadius: "50%",
                  background: colour,
                  marginRight: 2,
                }}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

export function ColorPicker() {
  const color = useBrushStore((s) => s.color);
  const setBrushColor = useBrushStore((s) => s.setBrushColor);
  return (
    <div className="screenshots-color">
      {COLORS.map((c) => (
        <div
          key={c}
          className="screenshots-color-item"
          data-color={c}
          style={{ background: c, border: c === "#FFFFFF" ? "1px solid rgba(0, 0, 0, 0.1)" : undefined }}
          onClick={() => pick(setBrushColor, c)}
        >
          {color === c ? (
            <IconFont type="icon-CheckOutlined" style={{ fontSize: 12, fontWeight: 600, color: c === "#FFFFFF" ? "#000" : "#FFF" }} />
          ) : null}
        </div>
      ))}
    </div>
  );
}

// Applies the number field's value: renumbers the pressed marker, or sets the
// number the next marker takes.
export function applySerialInput(value: string | number): void {
  const b = useBrushStore.getState();
  if (b.showNumber !== 0 && b.currentSerialId) {
    const r = renumber(value, b.serialNumber);
    renumberMarker(b.currentSerialId, r.number);
    if (r.next !== b.serialNumber) b.setSerialNumber(r.next);
  } else {
    b.setSerialNumber(clampSerial(value));
  }
}

export function NumberPicker() {
  const dark = useSystemTheme() === "dark";
  const showNumber = useBrushStore((s) => s.showNumber);
  const serialNumber = useBrushStore((s) => s.serialNumber);
  const shown = shownSerial(showNumber, serialNumber);
  const [text, setText] = useState(String(shown));
  useEffect(() => setText(String(shown)), [shown]);
  return (
    <div style={{ display: "flex", alignItems: "center" }}>
      <span style={{ fontSize: 14, color: dark ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)" }}>{texts.serialNumberField}</span>
      <input
        className="screenshots-number-input"
        type="number"
        min={1}
        max={99}
        value={text}
        style={{
          width: 64,
          height: 28,
          borderRadius: 4,
          border: "1px solid rgba(0,0,0,0.12)",
          background: dark ? "#25252B" : "#fff",
          outline: "none",
        }}
        onChange={(e) => {
          setText(e.target.value);
          applySerialInput(e.target.value);
        }}
        onBlur={() => setText(String(clampSerial(text)))}
      />
    </div>
  );
}

export function ToolSettingsPanel({ type = "thickness" }: { type?: PanelType }) {
  return (
    <div className="screenshots-sizecolor">
      <SizePicker type={type} />
      {type !== "mosaic" ? (
        <>
          <Divider />
          <ColorPicker />
        </>
      ) : null}
      {type === "serialNumber" ? (
        <>
          <Divider left={8} right={8} />
          <NumberPicker />
        </>
      ) : null}
    </div>
  );
}

// The opacity value from a pointer over the track, clamped to 0 … 1.
export const opacityAt = (pointerX: number, trackLeft: number, trackWidth: number): number =>
  Math.min(1, Math.max(0, (pointerX - trackLeft) / trackWidth));

function OpacitySlider() {
  const value = useBrushStore((s) => s.highLightOpacity);
  const setValue = useBrushStore((s) => s.setHighLightOpacity);
  const track = useRef<HTMLDivElement>(null);
  const setFrom = (x: number, onlyBig: boolean) => {
    const r = track.current?.getBoundingClientRect();
    if (!r) return;
    const v = opacityAt(x, r.left, r.width);
    if (!onlyBig || Math.abs(v - useBrushStore.getState().highLightOpacity) > 0.01) setValue(v);
  };
  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    setFrom(e.clientX, false);
    const move = (ev: MouseEvent) => setFrom(ev.clientX, true);
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };
  return (
    <>
      <div ref={track} style={{ position: "relative", width: 80, height: 2, borderRadius: 1, background: "rgb(229,231,235)" }}>
        <div style={{ position: "absolute", left: 0, top: 0, height: 2, width: `${value * 100}%`, background: "rgb(59,130,246)", borderRadius: 1 }} />
        <div
          style={{ position: "absolute", left: -10, top: -14, width: 100, height: 30, cursor: "pointer" }}
          onMouseDown={startDrag}
        />
        <div
          className="screenshots-opacity-knob"
          style={{
            position: "absolute",
            left: `calc(${value * 100}% - 4px)`,
            top: -6,
            width: 8,
            height: 14,
            borderRadius: 4,
            background: "rgb(59,130,246)",
          }}
          onMouseDown={startDrag}
        />
      </div>
      <span style={{ fontSize: 13, width: 30, marginLeft: 4 }}>{`${Math.round(value * 100)}%`}</span>
    </>
  );
}

export function HighlightSettingsPanel() {
  const dark = useSystemTheme() === "dark";
  const shape = useBrushStore((s) => s.highLightStroke);
  const setShape = useBrushStore((s) => s.setHighLightStroke);
  const choices: Array<[HighLightStroke, string]> = [
    ["rect", "icon-squareOutlined"],
    ["ellipse", "icon-CircleOutlined"],
    ["roundRect", "icon-RectangleOutlined"],
  ];
  return (
    <div className="screenshots-sizecolor" style={{ gap: 8 }}>
      {choices.map(([name, icon]) => {
        const on = shape === name;
        return (
          <div
            key={name}
            data-shape={name}
            onClick={() => setShape(name)}
            style={{
              padding: 6,
              borderRadius: 8,
              cursor: "pointer",
              background: on ? (dark ? "rgba(255, 255, 255, 0.06)" : "rgba(0, 0, 0, 0.06)") : "none",
              color: on ? "#1B77FF" : dark ? "rgb(255 255 255 / 0.25)" : "rgba(0, 0, 0, 0.86)",
            }}
          >
            <IconFont type={icon} style={{ fontSize: 24 }} />
          </div>
        );
      })}
      <span style={{ display: "inline-block", width: 1, height: 14, margin: "0 8px", background: "rgba(255,255,255,0.12)" }} />
      <span style={{ fontSize: 13, marginRight: 4 }}>{texts.opacity}</span>
      <OpacitySlider />
    </div>
  );
}

// The sub-panel a tool's button names.
export function ToolPanel({ kind }: { kind: PanelKind }): ReactNode {
  return kind === "highlight" ? <HighlightSettingsPanel /> : <ToolSettingsPanel type={kind} />;
}
