// The toolbar's primitives: the button every toolbar button is made of, the
// placement of a button's sub-panel, and the divider of the sub-panels.
import { useCallback, useEffect, useLayoutEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Tooltip } from "antd";
import { IconFont } from "../../shared/icons/IconFont";
import { useSystemTheme } from "../../shared/theme";
import { useScreenStore } from "../stores";
import { popoverTop } from "./logic";

export interface ToolbarButtonProps {
  title: string;
  icon: string;
  checked?: boolean;
  disabled?: boolean;
  option?: ReactNode;
  onClick?: () => void;
}

export function ToolbarButton({ title, icon, checked = false, disabled = false, option, onClick }: ToolbarButtonProps) {
  const theme = useSystemTheme();
  const dark = theme === "dark";
  const cls = ["screenshots-button"];
  if (checked) cls.push("screenshots-button-checked");
  if (disabled) cls.push("screenshots-button-disabled");
  return (
    <>
      <Tooltip
        title={title}
        placement="top"
        arrow={false}
        align={{ offset: [0, -8] }}
        color={dark ? "#282d32" : "#f7f7f7"}
        styles={{
          body: {
            fontSize: 12,
            height: 28,
            minHeight: 28,
            padding: "4px 8px",
            borderRadius: 6,
            color: dark ? "#fff" : "#000",
          },
        }}
      >
        <div
          className={cls.join(" ")}
          title={title}
          aria-disabled={disabled || undefined}
          onClick={() => {
            if (disabled || !onClick) return;
            onClick();
          }}
        >
          <IconFont type={icon} style={{ fontSize: 24 }} />
        </div>
      </Tooltip>
      {checked && option ? <OptionPopover>{option}</OptionPopover> : null}
    </>
  );
}

// Places a sub-panel below the toolbar, or above it near the window's bottom.
export function OptionPopover({ children }: { children?: ReactNode }) {
  const operation = useScreenStore((s) => s.operation);
  const [top, setTop] = useState<number | null>(null);
  const host = document.getElementById("operation-btn") ?? document.body;
  const place = useCallback(() => {
    const bar = document.getElementById("operation-btn");
    const bottom = bar ? bar.getBoundingClientRect().bottom : 0;
    setTop(popoverTop(bottom, window.innerHeight));
  }, []);
  useLayoutEffect(() => {
    if (operation === "leafer") place();
  }, [operation, place]);
  useEffect(() => {
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [place]);
  return createPortal(
    <div
      id="screenshots-option"
      className="screenshots-option rounded-8"
      data-placement="bottom"
      style={{ position: "absolute", top: top ?? 0, visibility: top === null ? "hidden" : "visible" }}
    >
      <div className="screenshots-option-container">{children}</div>
    </div>,
    host,
  );
}

export function Divider({ left = 8, right = 16 }: { left?: number; right?: number }) {
  const dark = useSystemTheme() === "dark";
  return (
    <span
      style={{
        display: "inline-block",
        width: 1,
        height: 14,
        marginLeft: left,
        marginRight: right,
        background: dark ? "rgba(255,255,255,0.12)" : "rgba(0,0,0,0.12)",
      }}
    />
  );
}
