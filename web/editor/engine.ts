// The running editor: the canvas application, its layers, the selection, the
// gestures as they reach the tools, and applying the history (placing,
// picking, deleting, undoing, exporting). What differs by tool is in the
// tool's module (tools/). One editor runs at a time per page.
import type { App, Group, IUI, PointerEvent } from "leafer-ui";
import type { Editor, EditorEvent } from "@leafer-in/editor";
import { devicePixelRatio, isLowMacOS } from "../shared/platform";
import { releaseCanvas } from "../shared/visibility";
import { DEFAULT_COLOR } from "./records";
import { BG_GROUP_ID, BG_ID, DIM_ID, DIM_RECT_ID, EXTRA_ID, MOSAIC_IMAGE_ID } from "./sceneIds";
import {
  useBrushStore,
  useEditorStore,
  useHistoryStore,
  useMosaicStore,
  useShapeStore,
  useToolStore,
} from "./stores";
import { TOOL_LIST, partOwner, toolForShape, toolOf } from "./tools";
import { attrsOf, setActiveScene, type DrawInput, type Gesture, type LayerName, type Scene, type Tool } from "./tools/tool";
import { HistoryKind, ToolKind, type ShapeRecord } from "./types";

export { BG_GROUP_ID, BG_ID, DIM_ID, DIM_RECT_ID, EXTRA_ID, MOSAIC_IMAGE_ID } from "./sceneIds";

// What a gesture handler is given: a point in the editor's pixels and the
// element under it, if any.
export interface GesturePoint {
  x: number;
  y: number;
  target?: unknown;
}

interface Ctx {
  app: App;
  view: HTMLElement;
  editor: Editor;
  scene: Scene;
  width: number;
  height: number;
  gesture: (Gesture & { tool: Tool }) | null;
  preview: IUI | null;
  moved: boolean;
  resized: boolean;
  timers: Set<ReturnType<typeof setTimeout>>;
  unsubscribe: Array<() => void>;
  // The last two presses: those of a double tap when one comes.
  presses: [GesturePoint | null, GesturePoint | null];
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

// ---- layers and elements -----------------------------------------------------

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

function layer(name: LayerName): Group | App["tree"] {
  if (name === "background") return bgGroup() ?? tree();
  if (name === "dim") return dimLayer(true)!;
  return tree();
}

const storedRecord = (id: string): ShapeRecord | undefined => useShapeStore.getState().cmps.find((r) => r.id === id);

// The tool of an element: a part of a grouped shape, or a shape with a record.
function toolOfElement(el: IUI): Tool | undefined {
  return partOwner(el.id) ?? toolForShape(storedRecord(el.id ?? "")?.type);
}

// The record an element belongs to, with the tool that made it.
function ownerOf(el: IUI): { tool: Tool; stored: ShapeRecord } | undefined {
  const id = el.id ?? "";
  const byPart = partOwner(id);
  const stored = storedRecord(byPart?.recordIdOf?.(id) ?? id);
  const tool = byPart ?? toolForShape(stored?.type);
  return stored && tool ? { tool, stored } : undefined;
}

// The element of a record, with the settings its kind gets when placed.
export function buildShape(rec: ShapeRecord): IUI {
  const tool = toolForShape(rec.type);
  if (!tool) throw new Error(`no tool makes ${rec.type}`);
  return tool.build(rec, K);
}

// Puts a record's element into its layer.
export function placeShape(rec: ShapeRecord): IUI | null {
  const tool = toolForShape(rec.type);
  if (!ctx || !tool) return null;
  const el = tool.build(rec, K);
  layer(tool.layer).add(el);
  return el;
}

// ---- start and end -----------------------------------------------------------

export interface StartOptions {
  view: HTMLElement;
  width: number;
  height: number;
  // The desktop's double-click time in milliseconds: a press that follows a
  // tap within it makes a double tap.
  doubleClickTime: number;
}

export function startEditor({ view, width, height, doubleClickTime }: StartOptions): App {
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
    // The kit counts a double tap only when the second press comes within
    // tapTime of the first release (its own 120 ms is far quicker than a
    // desktop's double click).
    pointer: { tapTime: doubleClickTime },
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
  const scene: Scene = {
    editor,
    find,
    later,
    setHandleColor,
    dimLayer: () => dimLayer(false),
  };
  ctx = {
    app,
    view,
    editor,
    scene,
    width,
    height,
    gesture: null,
    preview: null,
    moved: false,
    resized: false,
    timers: new Set(),
    unsubscribe: [],
    presses: [null, null],
  };
  setActiveScene(scene);
  app.on(K.PointerEvent.DOWN, (e: PointerEvent) => {
    const p = e.getPagePoint();
    if (ctx) ctx.presses = [ctx.presses[1], { x: p.x, y: p.y }];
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
    for (const el of editor.list) toolOfElement(el)?.dragging?.(el, scene);
  });
  editor.on(K.EditorScaleEvent.SCALE, () => {
    if (ctx) ctx.resized = true;
  });
  editor.on(K.EditorEvent.SELECT, (e: EditorEvent) => {
    for (const el of (e.oldList as IUI[] | undefined) ?? []) toolOfElement(el)?.deselected?.(el, scene);
  });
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
  setActiveScene(null);
  for (const t of c.timers) clearTimeout(t);
  for (const u of c.unsubscribe) u();
  flushRecordUpdates();
  // The kit takes its canvases off the page; their pixels go with them only
  // once they are collected, unless they are emptied here.
  const canvases = [...c.view.querySelectorAll("canvas")];
  c.app.destroy();
  canvases.forEach(releaseCanvas);
  if (useEditorStore.getState().app === c.app) useEditorStore.getState().setApp(null);
}

// ---- gestures --------------------------------------------------------------

// A drawn shape of the tree's top: not the background, the pixelated copy,
// the dim layer or a group of parts.
const isTopLevelShape = (el: IUI): boolean =>
  !!el.id && el.id !== BG_GROUP_ID && el.id !== DIM_ID && el.id !== MOSAIC_IMAGE_ID && !partOwner(el.id);

function topLevelOf(target: unknown): IUI | undefined {
  let el = target as IUI | undefined;
  while (el && el.parent && el.parent !== (tree() as unknown)) el = el.parent as IUI;
  return el && el.parent ? el : undefined;
}

function drawInput(): DrawInput {
  const b = useBrushStore.getState();
  return {
    brush: { size: b.size ?? 0, color: b.color ?? DEFAULT_COLOR },
    highLightStroke: b.highLightStroke,
    serialNumber: b.serialNumber,
    editorWidth: ctx?.width ?? 0,
    lowMacOS: isLowMacOS(),
  };
}

export function onPointerDown(p: GesturePoint): void {
  if (!ctx) return;
  const c = ctx;
  useEditorStore.getState().setGenCmp(null);
  c.gesture = null;
  c.moved = false;
  c.resized = false;
  const selected = c.editor.list;
  // Only the pressed shape can be selected until the gesture ends.
  const pressed = topLevelOf(p.target);
  for (const el of tree().children) if (el !== pressed) el.editable = false;

  let consumed = false;
  for (const t of TOOL_LIST) if (t.anyPress?.(c.scene, selected.length > 0)) consumed = true;
  if (consumed) return;

  if (selected.length > 0) {
    const el = selected[0];
    const tool = toolOfElement(el);
    // A selected outline can be dragged by its inside.
    if (tool?.hollow) el.hitFill = "path";
    tool?.pressSelected?.(el, c.scene);
    return;
  }

  // Only outlines are hit, so new shapes can be drawn inside existing ones.
  for (const el of tree().children) if (isTopLevelShape(el) && toolOfElement(el)?.hollow) el.hitFill = "none";
  const tool = toolOf(useToolStore.getState().toolBarState);
  if (!tool) return;
  const press = { x: p.x, y: p.y };
  c.gesture = { tool, press, points: [press] };
  const input = drawInput();
  c.editor.visible = !tool.hidesHandles(input.lowMacOS);
  const rec = tool.start(press, input);
  if (rec) useEditorStore.getState().setGenCmp(rec);
}

export function onPointerMove(p: GesturePoint): void {
  const g = ctx?.gesture;
  if (!g) return;
  const input = drawInput();
  const rec = g.tool.move(g, { x: p.x, y: p.y }, input);
  if (!rec) return;
  useEditorStore.getState().setGenCmp(rec);
  if (g.tool.previews) updatePreview(g.tool, rec, input.lowMacOS);
}

// One preview element shows the shape in progress, placed like the final
// shape; it takes each new record's attributes, the size only while both
// sides exceed 1.
function updatePreview(tool: Tool, rec: ShapeRecord, lowMacOS: boolean): void {
  const c = ctx!;
  const { width, height, id: _id, ...rest } = attrsOf(rec) as Record<string, unknown> & { width?: number; height?: number };
  if (!c.preview) {
    c.preview = tool.build(rec, K);
    c.preview.hittable = false;
    layer(tool.layer).add(c.preview);
    if (tool.previewSelected(lowMacOS)) c.editor.select(c.preview);
    return;
  }
  const patch: Record<string, unknown> = { ...rest };
  if (typeof width === "number" && typeof height === "number" && width > 1 && height > 1) {
    patch.width = width;
    patch.height = height;
  }
  c.preview.set(tool.previewPatch(patch) as never);
}

export function onPointerUp(_p: GesturePoint): void {
  if (!ctx) return;
  const c = ctx;
  c.editor.visible = true;
  for (const el of tree().children) {
    const on = isTopLevelShape(el);
    el.editable = on;
    el.locked = !on && el.id !== DIM_ID && !partOwner(el.id);
  }
  c.gesture = null;
  const rec = useEditorStore.getState().genCmp;
  const tool = rec ? toolForShape(rec.type) : undefined;
  if (rec && tool) {
    useEditorStore.getState().setGenCmp(null);
    if (c.preview && c.editor.list.includes(c.preview)) c.editor.cancel();
    useShapeStore.getState().addCmp(rec);
    const el = placeShape(rec);
    useHistoryStore.getState().addHistory({ type: HistoryKind.Add, oldCmp: rec });
    if (el) tool.end(el, rec, c.scene);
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

// GTK's double-click distance: the two presses of a double click lie within
// it of each other on both axes. The kit counts any two taps in its time as
// one double tap, wherever they fall.
const DOUBLE_CLICK_DISTANCE = 5;

const pressesMakeDoubleClick = (a: GesturePoint | null, b: GesturePoint | null): boolean =>
  !!a && !!b && Math.abs(a.x - b.x) <= DOUBLE_CLICK_DISTANCE && Math.abs(a.y - b.y) <= DOUBLE_CLICK_DISTANCE;

export function onDoubleTap(): void {
  if (!ctx) return;
  // Two quick clicks apart (a shape, then the canvas beside it) are two clicks.
  if (!pressesMakeDoubleClick(...ctx.presses)) return;
  const sel = ctx.editor.list;
  if (sel.length > 0) {
    toolOfElement(sel[0])?.doubleTap?.(sel[0], ctx.scene);
    return;
  }
  if (toolOf(useToolStore.getState().toolBarState)?.finishesOnDoubleTap !== false) doubleTapHandler?.();
}

let doubleTapHandler: (() => void) | undefined;
export function setDoubleTapHandler(fn: (() => void) | undefined): void {
  doubleTapHandler = fn;
}

function onToolChange(tool: ToolKind): void {
  if (!ctx) return;
  ctx.editor.cancel();
  for (const t of TOOL_LIST) t.toolChanged?.(tool, ctx.scene);
}

// ---- move, resize, pick ------------------------------------------------------

function finishMove(): void {
  const c = ctx!;
  for (const el of c.editor.list) {
    const owner = ownerOf(el);
    if (!owner) continue;
    const oldCmp = owner.tool.current(el, owner.stored, c.scene);
    const fields = owner.tool.moved(el, owner.stored, oldCmp, c.scene);
    if (!fields) continue;
    useHistoryStore.getState().addHistory({ type: HistoryKind.Move, oldCmp, newCmp: { ...oldCmp, ...fields } });
    batchRecordUpdates(owner.stored.id, fields);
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
  const { brush } = drawInput();
  setHandleColor(brush.color);
  const el = c.editor.list[0];
  const owner = el ? ownerOf(el) : undefined;
  if (!el || !owner) return;
  const oldCmp = owner.tool.current(el, owner.stored, c.scene);
  const fields = owner.tool.pick(el, brush, c.scene);
  if (!fields) return;
  useHistoryStore.getState().addHistory({ type: HistoryKind.Change, oldCmp, newCmp: { ...oldCmp, ...fields } });
  batchRecordUpdates(owner.stored.id, fields);
}

// ---- deletion ----------------------------------------------------------------

// Removes the selected shape (a part takes its whole group with it) and
// records it; false when nothing is selected.
export function deleteSelected(): boolean {
  if (!ctx) return false;
  const c = ctx;
  const el = c.editor.list[0];
  if (!el) return false;
  const id = el.id ?? "";
  const tool = toolOfElement(el);
  const recordId = tool?.recordIdOf?.(id) ?? id;
  const stored = storedRecord(recordId);
  const rec = stored && tool ? tool.current(el, stored, c.scene) : stored;
  c.editor.cancel();
  const target = recordId === id ? el : find(recordId);
  const fromDim = target?.parent?.id === DIM_ID;
  target?.remove();
  if (fromDim) dropDimIfEmpty();
  if (rec) useHistoryStore.getState().addHistory({ type: HistoryKind.Remove, oldCmp: rec });
  return true;
}

// ---- undo ----------------------------------------------------------------------

export function undoEntry(): void {
  const { history, removeHistory } = useHistoryStore.getState();
  const entry = history[history.length - 1];
  if (!entry) return;
  const old = entry.oldCmp;
  const tool = toolForShape(old?.type);
  if (ctx && old && tool) {
    const c = ctx;
    switch (entry.type) {
      case HistoryKind.Add:
        c.editor.cancel();
        find(old.id)?.remove();
        if (tool.layer === "dim") dropDimIfEmpty();
        break;
      case HistoryKind.Remove:
        placeShape(old);
        break;
      default: {
        const el = find((entry.newCmp ?? old).id);
        if (el) tool.restore(el, old, c.scene);
      }
    }
  }
  removeHistory();
}

// ---- export ----------------------------------------------------------------------

const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

// The whole application as a PNG data URL at the page's pixel ratio, one
// turn after the selection is cancelled so that no handles are drawn;
// `prepare` first changes the scene for the export.
async function exportPng(prepare?: () => void): Promise<string> {
  const c = ctx;
  if (!c) return "";
  try {
    prepare?.();
    c.editor.cancel();
    await nextTurn();
    const result = await c.app.export("png", { pixelRatio: devicePixelRatio, screenshot: true });
    return typeof result?.data === "string" ? result.data : "";
  } catch (e) {
    console.error("导出失败:", e);
    return "";
  }
}

export async function exportMaskImpl(): Promise<string> {
  if (!ctx || useShapeStore.getState().cmps.length === 0) return "";
  return exportPng(() => {
    // Without mosaic marks only the drawings stay.
    const hasMosaic = (bgGroup()?.children.length ?? 0) > 2;
    if (!hasMosaic && !isLowMacOS()) {
      find(BG_ID)?.remove();
      find(MOSAIC_IMAGE_ID)?.remove();
    }
  });
}

export const exportCompositeImpl = (): Promise<string> => exportPng();

// The box in which the editor draws, for hosts and tests.
export const editorSize = () => (ctx ? { width: ctx.width, height: ctx.height } : null);
export const mosaicBounds = () => useMosaicStore.getState().bounds;
