import { describe, expect, it } from "vitest";
import {
  dragRegion,
  regionFromPoints,
  sizeLabelPosition,
  toPhysicalRect,
  toolbarPosition,
  type DragKind,
  type Rect,
} from "./geometry";

const R = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

describe("region in physical pixels", () => {
  it.each([
    { ratio: 2, r: R(10.25, 20.75, 100.5, 50.25), want: R(21, 42, 201, 101) },
    { ratio: 1, r: R(0.5, 1.49, 2.5, 0), want: R(1, 1, 3, 0) },
    { ratio: 1.5, r: R(1, 3, 5, 7), want: R(2, 5, 8, 11) },
  ])("ratio $ratio: $r → $want", ({ ratio, r, want }) => {
    expect(toPhysicalRect(r, ratio)).toEqual(want);
  });
});

describe("drawing a region", () => {
  it.each([
    { name: "left to right", a: [10, 20], b: [110, 70], want: R(10, 20, 100, 50) },
    { name: "right to left, bottom to top", a: [110, 70], b: [10, 20], want: R(10, 20, 100, 50) },
    { name: "past the bottom-right corner", a: [1800, 1000], b: [2500, 1500], want: R(1800, 1000, 120, 80) },
    { name: "past the top-left corner", a: [50, 40], b: [-30, -10], want: R(0, 0, 50, 40) },
    { name: "a flat drag keeps height 0", a: [10, 20], b: [60, 20], want: R(10, 20, 50, 0) },
  ])("$name", ({ a, b, want }) => {
    expect(regionFromPoints({ x: a[0]!, y: a[1]! }, { x: b[0]!, y: b[1]! }, 1920, 1080)).toEqual(want);
  });
});

describe("handle and move drags", () => {
  const cases: Array<{ kind: DragKind; from: Rect; d: [number, number]; want: Rect; w?: number; h?: number }> = [
    { kind: "left", from: R(100, 100, 200, 100), d: [300, 0], want: R(300, 100, 100, 100) },
    { kind: "left", from: R(100, 100, 200, 100), d: [200, 0], want: R(300, 100, 1, 100) },
    { kind: "right", from: R(100, 100, 200, 100), d: [-250, 0], want: R(50, 100, 50, 100) },
    { kind: "top", from: R(100, 100, 200, 100), d: [0, 150], want: R(100, 200, 200, 50) },
    { kind: "bottom", from: R(100, 100, 200, 100), d: [0, 5000], want: R(100, 100, 200, 800), h: 900 },
    { kind: "right-bottom", from: R(100, 100, 200, 100), d: [-300, -150], want: R(0, 50, 100, 50) },
    { kind: "left-top", from: R(100, 100, 200, 100), d: [-500, -500], want: R(0, 0, 300, 200) },
    { kind: "top-right", from: R(100, 100, 200, 100), d: [20, -20], want: R(100, 80, 220, 120) },
    { kind: "bottom-left", from: R(100, 100, 200, 100), d: [20, 20], want: R(120, 100, 180, 120) },
    { kind: "move", from: R(1300, 100, 200, 100), d: [100, 0], want: R(1240, 100, 200, 100), w: 1440 },
    { kind: "move", from: R(100, 100, 200, 100), d: [-500, -500], want: R(0, 0, 200, 100) },
    { kind: "move", from: R(100, 700, 200, 100), d: [0, 500], want: R(100, 800, 200, 100), h: 900 },
    // A flat region grows to the minimum height as soon as it is handled.
    { kind: "move", from: R(100, 100, 200, 0), d: [10, 10], want: R(110, 110, 200, 1) },
  ];
  it.each(cases)("$kind by $d on $from", ({ kind, from, d, want, w = 1920, h = 1080 }) => {
    expect(dragRegion(kind, from, d[0], d[1], w, h)).toEqual(want);
  });
});

describe("toolbar placement", () => {
  it.each([
    { name: "under the region, right-aligned", r: R(600, 100, 300, 80), want: { x: 400, y: 190 } },
    { name: "above a region at the bottom, kept on screen", r: R(100, 800, 300, 80), want: { x: 0, y: 746 } },
    { name: "over a full-screen region, at the top", r: R(0, 0, 1440, 900), want: { x: 940, y: 0 } },
    { name: "a region left of the toolbar's width", r: R(10, 10, 50, 50), want: { x: 0, y: 70 } },
  ])("$name", ({ r, want }) => {
    expect(toolbarPosition(r, 500, 44, 1440, 900)).toEqual(want);
  });
});

describe("size label", () => {
  it.each([
    { name: "10 px above the corner", r: R(100, 100, 50, 50), want: { x: 100, y: 62 } },
    { name: "inside the top edge when there is no room above", r: R(100, 5, 50, 50), want: { x: 100, y: 0 } },
    { name: "kept inside the right edge", r: R(1400, 300, 40, 40), want: { x: 1360, y: 262 } },
  ])("$name", ({ r, want }) => {
    expect(sizeLabelPosition(r, 80, 28, 1440, 900)).toEqual(want);
  });
});
