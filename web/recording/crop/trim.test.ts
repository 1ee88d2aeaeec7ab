import { describe, expect, it } from "vitest";
import { coverAddresses, dragSelection, followClock, keepInSelection, pointerPercent, reportSelection } from "./trim";

describe("the trim bar", () => {
  it.each([
    { x: 100, want: 0 },
    { x: 50, want: 0 },
    { x: 300, want: 50 },
    { x: 302, want: 50.5 },
    { x: 600, want: 100 },
  ])("pointer at $x on a track at 100 … 500 is $want %", ({ x, want }) => {
    expect(pointerPercent(x, 100, 400)).toBe(want);
  });

  it.each([
    { target: "start" as const, p: 100, sel: { start: 0, end: 100 }, want: { start: 99, end: 100 }, at: 99 },
    { target: "start" as const, p: 30, sel: { start: 0, end: 100 }, want: { start: 30, end: 100 }, at: 30 },
    { target: "end" as const, p: 10, sel: { start: 20, end: 100 }, want: { start: 20, end: 21 }, at: 21 },
    { target: "playhead" as const, p: 5, sel: { start: 20, end: 80 }, want: { start: 20, end: 80 }, at: 20 },
    { target: "playhead" as const, p: 95, sel: { start: 20, end: 80 }, want: { start: 20, end: 80 }, at: 80 },
  ])("$target dragged to $p % of $sel", ({ target, p, sel, want, at }) => {
    expect(dragSelection(target, p, sel)).toEqual({ selection: want, position: at });
  });

  it("once a handle has left its end the selection stays adjusted", () => {
    const moved = reportSelection({ start: 10, end: 100 }, 11.87, false);
    expect(moved.cropAdjusted).toBe(true);
    expect(reportSelection({ start: 0, end: 100 }, 11.87, moved.cropAdjusted)).toEqual({ startTime: 0, endTime: 11.87, cropAdjusted: true });
    expect(reportSelection({ start: 0, end: 100 }, 11.87, false).cropAdjusted).toBe(false);
  });
});

describe("the playing clock", () => {
  it.each([
    { ct: 5, total: 10, want: { stop: false, seek: 5, percent: 50 } },
    { ct: 3.333, total: 11.87, want: { stop: false, seek: 3.333, percent: 28.08 } },
    { ct: 9.996, total: 10, want: { stop: true, currentTime: 0, percent: 0 } },
  ])("at $ct of $total", ({ ct, total, want }) => {
    expect(followClock({ currentTime: ct, totalDuration: total })).toEqual(want);
  });

  it.each([
    { ct: 1, start: 2.004, end: 8, want: { currentTime: 2, stop: false } },
    { ct: 8.01, start: 2, end: 8, want: { currentTime: 2, stop: true } },
    // The end handle carries the playhead: at the end taken at hundredths it stays.
    { ct: 5.93, start: 0, end: 5.9349, want: null },
    { ct: 4, start: 2, end: 8, want: null },
  ])("$ct within $start … $end", ({ ct, start, end, want }) => {
    expect(keepInSelection(ct, start, end)).toEqual(want);
  });
});

it("covers are taken in name order as asset addresses", () => {
  expect(coverAddresses("/d/ScreenRecordings/1700000000000/", ["cover_3.png", "cover_1.png", "cover_2.png"])).toEqual(
    [1, 2, 3].map((n) => `asset://localhost/${encodeURIComponent(`/d/ScreenRecordings/1700000000000/covers/cover_${n}.png`)}`),
  );
});
