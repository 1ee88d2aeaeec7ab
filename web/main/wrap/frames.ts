// The device frames the chooser offers, in display order. `wrap` is the frame
// picture's file name and the key of the core's frame table; phones and
// tablets are `isMobile`.
import { WRAPPER_BASE_URL } from "../../shared/config";
import { wrapPreviewName, wrapperAddress } from "../../shared/labels";

export interface WrapFrame {
  name: string;
  wrap: string;
  preview: string;
  isMobile?: boolean;
}

const frame = (name: string, wrap: string, isMobile?: boolean): WrapFrame => ({
  name,
  wrap,
  preview: wrapPreviewName(wrap),
  ...(isMobile ? { isMobile } : {}),
});

export const WRAP_FRAMES: readonly WrapFrame[] = [
  frame('MacBook Pro 13"', "MacBookPro13.png"),
  frame('MacBook Pro 14"', "MacBookPro14.png"),
  frame('MacBook Pro 15"', "MacBookPro15.png"),
  frame('MacBook Pro 16"', "MacBookPro16.png"),
  frame('iMac 24"', "iMac24.png"),
  frame('iMac 27"', "iMac27.png"),
  frame("XDR", "XDR.png"),
  frame("iPhone 13 ProMax", "iPhone13ProMax.png", true),
  frame("iPhone 16 ProMax", "iPhone16ProMax.png", true),
  frame("ipad Pro 11", "ipadPro11.png", true),
  frame("ipad Pro 13", "ipadPro13.png", true),
  frame("Dell XPS", "DellXPS.png"),
  frame("Dell", "Dell.png"),
  frame("Lenovo", "Lenovo.png"),
  frame("华为MateBook", "HWMateBook.png"),
];

export const previewAddress = (f: WrapFrame, base: string = WRAPPER_BASE_URL): string =>
  wrapperAddress(base, f.preview);
