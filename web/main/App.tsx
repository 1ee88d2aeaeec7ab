import { App as KitApp } from "antd";
import { BrowserRouter } from "react-router";
import { MainTheme } from "./MainTheme";
import { AppRoutes } from "./routes";

export function MainApp() {
  return (
    <MainTheme>
      <KitApp>
        <div className="select-none">
          <BrowserRouter>
            <AppRoutes />
          </BrowserRouter>
        </div>
      </KitApp>
    </MainTheme>
  );
}
