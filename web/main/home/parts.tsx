// The top bar with the settings menu, the banner carousel, the floating
// capture button and the footer of the home page.
import { Badge, Button, Carousel, Dropdown, Popover, Switch } from "antd";
import { createContext, useContext, type ReactNode } from "react";
import { useStore } from "zustand";
import { getCurrentWindow } from "../../shared/fw/window";
import { IconFont } from "../../shared/icons/IconFont";
import { shortcutLabel } from "../../shared/shortcutLabel";
import { useSystemTheme } from "../../shared/theme";
import { texts } from "../../shared/texts";
import bannerInfo from "../assets/banner_info.png";
import bannerInfoDark from "../assets/banner_info_dark.png";
import bannerJt from "../assets/banner_jt.png";
import bannerJtDark from "../assets/banner_jt_dark.png";
import bannerLp from "../assets/banner_lp.png";
import bannerLpDark from "../assets/banner_lp_dark.png";
import type { SettingAction } from "./capture";
import type { SettingsSync } from "./settings";

export interface HomeActions {
  settings: SettingsSync;
  handleSetting(action: SettingAction): void;
  startScreenshot(): void;
  startRecording(): void;
  // The bar draws its own window buttons (no window-manager frame).
  ownWindowButtons: boolean;
}

export const HomeContext = createContext<HomeActions | null>(null);
const useHome = () => {
  const h = useContext(HomeContext);
  if (!h) throw new Error("the home actions are missing");
  return h;
};
const useSettings = <T,>(pick: (s: ReturnType<SettingsSync["store"]["getState"]>) => T) => useStore(useHome().settings.store, pick);

function Row({ action, label, extra, dot }: { action: SettingAction; label: string; extra?: ReactNode; dot?: boolean }) {
  const { handleSetting } = useHome();
  return (
    <div className="setting-row" data-action={action} onClick={() => handleSetting(action)}>
      <span className="setting-row-label">
        {dot ? (
          <Badge dot offset={[5, 2]}>
            {label}
          </Badge>
        ) : (
          label
        )}
      </span>
      {extra}
    </div>
  );
}

const arrow = <IconFont type="icon-RightOutlined" className="setting-arrow" />;
const recommended = <span className="setting-tag">{texts.recommended}</span>;

function SettingsMenu() {
  const shot = useSettings((s) => shortcutLabel(s.screenshotShortcut));
  const rec = useSettings((s) => shortcutLabel(s.recordingShortcut));
  const autoStart = useSettings((s) => s.autoStart);
  const conflict = useSettings((s) => s.conflictMarker);
  return (
    <div className="setting-menu">
      <Row action="screenshot" label={texts.screenshot} extra={<span className="setting-shortcut">{shot}</span>} />
      <Row action="screen_recording" label={texts.recording} extra={<span className="setting-shortcut">{rec}</span>} />
      <Row action="wrap_screenshot" label={texts.wrapScreenshot} />
      <Row action="shortcut" label={texts.shortcutSettings} extra={arrow} dot={conflict} />
      {/* The switch has no handler: the row's click asks the core, and the
          switch follows what the core reports back. */}
      <Row action="auto_start" label={texts.autoStart} extra={<Switch size="small" checked={autoStart} className="setting-switch" />} />
      <Row action="save_setting" label={texts.saveSettingsRow} extra={arrow} />
      <Row action="more_setting" label={texts.moreSettings} extra={arrow} />
      <div className="setting-divider" />
      <Row action="tk_website" label={texts.productSite} extra={recommended} />
      <Row action="web_ai" label={texts.aiSite} extra={recommended} />
      <Row action="find_ai" label={texts.otherAiSite} extra={recommended} />
      <div className="setting-divider" />
      <Row action="about_ai" label={texts.about} extra={arrow} />
    </div>
  );
}

export function TopBar() {
  const { settings, ownWindowButtons } = useHome();
  const open = useSettings((s) => s.settingsMenuOpen);
  const conflict = useSettings((s) => s.conflictMarker);
  const win = getCurrentWindow();
  const settingsButton = (
    <Popover
      content={<SettingsMenu />}
      arrow={false}
      trigger="click"
      placement="bottomRight"
      open={open}
      onOpenChange={(v) => settings.setSettingsMenuOpen(v)}
      // The menu opens with the kit's zoom but goes at once: its way out is
      // stepped on animation frames, and a window that a row opens can take
      // the screen before the main window's page draws its next one.
      transitionName={open ? undefined : ""}
      overlayClassName="setting-popover"
    >
      <Button type="text" className="window-no-drag top-bar-button" data-control="settings">
        <Badge dot={conflict} offset={[-6, 6]}>
          <IconFont type="icon-SettingOutlined" className="top-bar-icon" />
        </Badge>
      </Button>
    </Popover>
  );
  return (
    <div className={`top-bar window-drag ${ownWindowButtons ? "top-bar-ends" : ""}`} data-drag-region>
      {settingsButton}
      {ownWindowButtons && (
        <span className="top-bar-window-buttons">
          <Button type="text" className="window-no-drag top-bar-button" data-control="minimize" aria-label={texts.minimize}
            onClick={() => void win.minimize().catch(() => {})}>
            <IconFont type="icon-WindowMinimize" className="top-bar-icon" />
          </Button>
          <Button type="text" className="window-no-drag top-bar-button" data-control="hide" aria-label={texts.hide}
            onClick={() => void win.hide().catch(() => {})}>
            <IconFont type="icon-WindowClose" className="top-bar-icon" />
          </Button>
        </span>
      )}
    </div>
  );
}

const BANNERS = [
  { type: "screenshot", light: bannerJt, dark: bannerJtDark, chip: "screenshot" as const, color: "#FF6200", action: "screenshot" as const },
  { type: "screen_recording", light: bannerLp, dark: bannerLpDark, chip: "recording" as const, color: "#1B77FF", action: "screen_recording" as const },
  { type: "info", light: bannerInfo, dark: bannerInfoDark, chip: null, color: "", action: "screenshot" as const },
];

export function Banners() {
  const { handleSetting } = useHome();
  const theme = useSystemTheme();
  const shot = useSettings((s) => shortcutLabel(s.screenshotShortcut));
  const rec = useSettings((s) => shortcutLabel(s.recordingShortcut));
  return (
    <div className="banners">
      <Carousel autoplay>
        {BANNERS.map((b) => (
          <div key={b.type}>
            <div
              className="banner"
              data-banner={b.type}
              onClick={(e) => {
                e.stopPropagation();
                handleSetting(b.action);
              }}
            >
              <img src={theme === "dark" ? b.dark : b.light} alt="" className="banner-picture" />
              {b.chip && (
                <span className="banner-chip" style={{ color: b.color }}>
                  {b.chip === "screenshot" ? shot || texts.clickToScreenshot : rec || texts.clickToRecord}
                </span>
              )}
            </div>
          </div>
        ))}
      </Carousel>
    </div>
  );
}

export function FloatButton() {
  const { settings, startScreenshot, startRecording } = useHome();
  const open = useSettings((s) => s.floatMenuOpen);
  const newDot = useSettings((s) => s.recordingNewDot);
  const shot = useSettings((s) => shortcutLabel(s.screenshotShortcut));
  const rec = useSettings((s) => shortcutLabel(s.recordingShortcut));
  const row = (icon: string, label: ReactNode, shortcut: string) => (
    <div className="float-row">
      <IconFont type={icon} className="float-row-icon" />
      <span className="float-row-label">{label}</span>
      <span className="float-row-shortcut">{shortcut}</span>
    </div>
  );
  const items = [
    {
      key: "screen_recording",
      label: row("icon-ScreenrecordingOutlined", <Badge dot={newDot} offset={[2, -1]}>{texts.recording}</Badge>, rec),
    },
    { key: "screenshot", label: row("icon-ScissorOutlined", texts.screenshot, shot) },
  ];
  return (
    <Dropdown
      menu={{ items, onClick: ({ key }) => (key === "screenshot" ? startScreenshot() : startRecording()) }}
      open={open}
      onOpenChange={(v) => settings.setFloatMenuOpen(v)}
      placement="topRight"
      overlayClassName="float-button-dropdown"
    >
      <button
        type="button"
        className="float-button"
        data-control="float-button"
        onClick={() => {
          settings.setFloatMenuOpen(!open);
          startScreenshot();
        }}
      >
        <Badge dot={newDot} offset={[5, -6]}>
          <IconFont type="icon-ScissorOutlined" className="float-button-icon" />
        </Badge>
      </button>
    </Dropdown>
  );
}

export function Footer() {
  return (
    <div className="home-footer">
      <div className="home-footer-row">
        <IconFont type="icon-TovikFilled2" className="text-20" />
        <span className="text-12 font-medium">{texts.productName}</span>
        <span className="home-footer-divider" />
        <IconFont type="icon-deepseeklogo" className="home-footer-logo" />
        <span className="text-10 text-black/60 dark:text-white/60">{texts.aiSupport}</span>
      </div>
    </div>
  );
}
