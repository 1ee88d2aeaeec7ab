import { lazy, Suspense, type ReactNode } from "react";
import { Route, Routes } from "react-router";
import { MainLayout } from "./MainLayout";
import { Toast } from "./Toast";
import { ChooseWrap } from "./wrap/ChooseWrap";
import { MobileWrap } from "./wrap/MobileWrap";
import { RecorderBar } from "../recording/bar/RecorderBar";
import { ShortcutPage } from "./settings/shortcut/ShortcutPage";

// The home page and its gallery are fetched and run only by the window that
// shows them: the small windows of this entry never load that code.
const LazyHome = lazy(() => import("./Home").then((m) => ({ default: m.Home })));
const home = (
  <Suspense fallback={null}>
    <LazyHome />
  </Suspense>
);

// Placeholder for a view that has no content yet.
function Shell({ route }: { route: string }) {
  return <div data-route={route} />;
}

// Route paths as the windows open them. Matching ignores case (the router's
// default), so "/mobileWrap" shows "/MobileWrap".
export const routeTable: ReadonlyArray<{ path: string; element: ReactNode }> = [
  { path: "/shortcut", element: <ShortcutPage /> },
  { path: "/save", element: <Shell route="/save" /> },
  { path: "/moreSetting", element: <Shell route="/moreSetting" /> },
  { path: "/about", element: <Shell route="/about" /> },
  { path: "/toast", element: <Toast /> },
  { path: "/chooseWrap", element: <ChooseWrap /> },
  { path: "/MobileWrap", element: <MobileWrap /> },
  { path: "/recorderBar", element: <RecorderBar /> },
];

// The main window opens the entry itself, so "/index.html" is home as well.
// A path that matches nothing shows nothing.
export function AppRoutes() {
  return (
    <Routes>
      <Route element={<MainLayout />}>
        <Route path="/" element={home} />
        <Route path="/index.html" element={home} />
      </Route>
      {routeTable.map(({ path, element }) => (
        <Route key={path} path={path} element={element} caseSensitive={false} />
      ))}
    </Routes>
  );
}
