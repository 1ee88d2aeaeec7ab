import { StrictMode, useEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

let mounted: Root | undefined;

function Shown({ onShown, children }: { onShown: () => void; children: ReactNode }) {
  useEffect(onShown, [onShown]);
  return <>{children}</>;
}

// Renders a page into its document's #root; `onShown` runs once, after the
// first render has reached the document.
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
