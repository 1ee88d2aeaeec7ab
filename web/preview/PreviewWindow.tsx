// The preview window's page: a saved capture to look at, turn, mirror and
// page through, and an edit mode with the annotation editor over a working
// copy laid the same way.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { FloatButton } from "antd";
import { showOtherImage } from "../shared/commands";
import { IconFont } from "../shared/icons/IconFont";
import { backgroundClass, isLowMacOS } from "../shared/platform";
import { texts } from "../shared/texts";
import { useSystemTheme } from "../shared/theme";
import {
  AnnotationCanvas,
  AnnotationToolbarButtons,
  ClearStore,
  ScreenStore,
  ToolKind,
  ToolStore,
  useHostSignals,
} from "../editor";
import { ImageArea, type ImageAreaHandle } from "./ImageArea";
import { TopBar } from "./TopBar";
import { usePreviewPageStore, usePreviewViewStore } from "./stores";
import { usePreviewSession } from "./usePreviewSession";
import { useWorkingCopy } from "./useWorkingCopy";
import { editorBox as boxFor, fitZoom, type Size, type ViewRequest } from "./view";

function PreviewToolbar() {
  const appearance = useSystemTheme();
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <div
      id="operation-btn"
      className={appearance === "dark" ? "screenshots-operations" : "screenshots-operations-light"}
      onMouseDown={stop}
      onDoubleClick={stop}
    >
      <AnnotationToolbarButtons />
    </div>
  );
}

export function PreviewWindow() {
  const appearance = useSystemTheme();
  const mode = usePreviewPageStore((s) => s.mode);
  const pictureUrl = usePreviewPageStore((s) => s.pictureUrl);
  const rotate = usePreviewViewStore((s) => s.rotate);
  const isClear = ClearStore((s) => s.isClear);
  const [picture, setPicture] = useState<Size | null>(null);
  const area = useRef<ImageAreaHandle | null>(null);
  const onArea = useCallback((h: ImageAreaHandle) => (area.current = h), []);

  // A new address: the picture's size is known again once it has loaded.
  useLayoutEffect(() => setPicture(null), [pictureUrl]);

  const { clipImage, mosaicImage } = useWorkingCopy();
  const box = picture ? boxFor(picture, rotate) : null;
  const editorShown = mode === "edit" && !!clipImage && !!mosaicImage && !!box && box.width > 0 && box.height > 0;
  const mounted = useRef(false);
  useLayoutEffect(() => {
    mounted.current = editorShown;
  }, [editorShown]);
  const editorMounted = useCallback(() => mounted.current, []);
  usePreviewSession(editorMounted);
  const handleLeaferEvent = useHostSignals();

  // The editor opens with the rectangle tool (no tool before macOS 13); the
  // QR-code button stays hidden, since the page never clears `isMove`.
  useEffect(() => {
    if (!editorShown) return;
    ScreenStore.getState().setOperation("leafer");
    if (!isLowMacOS()) ToolStore.getState().setToolBarState(ToolKind.Rect);
    return () => {
      ScreenStore.getState().setOperation(undefined);
      ToolStore.getState().setToolBarState(ToolKind.Select);
    };
  }, [editorShown]);

  const onView = (request: ViewRequest) => {
    if (!usePreviewPageStore.getState().pictureUrl) return;
    if (request === "previous" || request === "next") {
      const url = usePreviewPageStore.getState().imgUrl;
      showOtherImage(request, url).catch((e) => console.error("切换图片失败:", e));
      return;
    }
    const fit = request === "windowSize" && picture && area.current ? fitZoom(picture, area.current.areaSize()) : 1;
    usePreviewViewStore.getState().request(request, fit);
    if (request === "originalSize" || request === "windowSize") area.current?.centre();
  };

  return (
    <div
      className={`preview-window ${backgroundClass()} preview-${appearance}`}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div className="preview-container">
        <TopBar onView={onView} />
        <ImageArea
          picture={picture}
          onPictureLoaded={setPicture}
          editorBox={editorShown ? box : null}
          handle={onArea}
          editor={
            editorShown && (
              <AnnotationCanvas
                clipImage={clipImage}
                mosaicImage={mosaicImage}
                isClear={isClear}
                containerClassName="leafer-container"
                handleLeaferEvent={handleLeaferEvent}
              />
            )
          }
        />
        {mode === "preview" && pictureUrl && (
          <FloatButton
            className="preview-edit-button"
            type="primary"
            shape="circle"
            aria-label={texts.edit}
            icon={<IconFont type="icon-EditOutlined" />}
            onClick={() => usePreviewPageStore.getState().startEdit()}
          />
        )}
        {mode === "edit" && <PreviewToolbar />}
      </div>
    </div>
  );
}
