// What "set_preview_data" does to the page: the picture it names, the mode it
// asks for, and whether the view starts afresh.
import type { PreviewMode } from "../shared/commands";

export type { PreviewMode };

// The payload of "set_preview_data".
export interface PreviewData {
  imgUrl: string;
  imageName: string;
  monitorId: string;
  mode: string;
}

export interface PageState {
  // The asset address of the saved capture shown; empty before the first.
  imgUrl: string;
  // Its file name in `Screenshots`.
  imageName: string;
  // The primary monitor's id, the dialog's window id.
  monitorId: string;
  mode: PreviewMode;
  requestedMode: PreviewMode;
  // A working copy was asked for in this edit; no second request is made.
  workingCopyRequested: boolean;
}

export const initialPage = (): PageState => ({
  imgUrl: "",
  imageName: "",
  monitorId: "",
  mode: "preview",
  requestedMode: "preview",
  workingCopyRequested: false,
});

export interface Received {
  page: PageState;
  // A different picture: zoom 1, no turn, no mirrors.
  freshView: boolean;
}

// The file an asset address shows: the address without its query, since the
// gallery and this page add "?v=" or "?t=" to read a rewritten file afresh.
export const pictureOf = (url: string): string => url.replace(/[?#].*$/, "");

// The page after "set_preview_data". The same picture sent again keeps its
// turn and mirrors and only switches the mode; a different one starts with a
// fresh view. A switch into edit mode asks for a working copy (unless one was
// asked for already), which the page does on entering edit mode. Whether two
// addresses show the same picture is decided without their queries, so a
// picture reopened after it was saved again still switches its mode.
export function receivePreviewData(prev: PageState, data: PreviewData): Received {
  const page: PageState = { ...prev, imageName: data.imageName, monitorId: data.monitorId, imgUrl: data.imgUrl };
  page.requestedMode = data.mode === "edit" ? "edit" : "preview";
  // A new request for a working copy, except for an edit already under way
  // on the first picture ever shown.
  if (page.requestedMode === "preview" || prev.imgUrl !== "") page.workingCopyRequested = false;
  const freshView =
    data.imgUrl !== "" && (data.imageName !== prev.imageName || pictureOf(data.imgUrl) !== pictureOf(prev.imgUrl));
  if (freshView) page.workingCopyRequested = false;
  if (data.imgUrl !== "") page.mode = page.requestedMode;
  return { page, freshView };
}
