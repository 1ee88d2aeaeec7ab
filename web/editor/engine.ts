// The running editor: the canvas application, its layers, the gesture
// handlers and the operations on the scene (placing, picking, deleting,
// undoing, exporting). One editor runs at a time per page.
import type { App, Group, IUI, Path, PointerEvent, Text } from "leafer-ui";
import type { Editor, EditorEvent } from "@leafer-in/editor";
import { devicePixelRatio, isLowMacOS, isMacOS } from "../shared/platform";
import {
  CIRCLE_PREFIX,
  GROUP_PREFIX,
  LABEL_BOX_PREFIX,
  LABEL_TEXT_PREFIX,
  LEADER_PREFIX,
  NUMBER_PREFIX,
  canPlaceMarker,
  isMarkerId,
  labelTextRect,
  leaderEnd,
  markerKey,
  markerRecord,
  nextAfterPlacing,
  numberFill,
} from "./marker";
import { DEFAULT_COLOR, recordForMove, sizeRow, textRecord, type Point } from "./records";
import {
  useBrushStore,
  useEditorStore,
  useHistoryStore,
  useMosaicStore,
  useShapeStore,
  useToolStore,
} from "./stores";
import { HistoryKind, ShapeKind, ToolKind, type HighLightStroke, type MarkerPart, type ShapeRecord } from "./types";

export const BG_GROUP_ID = "bgGroup";
export const BG_ID = "bg";
export const EXTRA_ID = "extra";
export const MOSAIC_IMAGE_ID = "masaic";
export const DIM_ID = "hight";
export const DIM_RECT_ID = "hightlightBgRect";

const TEXT_FONT = () => (isMacOS() ? "Heiti SC" : "Segoe UI, Microsoft YaHei, PingFang SC");

// What a gesture handler is given: a point in the editor's pixels and the
// element under it, if any.
export interface GesturePoint {
  x: number;
  y: number;
  target?: unknown;
}

interface Gesture {
  tool: ToolKind;
  press: Point;
  points: Point[];
}

interface Ctx {
  app: App;
  editor: Editor;
  width: number;
  height: number;
  gesture: Gesture | null;
  preview: IUI | null;
  moved: boolean;
  resized: boolean;
  // A marker label shown again by a press on its circle.
  shownLabel: string | null;
  timers: Set<ReturnType<typeof setTimeout>>;
  unsubscribe: Array<() => void>;
}

let ctx: Ctx | null = null;

type Kit = typeof import("./kit");
let K: Kit;

// Loads the canvas kit; startEditor needs it loaded.
export async function loadKit(): Promise<void> {
  if (!K) K = await import("./kit");
}

export const running = (): boolean => ctx !== null;
export const currentApp = (): App | null => ctx?.app ?? null;

function later(fn: () => void, ms: number): void {
  if (!ctx) return;
  const c = ctx;
  const t = setTimeout(() => {
    c.timers.delete(t);
    if (ctx === c) fn();
  }, ms);
  c.timers.add(t);
}

// ---- record batching -------------------------------------------------------

const pending = new Map<string, Partial<ShapeRecord> & { id: string }>();
let flushTimer: ReturnType<typeof setTimeout> | undefined;

export function batchRecordUpdates(id: string, fields: Partial<ShapeRecord>): void {
  pending.set(id, { ...(pending.get(id) ?? { id }), ...fields, id });
  if (flushTimer) clearTimeout(flushTimer);
  flushTimer = setTimeout(flushRecordUpdates, 100);
}

export function flushRecordUpdates(): void {
  if (flushTimer) clearTimeout(flushTimer);
  flushTimer = undefined;
  if (pending.size === 0) return;
  const list = [...pending.values()];
  pending.clear();
  useShapeStore.getState().updateCmps(list);
}

// ---- building elements -----------------------------------------------------

const NON_ATTRS = new Set(["type", "highLightStroke"]);

function attrsOf(rec: ShapeRecord): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(rec)) if (!NON_ATTRS.has(k)) out[k] = structuredClone(v);
  return out;
}

const textEditConfig = (color: string) => ({
  resizeable: false,
  rotateable: false,
  skewable: false,
  point: { visible: false },
  middlePoint: { visible: false },
  stroke: color,
  strokeWidth: 0,
});

// The element of a record, with the settings its kind gets when placed.
export function buildShape(rec: ShapeRecord): IUI {
  const a = attrsOf(rec);
  switch (rec.type) {
    case ShapeKind.Rect:
      return new K.Rect({ ...a, width: rec.width || 1, height: rec.height || 1, hitFill: "none", hitStroke: "path", cursor: "move" });
    case ShapeKind.Ellipse:
      return new K.Ellipse({ ...a, hitFill: "none", hitStroke: "path", cursor: "move" });
    case ShapeKind.Arrow:
      return new K.Arrow({ ...a, cursor: "move" } as never);
    case ShapeKind.Pen:
      return new K.Path({ ...a, cursor: "move" });
    case ShapeKind.Text:
      return new K.Text({
        ...a,
        editable: true,
        cursor: "text",
        hitBox: true,
        fontFamily: TEXT_FONT(),
        editConfig: textEditConfig(String(rec.fill ?? "")),
      } as never);
    case ShapeKind.Mosaic:
      return rec.eraser === "path"
        ? new K.Rect({ ...a, locked: true })
        : new K.Path({ ...a, eraser: "pixel", hitFill: "none", locked: true });
    case ShapeKind.HighLight: {
      const shape = (rec.highLightStroke as HighLightStroke) ?? "roundRect";
      const inside = useToolStore.getState().toolBarState === ToolKind.HighLight ? "path" : "none";
      const common = { ...a, eraser: "path", hitFill: inside, hitStroke: "path", stroke: "black", strokeWidth: 15, cursor: "move" };
      if (shape === "ellipse") return new K.Ellipse(common as never);
      return new K.Rect({ ...common, cornerRadius: shape === "roundRect" ? 10 : 0 } as never);
    }
    case ShapeKind.SerialNumber:
      return new K.Group({ id: rec.id, x: 0, y: 0, editable: false, children: structuredClone(rec.children ?? []) } as never);
  }
}

function tree() {
  return ctx!.app.tree;
}

function find(id: string): IUI | undefined {
  if (!ctx) return undefined;
  return (tree().findId(id) as IUI | undefined) ?? undefined;
}

function bgGroup(): Group | undefined {
  return find(BG_GROUP_ID) as Group | undefined;
}

function dimLayer(create: boolean): Group | undefined {
  let g = find(DIM_ID) as Group | undefined;
  if (!g && create && ctx) {
    g = new K.Group({ id: DIM_ID, x: 0, y: 0, width: ctx.width, height: ctx.height, editable: false });
    g.add(
      new K.Rect({
        id: DIM_RECT_ID,
        x: 0,
        y: 0,
        width: ctx.width,
        height: ctx.height,
        fill: "black",
        stroke: "black",
        strokeWidth: 1,
        opacity: useBrushStore.getState().highLightOpacity,
        locked: true,
        draggable: false,
        editable: false,
      }),
    );
    tree().add(g);
  }
  return g;
}

function dropDimIfEmpty(): void {
  const g = dimLayer(false);
  if (g && g.children.every((c) => c.id === DIM_RECT_ID)) g.remove();
}

function layerFor(rec: ShapeRecord): Group | App["tree"] {
  if (rec.type === ShapeKind.Mosaic) return bgGroup() ?? tree();
  if (rec.type === ShapeKind.HighLight) return dimLayer(true)!;
  return tree();
}

// Puts a record's element into its layer.
export function placeShape(rec: ShapeRecord): IUI | null {
  if (!ctx) return null;
  const el = buildShape(rec);
  layerFor(rec).add(el);
  return el;
}

// ---- start and end -----------------------------------------------------------

export interface StartOptions {
  view: HTMLElement;
  width: number;
  height: number;
}

export function startEditor({ view, width, height }: StartOptions): App {
  if (!K) throw new Error("the canvas kit is not loaded");
  stopEditor();
  const color = useBrushStore.getState().color ?? DEFAULT_COLOR;
  const app = new K.App({
    view,
    width,
    height,
    move: { disabled: true },
    zoom: { disabled: true },
    wheel: { disabled: true },
    editor: {
      point: { fill: "#fff", stroke: color, strokeWidth: 1 },
      middlePoint: { fill: "#fff", stroke: color, strokeWidth: 1 },
      pointSize: 9,
      editSize: "size",
      stroke: "transparent",
      strokeWidth: 0,
      rect: { visible: true },
      skewable: false,
      rotateable: false,
      boxSelect: false,
      multipleSelect: false,
      area: { visible: false },
    },
  } as never);
  const editor = app.editor as unknown as Editor;
  ctx = {
    app,
    editor,
    width,
    height,
    gesture: null,
    preview: null,
    moved: false,
    resized: false,
    shownLabel: null,
    timers: new Set(),
    unsubscribe: [],
  };
  app.on(K.PointerEvent.DOWN, (e: PointerEvent) => {
    const p = e.getPagePoint();
    onPointerDown({ x: p.x, y: p.y, target: e.target });
  });
  app.on(K.PointerEvent.MOVE, (e: PointerEvent) => {
    if (!ctx?.gesture) return;
    const p = e.getPagePoint();
    onPointerMove({ x: p.x, y: p.y, target: e.target });
  });
  app.on(K.PointerEvent.UP, (e: PointerEvent) => {
    const p = e.getPagePoint();
    onPointerUp({ x: p.x, y: p.y, target: e.target });
  });
  app.on(K.PointerEvent.DOUBLE_TAP, () => onDoubleTap());
  editor.on(K.EditorMoveEvent.MOVE, () => {
    if (!ctx) return;
    ctx.moved = true;
    for (const el of editor.list) if (isMarkerId(el.id)) routeLeader(markerKey(el.id!));
  });
  editor.on(K.EditorScaleEvent.SCALE, () => {
    if (ctx) ctx.resized = true;
  });
  editor.on(K.EditorEvent.SELECT, (e: EditorEvent) => onSelectionChange(e.oldList as IUI[] | undefined));
  // Picks: size and colour taking a value again.
  let last = { size: useBrushStore.getState().size, color: useBrushStore.getState().color };
  ctx.unsubscribe.push(
    useBrushStore.subscribe((s) => {
      const sizeSet = s.size !== last.size && s.size !== null;
      const colorSet = s.color !== last.color && s.color !== null;
      last = { size: s.size, color: s.color };
      if (sizeSet || colorSet) applyPick();
      const dim = find(DIM_RECT_ID);
      if (dim && dim.opacity !== s.highLightOpacity) dim.opacity = s.highLightOpacity;
    }),
    useToolStore.subscribe((s, prev) => {
      if (s.toolBarState !== prev.toolBarState) onToolChange(s.toolBarState);
    }),
  );
  useEditorStore.getState().setApp(app);
  return app;
}

// Builds the background once the application and both pictures are present.
export function buildBackground(clipImage: string, mosaicImage: string): void {
  if (!ctx || !clipImage || !mosaicImage || find(BG_GROUP_ID)) return;
  try {
    const { width, height } = ctx;
    const group = new K.Group({ id: BG_GROUP_ID, locked: true });
    group.add(new K.Image({ id: BG_ID, url: clipImage, x: 0, y: 0, width, height, locked: true }));
    tree().add(group);
    tree().addAt(
      new K.Image({ id: MOSAIC_IMAGE_ID, url: mosaicImage, x: 0, y: 0, width, height, locked: true, draggable: false, editable: false }),
      0,
    );
    group.add(
      new K.Rect({
        id: EXTRA_ID,
        x: 0,
        y: 0,
        width: 1,
        height: 1,
        fill: "#32cd79",
        stroke: "#32cd79",
        strokeWidth: 1,
        eraser: isLowMacOS() ? "path" : "pixel",
      }),
    );
  } catch (e) {
    console.error("创建报错了", e);
  }
}

export function stopEditor(): void {
  if (!ctx) return;
  const c = ctx;
  ctx = null;
  for (const t of c.timers) clearTimeout(t);
  for (const u of c.unsubscribe) u();
  flushRecordUpdates();
  c.app.destroy();
  if (useEditorStore.getState().app === c.app) useEditorStore.getState().setApp(null);
}

// ---- gestures --------------------------------------------------------------

const isTopLevelShape = (el: IUI): boolean =>
  !!el.id && el.id !== BG_GROUP_ID && el.id !== DIM_ID && el.id !== MOSAIC_IMAGE_ID && !isMarkerId(el.id);

function markerPart(key: string, prefix: string): IUI | undefined {
  return find(prefix + key);
}

function labelText(key: string): Text | undefined {
  return markerPart(key, LABEL_TEXT_PREFIX) as Text | undefined;
}

function setLabelVisible(key: string, visible: boolean): void {
  const box = markerPart(key, LABEL_BOX_PREFIX);
  const line = markerPart(key, LEADER_PREFIX);
  if (box) box.visible = visible;
  if (line) line.visible = visible;
}

function onSelectionChange(oldList: IUI[] | undefined): void {
  // An empty label disappears once the user leaves it.
  for (const el of oldList ?? []) {
    if (el.id?.startsWith(LABEL_TEXT_PREFIX) && !(el as Text).text) setLabelVisible(markerKey(el.id), false);
  }
}

function topLevelOf(target: unknown): IUI | undefined {
  let el = target as IUI | undefined;
  while (el && el.parent && el.parent !== (tree() as unknown)) el = el.parent as IUI;
  return el && el.parent ? el : undefined;
}

export function onPointerDown(p: GesturePoint): void {
  if (!ctx) return;
  const c = ctx;
  const brush = useBrushStore.getState();
  useEditorStore.getState().setGenCmp(null);
  brush.setShowNumber(0);
  brush.setCurrentSerialId("");
  c.gesture = null;
  c.moved = false;
  c.resized = false;
  const selected = c.editor.list;
  // Only the pressed shape can be selected until the gesture ends.
  const pressed = topLevelOf(p.target);
  for (const el of tree().children) if (el !== pressed) el.editable = false;

  if (c.shownLabel && selected.length === 0) {
    const key = c.shownLabel;
    c.shownLabel = null;
    if (!labelText(key)?.text) setLabelVisible(key, false);
    return;
  }
  c.shownLabel = null;

  if (selected.length > 0) {
    const el = selected[0];
    const id = el.id ?? "";
    if (id.startsWith(CIRCLE_PREFIX)) {
      const key = markerKey(id);
      const num = markerPart(key, NUMBER_PREFIX) as Text | undefined;
      brush.setShowNumber(Number(num?.text) || 0);
      brush.setCurrentSerialId(id);
      const box = markerPart(key, LABEL_BOX_PREFIX);
      if (box && !box.visible) {
        setLabelVisible(key, true);
        c.shownLabel = key;
      }
    } else if (id.startsWith(LABEL_TEXT_PREFIX) && !(el as Text).text) {
      // Leaving an empty label hides it, leaving only the circle.
      setLabelVisible(markerKey(id), false);
    } else if (el.tag === "Rect" || el.tag === "Ellipse") {
      if (el.parent?.id !== DIM_ID) el.hitFill = "path";
    }
    return;
  }

  for (const el of tree().children) {
    if ((el.tag === "Rect" || el.tag === "Ellipse") && isTopLevelShape(el)) el.hitFill = "none";
  }
  const tool = useToolStore.getState().toolBarState;
  if (tool === ToolKind.Select) return;
  const press = { x: p.x, y: p.y };
  c.gesture = { tool, press, points: [press] };
  const hide = tool === ToolKind.Pen || tool === ToolKind.HighLight || (tool === ToolKind.Mosaic && !isLowMacOS());
  c.editor.visible = !hide;
  const b = { size: brush.size ?? 0, color: brush.color ?? DEFAULT_COLOR };
  if (tool === ToolKind.Text) useEditorStore.getState().setGenCmp(textRecord(press, b));
  if (tool === ToolKind.SerialNumber && canPlaceMarker(brush.serialNumber)) {
    useEditorStore.getState().setGenCmp(markerRecord(press, b, brush.serialNumber, c.width));
  }
}

export function onPointerMove(p: GesturePoint): void {
  const c = ctx;
  const g = c?.gesture;
  if (!c || !g || g.tool === ToolKind.SerialNumber) return;
  const pointer = { x: p.x, y: p.y };
  if (g.tool === ToolKind.Pen || g.tool === ToolKind.Mosaic) g.points.push(pointer);
  const brush = useBrushStore.getState();
  const rec = recordForMove({
    tool: g.tool,
    brush: { size: brush.size ?? 0, color: brush.color ?? DEFAULT_COLOR },
    press: g.press,
    pointer,
    points: g.points,
    lowMacOS: isLowMacOS(),
  });
  if (!rec) return;
  if (rec.type === ShapeKind.HighLight) rec.highLightStroke = brush.highLightStroke;
  useEditorStore.getState().setGenCmp(rec);
  if (rec.type === ShapeKind.Text) return;
  updatePreview(rec);
}

function updatePreview(rec: ShapeRecord): void {
  const c = ctx!;
  const { width, height, id: _id, ...rest } = attrsOf(rec) as Record<string, unknown> & { width?: number; height?: number };
  if (!c.preview) {
    c.preview = buildShape(rec);
    c.preview.hittable = false;
    layerFor(rec).add(c.preview);
    if (rec.type === ShapeKind.Mosaic && isLowMacOS()) c.editor.select(c.preview);
    return;
  }
  const patch: Record<string, unknown> = { ...rest };
  if (typeof width === "number" && typeof height === "number" && width > 1 && height > 1) {
    patch.width = width;
    patch.height = height;
  }
  if (rec.type === ShapeKind.HighLight || rec.type === ShapeKind.Mosaic || rec.type === ShapeKind.Pen) {
    delete patch.stroke;
    delete patch.strokeWidth;
    delete patch.eraser;
    delete patch.fill;
  }
  c.preview.set(patch as never);
}

export function onPointerUp(_p: GesturePoint): void {
  if (!ctx) return;
  const c = ctx;
  c.editor.visible = true;
  for (const el of tree().children) {
    const on = isTopLevelShape(el);
    el.editable = on;
    el.locked = !on && el.id !== DIM_ID && !isMarkerId(el.id);
  }
  c.gesture = null;
  const rec = useEditorStore.getState().genCmp;
  if (rec) {
    useEditorStore.getState().setGenCmp(null);
    if (c.preview && c.editor.list.includes(c.preview)) c.editor.cancel();
    const store = useShapeStore.getState();
    store.addCmp(rec);
    const el = placeShape(rec);
    useHistoryStore.getState().addHistory({ type: HistoryKind.Add, oldCmp: rec });
    if (rec.type === ShapeKind.Text && el) {
      c.editor.select(el);
      c.editor.openInnerEditor(el, true);
    }
    if (rec.type === ShapeKind.SerialNumber) {
      const brush = useBrushStore.getState();
      brush.setSerialNumber(nextAfterPlacing(brush.serialNumber));
      const key = markerKey(rec.id);
      later(() => {
        const t = labelText(key);
        if (t && ctx) {
          ctx.editor.select(t);
          ctx.editor.openInnerEditor(t, true);
        }
      }, 100);
    }
  }
  if (c.preview) {
    c.preview.remove();
    c.preview = null;
  }
  if (c.moved) finishMove();
  if (c.resized) finishResize();
  c.moved = false;
  c.resized = false;
}

export function onDoubleTap(): void {
  if (!ctx) return;
  const sel = ctx.editor.list;
  if (sel.length > 0) {
    const el = sel[0];
    if (el.tag === "Path" && !isMarkerId(el.id) && el.parent?.id !== BG_GROUP_ID) {
      ctx.editor.cancel();
      const path = (el as Path).path;
      if (Array.isArray(path) && path.length > 3) (el as Path).path = path.slice(0, -3);
    } else if (el.id?.startsWith(LABEL_BOX_PREFIX)) {
      const t = labelText(markerKey(el.id));
      if (t) {
        ctx.editor.select(t);
        ctx.editor.openInnerEditor(t, true);
      }
    }
    return;
  }
  const tool = useToolStore.getState().toolBarState;
  if (tool !== ToolKind.Text && tool !== ToolKind.SerialNumber) doubleTapHandler?.();
}

let doubleTapHandler: (() => void) | undefined;
export function setDoubleTapHandler(fn: (() => void) | undefined): void {
  doubleTapHandler = fn;
}

function onToolChange(tool: ToolKind): void {
  if (!ctx) return;
  ctx.editor.cancel();
  const dim = dimLayer(false);
  for (const el of dim?.children ?? []) if (el.id !== DIM_RECT_ID) el.hitFill = tool === ToolKind.HighLight ? "path" : "none";
}

// ---- markers -----------------------------------------------------------------

function markerOf(key: string): Group | undefined {
  return find(GROUP_PREFIX + key) as Group | undefined;
}

export function routeLeader(key: string): void {
  const circle = markerPart(key, CIRCLE_PREFIX);
  const box = markerPart(key, LABEL_BOX_PREFIX);
  const text = labelText(key);
  const line = markerPart(key, LEADER_PREFIX) as Path | undefined;
  if (!circle || !box || !text || !line) return;
  const r = (circle.width ?? 0) / 2;
  const cx = (circle.x ?? 0) + r;
  const cy = (circle.y ?? 0) + r;
  const b = text.getBounds("box", "local");
  const rect = labelTextRect(
    { x: box.x ?? 0, y: box.y ?? 0 },
    { x: text.x ?? 0, y: text.y ?? 0, width: b.width, height: b.height, strokeWidth: Number(text.strokeWidth) || 0 },
  );
  const end = leaderEnd({ x: cx, y: cy }, rect);
  line.path = [1, cx, cy, 2, end.x, end.y] as never;
}

// The marker's record as it now stands in the scene.
function markerSnapshot(key: string, stored: ShapeRecord): ShapeRecord {
  const g = markerOf(key);
  if (!g) return stored;
  const children = g.children.map((c) => c.toJSON() as unknown as MarkerPart);
  return { ...stored, children };
}

export function renumberMarker(circleId: string, number: number): void {
  const t = markerPart(markerKey(circleId), NUMBER_PREFIX) as Text | undefined;
  if (t) t.text = String(number);
  useBrushStore.getState().setShowNumber(number);
}

// ---- move, resize, pick ------------------------------------------------------

const storedRecord = (id: string): ShapeRecord | undefined => useShapeStore.getState().cmps.find((r) => r.id === id);

function currentText(el: IUI): Partial<ShapeRecord> {
  return el.tag === "Text" ? { text: String((el as Text).text ?? "") } : {};
}

function finishMove(): void {
  const c = ctx!;
  for (const el of c.editor.list) {
    const id = el.id ?? "";
    if (isMarkerId(id)) {
      const key = markerKey(id);
      const stored = storedRecord(GROUP_PREFIX + key);
      if (!stored) continue;
      const oldCmp = { ...stored, children: withLabelText(stored.children, String(labelText(key)?.text ?? "")) };
      const newCmp = markerSnapshot(key, stored);
      if (JSON.stringify(oldCmp.children) !== JSON.stringify(newCmp.children)) {
        useHistoryStore.getState().addHistory({ type: HistoryKind.Move, oldCmp, newCmp });
        batchRecordUpdates(stored.id, { children: newCmp.children });
      }
      continue;
    }
    const stored = storedRecord(id);
    if (!stored) continue;
    const x = el.x ?? 0;
    const y = el.y ?? 0;
    if (x === stored.x && y === stored.y) continue;
    const oldCmp = { ...stored, ...currentText(el) };
    useHistoryStore.getState().addHistory({ type: HistoryKind.Move, oldCmp, newCmp: { ...oldCmp, x, y } });
    batchRecordUpdates(id, { x, y });
  }
}

function finishResize(): void {
  const c = ctx!;
  for (const el of c.editor.list) {
    const stored = storedRecord(el.id ?? "");
    if (!stored) continue;
    const fields = { x: el.x ?? 0, y: el.y ?? 0, width: el.width ?? 0, height: el.height ?? 0 };
    useHistoryStore.getState().addHistory({ type: HistoryKind.Resize, oldCmp: stored, newCmp: { ...stored, ...fields } });
    batchRecordUpdates(stored.id, fields);
  }
}

function withLabelText(children: MarkerPart[] | undefined, text: string): MarkerPart[] {
  return structuredClone(children ?? []).map((part) =>
    part.id.startsWith(LABEL_BOX_PREFIX)
      ? { ...part, children: (part.children ?? []).map((t) => (t.id.startsWith(LABEL_TEXT_PREFIX) ? { ...t, text } : t)) }
      : part,
  );
}

function setHandleColor(color: string): void {
  if (!ctx) return;
  const cfg = ctx.editor.config as Record<string, unknown>;
  cfg.point = { fill: "#fff", stroke: color, strokeWidth: 1 };
  cfg.middlePoint = { fill: "#fff", stroke: color, strokeWidth: 1 };
  cfg.pointSize = 9;
  cfg.stroke = "transparent";
  cfg.strokeWidth = 0;
  ctx.editor.update();
}

export function applyPick(): void {
  if (!ctx) return;
  const c = ctx;
  const { size, color } = useBrushStore.getState();
  const col = color ?? DEFAULT_COLOR;
  const row = sizeRow(size);
  setHandleColor(col);
  const el = c.editor.list[0];
  if (!el) return;
  const id = el.id ?? "";
  if (isMarkerId(id)) return pickMarker(markerKey(id), col, size ?? 0);
  const stored = storedRecord(id);
  if (!stored || stored.type === ShapeKind.Mosaic || stored.type === ShapeKind.HighLight) return;
  const oldCmp = { ...stored, ...currentText(el) };
  let fields: Partial<ShapeRecord>;
  if (stored.type === ShapeKind.Text) {
    fields = { fontSize: row.fontSize, fill: col, text: String((el as Text).text ?? "") };
    el.set({ fontSize: row.fontSize, fill: col, editConfig: textEditConfig(col) } as never);
    c.editor.cancel();
    c.editor.select(el);
  } else {
    fields = { stroke: col, strokeWidth: row.strokeWidth };
    el.set(fields as never);
  }
  useHistoryStore.getState().addHistory({ type: HistoryKind.Change, oldCmp, newCmp: { ...oldCmp, ...fields } });
  batchRecordUpdates(id, fields);
}

function pickMarker(key: string, color: string, size: number): void {
  const c = ctx!;
  const stored = storedRecord(GROUP_PREFIX + key);
  if (!stored) return;
  const oldCmp = { ...stored, children: withLabelText(stored.children, String(labelText(key)?.text ?? "")) };
  const row = sizeRow(size);
  const d = row.circleDiameter;
  c.editor.closeInnerEditor();
  labelText(key)?.set({ fontSize: row.fontSize, fill: color });
  markerPart(key, LABEL_BOX_PREFIX)?.set({ stroke: color });
  markerPart(key, LEADER_PREFIX)?.set({ stroke: color });
  markerPart(key, CIRCLE_PREFIX)?.set({ fill: color, width: d, height: d, cornerRadius: d / 2 } as never);
  markerPart(key, NUMBER_PREFIX)?.set({ width: d, height: d, fill: numberFill(color), fontSize: row.fontSize });
  const newCmp = markerSnapshot(key, stored);
  useHistoryStore.getState().addHistory({ type: HistoryKind.Change, oldCmp, newCmp });
  batchRecordUpdates(stored.id, { children: newCmp.children });
  later(() => routeLeader(key), 100);
}

// ---- deletion ----------------------------------------------------------------

export function deleteSelected(): boolean {
  if (!ctx) return false;
  const c = ctx;
  const el = c.editor.list[0];
  if (!el) return false;
  const id = el.id ?? "";
  let rec: ShapeRecord | undefined;
  if (isMarkerId(id)) {
    const key = markerKey(id);
    const stored = storedRecord(GROUP_PREFIX + key);
    if (stored) rec = { ...stored, children: withLabelText(stored.children, String(labelText(key)?.text ?? "")) };
    c.editor.cancel();
    markerOf(key)?.remove();
  } else {
    const stored = storedRecord(id);
    if (stored) rec = { ...stored, ...currentText(el) };
    c.editor.cancel();
    const fromDim = el.parent?.id === DIM_ID;
    el.remove();
    if (fromDim) dropDimIfEmpty();
  }
  if (rec) useHistoryStore.getState().addHistory({ type: HistoryKind.Remove, oldCmp: rec });
  return true;
}

// ---- undo ----------------------------------------------------------------------

export function undoEntry(): void {
  const { history, removeHistory } = useHistoryStore.getState();
  const entry = history[history.length - 1];
  if (!entry) return;
  if (ctx && entry.oldCmp) {
    const c = ctx;
    const old = entry.oldCmp;
    switch (entry.type) {
      case "add": {
        c.editor.cancel();
        find(old.id)?.remove();
        if (old.type === ShapeKind.HighLight) dropDimIfEmpty();
        break;
      }
      case "remove": {
        placeShape(old);
        break;
      }
      default: {
        const target = entry.newCmp ?? old;
        const el = find(target.id);
        if (!el) break;
        if (old.type === ShapeKind.SerialNumber) {
          for (const part of old.children ?? []) restorePart(part);
          break;
        }
        const { id: _id, editable: _e, ...attrs } = attrsOf(old);
        if (old.type === ShapeKind.Text) {
          el.set({ ...attrs, editConfig: textEditConfig(String(old.fill ?? "")) } as never);
          c.editor.cancel();
          c.editor.select(el);
        } else {
          if (old.type === ShapeKind.Rect) delete attrs.fill;
          el.set(attrs as never);
          setHandleColor(String(old.stroke ?? DEFAULT_COLOR));
        }
      }
    }
  }
  removeHistory();
}

function restorePart(part: MarkerPart): void {
  const el = find(part.id);
  if (!el) return;
  const { children, tag: _t, id: _id, ...attrs } = part;
  el.set(attrs as never);
  for (const ch of children ?? []) restorePart(ch);
}

// ---- export ----------------------------------------------------------------------

const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

async function exportPng(): Promise<string> {
  const c = ctx;
  if (!c) return "";
  const result = await c.app.export("png", { pixelRatio: devicePixelRatio, screenshot: true });
  return typeof result?.data === "string" ? result.data : "";
}

export async function exportMaskImpl(): Promise<string> {
  if (!ctx || useShapeStore.getState().cmps.length === 0) return "";
  try {
    const group = bgGroup();
    const hasMosaic = (group?.children.length ?? 0) > 2;
    if (!hasMosaic && !isLowMacOS()) {
      find(BG_ID)?.remove();
      find(MOSAIC_IMAGE_ID)?.remove();
    }
    ctx.editor.cancel();
    await nextTurn();
    return await exportPng();
  } catch (e) {
    console.error("导出失败:", e);
    return "";
  }
}

export async function exportCompositeImpl(): Promise<string> {
  if (!ctx) return "";
  try {
    ctx.editor.cancel();
    await nextTurn();
    return await exportPng();
  } catch (e) {
    console.error("导出失败:", e);
    return "";
  }
}

// The box in which the editor draws, for hosts and tests.
export const editorSize = () => (ctx ? { width: ctx.width, height: ctx.height } : null);
export const mosaicBounds = () => useMosaicStore.getState().bounds;
