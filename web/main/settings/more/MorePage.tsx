// The more-setting window (route "/moreSetting", window
// "more_setting_window"): two switches, read once when the page starts and
// written at once when changed.
import { Switch } from "antd";
import { useEffect, useState } from "react";
import { store } from "../../../shared/settings";
import { errorLabels, texts } from "../../../shared/texts";
import { SettingLine, SettingsBody, SettingsFrame } from "../frame";
import { shownSwitch } from "../save/saveRules";

export const HIDE_HOME_KEY = "hide_home_screenshot";
export const OPEN_QRCODE_URL_KEY = "open_qrcode_url";

const LINES = [
  { key: HIDE_HOME_KEY, label: texts.hideHomeLabel, hint: texts.hideHomeHint },
  { key: OPEN_QRCODE_URL_KEY, label: texts.openQrcodeUrlLabel, hint: texts.openQrcodeUrlHint },
] as const;

type Key = (typeof LINES)[number]["key"];

export interface MorePageProps {
  read?: (key: string) => Promise<unknown>;
  write?: (key: string, value: boolean) => void;
}

const pageWrite = (key: string, value: boolean) =>
  void store.set(key, value).catch((e) => console.error(errorLabels.saveSetting, e));

export function MorePage({ read = (key) => store.get(key), write = pageWrite }: MorePageProps = {}) {
  const [on, setOn] = useState<Record<Key, boolean>>({ [HIDE_HOME_KEY]: true, [OPEN_QRCODE_URL_KEY]: true });
  const set = (key: Key, value: boolean) => setOn((s) => ({ ...s, [key]: value }));

  useEffect(() => {
    for (const { key } of LINES)
      read(key)
        .then((v) => set(key, shownSwitch(v)))
        .catch(() => {});
    // Read once, when the page starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <SettingsFrame title={texts.moreSettings} route="/moreSetting" className="page-more-setting">
      <SettingsBody>
        {LINES.map(({ key, label, hint }) => (
          <SettingLine key={key} label={label} labelWidth={140} hint={hint}>
            <Switch
              className="setting-switch"
              data-key={key}
              checked={on[key]}
              onChange={(value) => {
                set(key, value);
                write(key, value);
              }}
            />
          </SettingLine>
        ))}
      </SettingsBody>
    </SettingsFrame>
  );
}
