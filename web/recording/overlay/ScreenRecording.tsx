// The recording overlay of one monitor: the dimmed monitor, the region with
// its handles and size label, the options bar, and the count-down dial.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { App, Button, InputNumber, Popover } from "antd";

import { EVENTS, onEvent } from "../../shared/events";
import { screenRecordingPanelLoadedEvent } from "../../shared/commands";
import { getCurrentWindow } from "../../shared/fw/window";
import { IconFont } from "../../shared/icons/IconFont";
import { devicePixelRatio, isMacOS } from "../../shared/platform";
import { errorLabels, texts } from "../../shared/texts";
import { useSystemTheme } from "../../shared/theme";
import { HANDLE_ANCHORS, HANDLE_CURSORS, HANDLE_KINDS, movedEnough, sizeLabelPosition, sizeLabelText } from "../../screenshot/geometry";
import { dialPosition, hasWidth, optionsBarPosition, type DragKind, type Point } from "./geometry";
import {
  CLARITIES,
  FORMATS,
  OverlayController,
  PROPORTIONS,
  useCountdown,
  useRecordingOptions,
  useRecordingOverlay,
  type ScreenRecordingPayload,
} from "./state";

// The overlay stands one point above its monitor; the page makes up for it.
const TOP_OFFSET = isMacOS() ? 1 : 0;
const OFF_SCREEN: Point = { x: -9999, y: -9999 };

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
const translate = (p: Point) => `translate(${p.x}px, ${p.y}px)`;

function Chooser<T extends string>({ value, values, onChoose }: { value: T; values: readonly T[]; onChoose: (v: T) => void }) {
  const [open, setOpen] = useState(false);
  const bounds = useRecordingOverlay((s) => s.bounds);
  // Any change of the region closes the popover.
  useEffect(() => setOpen(false), [bounds]);
  const content = (
    <div className="recording-chooser">
      {values.map((v) => (
        <Button
          key={v}
          className={v === value ? "recording-chooser-item recording-chooser-current" : "recording-chooser-item"}
          onClick={() => {
            setOpen(false);
            onChoose(v);
          }}
        >
          {v}
        </Button>
      ))}
    </div>
  );
  return (
    <Popover content={content} open={open} onOpenChange={setOpen} trigger="click" arrow={false} placement="bottom" overlayClassName="recording-popover">
      <Button type="text" className="recording-chooser-button">
        {value}
        <IconFont type="icon-DownOutlined" style={{ fontSize: 16 }} />
      </Button>
    </Popover>
  );
}

function SizeField({ side, value, max, onCommit }: { side: "width" | "height"; value: number; max: number; onCommit: (text: string) => void }) {
  return (
    <InputNumber
      className="recording-size-field"
      data-side={side}
      value={value}
      min={50}
      max={max}
      precision={0}
      controls={false}
      onBlur={(e) => onCommit(e.target.value)}
      onPressEnter={(e) => onCommit((e.target as HTMLInputElement).value)}
    />
  );
}

function OptionsBar({ controller }: { controller: OverlayController }) {
  const appearance = useSystemTheme();
  const { bounds, isMove, isRecording, showCountdown, width, height } = useRecordingOverlay();
  const { proportion, clarity, format, setField } = useRecordingOptions();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<Point | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !bounds || (bounds.x === 0 && bounds.y === 0 && bounds.width === 0 && bounds.height === 0)) {
      if (!bounds) setPos(null);
      return;
    }
    const next = optionsBarPosition(bounds, el.offsetWidth, el.offsetHeight, { width, height });
    setPos((p) => (movedEnough(p, next) ? next : p));
  }, [bounds, isRecording, width, height]);

  if (!bounds) return null;
  const active = !showCountdown && !isRecording && !isMove && hasWidth(bounds) && pos !== null;
  const divider = <div className="recording-divider" />;
  return (
    <div
      id="operation-btn"
      ref={ref}
      className={`screen-recording-operations${appearance === "dark" ? " dark" : ""}`}
      style={{
        transform: translate({ x: pos?.x ?? 0, y: (pos?.y ?? 0) + TOP_OFFSET }),
        opacity: active ? 1 : 0,
        pointerEvents: active ? "auto" : "none",
      }}
      onMouseDown={stop}
      onMouseUp={stop}
      onClick={stop}
      onDoubleClick={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <div className="screen-recording-operations-buttons">
        {!isRecording && (
          <>
            <span>{texts.recordingWidth}</span>
            <SizeField side="width" value={Math.round(bounds.width)} max={width} onCommit={(t) => controller.typeSize("width", t)} />
            <span>{texts.recordingHeight}</span>
            <SizeField side="height" value={Math.round(bounds.height)} max={height} onCommit={(t) => controller.typeSize("height", t)} />
            <Chooser value={proportion} values={PROPORTIONS} onChoose={(v) => controller.chooseRatio(v)} />
            {divider}
            <Chooser value={clarity} values={CLARITIES} onChoose={(v) => setField("clarity", v)} />
            <Chooser value={format} values={FORMATS} onChoose={(v) => setField("format", v)} />
            {divider}
            <Button type="primary" className="recording-start" icon={<IconFont type="icon-ScreenrecordingOutlined" style={{ fontSize: 16 }} />} onClick={() => controller.start()}>
              {texts.startRecording}
            </Button>
            <Button type="text" className="recording-close" aria-label="close" icon={<IconFont type="icon-CloseOutlined" style={{ fontSize: 20 }} />} onClick={() => controller.quit()} />
          </>
        )}
      </div>
    </div>
  );
}

function CountdownDial({ controller }: { controller: OverlayController }) {
  const bounds = useRecordingOverlay((s) => s.bounds);
  const show = useRecordingOverlay((s) => s.showCountdown);
  const count = useCountdown((s) => s.count);
  if (!bounds || !show) return null;
  return (
    <div className="recording-countdown" style={{ transform: translate(dialPosition(bounds)) }} onMouseDown={stop}>
      <div className="recording-countdown-count">{count}</div>
      <div className="recording-countdown-actions">
        <span className="recording-countdown-action" onClick={() => controller.cancelCountdown()}>
          {texts.cancel}
        </span>
        <span className="recording-countdown-line" />
        <span className="recording-countdown-action" onClick={() => controller.skip()}>
          {texts.skip}
        </span>
      </div>
    </div>
  );
}

function Overlay({ controller }: { controller: OverlayController }) {
  const s = useRecordingOverlay();
  const viewRef = useRef<HTMLDivElement>(null);
  const labelRef = useRef<HTMLDivElement>(null);
  const [labelPos, setLabelPos] = useState<Point>(OFF_SCREEN);
  const region = hasWidth(s.bounds) ? s.bounds : null;
  const inUse = s.width > 0;

  // Pointer position relative to the background.
  const toLocal = (e: { clientX: number; clientY: number }): Point => {
    const r = viewRef.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  // Moves and releases are watched on the whole window while the overlay is in use.
  useEffect(() => {
    if (!inUse) return;
    const move = (e: MouseEvent) => controller.pointerMove(toLocal(e));
    const up = (e: MouseEvent) => {
      if (e.button === 0) controller.release(toLocal(e));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [inUse, controller]);

  useLayoutEffect(() => {
    const el = labelRef.current;
    if (!el || !region) return;
    const next = sizeLabelPosition(region, el.offsetWidth, el.offsetHeight, s.width, s.height);
    setLabelPos((p) => (p.x === next.x && p.y === next.y ? p : next));
  }, [region?.x, region?.y, region?.width, region?.height, s.width, s.height]);

  if (!inUse) return null;
  const adjusting = !s.showCountdown && !s.isRecording;
  const press = (kind: DragKind) => (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    controller.pressAdjust(kind, toLocal(e));
  };
  const frame = region
    ? { transform: translate({ x: region.x - 1, y: region.y - 1 }), width: region.width + 2, height: region.height + 2 }
    : { transform: translate({ x: 0, y: 0 }), width: 0, height: 0 };

  return (
    <div
      className="screen-recording"
      style={{ width: s.width, height: s.height, cursor: s.cursor, marginTop: TOP_OFFSET }}
      onContextMenu={(e) => {
        e.preventDefault();
        controller.quit();
      }}
    >
      <div
        ref={viewRef}
        className="screen-recording-background"
        onMouseDown={(e) => {
          if (e.button === 0) controller.pressBackground(toLocal(e));
        }}
      />
      <div className={region ? "recording-area show-border" : "recording-area"} style={frame}>
        {region && adjusting && <div className="recording-area-mask" onMouseDown={press("move")} />}
        {region &&
          adjusting &&
          HANDLE_KINDS.map((kind) => {
            const [fx, fy] = HANDLE_ANCHORS[kind];
            return (
              <div
                key={kind}
                className={`recording-area-point recording-area-point-${kind}`}
                style={{ left: `${fx * 100}%`, top: `${fy * 100}%`, cursor: HANDLE_CURSORS[kind] }}
                onMouseDown={press(kind)}
              />
            );
          })}
      </div>
      {region && adjusting && (
        <div ref={labelRef} className="recording-size-label" style={{ transform: translate(labelPos) }}>
          {sizeLabelText(region)}
        </div>
      )}
      <CountdownDial controller={controller} />
    </div>
  );
}

function Page({ children, controller }: { children: ReactNode; controller: OverlayController }) {
  const { message } = App.useApp();
  useEffect(() => {
    controller.setErrorSink((text) => void message.error(text));
  }, [controller, message]);
  return <>{children}</>;
}

export function ScreenRecording() {
  const controller = useMemo(
    () =>
      new OverlayController({
        ratio: devicePixelRatio,
        showError: () => {},
        acceptPointer: () => getCurrentWindow().setIgnoreCursorEvents(false).catch((e) => console.error(errorLabels.pointerRestoreFailed, e)),
      }),
    [],
  );

  useEffect(() => {
    let alive = true;
    controller.attach();
    const unlisten: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => (alive ? unlisten.push(u) : u())).catch((e) => console.error(errorLabels.recordingListenFailed, e));
    keep(onEvent<ScreenRecordingPayload>(EVENTS.screenRecordingData, ({ payload }) => controller.onData(payload)));
    keep(onEvent(EVENTS.screenRecordingClear, () => controller.onClear()));
    keep(onEvent(EVENTS.screenRecordingDrawn, () => controller.onDrawn()));
    // After the subscriptions: the core takes calls in order.
    screenRecordingPanelLoadedEvent();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      controller.quit();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      unlisten.forEach((u) => u());
      controller.detach();
    };
  }, [controller]);

  return (
    <App>
      <Page controller={controller}>
        <Overlay controller={controller} />
        <OptionsBar controller={controller} />
      </Page>
    </App>
  );
}
