// The toolbar buttons of the annotation editor and their sub-panels. The
// hosts decide which buttons they show and where the toolbar stands.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Tooltip } from "antd";
import { IconFont } from "../../shared/icons/IconFont";
import { useSystemTheme } from "../../shared/theme";
import { devicePixelRatio, isLowMacOS, isMacOS, toPhysical } from "../../shared/platform";
import { invoke } from "../../shared/bridge";
import { store } from "../../shared/settings";
import { openUrl } from "../../shared/fw/opener";
import { undo } from "../history";
import { renumberMarker } from "../engine";
import { clampSerial, renumber, shownSerial } from "../marker";
import { COLORS, SIZES } from "../records";
import {
  useBackgroundStore,
  useBrushStore,
  useHistoryStore,
  useScreenStore,
  useScreenshotEventStore,
  useToolStore,
} from "../stores";
import { ToolKind, type HighLightStroke, type QrCodeData, type ScreenshotEventName } from "../types";
import { arrowPosition, popoverTop, qrArrowAction, qrButtonAction, toPagePixels, type QrAction } from "./logic";

export { popoverTop, qrButtonAction, qrArrowAction, webUrl, toPagePixels, arrowPosition } from "./logic";

export interface ToolbarButtonProps {
  title: string;
  icon: string;
  checked?: boolean;
  disabled?: boolean;
  option?: ReactNode;
  onClick?: () => void;
}

export function ToolbarButton({ title, icon, checked = false, disabled = false, option, onClick }: ToolbarButtonProps) {
  const theme = useSystemTheme();
  const dark = theme === "dark";
  const cls = ["screenshots-button"];
  if (checked) cls.push("screenshots-button-checked");
  if (disabled) cls.push("screenshots-button-disabled");
  return (
    <>
      <Tooltip
        title={title}
        placement="top"
        arrow={false}
        align={{ offset: [0, -8] }}
        color={dark ? "#282d32" : "#f7f7f7"}
        styles={{
          body: {
            fontSize: 12,
            height: 28,
            minHeight: 28,
            padding: "4px 8px",
            borderRadius: 6,
            color: dark ? "#fff" : "#000",
          },
        }}
      >
        <div
          className={cls.join(" ")}
          title={title}
          aria-disabled={disabled || undefined}
          onClick={() => {
            if (disabled || !onClick) return;
            onClick();
          }}
        >
          <IconFont type={icon} style={{ fontSize: 24 }} />
        </div>
      </Tooltip>
      {checked && option ? <OptionPopover>{option}</OptionPopover> : null}
    </>
  );
}

// Places a sub-panel below the toolbar, or above it near the window's bottom.
export function OptionPopover({ children }: { children?: ReactNode }) {
  const operation = useScreenStore((s) => s.operation);
  const [top, setTop] = useState<number | null>(null);
  const host = document.getElementById("operation-btn") ?? document.body;
  const place = useCallback(() => {
    const bar = document.getElementById("operation-btn");
    const bottom = bar ? bar.getBoundingClientRect().bottom : 0;
    setTop(popoverTop(bottom, window.innerHeight));
  }, []);
  useLayoutEffect(() => {
    if (operation === "leafer") place();
  }, [operation, place]);
  useEffect(() => {
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [place]);
  return createPortal(
    <div
      id="screenshots-option"
      className="screenshots-option rounded-8"
      data-placement="bottom"
      style={{ position: "absolute", top: top ?? 0, visibility: top === null ? "hidden" : "visible" }}
    >
      <div className="screenshots-option-container">{children}</div>
    </div>,
    host,
  );
}

type PanelType = "thickness" | "font" | "mosaic" | "serialNumber";

// A pick passes through nothing first, so choosing the value already set
// counts as a new pick.
function pick<T>(set: (v: T | null) => void, v: T) {
  set(null);
  setTimeout(() => set(v), 0);
}

function Divider({ left = 8, right = 16 }: { left?: number; right?: number }) {
  const dark = useSystemTheme() === "dark";
  return (
    <span
      style={{
        display: "inline-block",
        width: 1,
        height: 14,
        marginLeft: left,
        marginRight: right,
        background: dark ? "rgba(255,255,255,0.12)" : "rgba(0,0,0,0.12)",
      }}
    />
  );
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
      <span style={{ fontSize: 14, color: dark ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)" }}>序号: </span>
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
      <span style={{ fontSize: 13, marginRight: 4 }}>不透明度</span>
      <OpacitySlider />
    </div>
  );
}

// ---- tool buttons ------------------------------------------------------------

export function chooseTool(tool: ToolKind): void {
  const screen = useScreenStore.getState();
  const tools = useToolStore.getState();
  if (screen.operation) {
    if (tools.toolBarState !== tool) tools.setToolBarState(tool);
    return;
  }
  tools.setToolBarState(tool);
  screen.setOperation("leafer");
  if (tool === ToolKind.Text) screen.setCursor("text");
}

function ToolButton({ tool, title, icon, option }: { tool: ToolKind; title: string; icon: string; option?: ReactNode }) {
  const current = useToolStore((s) => s.toolBarState);
  const operation = useScreenStore((s) => s.operation);
  const on = current === tool && operation === "leafer";
  return <ToolbarButton title={title} icon={icon} checked={on} option={option} onClick={() => chooseTool(tool)} />;
}

export const RectButton = () => (
  <ToolButton tool={ToolKind.Rect} title="矩形" icon="icon-RectangleOutlined" option={<ToolSettingsPanel type="thickness" />} />
);
export const EllipseButton = () => (
  <ToolButton tool={ToolKind.Ellipse} title="椭圆" icon="icon-CircleOutlined" option={<ToolSettingsPanel type="thickness" />} />
);
export const ArrowButton = () => (
  <ToolButton tool={ToolKind.Arrow} title="箭头" icon="icon-ArrowOutlined" option={<ToolSettingsPanel type="thickness" />} />
);
export const PenButton = () => (
  <ToolButton
    tool={ToolKind.Pen}
    title="画笔"
    icon="icon-PaintbrushOutlinedPaintbrushOutlined"
    option={<ToolSettingsPanel type="thickness" />}
  />
);
export const MosaicButton = () => (
  <ToolButton
    tool={ToolKind.Mosaic}
    title="马赛克"
    icon="icon-MosaicOutlined"
    option={isLowMacOS() ? undefined : <ToolSettingsPanel type="mosaic" />}
  />
);
export const TextButton = () => (
  <ToolButton tool={ToolKind.Text} title="文字" icon="icon-TextOutlined" option={<ToolSettingsPanel type="font" />} />
);
export const HighLightButton = () => (
  <ToolButton tool={ToolKind.HighLight} title="高亮" icon="icon-HighlightOutlined" option={<HighlightSettingsPanel />} />
);
export const SerialNumberButton = () => (
  <ToolButton
    tool={ToolKind.SerialNumber}
    title="序号"
    icon="icon-NumberingOutlined"
    option={<ToolSettingsPanel type="serialNumber" />}
  />
);

export function UndoButton() {
  const empty = useHistoryStore((s) => s.history.length === 0);
  return <ToolbarButton title="撤销" icon="icon-UndoOutlined" disabled={empty} onClick={undo} />;
}

// ---- action buttons ----------------------------------------------------------

function ActionButton({ title, icon, action }: { title: string; icon: string; action: ScreenshotEventName }) {
  return (
    <ToolbarButton
      title={title}
      icon={icon}
      onClick={() => useScreenshotEventStore.getState().triggerScreenshotEvent(action)}
    />
  );
}

export const ExtractButton = () => <ActionButton title="提取文字" icon="icon-ExtractOutlined" action="aiExtract" />;
export const TranslateButton = () => <ActionButton title="翻译" icon="icon-TranslateOutlined" action="aiTranslate" />;
export const ExplainButton = () => <ActionButton title="解释" icon="icon-SummaryOutlined" action="aiExplain" />;
export const SaveButton = () => <ActionButton title="保存" icon="icon-DownloadOutlined" action="saveAs" />;
export const CancelButton = () => <ActionButton title="取消" icon="icon-CloseOutlined" action="cancel" />;
export const ConfirmButton = () => <ActionButton title="确定" icon="icon-CheckOutlined" action="copy" />;

// ---- QR codes ----------------------------------------------------------------

const PANEL_PREFIX = "screenshot_panel_";
export const monitorIdOf = (label: string): string =>
  label.startsWith(PANEL_PREFIX) ? label.slice(PANEL_PREFIX.length) : label;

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
          await invoke("open_dialog_event", {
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
    invoke<QrCodeData[] | null>("screenshot_qr_code_event", {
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
        title="二维码"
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
