import { useEffect, useState } from "react";

// Component-kit tokens every page starts from; pages add their own on top.
export const antdTheme = {
  colorPrimary: "#1B77FF",
  colorError: "#FF4343",
  colorErrorBg: "#FF4343",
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
