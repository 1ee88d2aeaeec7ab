// Node ids of the editor's scene: the background, the pixelated copy under
// it, and the dim layer of the highlights.
export const BG_GROUP_ID = "bgGroup";
export const BG_ID = "bg";
export const EXTRA_ID = "extra";
export const MOSAIC_IMAGE_ID = "masaic";
export const DIM_ID = "hight";
export const DIM_RECT_ID = "hightlightBgRect";
