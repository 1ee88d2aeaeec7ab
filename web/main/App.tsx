import { App as KitApp } from "antd";
import { BrowserRouter } from "react-router";
import { PageTheme } from "../shared/PageTheme";
import { AppRoutes } from "./routes";

// Tokens this entry adds to the shared ones.
const entryTokens = (appearance: "light" | "dark") => ({
  colorTextBase: appearance === "dark" ? "rgba(255,255,255,0.9)" : "rgba(0,0,0,0.86)",
});

const entryComponents = {
  Carousel: { dotActiveWidth: 8, dotGap: 3, dotHeight: 4, dotWidth: 4 },
};

export function MainApp() {
  return (
    <PageTheme tokens={entryTokens} components={entryComponents}>
      <KitApp>
        <div className="select-none">
          <BrowserRouter>
            <AppRoutes />
          </BrowserRouter>
        </div>
      </KitApp>
    </PageTheme>
  );
}
