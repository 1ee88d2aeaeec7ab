// One line of a settings page: a label column, its control, and the hint
// under them, if any.
import type { ReactNode } from "react";
import "./lines.css";

export interface SettingLineProps {
  label: string;
  // Width of the label column in px; the label never wraps.
  labelWidth: number;
  hint?: string;
  children: ReactNode;
}

export function SettingLine({ label, labelWidth, hint, children }: SettingLineProps) {
  return (
    <div className="setting-line">
      <div className="setting-line-row">
        <span className="setting-line-label" style={{ width: labelWidth }}>
          {label}
        </span>
        <div className="setting-line-control">{children}</div>
      </div>
      {hint && <div className="setting-line-hint">{hint}</div>}
    </div>
  );
}

// The body under the divider.
export function SettingsBody({ children }: { children: ReactNode }) {
  return <div className="settings-body">{children}</div>;
}
