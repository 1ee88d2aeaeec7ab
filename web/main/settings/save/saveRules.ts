// The save window's rules: the retention choices in their order, what a
// stored value shows, when a change asks first, and the order of its effects.
// A later choice keeps captures for a shorter time.
import { texts } from "../../../shared/texts";

export const RETENTION_CHOICES = [
  { label: texts.retentionPermanent, value: "permanent" },
  { label: texts.retention30Days, value: "30d" },
  { label: texts.retention7Days, value: "7d" },
] as const;

export type RetentionValue = (typeof RETENTION_CHOICES)[number]["value"];

export const SAVE_TIME_KEY = "save_time";
export const COPY_AUTO_SAVE_KEY = "copy_auto_save";
export const CLEAR_PAYLOAD = "clear";

const position = (value: unknown) => RETENTION_CHOICES.findIndex((c) => c.value === value);

export const isRetention = (value: unknown): value is RetentionValue => position(value) >= 0;

// What the boxes show for a stored `save_time`: absent, empty or any value
// outside the table shows "永久" (the gallery removes nothing for it either).
export const shownRetention = (stored: unknown): RetentionValue => (isRetention(stored) ? stored : "permanent");

// A stored switch shows off only when it holds false.
export const shownSwitch = (stored: unknown): boolean => stored !== false;

export const labelOf = (value: RetentionValue): string => RETENTION_CHOICES[position(value)].label;

export interface Question {
  title: string;
  message: string;
}

export const retentionQuestion = (value: RetentionValue): Question => {
  const label = labelOf(value);
  return { title: texts.retentionQuestionTitle(label), message: texts.retentionQuestionMessage(label) };
};

export const CLEAR_QUESTION: Question = { title: texts.clearQuestionTitle, message: texts.clearQuestionMessage };

export interface SaveEffects {
  // The native warning box with "确定" and "取消"; true for "确定".
  confirm(question: Question): Promise<boolean>;
  // `sync_save_setting` to the main window only; not waited for.
  syncToMain(payload: string): void;
  // A store write; not waited for.
  write(key: string, value: unknown): void;
}

// The checkbox group reports the ticked values after a click. Answers the new
// choice, or null when nothing changes (the ticked box was clicked, or the
// user cancelled).
export async function chooseRetention(
  current: RetentionValue,
  ticked: readonly unknown[],
  effects: SaveEffects,
): Promise<RetentionValue | null> {
  const next = ticked.find((v): v is RetentionValue => v !== current && isRetention(v));
  if (next === undefined) return null;
  if (position(next) > position(current) && !(await effects.confirm(retentionQuestion(next)))) return null;
  effects.syncToMain(next);
  effects.write(SAVE_TIME_KEY, next);
  return next;
}

// "清除所有图片": asks, then only tells the main window, which deletes.
export async function clearAllPictures(effects: SaveEffects): Promise<boolean> {
  if (!(await effects.confirm(CLEAR_QUESTION))) return false;
  effects.syncToMain(CLEAR_PAYLOAD);
  return true;
}
