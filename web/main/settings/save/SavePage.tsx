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
    confirm(q.message, { title: q.title, kind: "warning", okLabel: "确定", cancelLabel: "取消" }).catch((e) => {
      console.error("确认对话框失败:", e);
      return false;
    }),
  syncToMain: (payload) =>
    void emitEventTo(MAIN_WINDOW, EVENTS.syncSaveSetting, payload).catch((e) => console.error("同步保存设置失败:", e)),
  write: (key, value) => void store.set(key, value).catch((e) => console.error("保存设置失败:", e)),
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
    <SettingsFrame title="保存设置" route="/save" className="page-save">
      <SettingsBody>
        <SettingLine label="自动保存：" labelWidth={100} hint="开关开启后截图及录屏自动保存至APP">
          <Switch className="setting-switch" checked={autoSave} onChange={onAutoSave} />
        </SettingLine>
        <SettingLine label="保存时长：" labelWidth={100} hint="保留图片30天或7天将永久删除过期图片">
          <Checkbox.Group
            className="save-retention"
            options={RETENTION_CHOICES.map((c) => ({ label: c.label, value: c.value }))}
            value={[retention]}
            onChange={onRetention}
          />
        </SettingLine>
        <SettingLine label="一键删除：" labelWidth={100}>
          <div className="save-clear-all" role="button" onClick={() => void clearAllPictures(fx)}>
            <IconFont type="icon-DeleteOutlined" className="save-clear-all-icon" />
            <span>清除所有图片</span>
          </div>
        </SettingLine>
      </SettingsBody>
    </SettingsFrame>
  );
}
