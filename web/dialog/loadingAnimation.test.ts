import { afterAll, describe, expect, it, vi } from "vitest";

// The kit paints one transparent pixel when it loads; the page's DOM here
// has no canvas.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => ({ fillRect() {} })) as never;
});

import lottie from "lottie-web/build/player/lottie_light";
import { CYCLE, LOOP_START, loadingAnimation } from "./loadingAnimation";

// The kit polls the document's ready state every 100 ms from its import until
// its first poll; a file this quick can end before that poll, which then runs
// after the test document is gone. Let it run here first.
afterAll(() => new Promise<void>((done) => setTimeout(done, 150)));

// Plays the data in the animation kit itself and reads each dot's place,
// opacity and scale at a frame of the loop.
function dotsAt(variant: "light" | "dark", frame: number) {
  const box = document.createElement("div");
  document.body.append(box);
  const animation = lottie.loadAnimation({ container: box, renderer: "svg", loop: true, autoplay: false, animationData: loadingAnimation(variant) });
  animation.goToAndStop(frame, true);
  // A dot of no opacity is not drawn at all.
  const dots = [...box.querySelectorAll<SVGGElement>("svg > g > g")].map((g) => {
    if (g.style.display === "none") return "hidden";
    const m = /matrix\(([^)]+)\)/.exec(g.getAttribute("transform") ?? "")!;
    const [a, , , , e] = m[1].split(",").map(Number);
    return { x: Math.round(e), scale: Math.round(a * 100), opacity: Math.round(Number(g.getAttribute("opacity") ?? 1) * 100) };
  });
  const fill = box.querySelector("path")!;
  const paint = { fill: fill.getAttribute("fill"), opacity: fill.getAttribute("fill-opacity") };
  animation.destroy();
  box.remove();
  return { dots, paint };
}

describe("loading animation", () => {
  it.each<[number, object | string]>([
    [0, { x: 38, scale: 80, opacity: 50 }],
    [20, "hidden"],
    [40, { x: 10, scale: 80, opacity: 50 }],
    [60, { x: 24, scale: 100, opacity: 100 }],
  ])("at frame %d of the cycle the pairs stand half a cycle apart", (t, pose) => {
    // The kit draws the last layer first: the first pair comes second.
    const { dots } = dotsAt("light", LOOP_START + t);
    const { dots: later } = dotsAt("light", LOOP_START + ((t + CYCLE / 2) % CYCLE));
    expect(dots).toEqual([later[2], later[2], pose, pose]);
  });

  it.each([
    ["light", "rgb(0,0,0)", "0.24"],
    ["dark", "rgb(255,255,255)", "0.5"],
  ] as const)("%s dots", (variant, fill, opacity) => {
    expect(dotsAt(variant, LOOP_START).paint).toEqual({ fill, opacity });
  });
});
