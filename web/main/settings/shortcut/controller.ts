// The shortcut window's state and rules: key presses in the two fields become
// a combination, a combination is tested, stored and handed to the core, the
// preset lists open and close with the window's size.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorLabels, texts } from "../../../shared/texts";
import {
  combinationText,
  desktopBoundCommand,
  EXPANDED_SIZE,
  hasKey,
  heldModifiers,
  isCommandKey,
  isModifierKey,
  keyName,
  KIND_INFO,
  KINDS,
  nextModifier,
  NORMAL_SIZE,
  usesNumericKeypad,
  type KeyInput,
  type Kind,
  type ModifierName,
} from "./keys";

export interface KindView {
  // What the field shows.
  shown: string;
  // The presets another program held when the core started.
  conflicts: string[];
  open: boolean;
  // The combination built from the key presses so far.
  pending: string;
}

export type ShortcutView = Record<Kind, KindView> & {
  // Modifier names since the last commit, in press order (both fields).
  pressed: ModifierName[];
};

const emptyKind = (): KindView => ({ shown: "", conflicts: [], open: false, pending: "" });
export const initialShortcutView = (): ShortcutView => ({
  screenshot: emptyKind(),
  recording: emptyKind(),
  pressed: [],
});

// What the rules need of the page and the core.
export interface ShortcutDeps {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  // unregister_<kind>_shortcut, answered.
  unregister(kind: Kind): Promise<void>;
  // sync_<kind>_shortcut_event; nobody waits for it.
  sync(kind: Kind): void;
  // The global-shortcut registration of one combination with a handler that
  // does nothing; rejects when the combination cannot be held.
  testRegister(combination: string): Promise<void>;
  setSize(size: { width: number; height: number }): Promise<void>;
  // Whether the window holds the keyboard, so that combinations held as
  // global shortcuts reach the field; nobody waits for it.
  holdKeyboard(hold: boolean): void;
  // Takes the focus from a field.
  blur(kind: Kind): void;
  // `seconds`: how long it stays (the kit's default when absent).
  message(kind: "success" | "warning", text: string, seconds?: number): void;
  warn(...args: unknown[]): void;
  error(label: string, e: unknown): void;
}

const DESKTOP_MESSAGE_SECONDS = 12;

const asText = (v: unknown) => (typeof v === "string" ? v : "");
const asTexts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export class ShortcutController {
  readonly store: StoreApi<ShortcutView> = createStore<ShortcutView>(initialShortcutView);
  private readonly focused: Record<Kind, boolean> = { screenshot: false, recording: false };
  private readonly opening = new Set<Kind>();
  // Command keys down, by code: WebKitGTK reports none of them as a modifier.
  private readonly commandDown = new Set<string>();
  private holding = false;

  constructor(private readonly deps: ShortcutDeps) {}

  private get view() {
    return this.store.getState();
  }
  private patch(kind: Kind, part: Partial<KindView>) {
    this.store.setState((s) => ({ ...s, [kind]: { ...s[kind], ...part } }) as ShortcutView);
  }

  // Reads the stored texts and conflict lists, each on its own.
  async load(): Promise<void> {
    const reads = KINDS.flatMap((kind) => {
      const info = KIND_INFO[kind];
      return [
        this.deps
          .get(info.storeKey)
          .then((v) => this.patch(kind, { shown: asText(v) }))
          .catch((e) => this.deps.error(errorLabels.readShortcut, e)),
        this.deps
          .get(info.conflictsKey)
          .then((v) => this.patch(kind, { conflicts: asTexts(v) }))
          .catch((e) => this.deps.error(errorLabels.readShortcut, e)),
      ];
    });
    await Promise.all(reads);
  }

  // ---- the fields ----------------------------------------------------------

  async keyDown(kind: Kind, e: KeyInput): Promise<void> {
    if (isCommandKey(e)) this.commandDown.add(e.code);
    if (e.code === "Backspace") return this.clear(kind);
    if (e.code === "Escape") return;
    const held = heldModifiers(e, this.commandDown.size > 0);
    if (!held.Ctrl && !held.Option && !held.Shift && !held.Cmd) {
      this.deps.message("warning", texts.shortcutKeyUnusable);
      return;
    }
    const next = nextModifier(held, this.view.pressed);
    const pressed = next ? [...this.view.pressed, next] : this.view.pressed;
    const pending = combinationText(pressed, isModifierKey(e) ? "" : keyName(e.code));
    this.store.setState({ pressed });
    this.patch(kind, { pending, shown: pending });
  }

  async keyUp(kind: Kind, e: KeyInput): Promise<void> {
    const modifier = isModifierKey(e);
    if (isCommandKey(e)) this.commandDown.delete(e.code);
    if (modifier && this.view.pressed.length > 0) await this.commit(kind);
  }

  async focus(kind: Kind): Promise<void> {
    this.focused[kind] = true;
    await this.openList(kind);
  }

  // A click on a field whose list was closed while it kept the focus.
  async fieldClicked(kind: Kind): Promise<void> {
    if (!this.view[kind].open && !this.opening.has(kind)) await this.openList(kind);
  }

  blurred(kind: Kind): void {
    this.focused[kind] = false;
    // Keys let go elsewhere are never reported here.
    this.commandDown.clear();
    this.updateHold();
  }

  // ---- commit and clear ----------------------------------------------------

  async commit(kind: Kind): Promise<void> {
    const info = KIND_INFO[kind];
    const combination = this.view[kind].pending;
    this.store.setState({ pressed: [] });
    if (!hasKey(combination)) {
      await this.clear(kind);
      this.patch(kind, { pending: "" });
      return;
    }
    await this.deps.unregister(kind);
    if (usesNumericKeypad(combination)) {
      this.deps.message("warning", texts.shortcutUnsupported);
      await this.clear(kind);
      this.patch(kind, { pending: "" });
      return;
    }
    await this.deps.set(info.storeKey, combination);
    // The answer of the test registration is not waited for.
    void this.deps.testRegister(combination).then(
      async () => {
        // The store holds the new text now: this frees the page's own test hold.
        await this.deps.unregister(kind);
        this.deps.sync(kind);
        this.deps.blur(kind);
        this.deps.message("success", texts.shortcutSet);
        await this.closeList(kind);
      },
      async (e) => {
        this.deps.warn(e);
        const command = desktopBoundCommand(kind, e);
        if (command !== null) {
          // Long enough to read, and copy, the command.
          this.deps.message("warning", texts.shortcutBoundByDesktop + command, DESKTOP_MESSAGE_SECONDS);
        } else {
          this.deps.message("warning", texts.shortcutTaken);
        }
        await this.clear(kind);
      },
    );
    this.patch(kind, { pending: "" });
  }

  async clear(kind: Kind): Promise<void> {
    this.patch(kind, { shown: "" });
    await this.deps.set(KIND_INFO[kind].storeKey, "");
    await this.deps.unregister(kind);
    this.deps.sync(kind);
    await this.closeList(kind);
  }

  async choosePreset(kind: Kind, preset: string): Promise<void> {
    if (this.view[kind].conflicts.includes(preset)) {
      this.deps.message("warning", texts.shortcutConflicts);
      return;
    }
    this.patch(kind, { shown: preset });
    await this.deps.set(KIND_INFO[kind].storeKey, preset);
    await this.deps.unregister(kind);
    this.deps.sync(kind);
    this.deps.message("success", texts.shortcutSet);
    await this.closeList(kind);
  }

  // ---- the lists and the window's size ------------------------------------

  private async resize(size: { width: number; height: number }) {
    try {
      await this.deps.setSize(size);
    } catch (e) {
      this.deps.error(errorLabels.resizeFailed, e);
    }
  }

  async openList(kind: Kind): Promise<void> {
    this.opening.add(kind);
    this.updateHold();
    await this.resize(EXPANDED_SIZE);
    this.opening.delete(kind);
    this.patch(kind, { open: true });
    this.updateHold();
  }

  async closeList(kind: Kind): Promise<void> {
    this.opening.delete(kind);
    this.patch(kind, { open: false });
    this.updateHold();
    if (!KINDS.some((k) => this.view[k].open)) await this.resize(NORMAL_SIZE);
    if (this.view.pressed.length > 0) await this.commit(kind);
  }

  // A click on the page: `inside(listClass)` tells whether it hit that list.
  async pageClicked(inside: (listClass: string) => boolean): Promise<void> {
    for (const kind of KINDS) {
      if (this.view[kind].open && !inside(KIND_INFO[kind].listClass)) await this.closeList(kind);
    }
  }

  // The window hid or its page is about to go: whatever held the keyboard
  // for a field has ended with it.
  released(): void {
    this.holding = false;
    this.commandDown.clear();
  }

  private updateHold() {
    const want = KINDS.some((k) => this.focused[k] && (this.view[k].open || this.opening.has(k)));
    if (want === this.holding) return;
    this.holding = want;
    this.deps.holdKeyboard(want);
  }
}
