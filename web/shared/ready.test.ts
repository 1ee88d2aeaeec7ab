import { afterEach, describe, expect, it } from "vitest";
import { holdPageReady, pageRendered, resetPageReady } from "./ready";
import { installFakeCore, ok, removeFakeCore } from "./testing/fakeCore";

afterEach(() => {
  resetPageReady();
  removeFakeCore();
});

type Step = "render" | "hold a" | "hold b" | "release a" | "release b";

describe("the page's ready signal", () => {
  it.each<{ name: string; steps: Step[]; signals: number[] }>([
    { name: "goes once the first render is done", steps: ["render"], signals: [1] },
    { name: "waits for a view still fetched", steps: ["hold a", "render", "release a"], signals: [0, 0, 1] },
    { name: "waits for every view", steps: ["hold a", "hold b", "render", "release b", "release a"], signals: [0, 0, 0, 0, 1] },
    { name: "waits for the render when the views are in", steps: ["hold a", "release a", "render"], signals: [0, 0, 1] },
    { name: "goes only once", steps: ["render", "hold a", "release a", "release a"], signals: [1, 1, 1, 1] },
    { name: "takes a second release of one hold as nothing", steps: ["hold a", "hold b", "render", "release a", "release a"], signals: [0, 0, 0, 0, 0] },
  ])("$name", ({ steps, signals }) => {
    const core = installFakeCore(() => ok(null));
    const release: Record<string, () => void> = {};
    const seen = steps.map((step) => {
      if (step === "render") pageRendered();
      else if (step.startsWith("hold")) release[step.slice(5)] = holdPageReady();
      else release[step.slice(8)]();
      return core.readySignals.length;
    });
    expect(seen).toEqual(signals);
  });

  it("does nothing outside the application", () => {
    expect(() => pageRendered()).not.toThrow();
  });
});
