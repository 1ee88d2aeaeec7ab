import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useSystemTheme } from "./theme";

type Listener = () => void;

// matchMedia whose "prefers-color-scheme: dark" answer the test switches.
function fakeMedia(dark: boolean) {
  const listeners = new Set<Listener>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  };
  window.matchMedia = ((q: string) => {
    expect(q).toBe("(prefers-color-scheme: dark)");
    return query;
  }) as unknown as typeof window.matchMedia;
  return {
    listeners,
    set(v: boolean) {
      dark = v;
      listeners.forEach((l) => l());
    },
  };
}

function Probe() {
  return <span data-testid="theme">{useSystemTheme()}</span>;
}

afterEach(() => {
  // @ts-expect-error jsdom has none of its own
  delete window.matchMedia;
});

describe("useSystemTheme", () => {
  it("follows the system appearance while mounted", () => {
    const media = fakeMedia(true);
    const { unmount } = render(<Probe />);
    expect(screen.getByTestId("theme").textContent).toBe("dark");
    act(() => media.set(false));
    expect(screen.getByTestId("theme").textContent).toBe("light");
    act(() => media.set(true));
    expect(screen.getByTestId("theme").textContent).toBe("dark");
    unmount();
    expect(media.listeners.size).toBe(0);
  });
});
