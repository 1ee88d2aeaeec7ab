import { Outlet } from "react-router";
import { backgroundClass } from "../shared/platform";

// Full-window frame of the home route: scrolls when its content is larger,
// without a visible scroll bar.
export function MainLayout() {
  return (
    <div className={`layout ${backgroundClass()}`}>
      <Outlet />
    </div>
  );
}
