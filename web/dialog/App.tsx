// The dialog panel's page: the AI answer or the QR list of the latest
// "dialog_data", in a window whose height follows the content. The core
// shows the panel with the payload and hides it on a loss of focus, unless
// the user pinned it here.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, onEvent } from "../shared/events";
import { hideDialogWindow } from "../shared/commands";
import { dialogPinKey } from "../shared/labels";
import { getCurrentWindow } from "../shared/fw/window";
import { IconFont } from "../shared/icons/IconFont";
import { backgroundClass } from "../shared/platform";
import { store } from "../shared/settings";
import { Chat } from "./Chat";
import type { ConversationController } from "./conversation";
import { DIALOG_HEIGHT, DIALOG_WIDTH, scrollDownAfterResize, scrollDownAfterScroll, windowSizeFor, type Size } from "./layout";
import { useDialogMetaData } from "./metaStore";
import type { DialogPayload } from "./model";
import { Qrcode } from "./Qrcode";
import { LOGS } from "./logs";

const setWindowSize = (size: Size) => getCurrentWindow().setSize(size).catch((e) => console.error(LOGS.resize, e));

export function App({ controller }: { controller: ConversationController }) {
  // A fresh copy per "dialog_data", so an equal payload restarts the view.
  const [viewPayload, setViewPayload] = useState<DialogPayload | null>(null);
  const [pinned, setPinned] = useState(false);
  const [scrollDown, setScrollDown] = useState(false);
  const title = useDialogMetaData((s) => s.title);
  const chatDone = useDialogMetaData((s) => s.chatDone);
  const content = useRef<HTMLDivElement>(null);
  const current = useRef<DialogPayload | null>(null);
  // Moves on with every event, so a payload whose reset is still running is
  // dropped when a newer event came meanwhile.
  const serial = useRef(0);

  const resetDialog = useCallback(async () => {
    setScrollDown(false);
    current.current = null;
    setViewPayload(null);
    const cleared = controller.clear();
    useDialogMetaData.getState().clear();
    await cleared;
  }, [controller]);

  const applyPayload = useCallback(
    (p: DialogPayload, mine: number) => {
      current.current = p;
      void setWindowSize({ width: DIALOG_WIDTH, height: DIALOG_HEIGHT });
      store
        .get(dialogPinKey(p.label))
        .then((v) => mine === serial.current && setPinned(v === true))
        .catch((e) => console.error(LOGS.readPin, e));
      setScrollDown(false);
      const copy = { ...p };
      setViewPayload(copy);
      if (copy.actionType !== "qrcode") void controller.receive(copy);
    },
    [controller],
  );

  useEffect(() => {
    let gone = false;
    const unlisteners: Array<() => void> = [];
    const keep = (u: () => void) => (gone ? u() : unlisteners.push(u));
    onEvent<DialogPayload>(EVENTS.dialogData, ({ payload: p }) => {
      const mine = ++serial.current;
      void resetDialog().then(() => {
        if (mine === serial.current && !gone) applyPayload(p, mine);
      });
    })
      .then(keep)
      .catch((e) => console.error(LOGS.listen, e));
    onEvent<null>(EVENTS.dialogClear, () => {
      ++serial.current;
      void resetDialog();
    })
      .then(keep)
      .catch((e) => console.error(LOGS.listen, e));
    return () => {
      gone = true;
      unlisteners.forEach((u) => u());
    };
  }, [resetDialog, applyPayload]);

  // The window grows with the content.
  useEffect(() => {
    const area = content.current;
    if (!area || typeof ResizeObserver === "undefined") return;
    let last = -1;
    const observer = new ResizeObserver(() => {
      const height = area.getBoundingClientRect().height;
      if (height === last) return;
      last = height;
      if (!current.current) return;
      const size = windowSizeFor(height);
      if (size) void setWindowSize(size);
      if (scrollDownAfterResize(area.scrollHeight, useDialogMetaData.getState().chatDone)) setScrollDown(true);
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const area = content.current;
    if (area) setScrollDown(scrollDownAfterScroll(area.scrollHeight, area.scrollTop, area.clientHeight));
  };

  const scrollToBottom = () => {
    const area = content.current;
    area?.scrollTo({ top: area.scrollHeight, behavior: "smooth" });
    setScrollDown(false);
  };

  const togglePin = () => {
    const p = current.current;
    if (!p) return;
    const next = !pinned;
    setPinned(next);
    store.set(dialogPinKey(p.label), next).catch((e) => console.error(LOGS.pin, e));
  };

  const closeDialog = useCallback(() => {
    const p = current.current;
    if (p) hideDialogWindow(p.label).catch(() => {});
  }, []);

  const drag = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    getCurrentWindow()
      .startDragging()
      .catch((err) => console.error(LOGS.drag, err));
  };

  return (
    <div className={`dialog-root ${backgroundClass()} relative flex flex-col h-screen rounded-16 px-16 overflow-hidden text-16 font-medium`}>
      <button type="button" tabIndex={-1} className="dialog-pin absolute top-16 right-16 h-24 p-4" aria-pressed={pinned} onClick={togglePin}>
        <IconFont type={pinned ? "icon-PushpinFilled" : "icon-PushpinOutlined"} className="text-16" />
      </button>
      <div className="dialog-title flex items-center mt-16 h-24 select-none" onMouseDown={drag}>
        <IconFont type="icon-TovikFilled2" className="dialog-logo text-24 mr-10" />
        <span className="dialog-title-text text-16 font-medium">{title}</span>
      </div>
      <div className="dialog-divider h-1 my-12" />
      <div ref={content} className="dialog-content shrink-0 max-h-[518px] overflow-y-auto scrollbar-none" onScroll={onScroll}>
        {viewPayload &&
          (viewPayload.actionType === "qrcode" ? (
            <Qrcode payload={viewPayload} closeDialog={closeDialog} />
          ) : (
            <Chat controller={controller} />
          ))}
      </div>
      {scrollDown && (
        <button type="button" className="container-loading-arrow" onClick={scrollToBottom}>
          {!chatDone && <span className="loading-border" />}
          <IconFont type="icon-DownOutlined" className="text-16" />
        </button>
      )}
      <div className="h-16 shrink-0" />
    </div>
  );
}
