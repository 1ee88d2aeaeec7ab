// The text tool (文字): a text at the press point, typed in place.
import type { Text } from "leafer-ui";
import { isMacOS } from "../../shared/platform";
import { texts } from "../../shared/texts";
import { base, sizeRow, type Brush, type Point } from "../records";
import { ShapeKind, ToolKind, type ShapeRecord } from "../types";
import { attrsOf, currentText, defineTool, restoredAttrs } from "./tool";

const TEXT_FONT = () => (isMacOS() ? "Heiti SC" : "Segoe UI, Microsoft YaHei, PingFang SC");

const textEditConfig = (color: string) => ({
  resizeable: false,
  rotateable: false,
  skewable: false,
  point: { visible: false },
  middlePoint: { visible: false },
  stroke: color,
  strokeWidth: 0,
});

export function textRecord(press: Point, brush: Brush): ShapeRecord {
  const fontSize = sizeRow(brush.size).fontSize;
  return {
    ...base(ShapeKind.Text),
    x: press.x - fontSize / 4,
    y: press.y - fontSize + 1,
    text: "",
    fontSize,
    fill: brush.color,
    padding: [8, 8],
  };
}

export const textTool = defineTool({
  kind: ToolKind.Text,
  shape: ShapeKind.Text,
  button: { title: texts.text, icon: "icon-TextOutlined", panel: () => "font", pageCursor: "text" },
  cursor: "text",
  finishesOnDoubleTap: false,
  start: (press, { brush }) => textRecord(press, brush),
  // Still anchored at the press point; nothing to preview.
  move: (g, _pointer, { brush }) => textRecord(g.press, brush),
  previews: false,
  build: (rec, K) =>
    new K.Text({
      ...attrsOf(rec),
      editable: true,
      cursor: "text",
      hitBox: true,
      fontFamily: TEXT_FONT(),
      editConfig: textEditConfig(String(rec.fill ?? "")),
    } as never),
  // Placed: selected at once, with its text open for typing.
  end: (el, _rec, scene) => {
    scene.editor.select(el);
    scene.editor.openInnerEditor(el, true);
  },
  current: (el, stored) => ({ ...stored, text: currentText(el) }),
  pick: (el, brush, scene) => {
    const row = sizeRow(brush.size);
    el.set({ fontSize: row.fontSize, fill: brush.color, editConfig: textEditConfig(brush.color) } as never);
    // Selected again so that its frame takes the colour.
    scene.editor.cancel();
    scene.editor.select(el);
    return { fontSize: row.fontSize, fill: brush.color, text: currentText(el as Text) };
  },
  restore: (el, old, scene) => {
    el.set({ ...restoredAttrs(old), editConfig: textEditConfig(String(old.fill ?? "")) } as never);
    scene.editor.cancel();
    scene.editor.select(el);
  },
});
