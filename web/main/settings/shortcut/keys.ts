// Key events as the shortcut fields receive them, turned into combination
// texts: "Cmd+Shift+Z" is the modifiers in the order they were pressed, then
// the key's physical code without its first "Key".
import { texts } from "../../../shared/texts";

export type Kind = "screenshot" | "recording";
export const KINDS: readonly Kind[] = ["screenshot", "recording"];

export type ModifierName = "Ctrl" | "Option" | "Shift" | "Cmd";
// In the order a held modifier is looked for.
export const MODIFIER_NAMES: readonly ModifierName[] = ["Ctrl", "Option", "Shift", "Cmd"];

// What the fields read of a keyboard event.
export interface KeyInput {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The command keys. WebKitGTK names the Super key "OSLeft"/"OSRight" and sets
// neither `metaKey` nor the "Meta" modifier state for it, so the fields keep
// track of these keys themselves.
export const COMMAND_CODES: ReadonlySet<string> = new Set(["OSLeft", "OSRight", "MetaLeft", "MetaRight"]);

const MODIFIER_CODES: ReadonlySet<string> = new Set([
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  ...COMMAND_CODES,
]);
const MODIFIER_KEYS: ReadonlySet<string> = new Set(["Control", "Alt", "Shift", "Meta", "OS", "Super", "Hyper"]);

// Whether the key pressed or released is itself a modifier key.
export const isModifierKey = (e: Pick<KeyInput, "code" | "key">): boolean =>
  MODIFIER_CODES.has(e.code) || MODIFIER_KEYS.has(e.key);

export const isCommandKey = (e: Pick<KeyInput, "code" | "key">): boolean =>
  COMMAND_CODES.has(e.code) || e.key === "Meta" || e.key === "OS" || e.key === "Super";

// The modifiers held with an event; `commandHeld` is the fields' own record of
// a command key being down.
export function heldModifiers(e: KeyInput, commandHeld: boolean): Record<ModifierName, boolean> {
  return { Ctrl: e.ctrlKey, Option: e.altKey, Shift: e.shiftKey, Cmd: e.metaKey || commandHeld };
}

// The first modifier held that the list does not hold yet, or null.
export function nextModifier(held: Record<ModifierName, boolean>, pressed: readonly ModifierName[]): ModifierName | null {
  return MODIFIER_NAMES.find((m) => held[m] && !pressed.includes(m)) ?? null;
}

// The key's name in a combination: its code with the first "Key" taken out
// ("KeyZ" gives "Z", "Digit1" stays); the character it types is never used.
export const keyName = (code: string): string => code.replace("Key", "");

// "Cmd+Shift+" while only modifiers are down, "Cmd+Shift+Z" with the key.
export const combinationText = (pressed: readonly ModifierName[], key: string): string =>
  `${pressed.join("+")}+${key}`;

// Whether a combination names a key beyond its modifiers.
export function hasKey(combination: string): boolean {
  return combination
    .split("+")
    .filter((p) => p !== "")
    .some((p) => !(MODIFIER_NAMES as readonly string[]).includes(p));
}

// Keypad keys and Num Lock: the global shortcuts do not take them.
export const usesNumericKeypad = (combination: string): boolean => combination.includes("Num");

export interface KindInfo {
  label: string;
  storeKey: string;
  conflictsKey: string;
  presets: readonly string[];
  listClass: string;
  // What the program is started with to take this kind's action, where the
  // desktop binds the keys itself.
  argument: string;
}

export const KIND_INFO: Record<Kind, KindInfo> = {
  screenshot: {
    label: texts.screenshotShortcut,
    storeKey: "shortcut_screenshot",
    conflictsKey: "shortcut_conflicts",
    presets: ["Cmd+Shift+Z", "Shift+Option+A", "Shift+Cmd+A", "Ctrl+Option+A"],
    listClass: "screenshot-preset-list",
    argument: "--screenshot",
  },
  recording: {
    label: texts.recordingShortcut,
    storeKey: "shortcut_recording",
    conflictsKey: "recording_shortcut_conflicts",
    presets: ["Cmd+Shift+R", "Shift+Option+R", "Option+R", "Ctrl+Option+R"],
    listClass: "recording-preset-list",
    argument: "--record",
  },
};

// How a registration fails on a desktop that binds shortcuts itself (a Wayland
// desk without a way for programs to): the rest is the program's command
// line, its path quoted for a shell.
export const DESKTOP_BINDS = "the desktop binds its shortcuts itself; bind the keys to the command: ";

// The command to bind for `kind` when the registration failed because the
// desktop binds the keys itself; null for any other failure.
export function desktopBoundCommand(kind: Kind, error: unknown): string | null {
  if (typeof error !== "string" || !error.startsWith(DESKTOP_BINDS)) return null;
  const program = error.slice(DESKTOP_BINDS.length).trim();
  return program ? `${program} ${KIND_INFO[kind].argument}` : null;
}

// Window sizes in logical points: the expanded one adds the 201-px list.
export const NORMAL_SIZE = { width: 420, height: 220 } as const;
export const EXPANDED_SIZE = { width: 420, height: 421 } as const;
