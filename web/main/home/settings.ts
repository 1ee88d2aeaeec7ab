// What the home page shows of the settings: the shortcut texts, the launch-at-
// login switch, the shortcut-conflict marker and the recording new-dot, kept
// up to date from the store and the core's events.
import { createStore, type StoreApi } from "zustand/vanilla";
import { EVENTS, type PageEvent } from "../../shared/events";
import { errorLabels } from "../../shared/texts";

export interface SettingsView {
  screenshotShortcut: string;
  recordingShortcut: string;
  autoStart: boolean;
  conflictMarker: boolean;
  recordingNewDot: boolean;
  settingsMenuOpen: boolean;
  floatMenuOpen: boolean;
}

export const initialSettingsView = (): SettingsView => ({
  screenshotShortcut: "",
  recordingShortcut: "",
  autoStart: true,
  conflictMarker: false,
  recordingNewDot: false,
  settingsMenuOpen: false,
  floatMenuOpen: false,
});

// The first re-read of the shortcuts and the switch, after the page starts.
export const FIRST_READ_MS = 2500;

export interface SettingsDeps {
  get(key: string): Promise<unknown>;
  // Subscribes to a core event on this window; resolves once subscribed.
  listen(event: PageEvent, cb: () => void): Promise<unknown>;
  setTimer(fn: () => void, ms: number): unknown;
  logError(label: string, error: unknown): void;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export class SettingsSync {
  readonly store: StoreApi<SettingsView> = createStore<SettingsView>(initialSettingsView);
  // One-shot signals of the core: once seen, never undone for this page.
  private conflictClosed = false;
  private recordingUsed = false;

  constructor(private readonly deps: SettingsDeps) {}

  start(): void {
    const { listen, setTimer } = this.deps;
    void listen(EVENTS.syncSetting, () => void this.readShortcutsAndSwitch()).catch((e) => this.deps.logError(errorLabels.readSettings, e));
    void listen(EVENTS.closeShortcutConflictTip, () => this.closeConflictMarker()).catch(() => {});
    void listen(EVENTS.usedScreenRecording, () => this.recordingSeen()).catch(() => {});
    void this.readConflictMarker();
    void this.readRecordingDot();
    setTimer(() => {
      void this.readShortcutsAndSwitch();
      // The tray step may write the marker after this page started.
      void this.readConflictMarker();
    }, FIRST_READ_MS);
  }

  async readShortcutsAndSwitch(): Promise<void> {
    try {
      const [shot, rec, auto] = await Promise.all([
        this.deps.get("shortcut_screenshot"),
        this.deps.get("shortcut_recording"),
        this.deps.get("auto_start"),
      ]);
      this.store.setState({ screenshotShortcut: text(shot), recordingShortcut: text(rec), autoStart: auto !== false });
    } catch (e) {
      this.deps.logError(errorLabels.readSettings, e);
    }
  }

  private async readConflictMarker(): Promise<void> {
    try {
      const on = (await this.deps.get("show_shortcut_conflict_tip")) === true;
      if (!this.conflictClosed) this.store.setState({ conflictMarker: on });
    } catch (e) {
      this.deps.logError(errorLabels.readSettings, e);
    }
  }

  private async readRecordingDot(): Promise<void> {
    try {
      const used = (await this.deps.get("used_screen_recording")) === true;
      if (!this.recordingUsed) this.store.setState({ recordingNewDot: !used });
    } catch (e) {
      this.deps.logError(errorLabels.readSettings, e);
    }
  }

  private closeConflictMarker() {
    this.conflictClosed = true;
    this.store.setState({ conflictMarker: false });
  }

  private recordingSeen() {
    this.recordingUsed = true;
    this.store.setState({ recordingNewDot: false });
  }

  setSettingsMenuOpen(open: boolean) {
    this.store.setState({ settingsMenuOpen: open });
  }
  setFloatMenuOpen(open: boolean) {
    this.store.setState({ floatMenuOpen: open });
  }
}
