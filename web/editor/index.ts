// Public face of the annotation editor for the pages that host it.
export { AnnotationCanvas, type AnnotationCanvasProps } from "./AnnotationCanvas";
export { exportMask, exportComposite } from "./exporter";
export { useMosaicImage, pixelate, type MosaicImageHook } from "./useMosaicImage";
export { handleHostSignal, useHostSignals } from "./hostSignals";
export { undo, clearEditor } from "./history";
export * from "./stores";
export * from "./types";
export { SIZES, COLORS, DEFAULT_COLOR } from "./records";
export * from "./toolbar";
