// The "answer on its way" animation as vector-animation data: a 48 × 48
// composition at 30 frames per second whose frames 80 to 160 loop. Dots of
// 12 units move along the centre line between x = 38, 24 and 10 in steps of
// 20 frames with a steep ease-in-out. Over one cycle of 80 frames a dot
// leaves the right end (half opacity, 80 % scale) leftwards while fading out,
// is invisible from frame 10 to 30, is back at the left end at half opacity
// at 40, passes the centre at full opacity and size at 60 and reaches the
// right end at half opacity and 80 % scale at 80. Four dots run in two pairs,
// the pairs half a cycle apart.

export const LOOP_START = 80;
export const LOOP_END = 160;
export const CYCLE = LOOP_END - LOOP_START;
const SIZE = 48;
const DOT = 12;
const CENTRE_Y = 24;

type Keys = ReadonlyArray<readonly [number, number]>;

// One cycle of each property, by frame within the cycle.
export const CYCLE_KEYS: Readonly<Record<"x" | "opacity" | "scale", Keys>> = {
  x: [[0, 38], [20, 24], [40, 10], [60, 24], [80, 38]],
  opacity: [[0, 50], [10, 0], [30, 0], [40, 50], [60, 100], [80, 50]],
  scale: [[0, 80], [40, 80], [60, 100], [80, 80]],
};

// A property of one cycle at frame t of it, between its keys.
export function cycleValue(keys: Keys, t: number): number {
  for (let i = 1; i < keys.length; i++) {
    const [t0, a] = keys[i - 1];
    const [t1, b] = keys[i];
    if (t <= t1) return a + ((b - a) * (t - t0)) / (t1 - t0);
  }
  return keys[keys.length - 1][1];
}

// The keys of a dot whose cycle starts `offset` frames into the loop, as
// frames of the loop from its first to its last frame.
export function loopKeys(keys: Keys, offset: number): Array<[number, number]> {
  const out = new Map<number, number>();
  for (const shift of [-CYCLE, 0, CYCLE]) {
    for (const [t, v] of keys) {
      const frame = LOOP_START + offset + shift + t;
      if (frame >= LOOP_START && frame <= LOOP_END) out.set(frame, v);
    }
  }
  for (const edge of [LOOP_START, LOOP_END]) {
    if (!out.has(edge)) out.set(edge, cycleValue(keys, (((edge - LOOP_START - offset) % CYCLE) + CYCLE) % CYCLE));
  }
  return [...out.entries()].sort((a, b) => a[0] - b[0]);
}

// A steep ease-in-out. Position keys take one easing for the whole point,
// the others one per dimension.
const EASE_OUT = { x: 0.8, y: 0 };
const EASE_IN = { x: 0.2, y: 1 };

function track(keys: Array<[number, number]>, value: (v: number) => number[], spatial = false) {
  return {
    a: 1,
    k: keys.map(([t, v], i) => {
      const s = value(v);
      if (i === keys.length - 1) return { t, s };
      const n = s.length;
      const easing = spatial
        ? { o: EASE_OUT, i: EASE_IN, to: [0, 0, 0], ti: [0, 0, 0] }
        : {
            o: { x: Array(n).fill(EASE_OUT.x), y: Array(n).fill(EASE_OUT.y) },
            i: { x: Array(n).fill(EASE_IN.x), y: Array(n).fill(EASE_IN.y) },
          };
      return { t, s, ...easing };
    }),
  };
}

const still = (k: number | number[]) => ({ a: 0, k });

function dotLayer(index: number, offset: number, rgb: [number, number, number], fillOpacity: number) {
  return {
    ddd: 0,
    ind: index,
    ty: 4,
    nm: `dot ${index}`,
    sr: 1,
    ks: {
      o: track(loopKeys(CYCLE_KEYS.opacity, offset), (v) => [v]),
      r: still(0),
      p: track(loopKeys(CYCLE_KEYS.x, offset), (x) => [x, CENTRE_Y, 0], true),
      a: still([0, 0, 0]),
      s: track(loopKeys(CYCLE_KEYS.scale, offset), (v) => [v, v, 100]),
    },
    ao: 0,
    shapes: [
      {
        ty: "gr",
        nm: "dot",
        it: [
          { ty: "el", nm: "circle", d: 1, p: still([0, 0]), s: still([DOT, DOT]) },
          { ty: "fl", nm: "fill", c: still([...rgb, 1]), o: still(fillOpacity), r: 1 },
          { ty: "tr", p: still([0, 0]), a: still([0, 0]), s: still([100, 100]), r: still(0), o: still(100), sk: still(0), sa: still(0) },
        ],
      },
    ],
    ip: 0,
    op: LOOP_END + 1,
    st: 0,
    bm: 0,
  };
}

export type LoadingVariant = "light" | "dark";

// "动画": black dots at 24 % fill; "动画 深色": white dots at 50 %.
export function loadingAnimation(variant: LoadingVariant) {
  const [name, rgb, fill]: [string, [number, number, number], number] =
    variant === "dark" ? ["动画 深色", [1, 1, 1], 50] : ["动画", [0, 0, 0], 24];
  const half = CYCLE / 2;
  return {
    v: "5.7.4",
    fr: 30,
    ip: 0,
    op: LOOP_END + 1,
    w: SIZE,
    h: SIZE,
    nm: name,
    ddd: 0,
    assets: [],
    layers: [dotLayer(1, 0, rgb, fill), dotLayer(2, 0, rgb, fill), dotLayer(3, half, rgb, fill), dotLayer(4, half, rgb, fill)],
  };
}
