import type { ReactNode } from "react";
import { ConfigProvider, theme as kitTheme, type ThemeConfig } from "antd";
import { antdTheme, useSystemTheme } from "./theme";

export const CLASS_PREFIX = "t-screenshot";

// Messages raised outside a component (the signed client's error notice)
// carry the same class prefix.
ConfigProvider.config({ prefixCls: CLASS_PREFIX });

export interface PageThemeProps {
  // Tokens the page adds on top of the shared ones, per appearance.
  tokens?: (appearance: "light" | "dark") => ThemeConfig["token"];
  components?: ThemeConfig["components"];
  children?: ReactNode;
}

// The component kit's provider every page is wrapped in: the shared class
// prefix and tokens, with the default or dark algorithm by system appearance.
export function PageTheme({ tokens, components, children }: PageThemeProps) {
  const appearance = useSystemTheme();
  return (
    <ConfigProvider
      prefixCls={CLASS_PREFIX}
      theme={{
        algorithm: appearance === "dark" ? kitTheme.darkAlgorithm : kitTheme.defaultAlgorithm,
        token: { ...antdTheme, ...tokens?.(appearance) },
        components,
      }}
    >
      {children}
    </ConfigProvider>
  );
}
