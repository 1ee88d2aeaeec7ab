import type { ReactNode } from "react";
import { PageTheme } from "../shared/PageTheme";

// Tokens this entry adds to the shared ones.
const entryTokens = (appearance: "light" | "dark") => ({
  colorTextBase: appearance === "dark" ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)",
});

const entryComponents = {
  Carousel: { dotActiveWidth: 8, dotGap: 3, dotHeight: 4, dotWidth: 4 },
};

// The kit's provider with this entry's tokens. The build renders kit
// components inside it to write their styles out ahead (kitStyles.tsx).
export function MainTheme({ children }: { children?: ReactNode }) {
  return (
    <PageTheme tokens={entryTokens} components={entryComponents}>
      {children}
    </PageTheme>
  );
}
