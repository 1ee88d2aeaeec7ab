// The dialog's size follows its content: 240 high while the content needs
// at most 159 px, then the content's height plus the fixed parts, up to a
// content of 518 px, beyond which the content scrolls.
export const DIALOG_WIDTH = 420;
export const DIALOG_HEIGHT = 240;
export const MAX_CONTENT_HEIGHT = 518;
export const GROW_FROM = 159;
// 16 px top padding, the 24-px title row, the divider with its margins (25 px)
// and the 16-px bottom spacer.
export const FIXED_HEIGHT = 81;
// How far from the bottom the view may be before the scroll-down button shows.
export const NEAR_BOTTOM = 10;

export interface Size {
  width: number;
  height: number;
}

// The window size for a content area of that height, or nothing: the window
// keeps its size.
export function windowSizeFor(contentHeight: number): Size | undefined {
  if (!(contentHeight > GROW_FROM)) return undefined;
  return { width: DIALOG_WIDTH, height: Math.min(contentHeight, MAX_CONTENT_HEIGHT) + FIXED_HEIGHT };
}

// On a change of the content's height: a full area whose answer is still
// arriving shows the button (nothing hides it here).
export const scrollDownAfterResize = (scrollHeight: number, chatDone: boolean): boolean =>
  scrollHeight >= MAX_CONTENT_HEIGHT && !chatDone;

// On a scroll: shown while the view is more than 10 px above the bottom.
export const scrollDownAfterScroll = (scrollHeight: number, scrollTop: number, clientHeight: number): boolean =>
  scrollHeight - scrollTop > clientHeight + NEAR_BOTTOM;
