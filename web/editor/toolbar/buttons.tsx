// The toolbar's buttons: one per drawing tool, made from the tools'
// registry, then undo and the actions the host carries out.
import type { ReactNode } from "react";
import { texts } from "../../shared/texts";
import { undo } from "../history";
import { useHistoryStore, useScreenStore, useScreenshotEventStore, useToolStore } from "../stores";
import { TOOL_LIST, toolOf } from "../tools";
import type { ScreenshotEventName, ToolKind } from "../types";
import { ToolPanel } from "./pickers";
import { ToolbarButton } from "./primitives";
import { QrCodeButton } from "./QrCodeButton";

// A click on a tool button: with an editor active or being opened the tool
// becomes current; otherwise it also opens the editor.
export function chooseTool(tool: ToolKind): void {
  const screen = useScreenStore.getState();
  const tools = useToolStore.getState();
  if (screen.operation) {
    if (tools.toolBarState !== tool) tools.setToolBarState(tool);
    return;
  }
  tools.setToolBarState(tool);
  screen.setOperation("leafer");
  const cursor = toolOf(tool)?.button.pageCursor;
  if (cursor) screen.setCursor(cursor);
}

// The button of a drawing tool, on while its tool is current in an active editor.
export function ToolButton({ tool }: { tool: ToolKind }) {
  const current = useToolStore((s) => s.toolBarState);
  const operation = useScreenStore((s) => s.operation);
  const spec = toolOf(tool)?.button;
  if (!spec) return null;
  const panel = spec.panel();
  const on = current === tool && operation === "leafer";
  return (
    <ToolbarButton
      title={spec.title}
      icon={spec.icon}
      checked={on}
      option={panel ? <ToolPanel kind={panel} /> : undefined}
      onClick={() => chooseTool(tool)}
    />
  );
}

// Every drawing tool's button, in the registry's order.
export function DrawingToolButtons() {
  return (
    <>
      {TOOL_LIST.map((t) => (
        <ToolButton key={t.kind} tool={t.kind} />
      ))}
    </>
  );
}

export function UndoButton() {
  const empty = useHistoryStore((s) => s.history.length === 0);
  return <ToolbarButton title={texts.undo} icon="icon-UndoOutlined" disabled={empty} onClick={undo} />;
}

// A button that asks the host for one of its actions.
export function ActionButton({ title, icon, action }: { title: string; icon: string; action: ScreenshotEventName }) {
  return (
    <ToolbarButton
      title={title}
      icon={icon}
      onClick={() => useScreenshotEventStore.getState().triggerScreenshotEvent(action)}
    />
  );
}

export const ExtractButton = () => <ActionButton title={texts.extractText} icon="icon-ExtractOutlined" action="aiExtract" />;
export const TranslateButton = () => <ActionButton title={texts.translate} icon="icon-TranslateOutlined" action="aiTranslate" />;
export const ExplainButton = () => <ActionButton title={texts.explain} icon="icon-SummaryOutlined" action="aiExplain" />;
export const SaveButton = () => <ActionButton title={texts.save} icon="icon-DownloadOutlined" action="saveAs" />;
export const CancelButton = () => <ActionButton title={texts.cancel} icon="icon-CloseOutlined" action="cancel" />;
export const ConfirmButton = () => <ActionButton title={texts.confirm} icon="icon-CheckOutlined" action="copy" />;

// The whole row of the annotation toolbar as both hosts show it: the drawing
// tools, the AI actions and the QR codes (then whatever the host adds there),
// then undo, save, cancel and confirm.
export function AnnotationToolbarButtons({ afterActions }: { afterActions?: ReactNode }) {
  return (
    <>
      <DrawingToolButtons />
      <div className="screenshots-operations-divider" />
      <ExtractButton />
      <TranslateButton />
      <ExplainButton />
      <QrCodeButton />
      {afterActions}
      <div className="screenshots-operations-divider" />
      <UndoButton />
      <SaveButton />
      <CancelButton />
      <ConfirmButton />
    </>
  );
}
