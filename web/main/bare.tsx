import type { ComponentType } from "react";
import { lazyView } from "./lazyView";
import "./bare.css";

// Views of this entry that draw with plain elements and our own style sheet:
// the window mounts them without the component kit's provider and style
// engine, so its page never loads or runs the kit. The frame gives them the
// text settings the kit's frame gives the other views.
const bareViews: ReadonlyArray<{ path: string; load: () => Promise<ComponentType> }> = [
  { path: "/toast", load: () => import("./Toast").then((m) => m.Toast) },
  { path: "/recorderBar", load: () => import("../recording/bar/RecorderBar").then((m) => m.RecorderBar) },
];

// The bare view of a path (matched ignoring case, as the router does), or
// nothing when the path shows a view inside the kit.
export function bareViewFor(pathname: string): ComponentType | undefined {
  const found = bareViews.find((v) => v.path.toLowerCase() === pathname.toLowerCase());
  if (!found) return undefined;
  const view = lazyView(found.load, (c) => c);
  return function BareView() {
    return <div className="bare-frame select-none">{view}</div>;
  };
}
