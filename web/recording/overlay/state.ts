// The recording overlay's state: its two stores, the phase they put the page
// in, and the controller that carries out every user action and core event.
// The controller talks to the core through the typed wrappers only; what the
// page provides besides (the transient error message, the pointer switch of
// its window) comes in through `OverlayDeps`.
import { create } from "zustand";
import {
  cancelScreenRecordingEvent,
  drawnScreenRecordingEvent,
  hideFullscreenPanel,
  setRecordingStartTimeEvent,
  startScreenRecordingEvent,
  type Clarity,
  type RecordingFormat,
  type ScreenRegion,
} from "../../shared/commands";
import { errorLabels, texts } from "../../shared/texts";
import { screenIdOf } from "../../shared/labels";
import { toPhysicalRect } from "../../screenshot/geometry";
import { applyRatio, applyTypedSize, dragHandle, fitRegion, hasWidth, normalizeDrag, type DragKind, type Point, type Rect } from "./geometry";

export const PROPORTIONS = ["自定义", "16:9", "9:16", "4:3", "1:1"] as const;
export type Proportion = (typeof PROPORTIONS)[number];
export const CLARITIES: readonly Clarity[] = ["1080P", "720P", "480P"];
export const FORMATS: readonly RecordingFormat[] = ["MP4", "GIF"];

// Width ÷ height of each proportion; none for the free one.
export const RATIOS: Record<Proportion, number | null> = {
  自定义: null,
  "16:9": 16 / 9,
  "9:16": 9 / 16,
  "4:3": 4 / 3,
  "1:1": 1,
};

// The count-down starts from this many seconds.
export const COUNTDOWN_FROM = 3;
export const COUNTDOWN_TICK_MS = 1000;

export interface OverlayFields {
  label: string;
  // The monitor in points; 0 while the overlay is not in use.
  width: number;
  height: number;
  bounds: Rect | null;
  canDraw: boolean;
  cursor: "crosshair" | "default";
  isMove: boolean;
  isRecording: boolean;
  showCountdown: boolean;
}

const OVERLAY_INITIAL: OverlayFields = {
  label: "",
  width: 0,
  height: 0,
  bounds: null,
  canDraw: true,
  cursor: "crosshair",
  isMove: true,
  isRecording: false,
  showCountdown: false,
};

export interface OptionFields {
  proportion: Proportion;
  aspectRatio: number | null;
  clarity: Clarity;
  format: RecordingFormat;
}

const OPTIONS_INITIAL: OptionFields = { proportion: "自定义", aspectRatio: null, clarity: "1080P", format: "MP4" };

export interface RecordingOptionsState extends OptionFields {
  setField: <K extends keyof OptionFields>(key: K, value: OptionFields[K]) => void;
  setAspectRatio: (choice: Proportion) => void;
  reset: () => void;
}

export const useRecordingOptions = create<RecordingOptionsState>((set) => ({
  ...OPTIONS_INITIAL,
  setField: (key, value) => set({ [key]: value } as Partial<OptionFields>),
  setAspectRatio: (choice) => set({ proportion: choice, aspectRatio: RATIOS[choice] }),
  reset: () => set(OPTIONS_INITIAL),
}));

export interface RecordingOverlayState extends OverlayFields {
  setField: <K extends keyof OverlayFields>(key: K, value: OverlayFields[K]) => void;
  reset: () => void;
  // Empties the page, forgets the options and hides every overlay.
  resetAndQuit: () => void;
}

export const useRecordingOverlay = create<RecordingOverlayState>((set) => ({
  ...OVERLAY_INITIAL,
  setField: (key, value) => set({ [key]: value } as Partial<OverlayFields>),
  reset: () => set(OVERLAY_INITIAL),
  resetAndQuit: () => {
    set(OVERLAY_INITIAL);
    useRecordingOptions.getState().reset();
    hideFullscreenPanel({ panelType: "screen_recording", flag: "" }).catch(() => {});
  },
}));

// The remaining count the dial shows.
export const useCountdown = create<{ count: number }>(() => ({ count: COUNTDOWN_FROM }));

export type OverlayPhase = "empty" | "ready" | "blocked" | "drawing" | "editing" | "countingDown" | "recording";

export function overlayPhase(s: OverlayFields, drawing: boolean): OverlayPhase {
  if (s.width === 0) return "empty";
  if (s.isRecording) return "recording";
  if (s.showCountdown) return "countingDown";
  if (drawing) return "drawing";
  if (hasWidth(s.bounds)) return "editing";
  return s.canDraw ? "ready" : "blocked";
}

// Escape, a right click and the close button quit in these phases only.
export const canQuit = (phase: OverlayPhase) => phase !== "countingDown" && phase !== "recording";

export interface ScreenRecordingPayload {
  label: string;
  width: number;
  height: number;
}

export interface OverlayDeps {
  ratio: number;
  showError(text: string): void;
  // Makes the overlay take pointer input again.
  acceptPointer(): void;
}

type Drag = { kind: "draw"; start: Point; moved: boolean } | { kind: DragKind; start: Point; origin: Rect };

const overlay = () => useRecordingOverlay.getState();
const options = () => useRecordingOptions.getState();

export class OverlayController {
  private drag: Drag | null = null;
  private reportedDrawn = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: OverlayDeps) {}

  // Starts following the stores; `detach` stops it (and the count-down).
  attach(): void {
    if (!this.unsubscribe) this.unsubscribe = useRecordingOverlay.subscribe((s, prev) => this.follow(s, prev));
  }

  detach(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.stopTimer();
  }

  setErrorSink(showError: (text: string) => void): void {
    this.deps.showError = showError;
  }

  get phase(): OverlayPhase {
    return overlayPhase(overlay(), this.drag?.kind === "draw");
  }

  // What follows from a change of the state, whoever made it.
  private follow(s: OverlayFields, prev: OverlayFields): void {
    if (s.width === 0) {
      this.reportedDrawn = false;
      this.drag = null;
    }
    if (!this.reportedDrawn && s.width > 0 && hasWidth(s.bounds) && !s.isMove) {
      this.reportedDrawn = true;
      drawnScreenRecordingEvent();
    }
    if (s.showCountdown && !prev.showCountdown) {
      useCountdown.setState({ count: COUNTDOWN_FROM });
      this.stopTimer();
      this.timer = setInterval(() => this.tick(), COUNTDOWN_TICK_MS);
    } else if (!s.showCountdown) {
      this.stopTimer();
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private region(): ScreenRegion | null {
    const { bounds, label } = overlay();
    if (!hasWidth(bounds)) return null;
    return { screenId: screenIdOf(label), ...toPhysicalRect(bounds, this.deps.ratio) };
  }

  private monitor() {
    const { width, height } = overlay();
    return { width, height };
  }

  // ---- core events ----

  onData(payload: ScreenRecordingPayload | null | undefined): void {
    if (!payload || !payload.label || !payload.width || !payload.height) return;
    const s = overlay();
    s.setField("width", payload.width);
    s.setField("height", payload.height);
    s.setField("label", payload.label);
    this.deps.acceptPointer();
  }

  onDrawn(): void {
    const s = overlay();
    if (s.width === 0) return;
    s.setField("canDraw", false);
    s.setField("cursor", "default");
  }

  onClear(): void {
    overlay().resetAndQuit();
  }

  // ---- pointer ----

  pressBackground(p: Point): void {
    const s = overlay();
    if (this.drag || hasWidth(s.bounds) || !s.canDraw || s.width === 0) return;
    this.drag = { kind: "draw", start: p, moved: false };
    s.setField("isMove", false);
  }

  pressAdjust(kind: DragKind, p: Point): void {
    const s = overlay();
    if (this.drag || !hasWidth(s.bounds) || s.showCountdown || s.isRecording) return;
    this.drag = { kind, start: p, origin: { ...s.bounds } };
  }

  private dragTo(p: Point, final: boolean): void {
    const drag = this.drag;
    if (!drag) return;
    const s = overlay();
    if (drag.kind === "draw") {
      // The region ends where the button came up, moves seen or not (a busy
      // page may get the release ahead of them); a release on the press
      // point is a click.
      if (!final || p.x !== drag.start.x || p.y !== drag.start.y) drag.moved = true;
      if (drag.moved) s.setField("bounds", normalizeDrag(drag.start, p, this.monitor()));
    } else if (!s.isRecording && s.bounds) {
      const [p1, p2] = dragHandle(p, drag.kind, drag.start, drag.origin);
      s.setField("bounds", fitRegion(p1, p2, s.bounds, drag.kind, this.monitor(), options().aspectRatio));
    }
    if (final) {
      this.drag = null;
      s.setField("isMove", false);
      s.setField("cursor", "default");
    } else {
      s.setField("isMove", true);
    }
  }

  pointerMove(p: Point): void {
    this.dragTo(p, false);
  }

  release(p: Point): void {
    this.dragTo(p, true);
  }

  // ---- the options bar ----

  typeSize(side: "width" | "height", text: string): void {
    const s = overlay();
    if (!hasWidth(s.bounds)) return;
    s.setField("bounds", applyTypedSize(side, text, s.bounds, this.monitor(), options().aspectRatio));
  }

  chooseRatio(choice: Proportion): void {
    options().setAspectRatio(choice);
    const ratio = RATIOS[choice];
    const s = overlay();
    if (ratio === null || !hasWidth(s.bounds)) return;
    s.setField("bounds", applyRatio(ratio, s.bounds, this.monitor()));
  }

  // Escape, a right click and the close button.
  quit(): void {
    if (!canQuit(this.phase)) return;
    overlay().resetAndQuit();
  }

  // ---- start and count-down ----

  start(): void {
    const region = this.region();
    if (!region || this.phase !== "editing") return;
    const { clarity, format } = options();
    startScreenRecordingEvent(region, clarity, format).catch((e) => {
      this.deps.showError(texts.startRecordingFailed);
      console.error(errorLabels.recordingFailed, e);
      overlay().reset();
    });
    overlay().setField("showCountdown", true);
  }

  private tick(): void {
    const count = useCountdown.getState().count - 1;
    useCountdown.setState({ count });
    if (count <= 0) this.finish();
  }

  private finish(): void {
    const s = overlay();
    if (!s.showCountdown) return;
    const seconds = COUNTDOWN_FROM - Math.max(useCountdown.getState().count, 0);
    const region = this.region();
    s.setField("isRecording", true);
    s.setField("showCountdown", false);
    if (!region) return;
    // Without a recording behind it the overlay would dim every monitor for
    // good: leave.
    setRecordingStartTimeEvent(seconds, region).catch(() => overlay().resetAndQuit());
  }

  skip(): void {
    this.finish();
  }

  cancelCountdown(): void {
    const s = overlay();
    if (!s.showCountdown) return;
    cancelScreenRecordingEvent();
    s.setField("showCountdown", false);
    s.setField("isRecording", false);
  }
}
