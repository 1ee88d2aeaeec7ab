import type { ReactNode } from "react";
import { Route, Routes } from "react-router";
import { Home } from "./Home";
import { MainLayout } from "./MainLayout";
import { Toast } from "./Toast";
import { ChooseWrap } from "./wrap/ChooseWrap";
import { MobileWrap } from "./wrap/MobileWrap";
import { RecorderBar } from "../recording/bar/RecorderBar";

// Placeholder for a view that has no content yet.
function Shell({ route }: { route: string }) {
  return <div data-route={route} />;
}

// Route paths as the windows open them. Matching ignores case (the router's
// default), so "/mobileWrap" shows "/MobileWrap".
export const routeTable: ReadonlyArray<{ path: string; element: ReactNode }> = [
  { path: "/shortcut", element: <Shell route="/shortcut" /> },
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
        <Route path="/" element={<Home />} />
        <Route path="/index.html" element={<Home />} />
      </Route>
      {routeTable.map(({ path, element }) => (
        <Route key={path} path={path} element={element} caseSensitive={false} />
      ))}
    </Routes>
  );
}
