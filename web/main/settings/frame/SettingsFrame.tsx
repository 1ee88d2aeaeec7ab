// The frame the settings windows (shortcut, save, more settings, about) draw
// themselves, their windows being undecorated: the page fills the window
// with rounded corners over the shared background class, a 48-px title bar
// that is the window's only drag area, the title centred in it, a close
// button at its right that hides the window, and a 1-px divider under it.
//
// Only macOS draws its own window buttons over the page; every other system
// shows the page's close button. Everything else takes the macOS look.
import type { MouseEventHandler, ReactNode } from "react";
import { getCurrentWindow } from "../../../shared/fw/window";
import { IconFont } from "../../../shared/icons/IconFont";
import { backgroundClass, platformName } from "../../../shared/platform";
import { errorLabels, texts } from "../../../shared/texts";
import "./frame.css";

export interface SettingsFrameProps {
  title: string;
  // The route the page shows, as a mark for tests and the window's scripts.
  route: string;
  // Extra classes of the outer element ("page-shortcut").
  className?: string;
  // A click anywhere on the page but its title bar.
  onClick?: MouseEventHandler<HTMLDivElement>;
  // Shown unless the system draws its own window buttons (macOS).
  showClose?: boolean;
  // Hides the window; the page's own window unless told otherwise.
  hide?: () => Promise<void>;
  children?: ReactNode;
}

export const drawsOwnClose = (name: string = platformName): boolean => name !== "macos";

export function SettingsFrame({
  title,
  route,
  className,
  onClick,
  showClose = drawsOwnClose(),
  hide = () => getCurrentWindow().hide(),
  children,
}: SettingsFrameProps) {
  const classes = ["framed-page", "settings-frame", backgroundClass(), className].filter(Boolean).join(" ");
  return (
    <div data-route={route} className={classes} onClick={onClick}>
      {/* A click on the title bar stays there: pages that close their
          popups on a page click keep them open. */}
      <div className="title-bar settings-frame-title window-drag" onClick={(e) => e.stopPropagation()}>
        <span className="settings-frame-title-text">{title}</span>
        {showClose && (
          <button
            type="button"
            className="title-bar-close settings-frame-close window-no-drag"
            aria-label={texts.closeWindow}
            onClick={() => void hide().catch((e) => console.error(errorLabels.hideFailed, e))}
          >
            <IconFont type="icon-CloseOutlined" />
          </button>
        )}
      </div>
      <div className="title-bar-divider settings-frame-divider" />
      {children}
    </div>
  );
}
