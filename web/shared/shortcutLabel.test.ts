import { describe, expect, it } from "vitest";
import { shortcutLabel } from "./shortcutLabel";

describe("a shortcut as it is shown", () => {
  it.each([
    // the stored presets of both kinds
    ["Cmd+Shift+Z", "Super+Shift+Z"],
    ["Shift+Option+A", "Shift+Alt+A"],
    ["Shift+Cmd+A", "Shift+Super+A"],
    ["Ctrl+Option+R", "Ctrl+Alt+R"],
    ["Option+R", "Alt+R"],
    // other spellings of the same keys, in any case
    ["command+control+alt+super+F5", "Super+Ctrl+Alt+Super+F5"],
    ["cmd+SHIFT+Digit1", "Super+Shift+Digit1"],
    // the key stays as it is named
    ["Ctrl+Option+ArrowUp", "Ctrl+Alt+ArrowUp"],
    ["Cmd+Numpad1", "Super+Numpad1"],
    // while typing, and nothing at all
    ["Cmd+", "Super+"],
    ["Cmd+Shift+", "Super+Shift+"],
    ["", ""],
  ])("%s reads %s", (stored, shown) => {
    expect(shortcutLabel(stored)).toBe(shown);
  });
});
