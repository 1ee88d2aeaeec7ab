import { describe, expect, it } from "vitest";
import { initialPage, receivePreviewData, type PageState } from "./previewData";

const A = "asset://localhost/%2Fd%2FScreenshots%2F1.png";
const B = "asset://localhost/%2Fd%2FScreenshots%2F2.png";
const data = (imgUrl: string, imageName: string, mode: string) => ({ imgUrl, imageName, monitorId: "7", mode });
const showing = (p: Partial<PageState>): PageState => ({ ...initialPage(), imgUrl: A, imageName: "1.png", ...p });

describe("set_preview_data", () => {
  it.each([
    {
      what: "the first picture, to look at",
      prev: initialPage(),
      data: data(A, "1.png", "preview"),
      page: { mode: "preview", requestedMode: "preview", workingCopyRequested: false },
      freshView: true,
    },
    {
      what: "the first picture, to edit: edit mode, a working copy is to be made",
      prev: initialPage(),
      data: data(A, "1.png", "edit"),
      page: { mode: "edit", requestedMode: "edit", workingCopyRequested: false },
      freshView: true,
    },
    {
      what: "the same picture to edit: the view stays, the mode switches, a new working copy",
      prev: showing({ workingCopyRequested: true }),
      data: data(A, "1.png", "edit"),
      page: { mode: "edit", requestedMode: "edit", workingCopyRequested: false },
      freshView: false,
    },
    {
      what: "the same picture to look at while editing it: back to preview",
      prev: showing({ mode: "edit", requestedMode: "edit", workingCopyRequested: true }),
      data: data(A, "1.png", "preview"),
      page: { mode: "preview", requestedMode: "preview", workingCopyRequested: false },
      freshView: false,
    },
    {
      what: "the same picture read afresh after a save (a query added) is still the same picture",
      prev: showing({}),
      data: data(`${A}?v=1765000000000`, "1.png", "edit"),
      page: { mode: "edit", workingCopyRequested: false },
      freshView: false,
    },
    {
      what: "another picture while editing: a fresh view, its own working copy",
      prev: showing({ mode: "edit", requestedMode: "edit", workingCopyRequested: true }),
      data: data(B, "2.png", "edit"),
      page: { mode: "edit", requestedMode: "edit", workingCopyRequested: false, imgUrl: B, imageName: "2.png" },
      freshView: true,
    },
    {
      what: "another picture to look at (the gallery's next one)",
      prev: showing({ mode: "edit", requestedMode: "edit", workingCopyRequested: true }),
      data: data(B, "2.png", "preview"),
      page: { mode: "preview", requestedMode: "preview", workingCopyRequested: false, imgUrl: B },
      freshView: true,
    },
    {
      what: "no picture at all changes nothing shown",
      prev: initialPage(),
      data: data("", "", "edit"),
      page: { mode: "preview", requestedMode: "edit" },
      freshView: false,
    },
  ])("$what", ({ prev, data: d, page, freshView }) => {
    const r = receivePreviewData(prev, d);
    expect(r.freshView).toBe(freshView);
    expect(r.page).toMatchObject({ monitorId: "7", imgUrl: d.imgUrl, imageName: d.imageName, ...page });
  });
});
