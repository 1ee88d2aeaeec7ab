// The preview window's session: "set_preview_data" from the core, handled on
// the next tick, and the actions the toolbar and the editor raise.
import { useEffect, useMemo } from "react";
import { message } from "antd";
import { EVENTS, onEvent } from "../shared/events";
import * as commands from "../shared/commands";
import { convertFileSrc } from "../shared/fw/asset";
import { appLocalDataDir } from "../shared/fw/path";
import { save } from "../shared/fw/dialog";
import { trackEvent } from "../shared/analytics";
import { ClearStore, HistoryStore, ScreenshotEventStore, ShapeStore, exportComposite, exportMask } from "../editor";
import { PreviewActions, type PreviewDeps } from "./actions";
import type { PreviewData } from "./previewData";
import { usePreviewPageStore, usePreviewViewStore } from "./stores";

// How long the editor's clear signal stays raised.
export const CLEAR_MS = 100;

export function usePreviewSession(editorMounted: () => boolean): PreviewActions {
  const actions = useMemo(() => {
    const page = usePreviewPageStore.getState;
    const deps: PreviewDeps = {
      core: commands,
      imageName: () => page().imageName,
      monitorId: () => page().monitorId,
      localDataDir: () => appLocalDataDir(),
      exportMask: () => (editorMounted() ? exportMask() : Promise.resolve("")),
      exportComposite: () => (editorMounted() ? exportComposite() : Promise.resolve("")),
      saveDialog: (options) => save(options),
      closeMessages: () => message.destroy(),
      clearEvent: () => ScreenshotEventStore.getState().resetEvent(),
      raiseClear: () => {
        ClearStore.getState().triggerClearEvent();
        window.setTimeout(() => ClearStore.getState().resetEvent(), CLEAR_MS);
      },
      editorMounted,
      toPreview: () => page().setMode("preview"),
      showSaved: (path, name) => {
        const url = convertFileSrc(path);
        page().showSaved(`${url}?t=${Date.now()}`, name ? { imgUrl: url, imageName: name } : undefined);
        usePreviewViewStore.getState().resetView(name);
      },
      now: () => new Date(),
      track: (event_name, content) => trackEvent({ event_name, content }),
      logError: (msg, err) => (err === undefined ? console.error(msg) : console.error(msg, err)),
    };
    return new PreviewActions(deps);
  }, [editorMounted]);

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const onData = (data: PreviewData) => {
      if (!data || typeof data !== "object") return;
      const fresh = usePreviewPageStore.getState().receive(data);
      ShapeStore.getState().clearCmps();
      HistoryStore.getState().clearHistory();
      const view = usePreviewViewStore.getState();
      if (fresh) view.resetView(data.imageName);
      else view.setView({ scale: 1, imageName: data.imageName });
    };
    onEvent<PreviewData>(EVENTS.setPreviewData, ({ payload }) => {
      window.setTimeout(() => onData(payload), 0);
    })
      .then((u) => (alive ? (unlisten = u) : u()))
      .catch((e) => console.error("预览窗口监听失败:", e));
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  // The action handler: each new action once, cleared at once.
  useEffect(
    () =>
      ScreenshotEventStore.subscribe((s, prev) => {
        const ev = s.screenshotEvent;
        if (!ev || ev === prev.screenshotEvent) return;
        ScreenshotEventStore.getState().resetEvent();
        void actions.run(ev);
      }),
    [actions],
  );

  return actions;
}
