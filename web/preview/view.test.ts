import { describe, expect, it } from "vitest";
import {
  applyViewRequest,
  editorBox,
  fitZoom,
  initialView,
  operationsOf,
  pictureTransform,
  sliderPercent,
  wheelZoom,
  zoomAtFraction,
  zoomLabel,
  type ViewRequest,
  type ViewState,
} from "./view";

const run = (requests: ViewRequest[], from: ViewState = initialView("a.png")) =>
  requests.reduce((v, r) => applyViewRequest(v, r), from);
const times = (n: number, r: ViewRequest): ViewRequest[] => Array(n).fill(r);

describe("the view requests", () => {
  it.each([
    { what: "enlarge at 800 % does nothing", from: 8, requests: ["enlarge"], label: "800%" },
    { what: "reduce at 10 % does nothing", from: 0.1, requests: ["reduce"], label: "10%" },
    { what: "eight enlarges from 10 % land on whole steps", from: 0.1, requests: times(8, "enlarge"), label: "90%" },
    { what: "enlarge near the top stops at 800 %", from: 7.95, requests: ["enlarge"], label: "800%" },
    { what: "reduce near the bottom stops at 10 %", from: 0.15, requests: ["reduce"], label: "10%" },
    { what: "ten reduces from 100 % stop at 10 %", from: 1, requests: times(10, "reduce"), label: "10%" },
    { what: "twenty-nine enlarges from 10 %", from: 0.1, requests: times(29, "enlarge"), label: "300%" },
  ] as const)("$what", ({ from, requests, label }) => {
    const v = run([...requests], { ...initialView(), scale: from });
    expect(zoomLabel(v.scale)).toBe(label);
  });

  it("turns, mirrors and resets only their own part", () => {
    const v = run(["rotateClockwise", "horizontalFlip", "enlarge", "rotateCounterclockwise", "rotateCounterclockwise", "verticalFlip"]);
    expect(v).toEqual({ scale: 1.1, rotate: -90, scaleX: -1, scaleY: -1, imageName: "a.png" });
    expect(run(["originalSize"], v)).toEqual({ scale: 1, rotate: 0, scaleX: 1, scaleY: 1, imageName: "a.png" });
    expect(run(["previous", "next"], v)).toEqual(v);
    expect(applyViewRequest(v, "windowSize", 0.37)).toEqual({ ...v, scale: 0.37 });
  });

  it("fits the unrotated picture by its relatively longer side", () => {
    expect(fitZoom({ width: 1920, height: 1080 }, { width: 1277, height: 669 })).toBe(0.61);  // by height
    expect(fitZoom({ width: 3000, height: 500 }, { width: 1277, height: 669 })).toBe(0.42);   // by width
    expect(fitZoom({ width: 20, height: 10 }, { width: 1277, height: 669 })).toBe(8);         // at most 800 %
    expect(fitZoom({ width: 0, height: 0 }, { width: 1277, height: 669 })).toBe(1);
  });

  it("zooms one step per wheel notch, up in and down out", () => {
    expect(zoomLabel(wheelZoom(1, -120))).toBe("110%");
    expect(zoomLabel(wheelZoom(1, 53))).toBe("90%");
    expect(wheelZoom(8, -1)).toBe(8);
    expect(wheelZoom(0.1, 1)).toBe(0.1);
    expect(wheelZoom(2, 0)).toBe(2);
  });
});

describe("the zoom slider", () => {
  it.each([
    { p: 0, label: "10%" },
    { p: 0.25, label: "50%" },
    { p: 0.5, label: "100%" },
    { p: 0.75, label: "450%" },
    { p: 1, label: "800%" },
    { p: -3, label: "10%" },
    { p: 7, label: "800%" },
  ])("a click at $p of the track shows $label", ({ p, label }) => {
    expect(zoomLabel(zoomAtFraction(p))).toBe(label);
  });

  it.each([
    { scale: 0.1, at: 5 },
    { scale: 1, at: 50 },
    { scale: 8, at: 99.98 },
  ])("the thumb of $scale stands at $at %", ({ scale, at }) => {
    expect(sliderPercent(scale)).toBeCloseTo(at, 5);
  });
});

describe("the working copy's operations", () => {
  it.each([
    { what: "nothing", requests: [], ops: [], box: { width: 300, height: 200 } },
    { what: "five clockwise turns", requests: times(5, "rotateClockwise"), ops: ["rotate90"], box: { width: 200, height: 300 } },
    { what: "one counter-clockwise turn", requests: ["rotateCounterclockwise"], ops: ["rotate270"], box: { width: 200, height: 300 } },
    { what: "two counter-clockwise turns", requests: times(2, "rotateCounterclockwise"), ops: ["rotate180"], box: { width: 300, height: 200 } },
    { what: "a flip then a turn", requests: ["horizontalFlip", "rotateClockwise"], ops: ["fliph", "rotate90"], box: { width: 200, height: 300 } },
    { what: "a turn then a flip", requests: ["rotateClockwise", "horizontalFlip"], ops: ["fliph", "rotate90"], box: { width: 200, height: 300 } },
    { what: "both flips", requests: ["verticalFlip", "horizontalFlip"], ops: ["fliph", "flipv"], box: { width: 300, height: 200 } },
    { what: "a flip undone", requests: ["verticalFlip", "verticalFlip", "enlarge"], ops: [], box: { width: 300, height: 200 } },
  ] as const)("$what gives $ops", ({ requests, ops, box }) => {
    const v = run([...requests]);
    expect(operationsOf(v)).toEqual(ops);
    expect(editorBox({ width: 300, height: 200 }, v.rotate)).toEqual(box);
  });

  it("draws the mirrors first, then the turn, then the zoom", () => {
    const v = run(["horizontalFlip", "rotateCounterclockwise", "enlarge"]);
    expect(pictureTransform(v)).toBe("scale(1.1) rotate(270deg) scale(-1, 1)");
    // A later zoom changes only the zoom's part.
    expect(pictureTransform(run(["reduce", "reduce"], v))).toBe("scale(0.9) rotate(270deg) scale(-1, 1)");
  });
});
