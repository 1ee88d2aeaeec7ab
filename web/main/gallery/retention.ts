// Which captures the retention setting removes.
import type { GalleryItem } from "./names";

// Days kept by a `save_time` value: only "30d" and "7d" remove anything; every
// other value ("permanent", "", a text the store should not hold, a number)
// keeps everything.
export function retentionDays(value: unknown): number | undefined {
  if (value === "30d") return 30;
  if (value === "7d") return 7;
  return undefined;
}

// The local time `days` calendar days before `now`, at the same clock time
// (across a daylight-saving change too).
export function cutoff(now: Date, days: number): number {
  const d = new Date(now.getTime());
  d.setDate(d.getDate() - days);
  return d.getTime();
}

// Items at or before the cut-off leave; later ones stay.
export const expires = (item: GalleryItem, cut: number) => item.date <= cut;
