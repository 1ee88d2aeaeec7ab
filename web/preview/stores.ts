// The preview page's stores: the page (which picture, which mode) and the
// view of the picture, with the last view button pressed.
import { create } from "zustand";
import { initialPage, receivePreviewData, type PageState, type PreviewData, type PreviewMode } from "./previewData";
import { applyViewRequest, initialView, type ViewRequest, type ViewState } from "./view";

export interface PreviewPageState extends PageState {
  // The address the picture loads: the current address, or the saved file's
  // with "?t=" after an edit was saved, so that it is read anew.
  pictureUrl: string;
  receive: (data: PreviewData) => boolean;
  setMode: (mode: PreviewMode) => void;
  // The edit button: a new working copy, then edit mode.
  startEdit: () => void;
  markWorkingCopyRequested: () => void;
  // After a save: the saved file is shown (and, saved under a new name, it is
  // the current picture from then on).
  showSaved: (pictureUrl: string, current?: { imgUrl: string; imageName: string }) => void;
}

export const usePreviewPageStore = create<PreviewPageState>((set, get) => ({
  ...initialPage(),
  pictureUrl: "",
  receive: (data) => {
    const prev = get();
    const { page, freshView } = receivePreviewData(prev, data);
    set({ ...page, pictureUrl: page.imgUrl !== prev.imgUrl ? page.imgUrl : prev.pictureUrl });
    return freshView;
  },
  setMode: (mode) => set({ mode }),
  startEdit: () => set({ workingCopyRequested: false, mode: "edit" }),
  markWorkingCopyRequested: () => set({ workingCopyRequested: true }),
  showSaved: (pictureUrl, current) => set({ pictureUrl, ...(current ?? {}) }),
}));

export interface PreviewViewState extends ViewState {
  previewEvent: ViewRequest | null;
  setView: (v: Partial<ViewState>) => void;
  resetView: (imageName?: string) => void;
  // A view button: carries the request out and names it until the next tick.
  request: (r: ViewRequest, fit?: number) => void;
}

export const usePreviewViewStore = create<PreviewViewState>((set, get) => ({
  ...initialView(),
  previewEvent: null,
  setView: (v) => set(v),
  resetView: (imageName) => set(initialView(imageName ?? get().imageName)),
  request: (r, fit) => {
    set({ ...applyViewRequest(currentView(), r, fit), previewEvent: r });
    setTimeout(() => {
      if (get().previewEvent === r) set({ previewEvent: null });
    }, 0);
  },
}));

// The view alone, without the store's actions.
export function currentView(): ViewState {
  const { scale, rotate, scaleX, scaleY, imageName } = usePreviewViewStore.getState();
  return { scale, rotate, scaleX, scaleY, imageName };
}
