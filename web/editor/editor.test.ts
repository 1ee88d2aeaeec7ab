import { describe, expect, it } from "vitest";
import { polylinePath, SIZES, COLORS, type Brush, type Point } from "./records";
import { TOOLS } from "./tools";
import { rectRecord } from "./tools/rect";
import { textRecord } from "./tools/text";
import { canPlaceMarker, clampSerial, leaderEnd, markerLayout, markerRecord, nextAfterPlacing, renumber, shownSerial } from "./marker";
import { pixelateData } from "./useMosaicImage";
import { useHistoryStore, useShapeStore } from "./stores";
import { HistoryKind, ShapeKind, ToolKind } from "./types";

const press = { x: 50, y: 40 };
const pointer = { x: 10, y: 10 };

describe("record builders", () => {
  it("builds the rectangle of the example drag", () => {
    const r = rectRecord(press, pointer, { size: 0, color: "#F22B24" });
    expect(r).toMatchObject({
      type: ShapeKind.Rect,
      x: 10,
      y: 10,
      width: 40,
      height: 30,
      cornerRadius: 10,
      stroke: "#F22B24",
      strokeWidth: 3,
      fill: "transparent",
      name: "",
      locked: false,
      opacity: 1,
      editable: true,
    });
    expect(r.id).toHaveLength(21);
  });

  // The record a move to `pointer` makes after the points before it.
  function recordForMove(tool: ToolKind, brush: Brush, before: Point[], lowMacOS = false) {
    const input = { brush, highLightStroke: "roundRect" as const, serialNumber: 1, editorWidth: 400, lowMacOS };
    return TOOLS[tool]?.move({ press, points: [...before] }, pointer, input) ?? null;
  }

  const tools = [ToolKind.Rect, ToolKind.Ellipse, ToolKind.Arrow, ToolKind.Pen, ToolKind.Mosaic, ToolKind.HighLight, ToolKind.Text];
  const widthOf: Record<string, (i: number) => number> = {
    [ToolKind.Mosaic]: (i) => SIZES[i].mosaicWidth,
  };
  for (const tool of tools) {
    for (const size of [0, 1, 2]) {
      for (const color of [COLORS[0], COLORS[6]]) {
        it(`${tool} size ${size} colour ${color}`, () => {
          const r = recordForMove(tool, { size, color }, [press, { x: 30, y: 20 }])!;
          expect(r.type).toBe(tool as string);
          if (tool === ToolKind.Text) {
            const f = SIZES[size].fontSize;
            expect(r).toMatchObject({ x: 50 - f / 4, y: 40 - f + 1, fontSize: f, fill: color, text: "", padding: [8, 8] });
            return;
          }
          expect(r.stroke).toBe(color);
          expect(r.strokeWidth).toBe((widthOf[tool] ?? ((i: number) => SIZES[i].strokeWidth))(size));
          if (tool === ToolKind.Arrow) expect(r).toMatchObject({ points: [50, 40, 10, 10], endArrow: "triangle", strokeCap: "round", strokeJoin: "round" });
          if (tool === ToolKind.Pen) expect(r).toMatchObject({ path: [1, 50, 40, 2, 30, 20, 2, 10, 10], editable: false });
          if (tool === ToolKind.Mosaic) expect(r).toMatchObject({ path: [1, 50, 40, 2, 30, 20, 2, 10, 10], eraser: true });
          if (tool === ToolKind.HighLight) {
            expect(r).toMatchObject({ x: 10, y: 10, width: 40, height: 30, eraser: "path", fill: "transparent", highLightStroke: "roundRect" });
          }
          if (tool === ToolKind.Ellipse) expect(r).toMatchObject({ x: 10, y: 10, width: 40, height: 30, fill: "transparent" });
        });
      }
    }
  }

  it("draws mosaic boxes on older macOS, whatever the size", () => {
    const r = recordForMove(ToolKind.Mosaic, { size: 2, color: "#027FFF" }, [press], true)!;
    expect(r).toMatchObject({ x: 10, y: 10, width: 40, height: 30, fill: "red", strokeWidth: 3, eraser: "path" });
  });

  it("draws nothing while moving with select or the marker tool", () => {
    for (const tool of [ToolKind.Select, ToolKind.SerialNumber]) {
      expect(recordForMove(tool, { size: 0, color: "#000000" }, [press])).toBeNull();
    }
  });

  it("anchors text at the press point", () => {
    expect(textRecord({ x: 100, y: 100 }, { size: 1, color: "#000000" })).toMatchObject({ x: 94, y: 77 });
    expect(polylinePath([{ x: 1, y: 2 }])).toEqual([1, 1, 2]);
  });
});

describe("marker geometry", () => {
  it.each([
    // cx, size, label x, label on the left
    [345, 0, 301, true],
    [344, 0, 376, false],
    [100, 1, 144, false],
    [370, 2, 290, true],
  ])("cx %i size %i puts the label at %i", (cx, size, labelX, left) => {
    const m = markerLayout(cx, 100, size, 400);
    expect(m.labelX).toBe(labelX);
    expect(m.labelLeft).toBe(left);
  });

  it("routes the leader straight right or as an elbow on the left", () => {
    expect(markerLayout(100, 100, 0, 400).leader).toEqual([1, 100, 100, 2, 132, 100]);
    expect(markerLayout(345, 100, 0, 400).leader).toEqual([1, 345, 100, 2, 345, 78, 2, 313, 78, 2, 313, 88]);
  });

  it("builds the parts with the label box centred on the circle's height", () => {
    const rec = markerRecord({ x: 100, y: 100 }, { size: 0, color: "#FFFFFF" }, 7, 400, "k");
    expect(rec.id).toBe("serialNumberBox&k");
    const [box, line, circle] = rec.children!;
    expect(box).toMatchObject({ tag: "Box", id: "serialNumberTextBox&k", x: 132, y: 88 - (14 + 8 - 12) / 2, strokeWidth: 2, cornerRadius: 5 });
    expect(line).toMatchObject({ tag: "Line", id: "serialNumberLine&k", strokeWidth: 3 });
    expect(circle).toMatchObject({ tag: "Box", id: "serialNumberCircle&k", x: 88, y: 88, width: 24, height: 24, cornerRadius: 12 });
    expect(circle.children![0]).toMatchObject({ text: "7", fill: "black", textAlign: "center", verticalAlign: "middle" });
  });

  it.each([
    ["left of the label", { x: 0, y: 50 }, { x: 10, y: 40 }],
    ["right of the label", { x: 200, y: 5 }, { x: 100, y: 20 }],
    ["above the label", { x: 50, y: 0 }, { x: 50, y: 20 }],
    ["below the label", { x: 300, y: 300 }, { x: 100, y: 40 }],
    ["under the label, inside its width", { x: 60, y: 90 }, { x: 60, y: 40 }],
  ])("ends the leader on the label's edge when the circle is %s", (_n, c, end) => {
    expect(leaderEnd(c, { left: 10, right: 100, top: 20, bottom: 40 })).toEqual(end);
  });
});

describe("marker numbering", () => {
  it("never gives a number back", () => {
    let next = 1;
    const placed: number[] = [];
    for (let i = 0; i < 3; i++) {
      placed.push(next);
      next = nextAfterPlacing(next);
    }
    expect(placed).toEqual([1, 2, 3]);
    // Deleting marker 2 leaves the next number alone.
    expect(next).toBe(4);
  });

  it.each([
    // value, next before, number, next after
    [10, 4, 10, 11],
    [3, 4, 3, 4],
    [4, 4, 4, 4],
    [150, 4, 99, 100],
    ["", 4, 1, 4],
  ])("renumbering to %s with next %i", (value, next, number, after) => {
    expect(renumber(value, next)).toEqual({ number, next: after });
  });

  it("stops after 99", () => {
    expect(canPlaceMarker(99)).toBe(true);
    expect(canPlaceMarker(100)).toBe(false);
    expect(shownSerial(0, 100)).toBe(99);
    expect(shownSerial(5, 100)).toBe(5);
  });

  it.each([
    ["150", 99],
    ["", 1],
    ["0", 1],
    [0, 1],
    ["-3", 1],
    ["42", 42],
    ["abc", 1],
  ])("clamps the number field %j to %i", (input, want) => {
    expect(clampSerial(input)).toBe(want);
  });
});

describe("stores", () => {
  it("keeps the history's copies apart from later record changes and drops entries without oldCmp", () => {
    const h = useHistoryStore.getState();
    h.clearHistory();
    const rec = rectRecord(press, pointer, { size: 0, color: "#F22B24" });
    h.addHistory({ type: HistoryKind.Add, oldCmp: rec });
    h.addHistory({ type: HistoryKind.Remove });
    rec.x = 99;
    expect(useHistoryStore.getState().history).toHaveLength(1);
    expect(useHistoryStore.getState().history[0].oldCmp!.x).toBe(10);
  });

  it("leaves the shape list unchanged when no field differs", () => {
    const s = useShapeStore.getState();
    s.clearCmps();
    const rec = rectRecord(press, pointer, { size: 0, color: "#F22B24" });
    s.addCmp(rec);
    const before = useShapeStore.getState().cmps;
    s.updateCmps([{ id: rec.id, x: 10 }]);
    expect(useShapeStore.getState().cmps).toBe(before);
    s.updateCmpById(rec.id, { x: 12 });
    expect(useShapeStore.getState().cmps[0].x).toBe(12);
  });
});

describe("pixelated copy", () => {
  it("fills 10-pixel blocks from their top-left pixel, cut at the edges", () => {
    const w = 25;
    const h = 12;
    const data = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < w * h; i++) data.set([i % 256, (i * 7) % 256, 3, 200], i * 4);
    const px = (x: number, y: number) => Array.from(data.slice((y * w + x) * 4, (y * w + x) * 4 + 4));
    const corners = [[0, 0], [10, 0], [20, 0], [0, 10], [10, 10], [20, 10]].map(([x, y]) => px(x, y));
    pixelateData(data, w, h);
    expect(px(9, 9)).toEqual(corners[0]);
    expect(px(24, 0)).toEqual(corners[2]);
    expect(px(24, 11)).toEqual(corners[5]);
    expect(px(15, 11)).toEqual(corners[4]);
    expect(px(5, 10)).toEqual(corners[3]);
  });
});
