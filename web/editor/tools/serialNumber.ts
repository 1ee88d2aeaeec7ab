// The marker tool (序号): numbered markers, each a group of a circle with its
// number, a label box with its text and a leader between them. The group is
// the record; its parts are what the user selects, drags and picks.
import type { Group, IUI, Path, Text } from "leafer-ui";
import { texts } from "../../shared/texts";
import {
  CIRCLE_PREFIX,
  GROUP_PREFIX,
  LABEL_BOX_PREFIX,
  LABEL_TEXT_PREFIX,
  LEADER_PREFIX,
  NUMBER_PREFIX,
  canPlaceMarker,
  groupIdOf,
  isMarkerId,
  labelTextRect,
  leaderEnd,
  markerKey,
  markerRecord,
  nextAfterPlacing,
  numberFill,
} from "../marker";
import { sizeRow } from "../records";
import { useBrushStore } from "../stores";
import { ShapeKind, ToolKind, type MarkerPart } from "../types";
import { activeScene, defineTool, type Scene } from "./tool";

const part = (scene: Scene, key: string, prefix: string): IUI | undefined => scene.find(prefix + key);
const labelText = (scene: Scene, key: string) => part(scene, key, LABEL_TEXT_PREFIX) as Text | undefined;

function setLabelVisible(scene: Scene, key: string, visible: boolean): void {
  const box = part(scene, key, LABEL_BOX_PREFIX);
  const line = part(scene, key, LEADER_PREFIX);
  if (box) box.visible = visible;
  if (line) line.visible = visible;
}

function openLabel(scene: Scene, key: string): void {
  const t = labelText(scene, key);
  if (!t) return;
  scene.editor.select(t);
  scene.editor.openInnerEditor(t, true);
}

// Redraws the leader from the circle's centre to the nearest edge of the
// label text.
export function routeLeader(scene: Scene, key: string): void {
  const circle = part(scene, key, CIRCLE_PREFIX);
  const box = part(scene, key, LABEL_BOX_PREFIX);
  const text = labelText(scene, key);
  const line = part(scene, key, LEADER_PREFIX) as Path | undefined;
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

// The marker's parts as they now stand in the scene.
function partsInScene(scene: Scene, key: string): MarkerPart[] | undefined {
  const g = scene.find(GROUP_PREFIX + key) as Group | undefined;
  return g?.children.map((c) => c.toJSON() as unknown as MarkerPart);
}

function withLabelText(children: MarkerPart[] | undefined, text: string): MarkerPart[] {
  return structuredClone(children ?? []).map((p) =>
    p.id.startsWith(LABEL_BOX_PREFIX)
      ? { ...p, children: (p.children ?? []).map((t) => (t.id.startsWith(LABEL_TEXT_PREFIX) ? { ...t, text } : t)) }
      : p,
  );
}

function restorePart(scene: Scene, p: MarkerPart): void {
  const el = scene.find(p.id);
  if (!el) return;
  const { children, tag: _t, id: _id, ...attrs } = p;
  el.set(attrs as never);
  for (const ch of children ?? []) restorePart(scene, ch);
}

// Renumbers the marker of a circle (no history entry).
export function renumberMarker(circleId: string, number: number): void {
  const scene = activeScene();
  const t = scene ? (part(scene, markerKey(circleId), NUMBER_PREFIX) as Text | undefined) : undefined;
  if (t) t.text = String(number);
  useBrushStore.getState().setShowNumber(number);
}

// The marker whose label a press on its circle showed, per running editor.
const shownLabel = new WeakMap<Scene, string>();

export const serialNumberTool = defineTool({
  kind: ToolKind.SerialNumber,
  shape: ShapeKind.SerialNumber,
  button: { title: texts.serialNumber, icon: "icon-NumberingOutlined", panel: () => "serialNumber" },
  finishesOnDoubleTap: false,
  // Made whole at the press; moving changes nothing.
  start: (press, { brush, serialNumber, editorWidth }) =>
    canPlaceMarker(serialNumber) ? markerRecord(press, brush, serialNumber, editorWidth) : null,
  build: (rec, K) =>
    new K.Group({ id: rec.id, x: 0, y: 0, editable: false, children: structuredClone(rec.children ?? []) } as never),
  // Placed: the next number moves on, and the label opens for typing.
  end: (_el, rec, scene) => {
    const brush = useBrushStore.getState();
    brush.setSerialNumber(nextAfterPlacing(brush.serialNumber));
    const key = markerKey(rec.id);
    scene.later(() => openLabel(scene, key), 100);
  },
  ownsId: isMarkerId,
  recordIdOf: groupIdOf,
  current: (_el, stored, scene) => ({
    ...stored,
    children: withLabelText(stored.children, String(labelText(scene, markerKey(stored.id))?.text ?? "")),
  }),
  pick: (el, brush, scene) => {
    const key = markerKey(el.id ?? "");
    const row = sizeRow(brush.size);
    const d = row.circleDiameter;
    const color = brush.color;
    scene.editor.closeInnerEditor();
    labelText(scene, key)?.set({ fontSize: row.fontSize, fill: color });
    part(scene, key, LABEL_BOX_PREFIX)?.set({ stroke: color });
    part(scene, key, LEADER_PREFIX)?.set({ stroke: color });
    part(scene, key, CIRCLE_PREFIX)?.set({ fill: color, width: d, height: d, cornerRadius: d / 2 } as never);
    part(scene, key, NUMBER_PREFIX)?.set({ width: d, height: d, fill: numberFill(color), fontSize: row.fontSize });
    scene.later(() => routeLeader(scene, key), 100);
    const children = partsInScene(scene, key);
    return children ? { children } : null;
  },
  moved: (_el, stored, old, scene) => {
    const children = partsInScene(scene, markerKey(stored.id));
    if (!children || JSON.stringify(old.children) === JSON.stringify(children)) return null;
    return { children };
  },
  restore: (_el, old, scene) => {
    for (const p of old.children ?? []) restorePart(scene, p);
  },
  // Every press forgets the pressed circle; a press on empty canvas hides a
  // label that a press on its circle showed, when it is still empty.
  anyPress: (scene, hasSelection) => {
    const brush = useBrushStore.getState();
    brush.setShowNumber(0);
    brush.setCurrentSerialId("");
    const key = shownLabel.get(scene);
    shownLabel.delete(scene);
    // A marker deleted since its label was shown leaves nothing to hide: the
    // press goes on as any other.
    if (key === undefined || hasSelection || !scene.find(GROUP_PREFIX + key)) return false;
    if (!labelText(scene, key)?.text) setLabelVisible(scene, key, false);
    return true;
  },
  pressSelected: (el, scene) => {
    const id = el.id ?? "";
    const key = markerKey(id);
    if (id.startsWith(CIRCLE_PREFIX)) {
      const brush = useBrushStore.getState();
      const num = part(scene, key, NUMBER_PREFIX) as Text | undefined;
      brush.setShowNumber(Number(num?.text) || 0);
      brush.setCurrentSerialId(id);
      const box = part(scene, key, LABEL_BOX_PREFIX);
      if (box && !box.visible) {
        setLabelVisible(scene, key, true);
        shownLabel.set(scene, key);
      }
    } else if (id.startsWith(LABEL_TEXT_PREFIX) && !(el as Text).text) {
      // Leaving an empty label hides it, leaving only the circle.
      setLabelVisible(scene, key, false);
    }
  },
  // An empty label disappears once the user leaves it.
  deselected: (el, scene) => {
    const id = el.id ?? "";
    if (id.startsWith(LABEL_TEXT_PREFIX) && !(el as Text).text) setLabelVisible(scene, markerKey(id), false);
  },
  dragging: (el, scene) => routeLeader(scene, markerKey(el.id ?? "")),
  doubleTap: (el, scene) => {
    const id = el.id ?? "";
    if (id.startsWith(LABEL_BOX_PREFIX)) openLabel(scene, markerKey(id));
  },
});
