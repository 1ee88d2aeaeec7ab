// The QR list: the codes of a "qrcode" payload, their counts and caption,
// and which of them may be opened.
import type { QrCodeData } from "../shared/commands";
import { texts } from "../shared/texts";

export interface QrList {
  urlCount: number;
  textCount: number;
  list: QrCodeData[];
}

// The payload's JSON list; entries that are not codes are dropped.
export function parseQrList(json: string): QrList {
  const parsed: unknown = json ? JSON.parse(json) : [];
  const list = (Array.isArray(parsed) ? parsed : []).filter(
    (c): c is QrCodeData => c !== null && typeof c === "object" && typeof (c as QrCodeData).content === "string",
  );
  return {
    urlCount: list.filter((c) => c.codeType === "url").length,
    textCount: list.filter((c) => c.codeType === "text").length,
    list,
  };
}

// Only with more than one code.
export const qrCaption = ({ list, urlCount, textCount }: QrList): string | undefined =>
  list.length > 1 ? texts.qrcodeCaption(list.length, urlCount, textCount) : undefined;

// A code's content goes to the browser only as a web address.
export function isOpenableUrl(content: string): boolean {
  try {
    const { protocol } = new URL(content);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}
