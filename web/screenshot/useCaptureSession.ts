// One capture on this panel's monitor, from the core's picture to its
// ending: the core's events, the report of the first region, the actions
// raised by the toolbar and the editor, and Escape.
import { useEffect, useMemo, useRef } from "react";
import { message } from "antd";
import { EVENTS, onEvent } from "../shared/events";
import * as commands from "../shared/commands";
import { convertFileSrc } from "../shared/fw/asset";
import { appLocalDataDir, tempDir } from "../shared/fw/path";
import { save } from "../shared/fw/dialog";
import { monitorIdOf } from "../shared/labels";
import { store } from "../shared/settings";
import { trackEvent } from "../shared/analytics";
import { devicePixelRatio } from "../shared/platform";
import {
  BackgroundStore,
  ClearStore,
  ScreenStore,
  ScreenshotEventStore,
  ToolKind,
  ToolStore,
  clearEditor,
  exportComposite,
  exportMask,
} from "../editor";
import { CaptureActions, type ActionDeps } from "./actions";
import { hasRegion } from "./geometry";
import type { EditorClip } from "./useEditorClip";

interface ScreenshotPayload {
  fileName: string;
  label: string;
  width: number;
  height: number;
}

function resetScreen() {
  ScreenStore.setState({
    bounds: { x: 0, y: 0, width: 0, height: 0 },
    cursor: "crosshair",
    operation: undefined,
    canDraw: true,
    isMove: true,
  });
}

export function useCaptureSession(clip: Pick<EditorClip, "editorMounted" | "dropClip">): CaptureActions {
  const bgImageUrl = BackgroundStore((s) => s.bgImageData.bgImageUrl);
  const bounds = ScreenStore((s) => s.bounds);
  const isMove = ScreenStore((s) => s.isMove);
  const reportedRef = useRef(false);
  const { editorMounted, dropClip } = clip;

  const actions = useMemo(() => {
    const deps: ActionDeps = {
      core: commands,
      monitorId: () => monitorIdOf(BackgroundStore.getState().bgImageData.bgLabel),
      region: () => ScreenStore.getState().bounds,
      ratio: devicePixelRatio,
      editorActive: () => ScreenStore.getState().operation === "leafer",
      editorMounted,
      raiseClear: () => ClearStore.getState().triggerClearEvent(),
      closeMessages: () => message.destroy(),
      setCanDraw: (v) => ScreenStore.getState().setCanDraw(v),
      clearPage: () => {
        ScreenshotEventStore.getState().resetEvent();
        BackgroundStore.getState().clearBgImageData();
        BackgroundStore.getState().setImage(null);
        ScreenStore.getState().setOperation(undefined);
        ToolStore.getState().setToolBarState(ToolKind.Select);
        ClearStore.getState().resetEvent();
        dropClip();
      },
      exportMask: () => (editorMounted() ? exportMask() : Promise.resolve("")),
      exportComposite: () => (editorMounted() ? exportComposite() : Promise.resolve("")),
      saveDialog: (options) => save(options),
      copyAutoSave: async () => (await store.get<boolean>("copy_auto_save")) === true,
      localDataDir: () => appLocalDataDir(),
      now: () => new Date(),
      track: (event_name, content) => trackEvent({ event_name, content }),
      logError: (msg, err) => (err === undefined ? console.error(msg) : console.error(msg, err)),
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (h) => window.clearTimeout(h as number),
    };
    return new CaptureActions(deps);
  }, [editorMounted, dropClip]);

  // Core events, then the report that the page can take a capture.
  useEffect(() => {
    let alive = true;
    const unlisten: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => (alive ? unlisten.push(u) : u())).catch((e) => console.error("截图页面监听失败:", e));
    let loadSeq = 0;
    // The folder of the capture files, asked for once.
    let folder: Promise<string> | null = null;

    const onData = async (payload: ScreenshotPayload) => {
      if (!payload || !payload.fileName) return;
      const seq = ++loadSeq;
      let url: string;
      try {
        folder ??= tempDir();
        url = captureUrl(await folder, payload.fileName, seq);
      } catch (e) {
        folder = null;
        if (!alive || seq !== loadSeq) return;
        // Without its picture the panel would cover the monitor with nothing
        // to choose from: end the capture instead of leaving it up.
        console.error("截图文件读取失败:", e);
        actions.reset();
        BackgroundStore.getState().setBgImageData({ bgLabel: payload.label });
        void actions.cancel();
        return;
      }
      if (!alive || seq !== loadSeq) return;
      // A new capture starts from nothing, the leftovers of the last one gone.
      actions.reset();
      reportedRef.current = false;
      dropClip();
      ClearStore.getState().resetEvent();
      ToolStore.getState().setToolBarState(ToolKind.Select);
      resetScreen();
      BackgroundStore.getState().setImage(null);
      // The panel's picture element loads the file itself (pictureLoaded below).
      BackgroundStore.getState().setBgImageData({
        bgImageUrl: url,
        bgWidth: payload.width,
        bgHeight: payload.height,
        bgLabel: payload.label,
      });
    };

    keep(onEvent<ScreenshotPayload>(EVENTS.screenshotData, ({ payload }) => void onData(payload)));
    keep(
      onEvent(EVENTS.screenshotClear, () => {
        BackgroundStore.getState().clearBgImageData();
        BackgroundStore.getState().setImage(null);
        // Another monitor ended the capture while this one had the editor
        // open: its drawings go, and its Destroy signal finds no ending to
        // finish, so nothing is hidden twice.
        if (ScreenStore.getState().operation === "leafer") {
          clearEditor();
          ScreenStore.getState().setOperation(undefined);
          dropClip();
        }
      }),
    );
    keep(
      onEvent(EVENTS.screenshotDrawn, () => {
        if (!BackgroundStore.getState().bgImageData.bgImageUrl || reportedRef.current) return;
        ScreenStore.getState().setCanDraw(false);
        ScreenStore.getState().setCursor("default");
      }),
    );
    // After the subscriptions: the core takes calls in order, so they stand
    // before it may capture for this page.
    commands.screenshotPanelLoadedEvent();

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      void actions.cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      unlisten.forEach((u) => u());
    };
  }, [actions, dropClip]);

  // The action handler: each new action once, cleared 10 ms later.
  useEffect(
    () =>
      ScreenshotEventStore.subscribe((s, prev) => {
        const ev = s.screenshotEvent;
        if (!ev || ev === prev.screenshotEvent) return;
        void actions.run(ev);
        window.setTimeout(() => {
          if (ScreenshotEventStore.getState().screenshotEvent === ev) ScreenshotEventStore.getState().resetEvent();
        }, 10);
      }),
    [actions],
  );

  // The first settled region of a capture is reported to the core.
  useEffect(() => {
    if (!bgImageUrl || reportedRef.current || isMove || !hasRegion(bounds)) return;
    reportedRef.current = true;
    commands.drawnScreenshotEvent();
  }, [bgImageUrl, bounds, isMove]);

  return actions;
}

// The capture file's address for the page. Each capture replaces the file
// under the same name, so its sequence number keeps one picture's address
// from standing for another's.
export function captureUrl(folder: string, fileName: string, seq: number): string {
  return `${convertFileSrc(`${folder.replace(/\/+$/, "")}/${fileName}`)}?capture=${seq}`;
}

// The panel's picture has loaded: the editor may use it, and the core hears
// once it is on screen.
export function pictureLoaded(img: HTMLImageElement) {
  if (BackgroundStore.getState().bgImageData.bgImageUrl !== img.getAttribute("src")) return;
  BackgroundStore.getState().setImage(img);
  void reportPainted(img);
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// The core shows the frozen picture over the page until the page's own is on
// screen: decoded, then one whole frame painted with it (the callback of the
// second frame runs after the first has gone out). A picture replaced or
// dropped in the meantime (a new capture, the end of this one) is not
// reported, so it never takes away the still picture of the next capture.
export async function reportPainted(
  img: HTMLImageElement,
  deps: { frame: () => Promise<void>; report: () => void } = {
    frame: nextFrame,
    report: commands.screenshotPaintedEvent,
  },
) {
  const src = img.getAttribute("src");
  const current = () => BackgroundStore.getState().bgImageData.bgImageUrl === src;
  try {
    if (typeof img.decode === "function") await img.decode();
  } catch {
    // A picture that cannot be decoded shows as far as it can: the page reports
    // all the same rather than leave the still picture over it.
  }
  if (!current()) return;
  await deps.frame();
  await deps.frame();
  if (current()) deps.report();
}

