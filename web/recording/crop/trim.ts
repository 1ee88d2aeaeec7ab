// Rules of the trim window: the trim bar's handles and playhead in
// percentages of the track, the selection in seconds, the page's own playing
// clock, and the recording folder's files.
import { convertFileSrc } from "../../shared/fw/asset";

// Handles stay at least this many percentage points apart.
export const MIN_SELECTION_PERCENT = 1;
// The playing clock's step.
export const CLOCK_MS = 10;
export const CLOCK_STEP_SECONDS = 0.01;
// Each handle is 12 px wide; 0.12 px per percentage point keeps it inside the
// track area at 0 % and at 100 %.
export const HANDLE_PX_PER_PERCENT = 0.12;

export const round2 = (v: number) => Math.round(v * 100) / 100;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export type TrimTarget = "start" | "end" | "playhead";

// The pointer's place on the track, 0 … 100, with its fraction kept.
export function pointerPercent(clientX: number, trackLeft: number, trackWidth: number): number {
  if (!(trackWidth > 0)) return 0;
  return clamp(((clientX - trackLeft) / trackWidth) * 100, 0, 100);
}

export interface Selection {
  // Percentages of the recording's length.
  start: number;
  end: number;
}

// The selection after a handle was dragged to p, or the scrub position.
export function dragSelection(target: TrimTarget, p: number, sel: Selection): { selection: Selection; position: number } {
  switch (target) {
    case "start": {
      const start = Math.min(p, sel.end - MIN_SELECTION_PERCENT);
      return { selection: { ...sel, start }, position: start };
    }
    case "end": {
      const end = Math.max(p, sel.start + MIN_SELECTION_PERCENT);
      return { selection: { ...sel, end }, position: end };
    }
    default:
      return { selection: sel, position: clamp(p, sel.start, sel.end) };
  }
}

export const percentToSeconds = (p: number, total: number) => round2((p / 100) * total);

export interface ReportedSelection {
  startTime: number;
  endTime: number;
  cropAdjusted: boolean;
}

// The selection in seconds as the crop command takes it. Once a handle has
// left its end, `cropAdjusted` stays true for the player's life.
export function reportSelection(sel: Selection, total: number, adjusted: boolean): ReportedSelection {
  const startTime = (sel.start / 100) * total;
  const endTime = (sel.end / 100) * total;
  return { startTime, endTime, cropAdjusted: adjusted || startTime > 0 || endTime < total };
}

// Where the shades end and the handles stand: a percentage of the track area
// less the handle's share of its width.
export const edgeOffset = (percent: number) => `calc(${percent}% - ${HANDLE_PX_PER_PERCENT * percent}px)`;

export interface ClockState {
  currentTime: number;
  totalDuration: number;
}

// The playhead after `currentTime` or `totalDuration` changed: past the end
// it stops playing and goes back to 0; otherwise the video follows it.
export function followClock({ currentTime, totalDuration }: ClockState):
  | { stop: true; currentTime: 0; percent: 0 }
  | { stop: false; seek: number; percent: number } {
  if (round2(currentTime) >= totalDuration) return { stop: true, currentTime: 0, percent: 0 };
  const percent = totalDuration > 0 ? round2((currentTime / totalDuration) * 100) : 0;
  return { stop: false, seek: currentTime, percent };
}

// The playhead kept inside the selection (seconds): before it, to its start;
// past its end (taken at hundredths), back to its start, and playing stops.
export function keepInSelection(currentTime: number, start: number, end: number): { currentTime: number; stop: boolean } | null {
  if (currentTime < start) return { currentTime: round2(start), stop: false };
  if (currentTime > round2(end)) return { currentTime: round2(start), stop: true };
  return null;
}

const trimSlash = (dir: string) => dir.replace(/\/+$/, "");
export const recordingFile = (outputPath: string) => `${trimSlash(outputPath)}/record.mp4`;
export const coversFolder = (outputPath: string) => `${trimSlash(outputPath)}/covers`;

// The cover pictures in frame order: names compared the way the user's
// language sorts them, as page addresses.
export function coverAddresses(outputPath: string, names: readonly string[]): string[] {
  const dir = coversFolder(outputPath);
  return [...names].sort((a, b) => a.localeCompare(b)).map((n) => convertFileSrc(`${dir}/${n}`));
}
