import { StrictMode, useEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { pageRendered } from "./ready";

let mounted: Root | undefined;

function Shown({ onShown, children }: { onShown: () => void; children: ReactNode }) {
  useEffect(onShown, [onShown]);
  return <>{children}</>;
}

// Renders a page into its document's #root; `onShown` runs once, after the
// first render has reached the document. Then the page tells the core it is
// ready for events (see ready.ts): this wrapper's effect runs after those of
// every component of that render.
export function mountPage(node: ReactNode, onShown?: () => void): void {
  const el = document.getElementById("root");
  if (!el) {
    console.error("页面缺少 #root 元素");
    return;
  }
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    pageRendered();
    onShown?.();
  };
  mounted = createRoot(el);
  mounted.render(
    <StrictMode>
      <Shown onShown={once}>{node}</Shown>
    </StrictMode>,
  );
}

// For tests: takes the page down again, with its timers.
export function unmountPage(): void {
  mounted?.unmount();
  mounted = undefined;
}
