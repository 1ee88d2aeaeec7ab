// Hosts the annotation editor over a known picture for the browser tests.
// Not a page of the product: the Vite dev server serves it to Playwright only.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import hotkeys from "hotkeys-js";
import {
  AnnotationCanvas,
  UndoButton,
  exportComposite,
  exportMask,
  undo,
  useClearStore,
  useBrushStore,
  CanvasEventKind,
  useEditorStore,
  useHistoryStore,
  useMosaicImage,
  useScreenStore,
  useToolStore,
  ToolKind,
} from "../../editor";

const params = new URLSearchParams(location.search);
const W = Number(params.get("w") ?? 101);
const H = Number(params.get("h") ?? 50);

// "dct": the desktop's double-click time the framework answers. Without it the
// page has no framework at all, as outside the application.
const dct = params.get("dct");
if (dct !== null) {
  window.webkit = {
    messageHandlers: {
      fw: {
        postMessage: async (text: string) => {
          const { cmd } = JSON.parse(text) as { cmd: string };
          return JSON.stringify(
            cmd === "plugin:os|double_click_time" ? { ok: true, value: Number(dct) } : { ok: false, error: `${cmd} is not in this page` },
          );
        },
      },
    },
  };
}

// A picture of the region's physical size: opaque stripes.
async function picture(): Promise<string> {
  const ratio = window.devicePixelRatio;
  const c = document.createElement("canvas");
  c.width = Math.round(W * ratio);
  c.height = Math.round(H * ratio);
  const g = c.getContext("2d")!;
  for (let x = 0; x < c.width; x++) {
    g.fillStyle = `rgb(${(x * 5) % 256}, ${(x * 3) % 256}, 200)`;
    g.fillRect(x, 0, 1, c.height);
  }
  const blob = await new Promise<Blob | null>((r) => c.toBlob(r, "image/png"));
  return URL.createObjectURL(blob!);
}

const signals: string[] = [];

function Host() {
  const { setCroppedImageUrlFn, croppedImageUrl, mosaicBlobUrl } = useMosaicImage();
  const isClear = useClearStore((s) => s.isClear);
  const operation = useScreenStore((s) => s.operation);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    picture().then(setCroppedImageUrlFn);
  }, [setCroppedImageUrlFn]);
  useEffect(() => {
    useScreenStore.getState().setOperation("leafer");
  }, []);
  const mounted = !!croppedImageUrl && mosaicBlobUrl.length > 0 && operation === "leafer";
  useEffect(() => {
    if (!mounted) return;
    const t = setInterval(() => {
      if (useEditorStore.getState().app) {
        setReady(true);
        clearInterval(t);
      }
    }, 20);
    return () => clearInterval(t);
  }, [mounted]);
  return (
    <>
      <div id="box" style={{ width: W, height: H }} data-ready={ready ? "1" : "0"}>
        {mounted ? (
          <AnnotationCanvas
            clipImage={croppedImageUrl!}
            mosaicImage={mosaicBlobUrl[0]}
            isClear={isClear}
            handleLeaferEvent={(e) => {
              if (e) signals.push(e);
              if (e === CanvasEventKind.Destroy) {
                useScreenStore.getState().setOperation(undefined);
                useClearStore.getState().resetEvent();
              }
            }}
          />
        ) : null}
      </div>
      <div id="operation-btn" style={{ position: "absolute", left: 20, top: 30 + H + 10 }}>
        <UndoButton />
      </div>
    </>
  );
}

// Hooks for the tests.
declare global {
  interface Window {
    __editorTest: unknown;
  }
}
window.__editorTest = {
  setTool: (t: keyof typeof ToolKind) => useToolStore.getState().setToolBarState(ToolKind[t]),
  exportMask,
  exportComposite,
  undo,
  historyLength: () => useHistoryStore.getState().history.length,
  selectedIds: () => {
    const app = useEditorStore.getState().app as { editor: { list: Array<{ id?: string }> } } | null;
    return (app?.editor.list ?? []).map((el) => el.id ?? "");
  },
  attr: (id: string, key: string) => {
    const app = useEditorStore.getState().app as { tree: { findId: (id: string) => Record<string, unknown> | undefined } } | null;
    const el = app?.tree.findId(id);
    return el ? el[key] : undefined;
  },
  dimChildren: () => {
    const app = useEditorStore.getState().app as { tree: { findId: (id: string) => { children: unknown[] } | undefined } } | null;
    return app?.tree.findId("hight")?.children.length ?? -1;
  },
  highlightIds: () => {
    const app = useEditorStore.getState().app as { tree: { findId: (id: string) => { children: Array<{ id?: string }> } | undefined } } | null;
    return (app?.tree.findId("hight")?.children ?? []).map((c) => c.id ?? "").filter((id) => id !== "hightlightBgRect");
  },
  pickColor: (c: string) => {
    useBrushStore.getState().setBrushColor(null);
    setTimeout(() => useBrushStore.getState().setBrushColor(c), 0);
  },
  signals: () => [...signals],
  clear: () => useClearStore.getState().triggerClearEvent(),
  mounted: () => useEditorStore.getState().app !== null,
  boundKeys: () => hotkeys.getAllKeyCodes().length,
  markers: () => {
    type Node = { id?: string; x?: number; visible?: boolean; text?: string; children?: Node[] };
    const app = useEditorStore.getState().app as { tree: { children: Node[] } } | null;
    const all = (n: Node): Node[] => [n, ...(n.children ?? []).flatMap(all)];
    return (app?.tree.children ?? [])
      .filter((g) => g.id?.startsWith("serialNumberBox&"))
      .map((g) => {
        const parts = all(g);
        const part = (prefix: string) => parts.find((p) => p.id?.startsWith(prefix));
        return {
          number: String(part("serialNumberCircleText&")?.text),
          labelX: part("serialNumberTextBox&")?.x,
          labelVisible: part("serialNumberTextBox&")?.visible !== false,
        };
      });
  },
  shapeIds: () => {
    const app = useEditorStore.getState().app as { tree: { children: Array<{ id?: string }> } } | null;
    return app ? app.tree.children.map((c) => c.id ?? "").filter((id) => id && id !== "bgGroup" && id !== "masaic") : [];
  },
};

createRoot(document.getElementById("root")!).render(<Host />);
