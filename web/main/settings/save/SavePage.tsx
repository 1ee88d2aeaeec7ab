// The save window (route "/save", window "save_window"): auto-save, how long
// captures are kept, and deleting every saved picture. Reads its keys once
// when the page starts; writes each change at once.
import { Checkbox, Switch } from "antd";
import { useEffect, useMemo, useRef, useState } from "react";
import { EVENTS, emitEventTo } from "../../../shared/events";
import { confirm } from "../../../shared/fw/dialog";
import { IconFont } from "../../../shared/icons/IconFont";
import { MAIN_WINDOW } from "../../../shared/labels";
import { store } from "../../../shared/settings";
import { errorLabels, texts } from "../../../shared/texts";
import { SettingLine, SettingsBody, SettingsFrame } from "../frame";
import {
  chooseRetention,
  clearAllPictures,
  COPY_AUTO_SAVE_KEY,
  RETENTION_CHOICES,
  SAVE_TIME_KEY,
  shownRetention,
  shownSwitch,
  type RetentionValue,
  type SaveEffects,
} from "./saveRules";
import "./save.css";

export const pageSaveEffects = (): SaveEffects => ({
  confirm: (q) =>
    confirm(q.message, { title: q.title, kind: "warning", okLabel: texts.confirm, cancelLabel: texts.cancel }).catch((e) => {
      console.error(errorLabels.confirmFailed, e);
      return false;
    }),
  syncToMain: (payload) =>
    void emitEventTo(MAIN_WINDOW, EVENTS.syncSaveSetting, payload).catch((e) => console.error(errorLabels.syncSaveSetting, e)),
  write: (key, value) => void store.set(key, value).catch((e) => console.error(errorLabels.saveSetting, e)),
});

export interface SavePageProps {
  effects?: SaveEffects;
  read?: (key: string) => Promise<unknown>;
}

export function SavePage({ effects, read = (key) => store.get(key) }: SavePageProps = {}) {
  const fx = useMemo(() => effects ?? pageSaveEffects(), [effects]);
  const [autoSave, setAutoSave] = useState(true);
  const [retention, setRetention] = useState<RetentionValue>("permanent");
  // The choice the next click starts from, also while a question is open.
  const current = useRef<RetentionValue>("permanent");

  useEffect(() => {
    read(COPY_AUTO_SAVE_KEY)
      .then((v) => setAutoSave(shownSwitch(v)))
      .catch(() => {});
    read(SAVE_TIME_KEY)
      .then((v) => {
        current.current = shownRetention(v);
        setRetention(current.current);
      })
      .catch(() => {});
    // Read once, when the page starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onAutoSave = (on: boolean) => {
    setAutoSave(on);
    fx.write(COPY_AUTO_SAVE_KEY, on);
  };
  const onRetention = (ticked: unknown[]) => {
    void chooseRetention(current.current, ticked, fx).then((next) => {
      if (next === null) return;
      current.current = next;
      setRetention(next);
    });
  };

  return (
    <SettingsFrame title={texts.saveSettings} route="/save" className="page-save">
      <SettingsBody>
        <SettingLine label={texts.autoSaveLabel} labelWidth={100} hint={texts.autoSaveHint}>
          <Switch className="setting-switch" checked={autoSave} onChange={onAutoSave} />
        </SettingLine>
        <SettingLine label={texts.retentionLabel} labelWidth={100} hint={texts.retentionHint}>
          <Checkbox.Group
            className="save-retention"
            options={RETENTION_CHOICES.map((c) => ({ label: c.label, value: c.value }))}
            value={[retention]}
            onChange={onRetention}
          />
        </SettingLine>
        <SettingLine label={texts.clearAllLabel} labelWidth={100}>
          <div className="save-clear-all" role="button" onClick={() => void clearAllPictures(fx)}>
            <IconFont type="icon-DeleteOutlined" className="save-clear-all-icon" />
            <span>{texts.clearAllPictures}</span>
          </div>
        </SettingLine>
      </SettingsBody>
    </SettingsFrame>
  );
}
