// The route "/shortcut" in shortcut_window: the screenshot and recording
// shortcut fields, each with its list of presets.
import { App as KitApp, ConfigProvider, Input, theme as kitTheme, type InputRef } from "antd";
import { useEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { useStore } from "zustand";
import { EVENTS, onEvent } from "../../../shared/events";
import { holdShortcutKeyboard, syncShortcutEvent, unregisterShortcut } from "../../../shared/commands";
import { register } from "../../../shared/fw/globalShortcut";
import { getCurrentWindow } from "../../../shared/fw/window";
import { IconFont } from "../../../shared/icons/IconFont";
import { shortcutLabel } from "../../../shared/shortcutLabel";
import { store } from "../../../shared/settings";
import { useSystemTheme } from "../../../shared/theme";
import { errorLabels, texts } from "../../../shared/texts";
import { SettingsFrame } from "../frame";
import { ShortcutController, type ShortcutDeps } from "./controller";
import { KIND_INFO, type KeyInput, type Kind } from "./keys";
import "./shortcut.css";

const keyInput = (e: KeyboardEvent<HTMLInputElement>): KeyInput => ({
  code: e.code,
  key: e.key,
  ctrlKey: e.ctrlKey,
  altKey: e.altKey,
  shiftKey: e.shiftKey,
  metaKey: e.metaKey,
});

// The page's own tokens over the entry's theme.
function useShortcutTheme() {
  const dark = useSystemTheme() === "dark";
  return {
    algorithm: dark ? kitTheme.darkAlgorithm : kitTheme.defaultAlgorithm,
    token: {
      colorTextBase: dark ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)",
      colorBgBase: dark ? "rgba(255,255,255,0.06)" : "rgba(0,0,0,0.06)",
      boxShadow: "0 0 0 0 rgba(0,0,0,0)",
      boxShadowSecondary: "0 0 0 0 rgba(0,0,0,0)",
    },
  };
}

// The real page and core behind the rules.
export function pageDeps(
  fields: Record<Kind, { current: InputRef | null }>,
  message: (kind: "success" | "warning", text: string, seconds?: number) => void,
): ShortcutDeps {
  return {
    get: (key) => store.get(key),
    set: (key, value) => store.set(key, value),
    unregister: (kind) => unregisterShortcut(kind),
    sync: (kind) => syncShortcutEvent(kind),
    testRegister: (combination) => register(combination),
    setSize: (size) => getCurrentWindow().setSize(size),
    holdKeyboard: (hold) => holdShortcutKeyboard(hold),
    blur: (kind) => fields[kind].current?.blur(),
    message,
    warn: (...args) => console.warn(...args),
    error: (label, e) => console.error(label, e),
  };
}

function Preset({ kind, preset, controller }: { kind: Kind; preset: string; controller: ShortcutController }) {
  const shown = useStore(controller.store, (s) => s[kind].shown);
  const conflicted = useStore(controller.store, (s) => s[kind].conflicts.includes(preset));
  const chosen = shown === preset;
  return (
    <div
      className={`shortcut-preset${chosen ? " shortcut-preset-chosen" : ""}`}
      data-preset={preset}
      onClick={(e) => {
        e.stopPropagation();
        void controller.choosePreset(kind, preset);
      }}
    >
      <span className="shortcut-preset-text">{shortcutLabel(preset)}</span>
      {conflicted && <span className="shortcut-conflict-tag">{texts.shortcutConflictTag}</span>}
      {chosen && <IconFont type="icon-CheckOutlined" className="shortcut-preset-check" />}
    </div>
  );
}

function Row({
  kind,
  controller,
  field,
}: {
  kind: Kind;
  controller: ShortcutController;
  field: React.RefObject<InputRef>;
}) {
  const info = KIND_INFO[kind];
  const shown = useStore(controller.store, (s) => s[kind].shown);
  const open = useStore(controller.store, (s) => s[kind].open);
  return (
    <>
      <div className="shortcut-row" data-kind={kind}>
        <span className="shortcut-label">{info.label}：</span>
        <Input
          ref={field}
          size="large"
          className="shortcut-field"
          placeholder={texts.shortcutPlaceholder}
          // The stored text's keys by their Linux names.
          value={shortcutLabel(shown)}
          allowClear={{ clearIcon: <IconFont type="icon-CloseCircleOutlined" className="shortcut-clear" /> }}
          // Only the keys change the text; the clear button empties it.
          onChange={(e) => {
            if (e.type === "click") void controller.clear(kind);
          }}
          onKeyDown={(e) => {
            e.preventDefault();
            void controller.keyDown(kind, keyInput(e));
          }}
          onKeyUp={(e) => {
            e.preventDefault();
            void controller.keyUp(kind, keyInput(e));
          }}
          onFocus={() => void controller.focus(kind)}
          onBlur={() => controller.blurred(kind)}
          onClick={(e: MouseEvent) => {
            e.stopPropagation();
            void controller.fieldClicked(kind);
          }}
        />
      </div>
      {open && (
        // A press in the list keeps the focus (and the keys) in the field.
        <div className={`shortcut-preset-list ${info.listClass}`} onMouseDown={(e) => e.preventDefault()}>
          <div className="shortcut-list-hint">{texts.shortcutListHint}</div>
          {info.presets.map((p) => (
            <Preset key={p} kind={kind} preset={p} controller={controller} />
          ))}
        </div>
      )}
    </>
  );
}

function ShortcutContent() {
  const { message } = KitApp.useApp();
  const screenshotField = useRef<InputRef>(null);
  const recordingField = useRef<InputRef>(null);
  const controller = useMemo(
    () =>
      new ShortcutController(
        pageDeps({ screenshot: screenshotField, recording: recordingField }, (kind, text, seconds) => {
          void (kind === "success" ? message.success(text, seconds) : message.warning(text, seconds));
        }),
      ),
    [message],
  );
  useEffect(() => {
    void controller.load();
    // Registered once and kept for the page's life.
    void onEvent(EVENTS.refresh, () => void controller.load()).catch((e) => console.error(errorLabels.readShortcut, e));
  }, [controller]);

  const onPageClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target instanceof Element ? e.target : null;
    void controller.pageClicked((listClass) => Boolean(target?.closest(`.${listClass}`)));
  };

  return (
    <SettingsFrame title={texts.shortcutWindowTitle} route="/shortcut" className="page-shortcut" onClick={onPageClick}>
      <Row kind="screenshot" controller={controller} field={screenshotField} />
      <Row kind="recording" controller={controller} field={recordingField} />
    </SettingsFrame>
  );
}

export function ShortcutPage() {
  const theme = useShortcutTheme();
  return (
    <ConfigProvider theme={theme}>
      <KitApp>
        <ShortcutContent />
      </KitApp>
    </ConfigProvider>
  );
}
