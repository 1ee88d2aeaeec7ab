import { describe, expect, it } from "vitest";
import { formatDuration, formatTimecode } from "./duration";

describe("formatDuration", () => {
  it.each([
    [3725, undefined, "01:02:05"],
    [3600, undefined, "01:00:00"],
    [360000, undefined, "100:00:00"],
    [0, "hour", "00:00:00"],
    [59.99, "hour", "00:00:59"],
    [3725, "fortnight", "01:02:05"],
    [0, "minute", "00:00"],
    [10, "minute", "00:10"],
    [75, "minute", "01:15"],
    [600, "minute", "10:00"],
    [3725, "minute", "62:05"],
    [1.13, "minute", "00:01"],
    [0.29, "minute", "00:00"],
    [7, "second", "07"],
    [75, "second", "75"],
    [600, "second", "600"],
    [9.999, "second", "09"],
    [-5, "minute", "00:00"],
    [Number.NaN, "minute", "00:00"],
  ])("%d s, unit %s → %s", (seconds, unit, expected) => {
    expect(formatDuration(seconds, unit)).toBe(expected);
  });
});

describe("formatTimecode", () => {
  it.each([
    [75.5, "01:15:50"],
    [59.999, "00:59:99"],
    [600, "10:00:00"],
    [0, "00:00:00"],
    // Values whose binary form lies just below the decimal one.
    [0.29, "00:00:29"],
    [1.13, "00:01:13"],
    [4.35, "00:04:35"],
    [8.2, "00:08:20"],
    [61.07, "01:01:07"],
    [0.57, "00:00:57"],
    [0.009, "00:00:00"],
    [1e-7, "00:00:00"],
    [6000.5, "100:00:50"],
    [-1, "00:00:00"],
  ])("%d s → %s", (seconds, expected) => {
    expect(formatTimecode(seconds)).toBe(expected);
  });

  it("agrees with exact decimal arithmetic for every hundredth up to ten minutes", () => {
    for (let h = 0; h < 60000; h++) {
      const seconds = h / 100;
      const expected = [Math.floor(h / 6000), Math.floor(h / 100) % 60, h % 100]
        .map((n) => String(n).padStart(2, "0"))
        .join(":");
      if (formatTimecode(seconds) !== expected) expect(`${seconds} → ${formatTimecode(seconds)}`).toBe(expected);
    }
  });
});
