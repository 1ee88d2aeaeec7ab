// The page stores of the annotation editor and the ones it shares with its
// hosts (capture panel, preview window) and the toolbar buttons.
import { create } from "zustand";
import {
  CanvasEventKind,
  ToolKind,
  type Bounds,
  type HighLightStroke,
  type HistoryEntry,
  type ScreenshotEventName,
  type ShapeRecord,
} from "./types";

export interface ToolState {
  toolBarState: ToolKind;
  setToolBarState: (tool: ToolKind) => void;
}
export const useToolStore = create<ToolState>((set) => ({
  toolBarState: ToolKind.Select,
  setToolBarState: (toolBarState) => set({ toolBarState }),
}));

export interface BrushState {
  // null only for the moment between two halves of a pick (see the pickers).
  size: number | null;
  color: string | null;
  highLightOpacity: number;
  highLightStroke: HighLightStroke;
  serialNumber: number;
  showNumber: number;
  currentSerialId: string;
  setBrushSize: (size: number | null) => void;
  setBrushColor: (color: string | null) => void;
  setHighLightOpacity: (v: number) => void;
  setHighLightStroke: (v: HighLightStroke) => void;
  setSerialNumber: (n: number) => void;
  setShowNumber: (n: number) => void;
  setCurrentSerialId: (id: string) => void;
}
export const useBrushStore = create<BrushState>((set) => ({
  size: 0,
  color: "#F22B24",
  highLightOpacity: 0.8,
  highLightStroke: "roundRect",
  serialNumber: 1,
  showNumber: 0,
  currentSerialId: "",
  setBrushSize: (size) => set({ size }),
  setBrushColor: (color) => set({ color }),
  setHighLightOpacity: (highLightOpacity) => set({ highLightOpacity }),
  setHighLightStroke: (highLightStroke) => set({ highLightStroke }),
  setSerialNumber: (serialNumber) => set({ serialNumber }),
  setShowNumber: (showNumber) => set({ showNumber }),
  setCurrentSerialId: (currentSerialId) => set({ currentSerialId }),
}));

export interface ScreenState {
  canDraw: boolean;
  cursor: string;
  isMove: boolean;
  operation?: "leafer";
  bounds: Bounds;
  setCanDraw: (v: boolean) => void;
  setCursor: (v: string) => void;
  setIsMove: (v: boolean) => void;
  setOperation: (v: "leafer" | undefined) => void;
  setBounds: (b: Bounds) => void;
  resetScreenStore: () => void;
}
export const useScreenStore = create<ScreenState>((set) => ({
  canDraw: true,
  cursor: "crosshair",
  isMove: true,
  operation: undefined,
  bounds: { x: 0, y: 0, width: 0, height: 0 },
  setCanDraw: (canDraw) => set({ canDraw }),
  setCursor: (cursor) => set({ cursor }),
  setIsMove: (isMove) => set({ isMove }),
  setOperation: (operation) => set({ operation }),
  setBounds: (bounds) => set({ bounds }),
  resetScreenStore: () => set({ bounds: { x: 0, y: 0, width: 0, height: 0 } }),
}));

export interface BgImageData {
  bgImageUrl: string | null;
  bgWidth: number;
  bgHeight: number;
  bgLabel: string;
}
export interface BackgroundState {
  bgImageData: BgImageData;
  image: HTMLImageElement | null;
  setBgImageData: (d: Partial<BgImageData>) => void;
  clearBgImageData: () => void;
  setImage: (img: HTMLImageElement | null) => void;
}
const initialBg: BgImageData = { bgImageUrl: null, bgWidth: 0, bgHeight: 0, bgLabel: "" };
export const useBackgroundStore = create<BackgroundState>((set) => ({
  bgImageData: { ...initialBg },
  image: null,
  setBgImageData: (d) => set((s) => ({ bgImageData: { ...s.bgImageData, ...d } })),
  clearBgImageData: () => set({ bgImageData: { ...initialBg } }),
  setImage: (image) => set({ image }),
}));

export interface ScreenshotEventState {
  screenshotEvent: ScreenshotEventName | null;
  triggerScreenshotEvent: (name: ScreenshotEventName) => void;
  resetEvent: () => void;
}
export const useScreenshotEventStore = create<ScreenshotEventState>((set) => ({
  screenshotEvent: null,
  triggerScreenshotEvent: (screenshotEvent) => set({ screenshotEvent }),
  resetEvent: () => set({ screenshotEvent: null }),
}));

export interface ClearState {
  isClear: boolean;
  triggerClearEvent: () => void;
  resetEvent: () => void;
}
export const useClearStore = create<ClearState>((set) => ({
  isClear: false,
  triggerClearEvent: () => set({ isClear: true }),
  resetEvent: () => set({ isClear: false }),
}));

export interface CanvasEventState {
  leaferEvent: CanvasEventKind | null;
  triggerLeaferEvent: (e: CanvasEventKind) => void;
  resetEvent: () => void;
}
export const useCanvasEventStore = create<CanvasEventState>((set) => ({
  leaferEvent: null,
  triggerLeaferEvent: (leaferEvent) => set({ leaferEvent }),
  resetEvent: () => set({ leaferEvent: null }),
}));

export interface MosaicState {
  clipImage: string;
  mosaicImage: string;
  bounds: Bounds;
  setImages: (clipImage: string, mosaicImage: string) => void;
  setBounds: (b: Bounds) => void;
}
export const useMosaicStore = create<MosaicState>((set) => ({
  clipImage: "",
  mosaicImage: "",
  bounds: { x: 0, y: 0, width: 0, height: 0 },
  setImages: (clipImage, mosaicImage) => set({ clipImage, mosaicImage }),
  setBounds: (bounds) => set({ bounds }),
}));

export interface EditorState {
  // The running canvas application (a leafer-ui App), or null.
  app: unknown;
  genCmp: ShapeRecord | null;
  setApp: (app: unknown) => void;
  setGenCmp: (r: ShapeRecord | null) => void;
}
export const useEditorStore = create<EditorState>((set) => ({
  app: null,
  genCmp: null,
  setApp: (app) => set({ app }),
  setGenCmp: (genCmp) => set({ genCmp }),
}));

// Merges fields into one record; the same object back when nothing differs.
function merge(rec: ShapeRecord, fields: Partial<ShapeRecord>): ShapeRecord {
  for (const [k, v] of Object.entries(fields)) {
    if (JSON.stringify(rec[k]) !== JSON.stringify(v)) return { ...rec, ...fields };
  }
  return rec;
}

export interface ShapeState {
  cmps: ShapeRecord[];
  addCmp: (r: ShapeRecord) => void;
  updateCmpById: (id: string, fields: Partial<ShapeRecord>) => void;
  updateCmps: (list: Array<Partial<ShapeRecord> & { id: string }>) => void;
  clearCmps: () => void;
}
export const useShapeStore = create<ShapeState>((set, get) => ({
  cmps: [],
  addCmp: (r) => set((s) => ({ cmps: [...s.cmps, r] })),
  updateCmpById: (id, fields) => get().updateCmps([{ ...fields, id }]),
  updateCmps: (list) => {
    const byId = new Map(list.map((u) => [u.id, u]));
    let changed = false;
    const cmps = get().cmps.map((r) => {
      const u = byId.get(r.id);
      if (!u) return r;
      const m = merge(r, u);
      if (m !== r) changed = true;
      return m;
    });
    if (changed) set({ cmps });
  },
  clearCmps: () => set({ cmps: [] }),
}));

export interface HistoryState {
  history: HistoryEntry[];
  addHistory: (e: HistoryEntry) => void;
  removeHistory: () => void;
  clearHistory: () => void;
}
export const useHistoryStore = create<HistoryState>((set) => ({
  history: [],
  addHistory: (e) => {
    if (!e.oldCmp) return;
    const copy: HistoryEntry = {
      type: e.type,
      oldCmp: structuredClone(e.oldCmp),
      ...(e.newCmp ? { newCmp: structuredClone(e.newCmp) } : {}),
    };
    set((s) => ({ history: [...s.history, copy] }));
  },
  removeHistory: () => set((s) => ({ history: s.history.slice(0, -1) })),
  clearHistory: () => set({ history: [] }),
}));

// The names the rest of the pages use for the same stores.
export const ToolStore = useToolStore;
export const BrushStore = useBrushStore;
export const ScreenStore = useScreenStore;
export const BackgroundStore = useBackgroundStore;
export const ScreenshotEventStore = useScreenshotEventStore;
export const ClearStore = useClearStore;
export const CanvasEventStore = useCanvasEventStore;
export const MosaicStore = useMosaicStore;
export const EditorStore = useEditorStore;
export const ShapeStore = useShapeStore;
export const HistoryStore = useHistoryStore;
