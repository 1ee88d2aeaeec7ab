// The component theme of the dialog: the shared one with the dialog's text
// and background bases, no shadows, and its own drop-down colours.
import type { ReactNode } from "react";
import { PageTheme } from "../shared/PageTheme";
import { useSystemTheme } from "../shared/theme";

const TOKENS = {
  light: { colorTextBase: "rgba(0,0,0,0.86)", colorBgBase: "rgba(0,0,0,0.06)" },
  dark: { colorTextBase: "rgba(255,255,255,0.9)", colorBgBase: "rgba(255,255,255,0.06)" },
} as const;

export function DialogTheme({ children }: { children: ReactNode }) {
  const appearance = useSystemTheme();
  return (
    <PageTheme
      tokens={(a) => ({ ...TOKENS[a], boxShadow: "none", boxShadowSecondary: "none", boxShadowTertiary: "none" })}
      components={{
        Select: {
          optionSelectedBg: appearance === "dark" ? "rgba(255,255,255,0.16)" : "rgba(0,0,0,0.06)",
          colorBgElevated: appearance === "dark" ? "#999" : "#fff",
          boxShadowSecondary: "none",
        },
      }}
    >
      {children}
    </PageTheme>
  );
}
