import { render, waitFor } from "@testing-library/react";
import { createCache, StyleProvider } from "@ant-design/cssinjs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainApp } from "./App";
import { installHomeCore, resetHomePage } from "./homeFixture";
import { homeKitStyleSheet } from "./kitStyles";

afterEach(resetHomePage);

// The style paths the kit's record in a sheet names, and the ones a cache
// holds made styles for.
const recorded = (sheet: string) =>
  new Set(
    /data-ant-cssinjs-cache-path\{content:"([^"]*)"/
      .exec(sheet)![1]
      .split(";")
      .map((entry) => entry.slice(0, entry.lastIndexOf(":"))),
  );
const made = (cache: ReturnType<typeof createCache>) =>
  [...cache.cache.keys()].filter((key) => key.startsWith("style%")).map((key) => key.slice("style%".length).replace(/%/g, "|"));

describe("the kit style sheet made at build time", () => {
  it("holds every kit style the home page makes on its first view, a day of captures shown", async () => {
    installHomeCore([`${Date.now()}.png`]);
    window.history.replaceState(null, "", "/");
    const cache = createCache();
    const view = render(
      <StyleProvider cache={cache}>
        <MainApp />
      </StyleProvider>,
    );
    await waitFor(() => expect(view.container.querySelectorAll(".gallery-tile")).toHaveLength(1));

    const paths = made(cache);
    expect(paths.length).toBeGreaterThan(5);
    // A development build of the renderer warns of effects it drops.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const sheet = recorded(homeKitStyleSheet());
    expect(paths.filter((p) => !sheet.has(p))).toEqual([]);
  });
});
