import type { ReactNode } from "react";
import { Route, Routes } from "react-router";
import { HOME_PATHS, loadHome } from "./homePaths";
import { lazyView } from "./lazyView";
import { MainLayout } from "./MainLayout";

// Each view of this entry is fetched and run only by the window that shows it:
// the settings windows do not load the home page, its gallery or each other's
// code. The toast and the recorder bar are not routes: the entry mounts them
// bare (bare.tsx).
const home = lazyView(loadHome, (m) => m.Home);

// Route paths as the windows open them. Matching ignores case (the router's
// default), so "/mobileWrap" shows "/MobileWrap".
export const routeTable: ReadonlyArray<{ path: string; element: ReactNode }> = [
  { path: "/shortcut", element: lazyView(() => import("./settings/shortcut/ShortcutPage"), (m) => m.ShortcutPage) },
  { path: "/save", element: lazyView(() => import("./settings/save/SavePage"), (m) => m.SavePage) },
  { path: "/moreSetting", element: lazyView(() => import("./settings/more/MorePage"), (m) => m.MorePage) },
  { path: "/about", element: lazyView(() => import("./settings/about/AboutPage"), (m) => m.AboutPage) },
  { path: "/chooseWrap", element: lazyView(() => import("./wrap/ChooseWrap"), (m) => m.ChooseWrap) },
  { path: "/MobileWrap", element: lazyView(() => import("./wrap/MobileWrap"), (m) => m.MobileWrap) },
];

// The main window opens the entry itself, so "/index.html" is home as well.
// A path that matches nothing shows nothing.
export function AppRoutes() {
  return (
    <Routes>
      <Route element={<MainLayout />}>
        {HOME_PATHS.map((path) => (
          <Route key={path} path={path} element={home} />
        ))}
      </Route>
      {routeTable.map(({ path, element }) => (
        <Route key={path} path={path} element={element} caseSensitive={false} />
      ))}
    </Routes>
  );
}
