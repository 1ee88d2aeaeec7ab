// What a thumbnail's file name says of the capture it stands for.
import { formatDuration } from "../../shared/duration";
import { RECORDINGS_FOLDER, SCREENSHOTS_FOLDER, THUMBNAILS_FOLDER } from "../../shared/labels";
import { texts } from "../../shared/texts";

export const CaptureFolder = {
  THUMBNAILS: THUMBNAILS_FOLDER,
  SCREENSHOTS: SCREENSHOTS_FOLDER,
  SCREEN_RECORDINGS: RECORDINGS_FOLDER,
} as const;

export type FileType = "png" | "mp4" | "gif";

export interface GalleryItem {
  // The capture's time stamp (0 for a name without one). The picture its
  // tile shows is kept apart (TilePictures), by `fileName`.
  date: number;
  thumbnailPath: string;
  // The capture's file, relative to the local data folder.
  path: string;
  fileName: string;
  fileType: FileType;
  duration?: number;
  durationFormat?: string;
}

const STAMPED = /^(\d{13})(?:_[^.]+)?\.png$/;

export function timestampOfName(name: string): number {
  const m = STAMPED.exec(name);
  return m ? Number(m[1]) : 0;
}

export function itemFromThumbnailName(name: string): GalleryItem {
  const date = timestampOfName(name);
  const base = { date, thumbnailPath: `${CaptureFolder.THUMBNAILS}/${name}`, fileName: name };
  if (name.includes("_gif")) {
    return { ...base, fileType: "gif", path: `${CaptureFolder.SCREEN_RECORDINGS}/${date}.gif` };
  }
  const clip = /_(\d+)s/.exec(name);
  if (clip) {
    const duration = Number(clip[1]);
    return {
      ...base,
      fileType: "mp4",
      path: `${CaptureFolder.SCREEN_RECORDINGS}/${date}.mp4`,
      duration,
      durationFormat: formatDuration(duration, "minute"),
    };
  }
  return { ...base, fileType: "png", path: `${CaptureFolder.SCREENSHOTS}/${name}` };
}

// Newest first; names without a time stamp last; equal stamps keep their order.
export function sortThumbnailNames(names: readonly string[]): string[] {
  return names
    .map((name, i) => ({ name, i, t: timestampOfName(name) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((e) => e.name);
}

export const badgeText = (item: GalleryItem): string | undefined =>
  item.fileType === "gif" ? texts.gif : item.fileType === "mp4" ? item.durationFormat : undefined;

// "确定要删除这条视频吗？" for an MP4 recording, "确定要删除这张图片吗？" otherwise.
export const deleteQuestion = (type: FileType) => `确定要删除这${type === "mp4" ? "条视频" : "张图片"}吗？`;

// "该视频已损坏" for an MP4 recording, "该图片已损坏" for a picture or GIF.
export const damagedText = (type: FileType) => `该${type === "mp4" ? "视频" : "图片"}已损坏`;

// A tile shows the full picture only for a screenshot whose thumbnail is more
// than twice as wide as high or as high as wide.
export const showsFullImage = (type: FileType, width: number, height: number) =>
  type === "png" && (width > 2 * height || height > 2 * width);
