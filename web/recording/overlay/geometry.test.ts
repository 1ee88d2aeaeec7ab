import { describe, expect, it } from "vitest";
import { applyRatio, applyTypedSize, dragHandle, fitRegion, normalizeDrag, optionsBarPosition, type DragKind, type Rect } from "./geometry";

const R = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });
const P = (x: number, y: number) => ({ x, y });
const M = { width: 1440, height: 900 };
const R169 = 16 / 9;

describe("drawing the first region", () => {
  it.each([
    { name: "a 10 × 10 drag grows right and down to 50 × 50", a: P(100, 100), b: P(110, 110), want: R(100, 100, 50, 50) },
    { name: "near the right edge it grows leftwards", a: P(1420, 100), b: P(1430, 110), want: R(1380, 100, 50, 50) },
    { name: "near the bottom edge it grows upwards", a: P(100, 880), b: P(110, 890), want: R(100, 840, 50, 50) },
    { name: "drawn backwards", a: P(500, 400), b: P(100, 100), want: R(100, 100, 400, 300) },
    { name: "past the monitor's edges", a: P(-40, -20), b: P(1600, 1000), want: R(0, 0, 1440, 900) },
  ])("$name", ({ a, b, want }) => {
    expect(normalizeDrag(a, b, M)).toEqual(want);
  });
});

describe("handles and the move mask without a ratio", () => {
  const start = R(100, 100, 200, 100);
  const drag = (kind: DragKind, dx: number, dy: number, from: Rect = start) => {
    const [p1, p2] = dragHandle(P(500 + dx, 500 + dy), kind, P(500, 500), from);
    return fitRegion(p1, p2, from, kind, M, null);
  };
  it.each([
    { kind: "right" as DragKind, d: [50, 0], want: R(100, 100, 250, 100) },
    { kind: "right" as DragKind, d: [-400, 0], want: R(100, 100, 50, 100), why: "stops 50 px from the left edge" },
    { kind: "left" as DragKind, d: [400, 0], want: R(250, 100, 50, 100), why: "stops 50 px from the right edge" },
    { kind: "top" as DragKind, d: [0, 300], want: R(100, 150, 200, 50) },
    { kind: "bottom" as DragKind, d: [0, 5000], want: R(100, 100, 200, 800), why: "clamped to the monitor" },
    { kind: "left-top" as DragKind, d: [-500, -500], want: R(0, 0, 300, 200) },
    { kind: "right-bottom" as DragKind, d: [-500, -500], want: R(100, 100, 50, 50) },
    { kind: "top-right" as DragKind, d: [20, -20], want: R(100, 80, 220, 120) },
    { kind: "bottom-left" as DragKind, d: [20, 20], want: R(120, 100, 180, 120) },
    { kind: "move" as DragKind, d: [-500, 0], want: R(0, 100, 200, 100), why: "pushed back inside, size kept" },
    { kind: "move" as DragKind, d: [2000, 2000], want: R(1240, 800, 200, 100), why: "against the far corner" },
  ])("$kind by $d $why", ({ kind, d, want }) => {
    expect(drag(kind, d[0]!, d[1]!)).toEqual(want);
  });
});

describe("handles and the move mask with a ratio", () => {
  it.each([
    { name: "16:9 right handle keeps the ratio", kind: "right" as DragKind, from: R(0, 0, 600, 338), d: [200, 0], want: R(0, 0, 800, 450) },
    { name: "16:9 move does not resize", kind: "move" as DragKind, from: R(0, 0, 600, 338), d: [100, 50], want: R(100, 50, 600, 338) },
    { name: "16:9 bottom handle derives the width", kind: "bottom" as DragKind, from: R(0, 0, 600, 338), d: [0, 112], want: R(0, 0, 800, 450) },
    {
      name: "1:1 left-top near the top stops growing at the monitor's top",
      kind: "left-top" as DragKind,
      from: R(600, 20, 100, 100),
      d: [-500, 0],
      ratio: 1,
      want: R(580, 0, 120, 120),
    },
    { name: "a ratio never goes below 50 × 50", kind: "right" as DragKind, from: R(0, 0, 100, 100), d: [-95, 0], ratio: 1, want: R(0, 0, 50, 50) },
  ])("$name", ({ kind, from, d, want, ratio = R169 }) => {
    const [p1, p2] = dragHandle(P(d[0]!, d[1]!), kind, P(0, 0), from);
    expect(fitRegion(p1, p2, from, kind, M, ratio)).toEqual(want);
  });
});

describe("typed sizes", () => {
  const r = R(1000, 100, 200, 100);
  it.each([
    { side: "width" as const, text: "20", ratio: null, want: R(1000, 100, 50, 100) },
    { side: "width" as const, text: "", ratio: null, want: R(1000, 100, 50, 100) },
    { side: "width" as const, text: "0", ratio: null, want: R(1000, 100, 50, 100) },
    { side: "width" as const, text: "5000", ratio: null, want: R(1000, 100, 440, 100), why: "the room to the right" },
    { side: "width" as const, text: "321px", ratio: null, want: R(1000, 100, 321, 100), why: "the leading number" },
    { side: "height" as const, text: "9999", ratio: null, want: R(1000, 100, 200, 800), why: "the room below" },
    { side: "width" as const, text: "320", ratio: R169, want: R(1000, 100, 320, 180) },
    { side: "width" as const, text: "60", ratio: R169, want: R(1000, 100, 89, 50), why: "the height is raised to 50" },
    { side: "height" as const, text: "400", ratio: R169, want: R(1000, 100, 440, 248), why: "the width is limited to the room" },
  ])("$side $text at ratio $ratio $why", ({ side, text, ratio, want }) => {
    expect(applyTypedSize(side, text, r, M, ratio)).toEqual(want);
  });

  it("never moves the region", () => {
    for (const text of ["1", "77", "100000"]) {
      const out = applyTypedSize("height", text, r, M, 4 / 3);
      expect([out.x, out.y]).toEqual([1000, 100]);
    }
  });
});

describe("choosing a ratio", () => {
  it.each([
    { name: "16:9 on 600 × 600 at the corner", ratio: R169, r: R(0, 0, 600, 600), want: R(0, 0, 600, 338) },
    { name: "9:16 is limited by the room below", ratio: 9 / 16, r: R(0, 0, 600, 600), want: R(0, 0, 506, 900) },
    { name: "1:1 near the right edge is limited by the room to the right", ratio: 1, r: R(1400, 0, 40, 40), want: R(1400, 0, 40, 40) },
  ])("$name", ({ ratio, r, want }) => {
    expect(applyRatio(ratio, r, M)).toEqual(want);
  });
});

describe("options bar placement", () => {
  it.each([
    { name: "right-aligned under the region", r: R(600, 100, 300, 80), want: P(400, 190) },
    { name: "above a region at the bottom", r: R(600, 800, 300, 90), want: P(400, 746) },
    { name: "over a full-monitor region", r: R(0, 0, 1440, 900), want: P(940, 0) },
    { name: "kept inside the left edge", r: R(10, 10, 50, 50), want: P(0, 70) },
  ])("$name", ({ r, want }) => {
    expect(optionsBarPosition(r, 500, 44, M)).toEqual(want);
  });
});
