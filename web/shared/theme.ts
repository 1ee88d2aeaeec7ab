import { useEffect, useState } from "react";

// Component-kit tokens every page starts from; pages add their own on top.
export const antdTheme = {
  colorPrimary: "#1B77FF",
  colorError: "#FF4343",
  colorErrorBg: "#FF4343",
  // The kit's own families with the ones this system's desktops have first:
  // Arial (the face the kit's list rendered with here) and a Chinese face. The
  // engine looks up every family before the first one found again for each
  // size and weight, and a family the system lacks costs a font-matching
  // round each time: with the kit's order that was most of a page's first
  // paint after its scripts.
  fontFamily:
    'Arial, "WenQuanYi Micro Hei", "Noto Sans CJK SC", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, ' +
    '"Helvetica Neue", "Noto Sans", sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"',
} as const;

export type SystemTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

// "light" on the first render, then the system appearance, followed live
// while the component is mounted.
export function useSystemTheme(): SystemTheme {
  const [theme, setTheme] = useState<SystemTheme>("light");
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const update = () => setTheme(query.matches ? "dark" : "light");
    update();
    query.addEventListener("change", update);
    return () => query.removeEventListener("change", update);
  }, []);
  return theme;
}
