// The gallery of saved captures: loading, the tile pictures, new files,
// opening, copying, deleting, retention and clearing. What the page and the
// core provide comes in through `GalleryDeps`, so the steps can be checked
// without a page.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorLabels, texts } from "../../shared/texts";
import { groupByDay, navigationOrder, neighbourIndex, withRecentItem, withoutItems, type Gallery } from "./groups";
import { CaptureFolder, damagedText, deleteQuestion, itemFromThumbnailName, showsFullImage, sortThumbnailNames, type GalleryItem } from "./names";
import { TilePictures } from "./pictures";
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
  // Resolves once the page has drawn what it holds now: work that can wait
  // (retention's removals) waits for it.
  afterPaint(): Promise<void>;
  now(): Date;
  logError(label: string, error: unknown): void;
}

export interface GalleryState {
  gallery: Gallery;
}

// How many captures retention removes at a time: enough to be done soon, few
// enough that the tiles' pictures and the user's own steps get their turn.
export const REMOVALS_AT_ONCE = 4;

// Runs `work` on every entry, at most `limit` at a time.
async function eachLimited<T>(entries: readonly T[], limit: number, work: (entry: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < entries.length) await work(entries[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, entries.length) }, worker));
}

export class GalleryService {
  // The days and their items; a tile's picture lives in `pictures`.
  readonly store: StoreApi<GalleryState> = createStore<GalleryState>(() => ({ gallery: [] }));
  readonly pictures = new TilePictures();
  private retentionAtStartDone = false;
  private dir: Promise<string> | undefined;
  // Every listed item by name, with its place in the navigation order.
  private index = new Map<string, { item: GalleryItem; order: number }>();
  // Tiles on screen, by name (a count: a tile may mount again before it goes).
  private readonly shown = new Map<string, number>();
  // Pictures worked out (shown, missing or failed) since the gallery was read:
  // not tried again when their tile comes back on screen.
  private readonly worked = new Set<string>();
  private loader: Promise<void> | null = null;

  constructor(private readonly deps: GalleryDeps) {}

  get gallery(): Gallery {
    return this.store.getState().gallery;
  }
  private set(gallery: Gallery) {
    const index = new Map<string, { item: GalleryItem; order: number }>();
    navigationOrder(gallery).forEach((item, order) => index.set(item.fileName, { item, order }));
    this.index = index;
    this.store.setState({ gallery });
  }

  findItem(name: string): GalleryItem | undefined {
    return this.index.get(name)?.item;
  }

  private dataDir(): Promise<string> {
    this.dir ??= this.deps.localDataDir().catch((e) => {
      this.dir = undefined;
      throw e;
    });
    return this.dir;
  }

  private async absolute(relative: string): Promise<string> {
    return joinPath(await this.dataDir(), relative);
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
      // Read again (a damaged file was opened): every tile is worked out anew.
      this.worked.clear();
      this.pictures.clear();
      this.set(groupByDay(items, this.deps.now()));
      this.startLoader();
      void this.retentionAtStart();
    } catch (e) {
      this.deps.logError(errorLabels.readGallery, e);
    }
  }

  // A tile came on screen: its picture is worked out when its turn comes.
  // The returned function says it left the screen.
  showTile(name: string): () => void {
    this.shown.set(name, (this.shown.get(name) ?? 0) + 1);
    this.startLoader();
    let gone = false;
    return () => {
      if (gone) return;
      gone = true;
      const n = (this.shown.get(name) ?? 1) - 1;
      if (n > 0) this.shown.set(name, n);
      else this.shown.delete(name);
    };
  }

  // Resolves once every tile on screen has had its picture worked out.
  async picturesDone(): Promise<void> {
    while (this.loader) await this.loader;
  }

  // The next picture to work out: a tile on screen without one, newest first.
  private nextWanted(): GalleryItem | undefined {
    let best: { item: GalleryItem; order: number } | undefined;
    for (const name of this.shown.keys()) {
      if (this.worked.has(name)) continue;
      const entry = this.index.get(name);
      if (entry && (!best || entry.order < best.order)) best = entry;
    }
    return best?.item;
  }

  private startLoader(): void {
    if (this.loader || !this.nextWanted()) return;
    // From the next microtask: the tiles that come on screen together are
    // all known by then, and the newest goes first.
    this.loader = Promise.resolve()
      .then(() => this.loadTiles())
      .finally(() => {
        this.loader = null;
        this.startLoader();
      });
  }

  // One picture at a time, yielding to the web view between two. Only tiles
  // on screen are worked out, so a tile's turn comes as soon in a large
  // gallery as in a small one and the page rests once the screen is done.
  private async loadTiles(): Promise<void> {
    for (let item = this.nextWanted(); item; item = this.nextWanted()) {
      const name = item.fileName;
      this.worked.add(name);
      try {
        const url = await this.tileUrl(item);
        // Set on the item of that name listed now, while it has none: a
        // refresh may have set it first, and the item may be gone.
        if (url && this.index.has(name) && !this.pictures.get(name)) this.pictures.set(name, url);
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
    if (this.index.has(name)) return this.refreshItem(name);
    const item = itemFromThumbnailName(name);
    let url: string;
    try {
      url = await this.tileUrl(item);
    } catch (e) {
      this.deps.logError(errorLabels.processFile, e);
      return;
    }
    // Saved twice while its thumbnail was read: one tile.
    if (this.index.has(name)) return this.refreshItem(name);
    this.worked.add(name);
    this.pictures.set(name, url);
    this.set(withRecentItem(this.gallery, item));
    await this.retentionAtStart();
  }

  // The file was written again under its name: the tile shows it anew, or
  // keeps its placeholder when the file is not there.
  async refreshItem(name: string): Promise<void> {
    const item = this.findItem(name);
    if (!item) return;
    this.worked.add(name);
    this.pictures.set(name, "");
    let url: string | undefined;
    try {
      url = await this.fileUrlOf(item);
    } catch (e) {
      this.deps.logError(errorLabels.processFile, e);
    }
    if (url) this.pictures.set(name, versioned(url, this.deps.now().getTime()));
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
    this.pictures.set(item.fileName, "");
    this.worked.delete(item.fileName);
    this.deps.message.success(texts.deleted);
  }

  // "set_other_image": the preview window's previous or next item. A picture
  // replaces the one in the preview window; a recording opens in the system's
  // player, and the preview window keeps the picture it shows.
  async onOtherImage(opType: string, imageUrl: string): Promise<void> {
    const items = navigationOrder(this.gallery);
    if (items.length === 0) return;
    const wanted = pathOfPageUrl(imageUrl);
    let current = -1;
    if (wanted !== undefined) {
      const dir = await this.dataDir();
      current = items.findIndex((i) => joinPath(dir, i.path) === wanted);
    }
    const n = neighbourIndex(items.length, current, opType);
    if (n !== undefined) await this.openItem(items[n], "preview");
  }

  async applyRetention(value: unknown): Promise<void> {
    const days = retentionDays(value);
    if (days === undefined) return;
    const cut = cutoff(this.deps.now(), days);
    const leaving = navigationOrder(this.gallery).filter((i) => expires(i, cut));
    if (leaving.length === 0) return;
    this.set(withoutItems(this.gallery, (i) => expires(i, cut)));
    // The page shows what stays first, the pictures on screen included; the
    // files go after, a few at a time.
    await this.deps.afterPaint();
    await this.picturesDone();
    await eachLimited(leaving, REMOVALS_AT_ONCE, async (item) => {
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
    });
  }

  async clearGallery(): Promise<void> {
    try {
      for (const folder of [CaptureFolder.SCREENSHOTS, CaptureFolder.THUMBNAILS]) {
        if (await this.deps.files.exists(folder)) await this.deps.files.remove(folder, true);
      }
      await this.deps.toast("success", texts.cleared);
      this.set([]);
      this.worked.clear();
      this.pictures.clear();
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
