// How a shortcut text reads on screen. The settings and the global-shortcut
// registration keep their own names ("Cmd+Shift+Z", "Shift+Option+A"); a
// Linux keyboard calls those keys Super and Alt, so everything that shows a
// shortcut shows it through this function.

// By the name in lower case.
const SHOWN: Readonly<Record<string, string>> = {
  cmd: "Super",
  command: "Super",
  super: "Super",
  option: "Alt",
  alt: "Alt",
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
};

// Each modifier by its Linux name, in the order written; the key and the
// empty part of a combination still being typed ("Cmd+Shift+") stay as they
// are.
export const shortcutLabel = (text: string): string =>
  text
    .split("+")
    .map((part) => SHOWN[part.toLowerCase()] ?? part)
    .join("+");
