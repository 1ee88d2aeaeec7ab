// The gallery of saved captures: loading, the tile pictures, new files,
// opening, copying, deleting, retention and clearing. What the page and the
// core provide comes in through `GalleryDeps`, so the steps can be checked
// without a page.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorLabels, texts } from "../../shared/texts";
import {
  findItem,
  groupByDay,
  navigationOrder,
  neighbourIndex,
  withItemChanged,
  withRecentItem,
  withoutItems,
  type Gallery,
} from "./groups";
import { CaptureFolder, damagedText, deleteQuestion, itemFromThumbnailName, showsFullImage, sortThumbnailNames, type GalleryItem } from "./names";
import { cutoff, expires, retentionDays } from "./retention";
import { joinPath, pageUrlOf, pathOfPageUrl, versioned } from "./urls";

export interface GalleryFiles {
  // Paths relative to the local data folder.
  readDir(path: string): Promise<Array<{ name: string }>>;
  exists(path: string): Promise<boolean>;
  remove(path: string, recursive?: boolean): Promise<void>;
  readBase64(path: string): Promise<string>;
}

export interface GalleryDeps {
  files: GalleryFiles;
  localDataDir(): Promise<string>;
  // The natural size of the picture at a page URL, once decoded.
  decodeImage(url: string): Promise<{ width: number; height: number }>;
  showPreviewWindow(imgUrl: string, imageName: string, mode: "preview" | "edit"): Promise<void>;
  openPath(absolutePath: string): Promise<void>;
  writeImage(base64Png: string): Promise<void>;
  copyFileToClipboard(absolutePath: string): Promise<void>;
  toast(type: "success" | "error", message: string): Promise<void>;
  ensureCaptureFolders(): Promise<void>;
  readSaveTime(): Promise<unknown>;
  message: { success(text: string): void; error(text: string): void; warning(text: string): void };
  confirm(title: string, content: string): Promise<boolean>;
  // The pause of the tile loader between two pictures.
  nextTile(): Promise<void>;
  now(): Date;
  logError(label: string, error: unknown): void;
}

export interface GalleryState {
  gallery: Gallery;
}

export class GalleryService {
  readonly store: StoreApi<GalleryState> = createStore<GalleryState>(() => ({ gallery: [] }));
  private retentionAtStartDone = false;
  private dir: Promise<string> | undefined;

  constructor(private readonly deps: GalleryDeps) {}

  get gallery(): Gallery {
    return this.store.getState().gallery;
  }
  private set(gallery: Gallery) {
    this.store.setState({ gallery });
  }

  private async absolute(relative: string): Promise<string> {
    this.dir ??= this.deps.localDataDir().catch((e) => {
      this.dir = undefined;
      throw e;
    });
    return joinPath(await this.dir, relative);
  }

  private async thumbnailUrl(item: GalleryItem) {
    return pageUrlOf(await this.absolute(item.thumbnailPath));
  }

  // The capture file's page URL once it is known to exist, else undefined.
  async fileUrlOf(item: GalleryItem): Promise<string | undefined> {
    if (!(await this.deps.files.exists(item.path))) return undefined;
    return pageUrlOf(await this.absolute(item.path));
  }

  // A file already gone counts as removed.
  private async removeIfPresent(path: string): Promise<void> {
    try {
      await this.deps.files.remove(path);
    } catch (e) {
      let present = true;
      try {
        present = await this.deps.files.exists(path);
      } catch {
        // the removal's own error is the one to report
      }
      if (present) throw e;
    }
  }

  // The picture a tile shows once its thumbnail has decoded.
  private async tileUrl(item: GalleryItem): Promise<string> {
    const thumb = await this.thumbnailUrl(item);
    const { width, height } = await this.deps.decodeImage(thumb);
    if (showsFullImage(item.fileType, width, height)) return (await this.fileUrlOf(item)) ?? "";
    return thumb;
  }

  async loadGallery(): Promise<void> {
    try {
      let names: string[];
      try {
        names = (await this.deps.files.readDir(CaptureFolder.THUMBNAILS)).map((e) => e.name);
      } catch (e) {
        this.deps.logError(errorLabels.readGallery, e);
        this.set([]);
        return;
      }
      const items = sortThumbnailNames(names).map(itemFromThumbnailName);
      this.set(groupByDay(items, this.deps.now()));
      void this.retentionAtStart();
      await this.loadTiles(items);
    } catch (e) {
      this.deps.logError(errorLabels.readGallery, e);
    }
  }

  // One picture at a time, newest first, yielding to the web view between two.
  private async loadTiles(items: readonly GalleryItem[]): Promise<void> {
    for (const item of items) {
      // Gone meanwhile (retention, a deletion): nothing to show.
      if (!findItem(this.gallery, item.fileName)) continue;
      try {
        const url = await this.tileUrl(item);
        if (url) this.set(withItemChanged(this.gallery, item.fileName, (i) => (i.url ? i : { ...i, url })));
      } catch (e) {
        this.deps.logError(errorLabels.processFile, e);
      }
      await this.deps.nextTile();
    }
  }

  // Once per page start, the first time the gallery holds a group.
  private async retentionAtStart(): Promise<void> {
    if (this.retentionAtStartDone || this.gallery.length === 0) return;
    this.retentionAtStartDone = true;
    let value: unknown;
    try {
      value = await this.deps.readSaveTime();
    } catch (e) {
      this.deps.logError(errorLabels.readSettings, e);
      return;
    }
    await this.applyRetention(value);
  }

  // "file_saved": the thumbnail of a capture just written.
  async onFileSaved(name: string): Promise<void> {
    if (findItem(this.gallery, name)) return this.refreshItem(name);
    const item = itemFromThumbnailName(name);
    let url: string;
    try {
      url = await this.tileUrl(item);
    } catch (e) {
      this.deps.logError(errorLabels.processFile, e);
      return;
    }
    this.set(withRecentItem(this.gallery, { ...item, url }));
    await this.retentionAtStart();
  }

  // The file was written again under its name: the tile shows it anew, or
  // keeps its placeholder when the file is not there.
  async refreshItem(name: string): Promise<void> {
    const item = findItem(this.gallery, name);
    if (!item) return;
    this.set(withItemChanged(this.gallery, name, (i) => ({ ...i, url: "" })));
    let url: string | undefined;
    try {
      url = await this.fileUrlOf(item);
    } catch (e) {
      this.deps.logError(errorLabels.processFile, e);
    }
    if (url) {
      const shown = versioned(url, this.deps.now().getTime());
      this.set(withItemChanged(this.gallery, name, (i) => ({ ...i, url: shown })));
    }
  }

  async openItem(item: GalleryItem, mode: "preview" | "edit" = "preview"): Promise<void> {
    let url: string | undefined;
    try {
      url = await this.fileUrlOf(item);
    } catch (e) {
      this.deps.logError(errorLabels.processFile, e);
      return;
    }
    if (!url) {
      this.deps.message.warning(damagedText(item.fileType));
      try {
        await this.removeIfPresent(item.thumbnailPath);
      } catch (e) {
        this.deps.logError(errorLabels.removeThumbnail, e);
        return;
      }
      await this.loadGallery();
      return;
    }
    if (item.fileType === "png") {
      await this.deps.showPreviewWindow(url, item.fileName, mode).catch((e) => this.deps.logError(errorLabels.openPreview, e));
    } else {
      await this.deps.openPath(await this.absolute(item.path)).catch((e) => this.deps.logError(errorLabels.openClip, e));
    }
  }

  async copyItem(item: GalleryItem): Promise<void> {
    try {
      if (item.fileType === "png") {
        await this.deps.writeImage(await this.deps.files.readBase64(item.path));
      } else {
        await this.deps.copyFileToClipboard(await this.absolute(item.path));
      }
      this.deps.message.success(texts.copied);
    } catch (e) {
      this.deps.logError(errorLabels.copy, e);
      this.deps.message.error(texts.copyFailed);
    }
  }

  // Asks first; the item goes only once its capture file is gone.
  async deleteItem(item: GalleryItem): Promise<void> {
    if (!(await this.deps.confirm(texts.confirmDeleteTitle, deleteQuestion(item.fileType)))) return;
    try {
      await this.removeIfPresent(item.path);
    } catch (e) {
      this.deps.logError(errorLabels.removeFile, e);
      this.deps.message.error(texts.deleteFailed);
      return;
    }
    try {
      await this.removeIfPresent(item.thumbnailPath);
    } catch (e) {
      this.deps.logError(errorLabels.noThumbnailOfFile, e);
    }
    this.set(withoutItems(this.gallery, (i) => i.fileName === item.fileName));
    this.deps.message.success(texts.deleted);
  }

  // "set_other_image": the preview window's previous or next item. A picture
  // replaces the one in the preview window; a recording opens in the system's
  // player, and the preview window keeps the picture it shows.
  async onOtherImage(opType: string, imageUrl: string): Promise<void> {
    const items = navigationOrder(this.gallery);
    if (items.length === 0) return;
    const wanted = pathOfPageUrl(imageUrl);
    const paths = await Promise.all(items.map((i) => this.absolute(i.path)));
    const n = neighbourIndex(items.length, wanted === undefined ? -1 : paths.indexOf(wanted), opType);
    if (n !== undefined) await this.openItem(items[n], "preview");
  }

  async applyRetention(value: unknown): Promise<void> {
    const days = retentionDays(value);
    if (days === undefined) return;
    const cut = cutoff(this.deps.now(), days);
    const leaving = navigationOrder(this.gallery).filter((i) => expires(i, cut));
    if (leaving.length === 0) return;
    this.set(withoutItems(this.gallery, (i) => expires(i, cut)));
    await Promise.all(
      leaving.map(async (item) => {
        try {
          await this.removeIfPresent(item.path);
        } catch (e) {
          this.deps.logError(errorLabels.removeImage, e);
          return;
        }
        try {
          await this.removeIfPresent(item.thumbnailPath);
        } catch (e) {
          this.deps.logError(errorLabels.noThumbnailOfImage, e);
        }
      }),
    );
  }

  async clearGallery(): Promise<void> {
    try {
      for (const folder of [CaptureFolder.SCREENSHOTS, CaptureFolder.THUMBNAILS]) {
        if (await this.deps.files.exists(folder)) await this.deps.files.remove(folder, true);
      }
      await this.deps.toast("success", texts.cleared);
      this.set([]);
    } catch (e) {
      this.deps.logError(errorLabels.clearGallery, e);
      await this.deps.toast("error", texts.clearFailed).catch(() => {});
    } finally {
      await this.deps.ensureCaptureFolders().catch(() => {});
    }
  }

  // "sync_save_setting": "clear", or the new retention value.
  onSaveSetting(value: unknown): Promise<void> {
    return value === "clear" ? this.clearGallery() : this.applyRetention(value);
  }
}
