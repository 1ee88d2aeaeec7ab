import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

// Renders a page into its document's #root.
export function mountPage(node: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) {
    console.error("页面缺少 #root 元素");
    return;
  }
  createRoot(el).render(<StrictMode>{node}</StrictMode>);
}
