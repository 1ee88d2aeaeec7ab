// Page URLs of local files, in one form everywhere: the asset address of the
// absolute path, with "?v=<ms>" when a file was written again under its name.
import { convertFileSrc } from "../../shared/fw/asset";

export const pageUrlOf = (absolutePath: string) => convertFileSrc(absolutePath);

export const versioned = (url: string, ms: number) => `${url}?v=${ms}`;

// The absolute path a page URL shows, its query dropped; undefined for an
// address that is no asset address.
export function pathOfPageUrl(url: string): string | undefined {
  const m = /^asset:\/\/localhost\/([^?#]*)/.exec(url);
  if (!m) return undefined;
  try {
    const path = decodeURIComponent(m[1]);
    return path.startsWith("/") ? path : `/${path}`;
  } catch {
    return undefined;
  }
}

export const joinPath = (dir: string, relative: string) => `${dir.replace(/\/+$/, "")}/${relative}`;
