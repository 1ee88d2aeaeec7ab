// Day groups of the gallery and the order the preview window steps through.
import { texts } from "../../shared/texts";
import type { GalleryItem } from "./names";

export interface DayGroup {
  label: string;
  // The time of the group's first item (not shown).
  day: number;
  // Newest first.
  data: GalleryItem[];
}

// The gallery: groups in the order of display.
export type Gallery = DayGroup[];

const pad = (n: number) => String(n).padStart(2, "0");
const dateKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// "最近" for today's local date, "昨天" for the local day before, otherwise
// the local date as YYYY-MM-DD.
export function dayLabel(time: number, now: Date): string {
  const key = dateKey(new Date(time));
  if (key === dateKey(now)) return texts.recent;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (key === dateKey(yesterday)) return texts.yesterday;
  return key;
}

// Newest first; each item joins the group of its label; groups come in the
// order of their first item.
export function groupByDay(items: readonly GalleryItem[], now: Date): Gallery {
  const sorted = items.map((item, i) => ({ item, i })).sort((a, b) => b.item.date - a.item.date || a.i - b.i);
  const groups: Gallery = [];
  const byLabel = new Map<string, DayGroup>();
  for (const { item } of sorted) {
    const label = dayLabel(item.date, now);
    let group = byLabel.get(label);
    if (!group) {
      group = { label, day: item.date, data: [] };
      byLabel.set(label, group);
      groups.push(group);
    }
    group.data.push(item);
  }
  return groups;
}

export const navigationOrder = (gallery: Gallery): GalleryItem[] => gallery.flatMap((g) => g.data);

// The gallery without the items `leaves` picks; groups left empty vanish.
export function withoutItems(gallery: Gallery, leaves: (item: GalleryItem) => boolean): Gallery {
  return gallery
    .map((g) => ({ ...g, data: g.data.filter((i) => !leaves(i)) }))
    .filter((g) => g.data.length > 0);
}

// A newly saved item goes first into "最近", which becomes the first group.
export function withRecentItem(gallery: Gallery, item: GalleryItem): Gallery {
  const recent = gallery.find((g) => g.label === texts.recent);
  const others = gallery.filter((g) => g !== recent);
  const data = [item, ...(recent?.data ?? [])];
  return [{ label: texts.recent, day: item.date, data }, ...others];
}

// The neighbour the preview window asks for, in navigation order over every
// item, recordings included: "previous" the one before, or the last when at
// the first or not found; "next" the one after, or the first when at the last
// or not found.
export function neighbourIndex(count: number, current: number, opType: string): number | undefined {
  if (count === 0) return undefined;
  if (opType === "previous") return current <= 0 ? count - 1 : current - 1;
  if (opType === "next") return current < 0 || current >= count - 1 ? 0 : current + 1;
  return undefined;
}
