import { lazy, Suspense, useEffect, useLayoutEffect, type ComponentType, type ReactNode } from "react";
import { holdPageReady } from "../shared/ready";

// The page's ready signal waits for a view still being fetched: the fallback
// holds it back (a layout effect, so before the first render's own signal),
// and a marker rendered after the view lets it go once the view's effects,
// where it subscribes to its events, have run.
type ReadyGate = { release: (() => void) | null };

function HoldReady({ gate }: { gate: ReadyGate }) {
  useLayoutEffect(() => {
    if (!gate.release) gate.release = holdPageReady();
  }, [gate]);
  return null;
}

function ViewReady({ gate }: { gate: ReadyGate }) {
  useEffect(() => {
    gate.release?.();
    gate.release = null;
  }, [gate]);
  return null;
}

// A view fetched and run only by the window that shows it; the page says it is
// ready only once the view is in and listening.
export function lazyView<M>(load: () => Promise<M>, pick: (m: M) => ComponentType): ReactNode {
  const View = lazy(() => load().then((m) => ({ default: pick(m) })));
  const gate: ReadyGate = { release: null };
  return (
    <Suspense fallback={<HoldReady gate={gate} />}>
      <View />
      <ViewReady gate={gate} />
    </Suspense>
  );
}
