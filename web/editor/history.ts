// Undo and the end of an editing run.
import { flushRecordUpdates, undoEntry } from "./engine";
import { useCanvasEventStore, useEditorStore, useHistoryStore, useShapeStore, useToolStore } from "./stores";
import { CanvasEventKind, ToolKind } from "./types";

// Undoes the last history entry; nothing when the history is empty.
export function undo(): void {
  flushRecordUpdates();
  undoEntry();
}

// Ends the editor's work: the host then unmounts the editor.
export function clearEditor(): void {
  useToolStore.getState().setToolBarState(ToolKind.Select);
  useHistoryStore.getState().clearHistory();
  useCanvasEventStore.getState().triggerLeaferEvent(CanvasEventKind.Destroy);
  useEditorStore.getState().setApp(null);
  setTimeout(() => {
    useCanvasEventStore.getState().resetEvent();
    useShapeStore.getState().clearCmps();
  }, 0);
}
