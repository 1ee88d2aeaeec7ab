import { afterEach, describe, expect, it, vi } from "vitest";
import { batchRecordUpdates } from "./engine";
import { clearEditor } from "./history";
import { rectRecord } from "./tools/rect";
import { useCanvasEventStore, useHistoryStore, useShapeStore, useToolStore } from "./stores";
import { CanvasEventKind, HistoryKind, ToolKind } from "./types";

afterEach(() => vi.useRealTimers());

const rect = () => rectRecord({ x: 0, y: 0 }, { x: 10, y: 10 }, { size: 0, color: "#F22B24" });

describe("record updates", () => {
  it("merges updates per id and writes them once, 100 ms after the last", () => {
    vi.useFakeTimers();
    const a = rect();
    const b = rect();
    useShapeStore.setState({ cmps: [a, b] });
    const writes = vi.fn();
    const un = useShapeStore.subscribe(writes);
    batchRecordUpdates(a.id, { x: 5 });
    vi.advanceTimersByTime(90);
    batchRecordUpdates(a.id, { y: 7 });
    batchRecordUpdates(b.id, { width: 30 });
    vi.advanceTimersByTime(90);
    expect(writes).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10);
    un();
    expect(writes).toHaveBeenCalledTimes(1);
    const [na, nb] = useShapeStore.getState().cmps;
    expect([na.x, na.y, nb.width]).toEqual([5, 7, 30]);
  });
});

describe("clearing", () => {
  it("goes back to Select, empties the history, signals Destroy, then resets the signal and the records", () => {
    vi.useFakeTimers();
    useToolStore.getState().setToolBarState(ToolKind.Rect);
    useShapeStore.setState({ cmps: [rect()] });
    useHistoryStore.getState().addHistory({ type: HistoryKind.Add, oldCmp: rect() });
    const signals: Array<CanvasEventKind | null> = [];
    const un = useCanvasEventStore.subscribe((s) => signals.push(s.leaferEvent));
    clearEditor();
    expect(useToolStore.getState().toolBarState).toBe(ToolKind.Select);
    expect(useHistoryStore.getState().history).toEqual([]);
    expect(signals).toEqual([CanvasEventKind.Destroy]);
    expect(useShapeStore.getState().cmps).toHaveLength(1);
    vi.advanceTimersByTime(0);
    un();
    expect(signals).toEqual([CanvasEventKind.Destroy, null]);
    expect(useShapeStore.getState().cmps).toEqual([]);
  });
});
