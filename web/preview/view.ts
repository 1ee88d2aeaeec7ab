// The preview window's view of its picture: zoom, turn and mirrors, the view
// buttons' requests, the zoom slider's scale, the one transform the picture is
// drawn with, and the operations that make the working copy lie the same way.

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 0.1;

export interface ViewState {
  scale: number;
  // Degrees, in steps of 90 either way, without bound.
  rotate: number;
  scaleX: 1 | -1;
  scaleY: 1 | -1;
  imageName: string;
}

export const initialView = (imageName = ""): ViewState => ({ scale: 1, rotate: 0, scaleX: 1, scaleY: 1, imageName });

// The names of the view buttons' requests, in the bar's order.
export type ViewRequest =
  | "enlarge"
  | "reduce"
  | "originalSize"
  | "windowSize"
  | "horizontalFlip"
  | "verticalFlip"
  | "rotateCounterclockwise"
  | "rotateClockwise"
  | "previous"
  | "next";

export interface Size {
  width: number;
  height: number;
}

// Two decimals, so that repeated steps land on whole percentages.
export const roundZoom = (z: number): number => Math.round(z * 100) / 100;
export const clampZoom = (z: number): number => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
const settle = (z: number) => clampZoom(roundZoom(z));

// The zoom as the slider's label shows it: × 100, rounded down, then "%".
export const zoomLabel = (scale: number): string => `${Math.floor(scale * 100 + 1e-6)}%`;

// The rotation taken modulo 360 into 0 … 359 (−90 is 270).
export const quarterOf = (rotate: number): number => ((rotate % 360) + 360) % 360;

// The zoom that fits the unrotated picture (in points) into the area: by width
// when the picture is relatively wider, else by height; cut to two decimals so
// that it stays inside.
export function fitZoom(picture: Size, area: Size): number {
  if (picture.width <= 0 || picture.height <= 0 || area.width <= 0 || area.height <= 0) return 1;
  const wider = picture.width / picture.height > area.width / area.height;
  const z = wider ? area.width / picture.width : area.height / picture.height;
  return clampZoom(Math.floor(z * 100 + 1e-6) / 100);
}

// One view request. "windowSize" needs the fitting zoom; "previous" and "next"
// leave the view as it is (the gallery picks the picture).
export function applyViewRequest(view: ViewState, request: ViewRequest, fit = 1): ViewState {
  switch (request) {
    case "enlarge":
      return view.scale >= MAX_ZOOM ? view : { ...view, scale: settle(view.scale + ZOOM_STEP) };
    case "reduce":
      return view.scale <= MIN_ZOOM ? view : { ...view, scale: settle(view.scale - ZOOM_STEP) };
    case "originalSize":
      return { ...view, scale: 1, rotate: 0, scaleX: 1, scaleY: 1 };
    case "windowSize":
      return { ...view, scale: clampZoom(fit) };
    case "horizontalFlip":
      return { ...view, scaleX: view.scaleX === 1 ? -1 : 1 };
    case "verticalFlip":
      return { ...view, scaleY: view.scaleY === 1 ? -1 : 1 };
    case "rotateCounterclockwise":
      return { ...view, rotate: view.rotate - 90 };
    case "rotateClockwise":
      return { ...view, rotate: view.rotate + 90 };
    default:
      return view;
  }
}

// One wheel notch: down (positive) zooms out, up zooms in.
export function wheelZoom(scale: number, deltaY: number): number {
  if (deltaY === 0) return scale;
  return settle(scale + (deltaY > 0 ? -ZOOM_STEP : ZOOM_STEP));
}

// ---- the zoom slider: its left half covers 0 … 1, its right half 1 … 8 ---------

// Where the fill ends and the thumb stands, in percent of the track.
export const sliderPercent = (scale: number): number => (scale <= 1 ? scale * 50 : (scale - 1) * 7.14 + 50);

// The zoom at a fraction of the track (clamped to 0 … 1).
export function zoomAtFraction(p: number): number {
  const f = Math.min(1, Math.max(0, p));
  return settle(f <= 0.5 ? 2 * f : 1 + (f - 0.5) * 14);
}

// ---- drawing and the working copy -----------------------------------------------

// The picture's transform about its centre: the mirrors first, then the turn,
// then the zoom (CSS applies the list from the right).
export const pictureTransform = (v: ViewState): string =>
  `scale(${v.scale}) rotate(${quarterOf(v.rotate)}deg) scale(${v.scaleX}, ${v.scaleY})`;

// The operations that lay the working copy as the picture is shown, in the
// order of the transform: the mirrors, then the turn.
export function operationsOf(v: ViewState): string[] {
  const ops: string[] = [];
  if (v.scaleX === -1) ops.push("fliph");
  if (v.scaleY === -1) ops.push("flipv");
  const q = quarterOf(v.rotate);
  if (q === 90) ops.push("rotate90");
  else if (q === 180) ops.push("rotate180");
  else if (q === 270) ops.push("rotate270");
  return ops;
}

const quarterTurned = (rotate: number) => {
  const q = quarterOf(rotate);
  return q === 90 || q === 270;
};

// The editor box: the picture's point size, width and height swapped when the
// picture lies on its side.
export const editorBox = (picture: Size, rotate: number): Size =>
  quarterTurned(rotate) ? { width: picture.height, height: picture.width } : { ...picture };

// What the picture covers on the screen, turned and zoomed.
export function shownSize(picture: Size, v: ViewState): Size {
  const box = editorBox(picture, v.rotate);
  return { width: box.width * v.scale, height: box.height * v.scale };
}

// The scrolled content of the image area: the area itself, or what the shown
// picture covers where that is larger, so that every part of it can be reached.
export const stageSize = (shown: Size, area: Size): Size => ({
  width: Math.max(area.width, shown.width),
  height: Math.max(area.height, shown.height),
});

// The scroll position that puts the stage's centre in the area's centre.
export const centredScroll = (stage: Size, area: Size) => ({
  left: Math.max(0, (stage.width - area.width) / 2),
  top: Math.max(0, (stage.height - area.height) / 2),
});
