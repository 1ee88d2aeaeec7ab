import { lazy, Suspense, useEffect, useLayoutEffect, type ComponentType, type ReactNode } from "react";
import { Route, Routes } from "react-router";
import { holdPageReady } from "../shared/ready";
import { MainLayout } from "./MainLayout";

// The page's ready signal waits for a view still being fetched: the fallback
// holds it back (a layout effect, so before the first render's own signal),
// and a marker rendered after the view lets it go once the view's effects,
// where it subscribes to its events, have run.
type ReadyGate = { release: (() => void) | null };

function HoldReady({ gate }: { gate: ReadyGate }) {
  useLayoutEffect(() => {
    if (!gate.release) gate.release = holdPageReady();
  }, [gate]);
  return null;
}

function ViewReady({ gate }: { gate: ReadyGate }) {
  useEffect(() => {
    gate.release?.();
    gate.release = null;
  }, [gate]);
  return null;
}

// Each view of this entry is fetched and run only by the window that shows it:
// the toast, the recorder bar and the settings windows do not load the home
// page, its gallery or each other's code.
export function lazyView<M>(load: () => Promise<M>, pick: (m: M) => ComponentType): ReactNode {
  const View = lazy(() => load().then((m) => ({ default: pick(m) })));
  const gate: ReadyGate = { release: null };
  return (
    <Suspense fallback={<HoldReady gate={gate} />}>
      <View />
      <ViewReady gate={gate} />
    </Suspense>
  );
}

export const loadHome = () => import("./Home");
const home = lazyView(loadHome, (m) => m.Home);
// The paths that show home (the main window opens the entry itself).
export const HOME_PATHS: readonly string[] = ["/", "/index.html"];

// Route paths as the windows open them. Matching ignores case (the router's
// default), so "/mobileWrap" shows "/MobileWrap".
export const routeTable: ReadonlyArray<{ path: string; element: ReactNode }> = [
  { path: "/shortcut", element: lazyView(() => import("./settings/shortcut/ShortcutPage"), (m) => m.ShortcutPage) },
  { path: "/save", element: lazyView(() => import("./settings/save/SavePage"), (m) => m.SavePage) },
  { path: "/moreSetting", element: lazyView(() => import("./settings/more/MorePage"), (m) => m.MorePage) },
  { path: "/about", element: lazyView(() => import("./settings/about/AboutPage"), (m) => m.AboutPage) },
  { path: "/toast", element: lazyView(() => import("./Toast"), (m) => m.Toast) },
  { path: "/chooseWrap", element: lazyView(() => import("./wrap/ChooseWrap"), (m) => m.ChooseWrap) },
  { path: "/MobileWrap", element: lazyView(() => import("./wrap/MobileWrap"), (m) => m.MobileWrap) },
  { path: "/recorderBar", element: lazyView(() => import("../recording/bar/RecorderBar"), (m) => m.RecorderBar) },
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
